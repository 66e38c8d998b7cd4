/*
 * Checks the SQLite song repository against a temporary database: what a saved record reads back
 * as, how lists are ordered and filtered, when saving and publishing are refused, and what happens
 * to unreadable rows. Records come from the fixture helpers, are bent into shape through their
 * Fields and go through the repository; raw SQL on the same database then inspects columns or
 * plants damage. Refusals are compared as message text. QtTest runs init and cleanup around each
 * test function and each data row, so stored songs do not carry over. The shared diagnostics
 * instance does outlive a test, so it is cleared by hand before its events are counted.
 */
#include "app/core/diagnostics/beta_diagnostics.h"
#include "local_fixtures.h"
#include "support/expect_errors.h"

#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// Turns the outcome of a call into text, so that success and refusal can both be checked with one
// QCOMPARE. Only Error and types derived from it are caught; another exception type passes through
// and fails the test.
QString errorOf(const std::function<void()> &run)
{
    try {
        run();
        return "ok";
    } catch (const Error &error) {
        return error.message();
    }
}

} // namespace

// QtTest finds the private slots by name. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row.
class TestLocalSongRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void savesAndReadsBackEveryField();
    void listsByTitleThenArtistIgnoringCase();
    void trashedSongsOnlyWhenAsked();
    void metadataOnlySongHasNoRevision();
    void summariesListTheSameSongsWithoutText();
    void publishNumbersRevisionsStrictly();
    void publishRefusesBeforeWriting();
    void saveKeepsRevisionsImmutable();
    void trashAndRestore();
    void publishMovesDraftSetlists();
    void recordRules_data();
    void recordRules();
    void unreadableRowIsSkipped_data();
    void unreadableRowIsSkipped();

private:
    // The repository is built on the database held here, so this member is declared first: members
    // are destroyed in reverse order, and the repository must go before its database.
    std::unique_ptr<TempDatabase> m_temp;
    std::unique_ptr<SqliteLocalSongRepository> m_songs;
};

void TestLocalSongRepository::init()
{
    m_temp = std::make_unique<TempDatabase>();
    m_songs = std::make_unique<SqliteLocalSongRepository>(*m_temp->database);
}

void TestLocalSongRepository::cleanup()
{
    // Same order as destruction would use: the repository is dropped while the database it was
    // given still exists.
    m_songs.reset();
    m_temp.reset();
}

void TestLocalSongRepository::savesAndReadsBackEveryField()
{
    // Starts from valid fixture fields and fills in the optional ones, so that a column forgotten
    // in either the write or the read shows up in the whole-record comparison below.
    SongRevision::Fields fields = revision("s1", "s1-r1", 1).fields();
    fields.detectedKey = "Em";
    // 0.625 is 5/8, which a binary floating point number holds exactly, so the equality check does
    // not depend on rounding.
    fields.keyDetectionConfidence = 0.625;
    fields.preferredAccidentals = AccidentalPreference::flats;
    fields.bpm = 96;
    fields.timeSignature = "6/8";
    fields.durationSeconds = 200;
    fields.spotifyUrl = "https://example.invalid/track";
    fields.changeSummary = "Imported";
    // The second tag has letters outside ASCII, so the text encoding of the stored tag list is
    // tested too.
    fields.tags = {"worship", "Grüße"};
    LocalSongRecord::Fields record = song("s1", "Title", "Artist", SongRevision(fields)).fields();
    record.serverSongId = "srv-s1";
    record.serverRevisionId = "srv-r1";
    // Six fractional digits: whatever precision the parsed Timestamp holds must survive storage,
    // or the records compare unequal.
    record.serverUpdatedAt = Timestamp::parseIso8601(u"2026-12-01T10:00:00.123456Z");
    record.lastSyncedAt = at(5);
    record.lastSyncError = "offline";
    record.syncState = LocalSyncState::conflict;
    const LocalSongRecord original(record);

    m_songs->save(original);
    const auto stored = m_songs->getByLocalId("s1");
    QVERIFY(stored);
    QCOMPARE(*stored, original);
    // A revision is looked up by song id and revision id together. An unknown revision id gives an
    // empty result, not an error.
    QCOMPARE(m_songs->getRevision("s1", "s1-r1"), original.currentRevision());
    QCOMPARE(m_songs->getRevision("s1", "nope"), std::nullopt);
    // Blank ids are caller mistakes and raise an argument error naming the parameter, unlike
    // unknown ids. Both the empty string and plain spaces count as blank.
    expectArgumentError([&] { m_songs->getByLocalId("  "); }, "localId", "must not be blank");
    expectArgumentError([&] { m_songs->listByOrganization(""); }, "organizationId", "must not be blank");
    expectArgumentError([&] { m_songs->listRevisions(" "); }, "songLocalId", "must not be blank");
}

