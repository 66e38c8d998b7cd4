/*
 * Exercises the SQLite setlist repository against a real database file: saving, ordering, offline
 * verification, song removal and reading damaged rows. Each test starts with a new database that
 * holds songs s1 and s2, and items refer to their revisions s1-r1 and s2-r1. Most checks save
 * through the repository and read back through it, while direct SQL sets up states the fixtures
 * cannot express. The damage tests also read the process-wide diagnostics log, which they clear
 * first so that their event counts hold.
 */
#include "app/core/diagnostics/beta_diagnostics.h"
#include "local_fixtures.h"
#include "support/expect_errors.h"

#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Renders items as "id@position" in the order the record returns them, so one comparison covers
// both the sequence and the stored numbers.
QStringList itemOrder(const LocalSetlistRecord &record)
{
    QStringList ids;
    for (const SetlistItem &item : record.setlist.items())
        ids << QStringLiteral("%1@%2").arg(item.id()).arg(item.position());
    return ids;
}

} // namespace

class TestLocalSetlistRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveRewritesItemsAndReadsBack();
    void swappedPositionsSave();
    void verificationFollowsCompleteness();
    void reorderChecksTheWholeSet();
    void removeSongRenumbers();
    void listsByNameAndHidesArchived();
    void revisionsOfItems();
    void unreadableSetlistIsSkipped_data();
    void unreadableSetlistIsSkipped();
    void unreadableRevisionCountsAsMissing();

private:
    // Both repositories are built on this database, so it is declared first and outlives them on
    // destruction as well as in cleanup().
    std::unique_ptr<TempDatabase> m_temp;
    std::unique_ptr<SqliteLocalSongRepository> m_songs;
    std::unique_ptr<SqliteLocalSetlistRepository> m_setlists;
};

// QTest calls this before each test function and again for each data row, so a row never sees what
// another one damaged.
void TestLocalSetlistRepository::init()
{
    m_temp = std::make_unique<TempDatabase>();
    m_songs = std::make_unique<SqliteLocalSongRepository>(*m_temp->database);
    m_setlists = std::make_unique<SqliteLocalSetlistRepository>(*m_temp->database);
    m_songs->save(song("s1"));
    m_songs->save(song("s2"));
}

void TestLocalSetlistRepository::cleanup()
{
    // Releases the repositories before the database they were given by reference.
    m_setlists.reset();
    m_songs.reset();
    m_temp.reset();
}

void TestLocalSetlistRepository::saveRewritesItemsAndReadsBack()
{
    // The fixture has no parameters for a date or notes, so the fields are copied out, extended
    // and turned back into a setlist.
    Setlist::Fields fields = setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "b", 1, "s2", "s2-r1")})
                                 .fields();
    fields.eventDate = at(30);
    fields.notes = "Bring capo";
    const Setlist original(fields);
    m_setlists->save(original);
    // The saved setlist carries no server ids, so they are written by SQL. The record reports them
    // beside the setlist, which is why the comparison with the original still holds.
    m_temp->database->execute("UPDATE setlists SET server_id = 'srv-L' WHERE local_id = 'L'");
    m_temp->database->execute("UPDATE setlist_items SET server_id = 'srv-b' WHERE local_id = 'b'");

    auto record = m_setlists->getById("L");
    QVERIFY(record);
    QCOMPARE(record->setlist, original);
    QCOMPARE(record->serverId, std::optional<QString>("srv-L"));
    // Item "a" has no server id and is left out of the map instead of appearing with an empty
    // value.
    QCOMPARE(record->itemServerIds, (QMap<QString, QString>{{"b", "srv-b"}}));

    // Saving again with fewer items deletes the rest and keeps the server ids.
    m_setlists->save(setlist("L", "Sunday", {item("L", "b", 0, "s2", "s2-r1")}));
    record = m_setlists->getById("L");
    QCOMPARE(itemOrder(*record), QStringList{"b@0"});
    QCOMPARE(record->serverId, std::optional<QString>("srv-L"));
    QCOMPARE(record->itemServerIds.value("b"), QString("srv-b"));

    m_setlists->save(setlist("L", "Sunday"));
    QVERIFY(m_setlists->getById("L")->setlist.items().isEmpty());
    m_setlists->remove("L");
    QCOMPARE(m_setlists->getById("L"), std::nullopt);
    // A blank id is a caller error and throws, whereas an id that is merely unknown returned
    // nullopt just above.
    expectArgumentError([&] { m_setlists->getById(" "); }, "setlistId", "must not be blank");
}

// Swaps two items in one save. If rows were changed one at a time, b would reach position 0 while
// a was still there, so the save must cope with that overlap.
void TestLocalSetlistRepository::swappedPositionsSave()
{
    m_setlists->save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "b", 1, "s2", "s2-r1")}));
    m_setlists->save(setlist("L", "Sunday", {item("L", "b", 0, "s2", "s2-r1"), item("L", "a", 1, "s1", "s1-r1")}));
    QCOMPARE(itemOrder(*m_setlists->getById("L")), (QStringList{"b@0", "a@1"}));
}

