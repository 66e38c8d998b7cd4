/*
 * Starts from field sets that are valid as they stand, changes them per row, builds the record and
 * compares the outcome with an expected string. The rows for songs and revisions carry functions
 * that edit the fields, while the setlist rows carry lists of item fields. outcome() turns success
 * and both error types into text, so accepted and rejected input go through the same comparison.
 * Rows with two bad fields fix the order in which a constructor checks them. The last slots cover
 * the duration sum, equality and hashing, and the conversion between status values and names.
 */
#include "core/base/errors.h"
#include "core/domain/setlist.h"
#include "core/domain/song.h"

#include <QtTest>

#include <functional>

using namespace marvola;

namespace {

// Shared by the field builders below; equality() derives a later time and a second spelling of the
// same instant from it.
const Timestamp created = Timestamp::parseIso8601(u"2026-12-01T10:00:00.000001Z");

// trashedAt is left out and takes its default. The "valid" row depends on that default being
// empty, because an active song must not carry a trash time. Designated initializers have to
// follow the declaration order of the struct, so a new field goes in at its declared place.
Song::Fields songFields()
{
    return {.id = "song-1", .organizationId = "org-1", .title = "Title", .artist = "Artist",
            .currentRevisionId = "revision-1", .status = SongStatus::active, .createdBy = "user-1",
            .createdAt = created};
}

// The detected key and its confidence are both set because one without the other is rejected. The
// tags are distinct and in a fixed order, which equality() later reverses.
SongRevision::Fields revisionFields()
{
    return {.id = "revision-1", .songId = "song-1", .revisionNumber = 1, .title = "Title", .artist = "Artist",
            .chordProContent = "[G]la", .originalKey = "G", .detectedKey = "G", .keyDetectionConfidence = 0.7,
            .bpm = 96, .timeSignature = "4/4", .durationSeconds = 180, .tags = {"worship", "fast"},
            .createdBy = "user-1", .createdAt = created};
}

// The setlist id must equal the id in setlistFields(), or the parent check would reject each list
// built from these items. Leaving out the duration means that none is planned, which differs from
// 0, a value the item refuses.
SetlistItem::Fields itemFields(const QString &id, int position, std::optional<int> duration = std::nullopt)
{
    return {.id = id, .setlistId = "setlist-1", .songId = "song-1", .songRevisionId = "revision-1",
            .position = position, .plannedDurationSeconds = duration};
}

Setlist::Fields setlistFields(QList<SetlistItem> items)
{
    return {.id = "setlist-1", .organizationId = "org-1", .name = "Sunday", .status = SetlistStatus::draft,
            .createdBy = "user-1", .createdAt = created, .items = std::move(items)};
}

// "ArgumentError field: message", "RangeError field" or "ok".
QString outcome(const std::function<void()> &make)
{
    // Handlers are tried in written order. RangeError stays first so that it is reported under its
    // own name even where ArgumentError would match it too. Other exception types are not caught
    // here.
    try {
        make();
        return "ok";
    } catch (const RangeError &error) {
        // The message is dropped for range errors, so rows that expect one check only the type and
        // the field.
        return "RangeError " + error.name();
    } catch (const ArgumentError &error) {
        return "ArgumentError " + error.name() + ": " + error.message();
    }
}

} // namespace

class TestDomainRecords : public QObject {
    Q_OBJECT

private slots:
    void songRules_data();
    void songRules();
    void revisionRules_data();
    void revisionRules();
    void setlistRules_data();
    void setlistRules();
    void plannedDurationAddsItems();
    void equality();
    void statusNames();
};