void TestLocalSongRepository::listsByTitleThenArtistIgnoringCase()
{
    // Saved in an order that differs from the expected one. Ignoring case, "Alpha" and "alpha" tie
    // and the artist decides, A before Z. A plain byte comparison would put "Alpha" first, because
    // capitals sort before small letters, and the test would fail.
    m_songs->save(song("s1", "beta", "B"));
    m_songs->save(song("s2", "Alpha", "Z"));
    m_songs->save(song("s3", "alpha", "A"));
    QStringList order;
    for (const LocalSongRecord &record : m_songs->listByOrganization(organization))
        order << record.song().title() + "/" + record.song().artist();
    QCOMPARE(order, (QStringList{"alpha/A", "Alpha/Z", "beta/B"}));
    // An organization without songs gives an empty list, not an error.
    QVERIFY(m_songs->listByOrganization("other-org").isEmpty());
}

void TestLocalSongRepository::trashedSongsOnlyWhenAsked()
{
    m_songs->save(song("s1", "Kept"));
    m_songs->save(song("s2", "Gone", "Artist", std::nullopt, SongStatus::trashed));
    // By default a trashed song looks the same to the caller as one that does not exist; the
    // second argument brings it back into view.
    QCOMPARE(m_songs->getByLocalId("s2"), std::nullopt);
    QVERIFY(m_songs->getByLocalId("s2", true));
    QCOMPARE(m_songs->listByOrganization(organization).size(), 1);
    QCOMPARE(m_songs->listByOrganization(organization, true).size(), 2);
}

void TestLocalSongRepository::metadataOnlySongHasNoRevision()
{
    LocalSongRecord::Fields fields = song("s1").fields();
    // The song is rebuilt without a current revision id. Keeping the fixture's song while dropping
    // the revision would leave an id that identifies nothing, and the record rules tie the two
    // together.
    fields.song = Song({.id = "s1", .organizationId = organization, .title = "Remote", .artist = "A",
                        .createdBy = "someone", .createdAt = at(0)});
    fields.currentRevision.reset();
    // A record marked as downloaded must include its revision, so the state has to change along
    // with it.
    fields.downloadState = LocalDownloadState::metadataOnly;
    fields.downloadedAt.reset();
    m_songs->save(LocalSongRecord(fields));
    QCOMPARE(m_songs->listByOrganization(organization).size(), 1);
    // Even a row that names a revision which is not on the device reads as having none,
    // so that one such row cannot hide the whole library.
    m_temp->database->execute("UPDATE songs SET current_revision_local_id = 'remote-r' WHERE local_id = 's1'");
    const QList<LocalSongRecord> listed = m_songs->listByOrganization(organization);
    QCOMPARE(listed.size(), 1);
    // The song itself is still listed; the dangling name is dropped in the result and does not
    // cause the row to be skipped.
    QVERIFY(!listed.front().currentRevision());
}

