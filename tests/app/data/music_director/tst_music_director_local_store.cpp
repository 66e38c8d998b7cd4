// The music director's local store on a real SQLite file: the version rule
// of stored overrides, one unsent change per item, server ids given once,
// and the publication queue with its parked entries.

#include "app/core/platform/random_source.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/data/local/local_fixtures.h"
#include "app/data/music_director/music_director_fixtures.h"

#include <QtTest>

using namespace marvola;
using namespace music_director_fixtures;

namespace {

// Drives the store directly and plays the sender's part itself. A test queues a change, reads the
// pending row back, then hands in an answer, a failure or a refusal and checks what the tables
// hold. Shared overrides and setlist publications have separate queues, but both tell a retryable
// failure from a parked entry, and in both a change made during sending survives the completion of
// the older one. Every test starts from the rows that init builds, so the tests share no data and
// can run in any order.
const QString org = QStringLiteral("org-1");

// The version also feeds the timestamp, so two calls with the same arguments give equal values,
// which the whole-value comparisons below rely on. The server id is derived too: item s1-b gets
// server-s1-b, the id that turns up in the expected payload.
SharedPerformanceOverride overrideOf(const QString &item, qint64 version, std::optional<QString> key,
                                     std::optional<int> capo = std::nullopt, std::optional<QString> note = std::nullopt)
{
    return SharedPerformanceOverride{.setlistItemLocalId = item,
                                     .setlistItemServerId = QStringLiteral("server-") + item,
                                     .performanceKey = std::move(key),
                                     .sharedCapo = capo,
                                     .sharedNote = std::move(note),
                                     .stateVersion = version,
                                     .updatedBy = QStringLiteral("director"),
                                     .updatedAt = fixtures::at(int(version))};
}

} // namespace