void TestDomainRecords::songRules_data()
{
    // QTest matches a row value to its column by exact type, and each lambda has a type of its
    // own. The rows therefore wrap their lambdas in Change, an alias for this column type.
    QTest::addColumn<std::function<void(Song::Fields &)>>("change");
    QTest::addColumn<QString>("expected");

    using Change = std::function<void(Song::Fields &)>;
    // Changes nothing and so proves that the baseline is valid; without that, an error in another
    // row could not be put down to its edit.
    QTest::newRow("valid") << Change([](Song::Fields &) {}) << "ok";
    QTest::newRow("blank id") << Change([](Song::Fields &f) { f.id = " "; }) << "ArgumentError id: must not be blank";
    QTest::newRow("blank organization")
        << Change([](Song::Fields &f) { f.organizationId = ""; }) << "ArgumentError organizationId: must not be blank";
    QTest::newRow("byte-order mark title")
        << Change([](Song::Fields &f) { f.title = QString(QChar(0xFEFF)); }) << "ArgumentError title: must not be blank";
    QTest::newRow("blank artist") << Change([](Song::Fields &f) { f.artist = "\t"; })
                                  << "ArgumentError artist: must not be blank";
    QTest::newRow("blank revision id")
        << Change([](Song::Fields &f) { f.currentRevisionId = " "; })
        << "ArgumentError currentRevisionId: must not be blank";
    // A missing revision id is accepted, while the row above shows that one which is present must
    // not be blank.
    QTest::newRow("no revision id") << Change([](Song::Fields &f) { f.currentRevisionId.reset(); }) << "ok";
    QTest::newRow("blank creator") << Change([](Song::Fields &f) { f.createdBy = ""; })
                                   << "ArgumentError createdBy: must not be blank";
    // Status and trash time must agree in both directions: this row has a time without the status,
    // the next the status without a time.
    QTest::newRow("active with trashedAt")
        << Change([](Song::Fields &f) { f.trashedAt = created; })
        << "ArgumentError trashedAt: must be null for an active song";
    QTest::newRow("trashed without trashedAt")
        << Change([](Song::Fields &f) { f.status = SongStatus::trashed; })
        << "ArgumentError trashedAt: A trashed song must record trashedAt.";
    QTest::newRow("trashed with trashedAt") << Change([](Song::Fields &f) {
        f.status = SongStatus::trashed;
        f.trashedAt = created;
    }) << "ok";
    // Both fields are blank, but id is reported. The constructor's order of checks decides, not
    // the order of the assignments here.
    QTest::newRow("first failing field wins") << Change([](Song::Fields &f) {
        f.title = "";
        f.id = "";
    }) << "ArgumentError id: must not be blank";
}

void TestDomainRecords::songRules()
{
    QFETCH(std::function<void(Song::Fields &)>, change);
    QFETCH(QString, expected);
    // A new baseline for each row keeps one edit from leaking into the next.
    Song::Fields fields = songFields();
    change(fields);
    // The record is built inside the lambda so that outcome() can catch what it throws. The braces
    // matter: Song(fields); as a statement would declare a variable named fields instead of
    // building a temporary.
    QCOMPARE(outcome([&] { Song{fields}; }), expected);
}