void TestLocalSetlistRepository::verificationFollowsCompleteness()
{
    // An empty setlist has no missing revisions, yet it must not count as verified.
    m_setlists->save(setlist("empty", "Empty"));
    QVERIFY(!m_setlists->verifyAndMarkDownloaded("empty").offlineVerifiedAt);

    m_setlists->save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1")}));
    LocalSetlistRecord verified = m_setlists->verifyAndMarkDownloaded("L");
    QVERIFY(verified.isOfflineReady());

    // Any save clears the verification.
    m_setlists->save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1")}));
    QVERIFY(!m_setlists->getById("L")->isOfflineReady());

    // Saving accepts a revision id that is not stored locally; only verification notices it, lists
    // it and withholds the verified time.
    m_setlists->save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "x", 1, "s2", "missing-r")}));
    verified = m_setlists->verifyAndMarkDownloaded("L");
    QCOMPARE(verified.missingRevisionIds, QStringList{"missing-r"});
    QVERIFY(!verified.offlineVerifiedAt);
    // An unknown setlist cannot be verified and raises StateError, unlike getById(), which returns
    // nullopt.
    try {
        m_setlists->verifyAndMarkDownloaded("nope");
        QFAIL("expected a state error");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), QString("No local setlist exists with id nope."));
    }
}

void TestLocalSetlistRepository::reorderChecksTheWholeSet()
{
    // Items a and c share song s1, so reordering has to go by item id and not by song.
    m_setlists->save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "b", 1, "s2", "s2-r1"),
                                             item("L", "c", 2, "s1", "s1-r1")}));
    m_setlists->save(setlist("M", "Monday", {item("M", "m", 0, "s1", "s1-r1")}));
    // The index in the list becomes the position: c moves from 2 to 0, a from 0 to 1 and b from 1
    // to 2.
    m_setlists->reorderItems("L", {"c", "a", "b"});
    QCOMPARE(itemOrder(*m_setlists->getById("L")), (QStringList{"c@0", "a@1", "b@2"}));

    const QString once = "must contain every item in the setlist exactly once";
    expectArgumentError([&] { m_setlists->reorderItems("L", {}); }, "itemIds", "must not be empty");
    // Three ids match the item count, so a check on length alone would miss that a is repeated and
    // c is absent.
    expectArgumentError([&] { m_setlists->reorderItems("L", {"a", "a", "b"}); }, "itemIds", "must be unique");
    expectArgumentError([&] { m_setlists->reorderItems("L", {"a", "b"}); }, "itemIds", once);
    // The count is right and the ids are unique, but m belongs to setlist M, so it cannot stand in
    // for c.
    expectArgumentError([&] { m_setlists->reorderItems("L", {"a", "b", "m"}); }, "itemIds", once);
    // The rejected calls must leave the earlier order untouched.
    QCOMPARE(itemOrder(*m_setlists->getById("L")), (QStringList{"c@0", "a@1", "b@2"}));
}

void TestLocalSetlistRepository::removeSongRenumbers()
{
    // Song s1 is used at positions 0 and 2. Removing both leaves b and d, which close the gaps: b
    // goes from 1 to 0 and d from 3 to 1.
    m_setlists->save(setlist("L", "Sunday", {item("L", "a", 0, "s1", "s1-r1"), item("L", "b", 1, "s2", "s2-r1"),
                                             item("L", "c", 2, "s1", "s1-r1"), item("L", "d", 3, "s2", "s2-r1")}));
    m_setlists->save(setlist("M", "Monday", {item("M", "m", 0, "s2", "s2-r1")}));
    // Verified beforehand so that the later check shows the removal clearing the mark, not merely
    // finding it unset.
    m_setlists->verifyAndMarkDownloaded("L");

    // Usage counts items, not setlists: s1 occurs twice in L, and M does not appear because it
    // holds only s2.
    QCOMPARE(m_setlists->listSongUsage(organization, "s1"), (QList<SetlistSongUsage>{{"L", "Sunday", 2}}));
    QCOMPARE(m_setlists->removeSongFromSetlists(organization, "s1"), QStringList{"L"});
    const auto record = m_setlists->getById("L");
    QCOMPARE(itemOrder(*record), (QStringList{"b@0", "d@1"}));
    QVERIFY(!record->offlineVerifiedAt);
    QCOMPARE(itemOrder(*m_setlists->getById("M")), QStringList{"m@0"});
    // Only changed setlists are returned, so repeating the removal gives an empty list.
    QVERIFY(m_setlists->removeSongFromSetlists(organization, "s1").isEmpty());
    expectArgumentError([&] { m_setlists->listSongUsage(organization, ""); }, "songId", "must not be blank");
}