class TestMusicDirectorLocalStore : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so the three
    // reconcile rows do not see one another's overrides.
    void init()
    {
        m_db = std::make_unique<fixtures::TempDatabase>();
        SongbookDatabase &database = *m_db->database;
        // The songs go in first because the items of s1 name them and their "-r1" revisions. They
        // have no server ids, as the store's queues are tested here without a server.
        for (const QString song : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            insertSyncedSong(database, org, song, std::nullopt, std::nullopt);
        m_setlists = std::make_unique<SqliteLocalSetlistRepository>(database);
        m_setlists->save(setlistOf(QStringLiteral("s1"), org, QStringLiteral("Sunday"),
                                   {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // A fixed seed makes the source repeat its sequence from run to run. The store gets a
        // plain pointer and the test keeps ownership.
        m_random = std::make_unique<SeededRandomSource>(7);
        m_store = std::make_unique<MusicDirectorLocalStore>(database, m_random.get());
    }

    // Supplies the rows for the test of the same name. The stored override has version 3 there, so
    // 2, 3 and 4 cover both sides of the rule and its boundary.
    void reconcileKeepsTheNewestVersion_data()
    {
        QTest::addColumn<qint64>("incoming");
        QTest::addColumn<QString>("shownKey");
        QTest::newRow("lower is ignored") << qint64(2) << QStringLiteral("D");
        QTest::newRow("equal replaces") << qint64(3) << QStringLiteral("E");
        QTest::newRow("higher replaces") << qint64(4) << QStringLiteral("E");
    }
    void reconcileKeepsTheNewestVersion()
    {
        QFETCH(qint64, incoming);
        QFETCH(QString, shownKey);
        // The first override sets a capo and a note and the second leaves both empty, so a merge
        // of the two would show up as a leftover 2 or "Count in".
        m_store->reconcile(overrideOf(QStringLiteral("s1-a"), 3, QStringLiteral("D"), 2, QStringLiteral("Count in")));
        m_store->reconcile(overrideOf(QStringLiteral("s1-a"), incoming, QStringLiteral("E")));
        const auto stored = m_store->listOverrides(QStringLiteral("s1"));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].performanceKey, std::optional(shownKey));
        // With 3 stored, incoming 2 leaves 3, incoming 3 gives 3 and incoming 4 gives 4; the
        // version never goes back.
        QCOMPARE(stored[0].stateVersion, std::max<qint64>(3, incoming));
        if (incoming >= 3) {
            // Every column is replaced, cleared values too.
            QCOMPARE(stored[0], overrideOf(QStringLiteral("s1-a"), incoming, QStringLiteral("E")));
        }
    }

    // Queues b, then a, then b again, to show that a second change of an item replaces the first
    // as a whole instead of being merged into it or added beside it.
    void queueUpdateKeepsOneChangePerItem()
    {
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-b"), 0, QStringLiteral("A"), 1));
        // Leaves an error on the first change of b, so that the empty lastError checked below
        // proves that replacing the change clears it.
        m_store->failUpdate(QStringLiteral("s1-b"), QStringLiteral("offline"));
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-a"), 0, QStringLiteral("C")));
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-b"), 4, std::nullopt, std::nullopt, QStringLiteral("Slow")));

        const QList<PendingOverrideUpdate> rows = m_store->pendingUpdateRows(QStringLiteral("s1"));
        QCOMPARE(rows.size(), 2);
        // Ordered by creation: the replaced change of b is now the newest.
        QCOMPARE(rows[0].change.setlistItemLocalId, QStringLiteral("s1-a"));
        QCOMPARE(rows[1].change.setlistItemLocalId, QStringLiteral("s1-b"));
        QCOMPARE(rows[1].change.stateVersion, 4);
        QCOMPARE(rows[1].change.performanceKey, std::nullopt);
        QCOMPARE(rows[1].change.sharedCapo, std::nullopt);
        QCOMPARE(rows[1].change.sharedNote, std::optional(QStringLiteral("Slow")));
        QCOMPARE(rows[1].lastError, std::nullopt);
        // Compared as text, so the order of the fields counts as well. Cleared values are written
        // as explicit nulls, and the item goes by its server id. The base version 4 is not part of
        // the payload; it is kept in the change's stateVersion.
        QCOMPARE(rows[1].payloadJson,
                 QStringLiteral("{\"setlist_item_server_id\":\"server-s1-b\",\"performance_key\":null,"
                                "\"shared_capo\":null,\"shared_note\":\"Slow\",\"updated_by\":\"director\"}"));
        QCOMPARE(m_store->pendingUpdates(QStringLiteral("s1"))[1].stateVersion, 4);
    }

    // Covers an answer that arrives for a change the user has already replaced. The row read
    // before the replacement stands for what was sent, and completeUpdate needs it to tell the two
    // apart.
    void completedChangeGoesAndANewerOneIsRebased()
    {
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-a"), 0, QStringLiteral("C")));
        const PendingOverrideUpdate sent = m_store->pendingUpdateRows(QStringLiteral("s1")).front();
        // A second change before the answer replaces the row, on the same base.
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-a"), 0, QStringLiteral("D")));
        // False means that a newer change is still waiting. The answer to C carries version 1, so
        // the waiting D is moved from base 0 to base 1 and can be sent on top of it.
        QVERIFY(!m_store->completeUpdate(sent, overrideOf(QStringLiteral("s1-a"), 1, QStringLiteral("C")), true));
        const auto rows = m_store->pendingUpdateRows(QStringLiteral("s1"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].change.performanceKey, std::optional(QStringLiteral("D")));
        QCOMPARE(rows[0].change.stateVersion, 1);
        // The server's answer is stored even though a newer change of the same item is still
        // pending.
        QCOMPARE(m_store->listOverrides(QStringLiteral("s1")).front().stateVersion, 1);

        // Sent as it stands now, it goes.
        QVERIFY(m_store->completeUpdate(rows[0], overrideOf(QStringLiteral("s1-a"), 2, QStringLiteral("D")), true));
        QVERIFY(m_store->pendingUpdateRows(QStringLiteral("s1")).isEmpty());
        QCOMPARE(m_store->listOverrides(QStringLiteral("s1")).front().performanceKey, std::optional(QStringLiteral("D")));
    }

    void refusedChangeIsParkedUntilChangedAgain()
    {
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-a"), 0, QStringLiteral("C")));
        m_store->parkUpdate(QStringLiteral("s1-a"), QStringLiteral("Only music directors and owners can change shared settings."));
        const auto rows = m_store->pendingUpdateRows(QStringLiteral("s1"));
        QCOMPARE(rows.size(), 1);
        // Parking keeps the row among the pending ones and only flags it, so a caller that sends
        // from this list has to look at the flag.
        QVERIFY(rows[0].parked);
        QCOMPARE(m_store->parkedUpdates(QStringLiteral("s1")),
                 (QList<ParkedChange>{{QStringLiteral("s1-a"),
                                       QStringLiteral("Only music directors and owners can change shared settings.")}}));
        // The same call that replaces a change also lifts the parking, so the new value gets its
        // own try.
        m_store->queueUpdate(overrideOf(QStringLiteral("s1-a"), 0, QStringLiteral("D")));
        QVERIFY(m_store->parkedUpdates(QStringLiteral("s1")).isEmpty());
        QVERIFY(!m_store->pendingUpdateRows(QStringLiteral("s1"))[0].parked);
    }

    void ensureServerIdsGivesIdsOnce()
    {
        SongbookDatabase &database = *m_db->database;
        // One item has its id beforehand, so the call must keep that one and fill in the other two
        // items and the setlist itself.
        database.execute(QStringLiteral("UPDATE setlist_items SET server_id = 'known-b' WHERE local_id = 's1-b'"));
        const LocalSetlistRecord before = *m_setlists->getById(QStringLiteral("s1"));
        QCOMPARE(before.serverId, std::nullopt);

        const LocalSetlistRecord first = m_store->ensureServerIds(before);
        QVERIFY(first.serverId.has_value());
        QCOMPARE(first.itemServerIds.size(), 3);
        QCOMPARE(first.itemServerIds.value(QStringLiteral("s1-b")), QStringLiteral("known-b"));
        // Matches a lowercase random UUID without braces: the third group starts with the version
        // digit 4, the fourth with one of the variant digits 8, 9, a or b.
        const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY(uuid.match(*first.serverId).hasMatch());
        QVERIFY(uuid.match(first.itemServerIds.value(QStringLiteral("s1-a"))).hasMatch());
        QCOMPARE(first.setlist, before.setlist);
        // Stored, and kept on the next call.
        QCOMPARE(*m_setlists->getById(QStringLiteral("s1")), first);
        // A second call changes nothing. New ids here would cut the local rows off from what was
        // published under the old ones.
        QCOMPARE(m_store->ensureServerIds(first), first);
    }

    void publicationQueueOrderAndParking()
    {
        SongbookDatabase &database = *m_db->database;
        for (const QString id : {QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s4")})
            m_setlists->save(setlistOf(id, org, QStringLiteral("Set ") + id, {QStringLiteral("a")}));
        m_setlists->save(setlistOf(QStringLiteral("other"), QStringLiteral("org-2"), QStringLiteral("Else"), {}));
        // Empties the queue, whatever the saves above may have put there, so that the rows
        // inserted next are its whole content.
        database.execute(QStringLiteral("DELETE FROM pending_setlist_publications"));
        // The times make the order: s4 is earliest, s2 and s3 share a time and fall back to their
        // ids although s3 is inserted first, and s1 is last. The entry "other" is older than all
        // of them but belongs to org-2, so it must not appear.
        database.execute(QStringLiteral(
            "INSERT INTO pending_setlist_publications (setlist_local_id, queued_at) VALUES "
            "('s3', '2026-12-01T10:00:01.000Z'), ('s2', '2026-12-01T10:00:01.000Z'), "
            "('s1', '2026-12-01T10:00:02.000Z'), ('s4', '2026-12-01T10:00:00.500Z'), ('other', '2026-12-01T09:00:00.000Z')"));
        QCOMPARE(m_store->pendingSetlistPublications(org),
                 (QStringList{QStringLiteral("s4"), QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s1")}));

        // A failure keeps its place; a parked one leaves the queue and is listed with its reason.
        m_store->failSetlistPublication(QStringLiteral("s4"), QStringLiteral("offline"));
        m_store->parkSetlistPublication(QStringLiteral("s2"), QStringLiteral("Your role cannot share setlists."));
        QCOMPARE(m_store->pendingSetlistPublications(org),
                 (QStringList{QStringLiteral("s4"), QStringLiteral("s3"), QStringLiteral("s1")}));
        QCOMPARE(m_store->parkedSetlistPublications(org),
                 (QList<ParkedChange>{{QStringLiteral("s2"), QStringLiteral("Your role cannot share setlists.")}}));
        // A parked publication still counts as pending here, although it has left the list of
        // those to send.
        QVERIFY(m_store->hasPendingSetlistPublication(QStringLiteral("s2")));

        // Changed again, it is queued afresh at the end.
        m_store->queueSetlistPublication(QStringLiteral("s2"));
        QVERIFY(m_store->parkedSetlistPublications(org).isEmpty());
        QCOMPARE(m_store->pendingSetlistPublications(org).last(), QStringLiteral("s2"));

        // A publication completes only if the setlist was not queued again meanwhile.
        const auto entries = m_store->pendingSetlistPublicationEntries(org);
        // The entries now stand as s4, s3, s1, s2, so index 1 below is s3.
        QCOMPARE(entries.first().setlistLocalId, QStringLiteral("s4"));
        m_store->queueSetlistPublication(QStringLiteral("s4"));
        // Passes the time read before s4 was queued again. It no longer matches the row, so the
        // newer request stays; s3 was not touched in between, so its time matches and the row
        // goes.
        m_store->completeSetlistPublication(QStringLiteral("s4"), entries.first().queuedAt);
        QVERIFY(m_store->hasPendingSetlistPublication(QStringLiteral("s4")));
        m_store->completeSetlistPublication(QStringLiteral("s3"), entries[1].queuedAt);
        QVERIFY(!m_store->hasPendingSetlistPublication(QStringLiteral("s3")));
        // Deleting a setlist takes its queue entry along.
        m_setlists->remove(QStringLiteral("s1"));
        QVERIFY(!m_store->pendingSetlistPublications(org).contains(QStringLiteral("s1")));
    }

private:
    // Members are destroyed in reverse order, so the store goes before the random source and the
    // database that it was built on.
    std::unique_ptr<fixtures::TempDatabase> m_db;
    std::unique_ptr<SqliteLocalSetlistRepository> m_setlists;
    std::unique_ptr<SeededRandomSource> m_random;
    std::unique_ptr<MusicDirectorLocalStore> m_store;
};

// Runs on a QCoreApplication, so no display is needed. The moc include below has to stay because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMusicDirectorLocalStore)
#include "tst_music_director_local_store.moc"