void TestDomainRecords::revisionRules_data()
{
    QTest::addColumn<std::function<void(SongRevision::Fields &)>>("change");
    QTest::addColumn<QString>("expected");

    using Change = std::function<void(SongRevision::Fields &)>;
    // Both one-sided rows expect this text. The error names keyDetectionConfidence even when
    // detectedKey is the missing half.
    const QString together = "ArgumentError keyDetectionConfidence: "
                             "detectedKey and keyDetectionConfidence must be supplied together.";
    QTest::newRow("valid") << Change([](SongRevision::Fields &) {}) << "ok";
    QTest::newRow("blank content") << Change([](SongRevision::Fields &f) { f.chordProContent = "\n "; })
                                   << "ArgumentError chordProContent: must not be blank";
    // The number and the creator are both invalid, and the creator is reported, so the check for a
    // blank createdBy comes before the one for revisionNumber.
    QTest::newRow("text fields before number") << Change([](SongRevision::Fields &f) {
        f.revisionNumber = 0;
        f.createdBy = "";
    }) << "ArgumentError createdBy: must not be blank";
    // Revision numbers start at 1, the value the baseline uses.
    QTest::newRow("revision 0") << Change([](SongRevision::Fields &f) { f.revisionNumber = 0; })
                                << "RangeError revisionNumber";
    QTest::newRow("key without confidence")
        << Change([](SongRevision::Fields &f) { f.keyDetectionConfidence.reset(); }) << together;
    QTest::newRow("confidence without key") << Change([](SongRevision::Fields &f) { f.detectedKey.reset(); })
                                            << together;
    QTest::newRow("neither") << Change([](SongRevision::Fields &f) {
        f.detectedKey.reset();
        f.keyDetectionConfidence.reset();
    }) << "ok";
    QTest::newRow("confidence 1.2") << Change([](SongRevision::Fields &f) { f.keyDetectionConfidence = 1.2; })
                                    << "RangeError keyDetectionConfidence";
    // NaN compares false with every bound, so a check written as "too small or too large" would
    // let it through. The confidence check must reject it all the same.
    QTest::newRow("confidence NaN") << Change([](SongRevision::Fields &f) { f.keyDetectionConfidence = qQNaN(); })
                                    << "RangeError keyDetectionConfidence";
    QTest::newRow("bpm 0") << Change([](SongRevision::Fields &f) { f.bpm = 0; }) << "RangeError bpm";
    QTest::newRow("duration 0") << Change([](SongRevision::Fields &f) { f.durationSeconds = 0; })
                                << "RangeError durationSeconds";
    // One blank entry rejects the whole list, and the error names the list rather than the entry.
    QTest::newRow("blank tag") << Change([](SongRevision::Fields &f) { f.tags = {"worship", " "}; })
                               << "ArgumentError tags: must not be blank";
    QTest::newRow("duplicate tags") << Change([](SongRevision::Fields &f) { f.tags = {"a", "a"}; })
                                    << "ArgumentError tags: must not contain duplicates";
    // The tags are duplicated too, but the bpm check comes first and decides the outcome.
    QTest::newRow("bpm before tags") << Change([](SongRevision::Fields &f) {
        f.tags = {"a", "a"};
        f.bpm = 0;
    }) << "RangeError bpm";
}

void TestDomainRecords::revisionRules()
{
    QFETCH(std::function<void(SongRevision::Fields &)>, change);
    QFETCH(QString, expected);
    SongRevision::Fields fields = revisionFields();
    change(fields);
    QCOMPARE(outcome([&] { SongRevision{fields}; }), expected);
}

void TestDomainRecords::setlistRules_data()
{
    // Rows hold plain fields rather than finished items, so that the items are built inside
    // outcome() and an error from their constructor becomes part of the result.
    QTest::addColumn<QList<SetlistItem::Fields>>("items");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QList<SetlistItem::Fields>{} << "ok";
    QTest::newRow("ordered") << QList<SetlistItem::Fields>{itemFields("a", 0), itemFields("b", 1)} << "ok";
    // The item at index i must have position i. Here index 1 holds position 2; in the next row
    // index 0 already holds 1.
    QTest::newRow("gap") << QList<SetlistItem::Fields>{itemFields("a", 0), itemFields("b", 2)}
                         << "ArgumentError items: must be ordered in contiguous zero-based positions";
    QTest::newRow("starts at 1") << QList<SetlistItem::Fields>{itemFields("a", 1)}
                                 << "ArgumentError items: must be ordered in contiguous zero-based positions";
    // The positions 0 and 1 are correct, so the repeated id is the only rule broken.
    QTest::newRow("duplicate ids") << QList<SetlistItem::Fields>{itemFields("a", 0), itemFields("a", 1)}
                                   << "ArgumentError items: must not contain duplicate item ids";
    // Keeps the valid position 1 and changes only the parent id, so the position rule cannot be
    // what fails.
    SetlistItem::Fields foreign = itemFields("b", 1);
    foreign.setlistId = "setlist-2";
    QTest::newRow("other setlist") << QList<SetlistItem::Fields>{itemFields("a", 0), foreign}
                                   << "ArgumentError items: must match the parent setlist id";
}