void TestLocalSongRepository::summariesListTheSameSongsWithoutText()
{
    // Three active songs with a case-insensitive tie, a trashed one and one without a downloaded
    // revision: together they cover ordering, filtering and the missing-revision case in one list.
    m_songs->save(song("s1", "beta", "B"));
    m_songs->save(song("s2", "Alpha", "Z"));
    m_songs->save(song("s3", "alpha", "A"));
    m_songs->save(song("s4", "Gone", "C", std::nullopt, SongStatus::trashed));
    LocalSongRecord::Fields remote = song("s5").fields();
    remote.song = Song({.id = "s5", .organizationId = organization, .title = "Remote", .artist = "D",
                        .createdBy = "someone", .createdAt = at(0)});
    remote.currentRevision.reset();
    remote.downloadState = LocalDownloadState::metadataOnly;
    remote.downloadedAt.reset();
    // Set explicitly because the summary's sync state is checked against it further down.
    remote.syncState = LocalSyncState::clean;
    m_songs->save(LocalSongRecord(remote));
    // A row naming a revision that is not on the device has no current revision here.
    m_temp->database->execute("UPDATE songs SET current_revision_local_id = 'remote-r' WHERE local_id = 's5'");

    // Reduces summaries to "title/artist", which is enough to check order and membership at once.
    const auto titles = [](const QList<LocalSongSummary> &summaries) {
        QStringList out;
        for (const LocalSongSummary &summary : summaries)
            out << summary.title + "/" + summary.artist;
        return out;
    };
    const QList<LocalSongSummary> active = m_songs->listSummariesByOrganization(organization);
    QCOMPARE(titles(active), (QStringList{"alpha/A", "Alpha/Z", "beta/B", "Remote/D"}));
    const QList<LocalSongSummary> all = m_songs->listSummariesByOrganization(organization, true);
    // The trashed song is sorted in among the others, between beta and Remote, and is not appended
    // at the end.
    QCOMPARE(titles(all), (QStringList{"alpha/A", "Alpha/Z", "beta/B", "Gone/C", "Remote/D"}));
    QVERIFY(m_songs->listSummariesByOrganization("other-org").isEmpty());

    // Field by field what the full records say, in the same order.
    QList<LocalSongSummary> fromRecords;
    // The summary query and the full-record query are separate ways to the same rows. Deriving
    // summaries from the records and comparing whole lists ties both content and order together,
    // so a change to one read path must be matched in the other.
    for (const LocalSongRecord &record : m_songs->listByOrganization(organization, true))
        fromRecords << LocalSongSummary::of(record);
    QCOMPARE(all, fromRecords);
    // Positions follow from the order checked above: index 0 is alpha/A, which is s3, index 3 is
    // Gone/C and the last is Remote/D.
    const LocalSongSummary &notDownloaded = all.back();
    QCOMPARE(notDownloaded.downloadState, LocalDownloadState::metadataOnly);
    QVERIFY(!notDownloaded.hasCurrentRevision());
    QCOMPARE(notDownloaded.syncState, LocalSyncState::clean);
    QCOMPARE(all.at(3).status, SongStatus::trashed);
    QCOMPARE(all.front().currentRevisionId, std::optional<QString>("s3-r1"));
    // The current revision's number and tags come along, for pickers that search tags.
    QCOMPARE(all.front().revisionNumber, std::optional<int>(1));
    QCOMPARE(all.front().tags, (QStringList{"a", "b"}));
    // Without a current revision there is no number and no tags, even though the row names
    // 'remote-r'.
    QCOMPARE(notDownloaded.revisionNumber, std::nullopt);
    QVERIFY(notDownloaded.tags.isEmpty());

    // The interface's default builds the same list from full records.
    struct RecordsOnly : LocalSongRepository {
        // Borrowed, not owned: the wrapped repository must outlive this object, which it does here
        // because the test fixture holds it.
        SqliteLocalSongRepository &inner;
        explicit RecordsOnly(SqliteLocalSongRepository &i) : inner(i) {}
        // Forwards without the trashed flag, so a trashed song is not found through this path.
        std::optional<LocalSongRecord> getByLocalId(const QString &id) override { return inner.getByLocalId(id); }
        QList<LocalSongRecord> listByOrganization(const QString &org, bool trashed) override
        {
            // The summary listing is deliberately not overridden, so the inherited version runs
            // and gets its full records from here. The flag has to be passed on for the two
            // comparisons below to differ.
            return inner.listByOrganization(org, trashed);
        }
        QList<SongRevision> listRevisions(const QString &id) override { return inner.listRevisions(id); }
        void publish(const LocalSongRecord &record) override { inner.publish(record); }
        void trash(const QString &id, Timestamp at) override { inner.trash(id, at); }
        void restore(const QString &id, Timestamp at) override { inner.restore(id, at); }
    } recordsOnly(*m_songs);
    // Both flag values are compared, since the default has to pass the trashed choice through as
    // well as convert the records.
    QCOMPARE(recordsOnly.listSummariesByOrganization(organization, true), all);
    QCOMPARE(recordsOnly.listSummariesByOrganization(organization), active);

    // One damaged row does not hide the others.
    m_temp->database->execute("PRAGMA ignore_check_constraints = ON");
    // 'lost' is not a known sync state, so s1, which is beta/B, can no longer be turned into a
    // summary.
    m_temp->database->execute("UPDATE songs SET sync_state = 'lost' WHERE local_id = 's1'");
    m_temp->database->execute("PRAGMA ignore_check_constraints = OFF");
    // beta/B is missing because of the damage and Gone/C because trashed songs were not asked for;
    // the rest keep their order.
    QCOMPARE(titles(m_songs->listSummariesByOrganization(organization)), (QStringList{"alpha/A", "Alpha/Z", "Remote/D"}));
}