void TestLocalSetlistRepository::listsByNameAndHidesArchived()
{
    // Saved out of order, so a listing in insertion order would fail.
    m_setlists->save(setlist("1", "beta"));
    m_setlists->save(setlist("2", "Alpha"));
    m_setlists->save(setlist("3", "alpha"));
    m_setlists->save(setlist("4", "Archive", {}, SetlistStatus::archived));
    QStringList names;
    for (const auto &record : m_setlists->listByOrganization(organization, false))
        names << record.setlist.name();
    QCOMPARE(names.size(), 3);
    QCOMPARE(names.last(), QString("beta"));
    // Compared without case because the test leaves open which of "Alpha" and "alpha" comes first.
    QVERIFY(names.first().compare("alpha", Qt::CaseInsensitive) == 0);
    QCOMPARE(m_setlists->listByOrganization(organization, true).size(), 4);
    expectArgumentError([&] { m_setlists->listByOrganization("", true); }, "organizationId", "must not be blank");
}

void TestLocalSetlistRepository::revisionsOfItems()
{
    m_songs->publish(song("s3"));
    // Publishing s3 again with revision 2 moves the song's current revision but keeps revision 1
    // readable, so an item pinned to it still finds its content.
    m_songs->publish(song("s3", "T", "A", revision("s3", "s3-r2", 2, "[A]new")));
    // Setlist F is never saved; both lookups work from the ids inside the item.
    const SetlistItem pinned = item("F", "f", 0, "s3", "s3-r1");
    QCOMPARE(m_setlists->getItemRevision(pinned)->id(), QString("s3-r1"));
    QCOMPARE(m_setlists->getLatestRevision(pinned)->id(), QString("s3-r2"));
    QCOMPARE(m_setlists->getItemRevision(item("F", "g", 0, "s3", "nope")), std::nullopt);
    QCOMPARE(m_setlists->getLatestRevision(item("F", "h", 0, "unknown", "x")), std::nullopt);
}


void TestLocalSetlistRepository::unreadableSetlistIsSkipped_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("unknown status") << "UPDATE setlists SET status = 'gone' WHERE local_id = 'B'";
    QTest::newRow("bad time text") << "UPDATE setlists SET created_at = '12/01/2026' WHERE local_id = 'B'";
    QTest::newRow("blank name") << "UPDATE setlists SET name = ' ' WHERE local_id = 'B'";
    // Here the setlist row itself is intact and only its item is damaged, yet the whole setlist
    // must be skipped, not returned with an item short.
    QTest::newRow("unreadable item") << "UPDATE setlist_items SET song_local_id = '' WHERE setlist_local_id = 'B'";
}

void TestLocalSetlistRepository::unreadableSetlistIsSkipped()
{
    QFETCH(QString, damage);
    m_setlists->save(setlist("A", "Alpha", {item("A", "a1", 0, "s1", "s1-r1")}));
    m_setlists->save(setlist("B", "Beta", {item("B", "b1", 0, "s2", "s2-r1")}));
    m_setlists->save(setlist("C", "Gamma"));
    SongbookDatabase &database = *m_temp->database;
    // SQLite would otherwise enforce the table's CHECK constraints on the damaging update.
    // Enforcement is switched back on before the repository reads.
    database.execute("PRAGMA ignore_check_constraints = ON");
    database.execute(damage);
    database.execute("PRAGMA ignore_check_constraints = OFF");
    // The log is one shared instance for the process, so events from earlier tests or rows would
    // upset the count below.
    BetaDiagnostics::instance().clear();

    QStringList listed;
    for (const LocalSetlistRecord &record : m_setlists->listByOrganization(organization, true))
        listed << record.setlist.id();
    // A and C surround the damaged B, which shows that the listing carries on past it.
    QCOMPARE(listed, (QStringList{"A", "C"}));
    QCOMPARE(BetaDiagnostics::instance().events().size(), 1);
    QCOMPARE(BetaDiagnostics::instance().events().back().operation, QString("local-setlist-list"));
    // A direct read of the damaged setlist gives nullopt, as for an unknown id; the diagnostic
    // event is what tells the two apart.
    QCOMPARE(m_setlists->getById("B"), std::nullopt);
    QCOMPARE(BetaDiagnostics::instance().events().back().operation, QString("local-setlist-get"));
    QVERIFY(m_setlists->getById("A"));
}

void TestLocalSetlistRepository::unreadableRevisionCountsAsMissing()
{
    const SetlistItem first = item("A", "a1", 0, "s1", "s1-r1");
    m_setlists->save(setlist("A", "Alpha", {first}));
    // "soon" cannot be parsed as a time. Revision s1-r1 is also the current one for s1, so this
    // single change affects both lookups below.
    m_temp->database->execute("UPDATE song_revisions SET created_at = 'soon' WHERE local_id = 's1-r1'");
    BetaDiagnostics::instance().clear();
    QCOMPARE(m_setlists->getItemRevision(first), std::nullopt);
    QCOMPARE(m_setlists->getLatestRevision(first), std::nullopt);
    // Each lookup reports its own failure, and the front event belongs to the item lookup because
    // it ran first.
    QCOMPARE(BetaDiagnostics::instance().events().size(), 2);
    QCOMPARE(BetaDiagnostics::instance().events().front().operation, QString("local-setlist-item-revision"));
}

QTEST_GUILESS_MAIN(TestLocalSetlistRepository)
#include "tst_local_setlist_repository.moc"