void TestDomainRecords::setlistRules()
{
    QFETCH(QList<SetlistItem::Fields>, items);
    QFETCH(QString, expected);
    QCOMPARE(outcome([&] {
                 // The items come first and the setlist after them, all within one lambda, so the
                 // first constructor to throw decides the outcome.
                 QList<SetlistItem> built;
                 for (const auto &fields : items)
                     built.append(SetlistItem(fields));
                 Setlist{setlistFields(built)};
             }),
             expected);

    // These checks need no setlist: an item refuses a negative position, a zero duration and a
    // blank revision id by itself.
    QCOMPARE(outcome([] { SetlistItem{itemFields("a", -1)}; }), QString("RangeError position"));
    QCOMPARE(outcome([] { SetlistItem{itemFields("a", 0, 0)}; }), QString("RangeError plannedDurationSeconds"));
    QCOMPARE(outcome([] {
                 auto fields = itemFields("a", 0);
                 fields.songRevisionId = " ";
                 SetlistItem{fields};
             }),
             QString("ArgumentError songRevisionId: must not be blank"));
}

void TestDomainRecords::plannedDurationAddsItems()
{
    // The middle item has no planned duration and adds nothing: 240 + 300 = 540. Its position
    // still has to be 1 for the setlist to be accepted.
    const Setlist setlist(setlistFields({SetlistItem(itemFields("a", 0, 240)), SetlistItem(itemFields("b", 1)),
                                         SetlistItem(itemFields("c", 2, 300))}));
    QCOMPARE(setlist.plannedDurationSeconds(), 540);
}

void TestDomainRecords::equality()
{
    QCOMPARE(SongRevision(revisionFields()), SongRevision(revisionFields()));
    // Equal records must hash alike, or lookups in a QHash or QSet would miss them.
    QCOMPARE(qHash(SongRevision(revisionFields())), qHash(SongRevision(revisionFields())));
    SongRevision::Fields reordered = revisionFields();
    // The same tags in another order make a different revision, so the order of the list is part
    // of its value.
    reordered.tags = {"fast", "worship"};
    QVERIFY(SongRevision(reordered) != SongRevision(revisionFields()));

    // Times compare as instants to the microsecond.
    Song::Fields later = songFields();
    // One microsecond is enough to make two songs differ; comparing by millisecond would miss it.
    later.createdAt = Timestamp::fromMicrosecondsSinceEpoch(created.microsecondsSinceEpoch() + 1);
    QVERIFY(Song(later) != Song(songFields()));
    Song::Fields sameInstant = songFields();
    // 11:00 at an offset of +01:00 is 10:00 UTC, the same instant as the baseline, so the songs
    // are equal although the texts differ.
    sameInstant.createdAt = Timestamp::parseIso8601(u"2026-12-01T11:00:00.000001+01:00");
    QCOMPARE(Song(sameInstant), Song(songFields()));

    // The two lists differ only in an item's duration, 240 against 241, which shows that setlist
    // equality reaches into the items.
    const Setlist a(setlistFields({SetlistItem(itemFields("a", 0, 240))}));
    const Setlist b(setlistFields({SetlistItem(itemFields("a", 0, 241))}));
    QVERIFY(a != b);
    QCOMPARE(a, Setlist(setlistFields({SetlistItem(itemFields("a", 0, 240))})));
}

void TestDomainRecords::statusNames()
{
    QCOMPARE(QString(toName(SongStatus::trashed)), QString("trashed"));
    QCOMPARE(songStatusFromName(u"active"), SongStatus::active);
    // Names match by exact case, and an unknown name gives an empty optional instead of an
    // exception, so callers have to test the result.
    QCOMPARE(songStatusFromName(u"Active"), std::nullopt);
    QCOMPARE(QString(toName(SetlistStatus::frozen)), QString("frozen"));
    QCOMPARE(setlistStatusFromName(u"archived"), SetlistStatus::archived);
    QCOMPARE(setlistStatusFromName(u"x"), std::nullopt);
}

QTEST_GUILESS_MAIN(TestDomainRecords)
#include "tst_domain_records.moc"