void TestLocalSongRepository::publishNumbersRevisionsStrictly()
{
    // With nothing stored for the song, the next number is 1, so starting at 2 is refused.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r2", 2))); }),
             QString("Revision 2 is not the next revision; expected 1."));
    m_songs->publish(song("s1"));
    m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r2", 2, "[A]la")));
    // The expression gives 3, which follows the stored 1 and 2. The id "s1-r3b" shows that
    // numbering goes by the number and not by the id.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r3b", 3 + 0 * 1, "[B]"))); }),
             QString("ok"));
    // The highest stored number is 3, so 4 is expected and 5 would leave a gap.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r5", 5))); }),
             QString("Revision 5 is not the next revision; expected 4."));
    // Number 4 is the right one here, so the refusal comes from the id: s1-r2 already belongs to
    // revision 2 and may not be reused.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r2", 4))); }),
             QString("Published revision s1-r2 is immutable."));

    const QList<SongRevision> revisions = m_songs->listRevisions("s1");
    // The three refused publications left no rows behind. The list runs from the newest revision
    // to the oldest, and the song's current revision is the last one accepted.
    QCOMPARE(revisions.size(), 3);
    QCOMPARE(revisions.front().revisionNumber(), 3);
    QCOMPARE(revisions.back().revisionNumber(), 1);
    QCOMPARE(m_songs->getByLocalId("s1")->currentRevision()->id(), QString("s1-r3b"));
}

void TestLocalSongRepository::publishRefusesBeforeWriting()
{
    // Shaped so that the record itself is valid, as metadata only. Otherwise its constructor would
    // throw first and publish would not be reached.
    LocalSongRecord::Fields noRevision = song("s1").fields();
    noRevision.currentRevision.reset();
    noRevision.song = Song({.id = "s1", .organizationId = organization, .title = "T", .artist = "A",
                            .createdBy = "me", .createdAt = at(0)});
    noRevision.downloadState = LocalDownloadState::metadataOnly;
    QCOMPARE(errorOf([&] { m_songs->publish(LocalSongRecord(noRevision)); }),
             QString("A publication must include a revision."));
    // A key made of a single space counts as missing.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r1", 1, "[G]", QString(" ")))); }),
             QString("A publication must include an original key."));
    // Here the incoming record is trashed. Further down it is the stored song that is trashed,
    // which has its own message.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", std::nullopt, SongStatus::trashed)); }),
             QString("A trashed song cannot be published."));
    // Trashed songs are included in this check, so a row written by the third attempt would show
    // as well.
    QVERIFY(m_songs->listByOrganization(organization, true).isEmpty());

    m_songs->publish(song("s1"));
    m_songs->trash("s1", at(3));
    // The incoming record is active and 2 is the next number, so the stored trashed status alone
    // causes the refusal. Publishing does not restore a song implicitly.
    QCOMPARE(errorOf([&] { m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r2", 2))); }),
             QString("Restore the song before publishing a revision."));
    QCOMPARE(m_songs->listRevisions("s1").size(), 1);
}

void TestLocalSongRepository::saveKeepsRevisionsImmutable()
{
    m_songs->save(song("s1", "Old title"));
    // Same revision id and content, new title and server ids: saving again may update the song and
    // attach a server id to a stored revision, because neither changes what was published.
    LocalSongRecord::Fields renamed = song("s1", "New title").fields();
    renamed.serverSongId = "srv";
    renamed.serverRevisionId = "srv-r1";
    m_songs->save(LocalSongRecord(renamed));
    QCOMPARE(m_songs->getByLocalId("s1")->song().title(), QString("New title"));
    // One song with one revision is stored, so the first row is the revision in question.
    QCOMPARE(m_temp->database->select("SELECT server_id FROM song_revisions").front().value(u"server_id").toString(),
             QString("srv-r1"));

    // Without a server id the stored one stays.
    m_songs->save(song("s1", "Third title"));
    QCOMPARE(m_temp->database->select("SELECT server_id FROM song_revisions").front().value(u"server_id").toString(),
             QString("srv-r1"));

    // The known revision id now comes with different content, which is the change that
    // immutability forbids.
    QCOMPARE(errorOf([&] { m_songs->save(song("s1", "Changed", "A", revision("s1", "s1-r1", 1, "[D]other"))); }),
             QString("Published revision s1-r1 is immutable."));
    // The title "Changed" was not stored either: a refused save leaves the song row as it was.
    QCOMPARE(m_songs->getByLocalId("s1")->song().title(), QString("Third title"));
}

void TestLocalSongRepository::trashAndRestore()
{
    m_songs->save(song("s1"));
    m_songs->trash("s1", at(7));
    // The song has to be read with the trashed flag, since the default lookup no longer finds it.
    auto trashed = m_songs->getByLocalId("s1", true);
    QCOMPARE(trashed->song().status(), SongStatus::trashed);
    QCOMPARE(trashed->song().trashedAt(), at(7));
    // The song stays in the table and is marked for deletion, so the change can still be synced.
    QCOMPARE(trashed->syncState(), LocalSyncState::pendingDelete);
    m_songs->restore("s1", at(8));
    auto restored = m_songs->getByLocalId("s1");
    QVERIFY(restored);
    // Restoring does not bring back the earlier sync state; it queues the song for upload. It also
    // clears the trash time and takes the given time as the local update time.
    QCOMPARE(restored->syncState(), LocalSyncState::pendingUpload);
    QCOMPARE(restored->song().trashedAt(), std::nullopt);
    QCOMPARE(restored->localUpdatedAt(), at(8));
    // Changing an unknown song is an error, whereas looking one up just gives an empty result.
    QCOMPARE(errorOf([&] { m_songs->trash("missing", at(1)); }), QString("No local song exists with id missing."));
    QCOMPARE(errorOf([&] { m_songs->restore("missing", at(1)); }), QString("No local song exists with id missing."));
}

void TestLocalSongRepository::publishMovesDraftSetlists()
{
    // A second repository on the same database. The song repository is not told about it, so the
    // pins have to move in the database itself.
    SqliteLocalSetlistRepository setlists(*m_temp->database);
    // Revision 1 is published first so that both setlists pin a revision that exists.
    m_songs->publish(song("s1"));
    setlists.save(setlist("draft", "Draft", {item("draft", "i1", 0, "s1", "s1-r1")}));
    setlists.save(setlist("frozen", "Frozen", {item("frozen", "i2", 0, "s1", "s1-r1")}, SetlistStatus::frozen));
    m_songs->publish(song("s1", "T", "A", revision("s1", "s1-r2", 2)));
    // Publishing revision 2 moves the draft's item from s1-r1 to s1-r2, while the frozen setlist
    // keeps the revision it was frozen with.
    QCOMPARE(setlists.getById("draft")->setlist.items().front().songRevisionId(), QString("s1-r2"));
    QCOMPARE(setlists.getById("frozen")->setlist.items().front().songRevisionId(), QString("s1-r1"));
}

void TestLocalSongRepository::recordRules_data()
{
    // Each row holds a function that changes otherwise valid fields, and the message the record
    // constructor must then give.
    QTest::addColumn<std::function<void(LocalSongRecord::Fields &)>>("change");
    QTest::addColumn<QString>("expected");
    using Change = std::function<void(LocalSongRecord::Fields &)>;

    // The unchanged fixture has to pass, which shows that the errors in the other rows come from
    // their change.
    QTest::newRow("valid") << Change([](LocalSongRecord::Fields &) {}) << "ok";
    QTest::newRow("parser version") << Change([](LocalSongRecord::Fields &f) { f.parserVersion = 0; })
                                    << "Invalid value";
    QTest::newRow("revision id mismatch")
        << Change([](LocalSongRecord::Fields &f) { f.currentRevision = revision("s1", "other", 1); })
        << "song.currentRevisionId must identify currentRevision.";
    QTest::newRow("revision of another song") << Change([](LocalSongRecord::Fields &f) {
        // The id matches what the song names, so the id rule is met and only the ownership rule is
        // broken.
        f.currentRevision = revision("s2", "s1-r1", 1);
    }) << "currentRevision must belong to song.";
    QTest::newRow("downloaded without revision") << Change([](LocalSongRecord::Fields &f) {
        // The song is replaced too, so that it names no current revision; otherwise the id rule
        // could be the one to complain.
        f.currentRevision.reset();
        f.song = Song({.id = "s1", .organizationId = "o", .title = "T", .artist = "A", .createdBy = "me"});
    }) << "A downloaded song must include its revision.";
    QTest::newRow("downloaded without time") << Change([](LocalSongRecord::Fields &f) { f.downloadedAt.reset(); })
                                             << "A downloaded song must record downloadedAt.";
    QTest::newRow("server revision alone") << Change([](LocalSongRecord::Fields &f) { f.serverRevisionId = "x"; })
                                           << "serverRevisionId requires a corresponding serverSongId.";
    QTest::newRow("blank error") << Change([](LocalSongRecord::Fields &f) { f.lastSyncError = " "; })
                                 << "must not be blank";
}

void TestLocalSongRepository::recordRules()
{
    QFETCH(std::function<void(LocalSongRecord::Fields &)>, change);
    QFETCH(QString, expected);
    LocalSongRecord::Fields fields = song("s1").fields();
    change(fields);
    // Constructing the record is the whole test: the rules are enforced there, before a repository
    // is involved, and the temporary is discarded.
    QCOMPARE(errorOf([&] { LocalSongRecord{fields}; }), expected);
}


void TestLocalSongRepository::unreadableRowIsSkipped_data()
{
    // SQL that leaves song 'b' in the table but unreadable. Rows aimed at song_revisions select by
    // song_local_id, because the damage sits in the song's revision.
    QTest::addColumn<QString>("damage");
    // Values the checks of the table would refuse are written with the checks off.
    QTest::newRow("unknown sync state") << "UPDATE songs SET sync_state = 'bogus' WHERE local_id = 'b'";
    QTest::newRow("unknown accidentals")
        << "UPDATE song_revisions SET preferred_accidentals = 'mixed' WHERE song_local_id = 'b'";
    QTest::newRow("bad time text") << "UPDATE songs SET local_updated_at = 'yesterday' WHERE local_id = 'b'";
    QTest::newRow("malformed tags") << "UPDATE song_revisions SET tags_json = '{\"a\"' WHERE song_local_id = 'b'";
    QTest::newRow("record rule broken")
        << "UPDATE songs SET downloaded_at = NULL WHERE local_id = 'b'"; // downloaded without a download time
    QTest::newRow("blank title") << "UPDATE songs SET title = '  ' WHERE local_id = 'b'";
}

void TestLocalSongRepository::unreadableRowIsSkipped()
{
    QFETCH(QString, damage);
    // The damaged song sorts between two intact ones, so the listing must both keep what it has
    // already read and carry on afterwards.
    m_songs->save(song("a", "Alpha"));
    m_songs->save(song("b", "Beta"));
    m_songs->save(song("c", "Gamma"));
    SongbookDatabase &database = *m_temp->database;
    database.execute("PRAGMA ignore_check_constraints = ON");
    database.execute(damage);
    // Checks are back on before reading, so the repository works under its usual settings.
    database.execute("PRAGMA ignore_check_constraints = OFF");
    // The diagnostics instance is shared by the whole process, and events from earlier data rows
    // would upset the count below.
    BetaDiagnostics::instance().clear();

    QStringList listed;
    for (const LocalSongRecord &record : m_songs->listByOrganization(organization, true))
        listed << record.song().id();
    QCOMPARE(listed, (QStringList{"a", "c"}));
    QCOMPARE(BetaDiagnostics::instance().events().size(), 1); // one per read, not per row
    const BetaDiagnosticEvent event = BetaDiagnostics::instance().events().back();
    QCOMPARE(event.operation, QString("local-song-list"));
    QCOMPARE(event.state, QString("failed"));

    // Asking for the damaged song gives an empty result, not an exception. The recorded event is
    // what tells this apart from a song that does not exist, and its operation name differs from
    // that of the listing.
    QCOMPARE(m_songs->getByLocalId("b"), std::nullopt);
    QCOMPARE(BetaDiagnostics::instance().events().back().operation, QString("local-song-get"));
    // The damage stays confined to 'b': the song before it and its revision can still be read one
    // by one.
    QVERIFY(m_songs->getByLocalId("a"));
    QCOMPARE(m_songs->listRevisions("a").size(), 1);
}

// Provides a main with a core application only, so no display is needed. The moc output is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestLocalSongRepository)
#include "tst_local_song_repository.moc"
