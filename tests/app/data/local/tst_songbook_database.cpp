/*
 * Checks the songbook schema and its upgrades on real database files: the complete layout of a new
 * file, migration from older versions, refusal of newer ones, the trigger that keeps draft
 * setlists current, delete cascades and transaction nesting. Old files are produced by running the
 * real migration steps up to a chosen version and inserting rows with plain SQL, then reopened
 * through the normal path, which runs the remaining steps. Results are read back with plain SQL
 * too, without a repository in between. Each test makes its own temporary database, so there is no
 * shared state or required order among them.
 */
#include "local_fixtures.h"

#include <QFile>
#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

// A file at an older schema version, holding a song with two revisions and,
// from version 4 on, a draft and a frozen setlist pinned to the first revision.
void buildOldFile(const QString &path, int version)
{
    // Opens the file without upgrading it, which is what makes it possible to stop at an older
    // version.
    auto database = SongbookDatabase::openUnmigrated(path);
    // The steps and the version number are written in one transaction, so a failing step does not
    // leave a file whose number disagrees with its tables.
    database->transaction([&] {
        // Steps build on one another and run in order from 1. For version 7 that means steps 1 to
        // 7.
        for (int step = 1; step <= version; ++step)
            database->runMigrationStep(step);
        database->execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    });
    // The song goes in first because its revisions belong to it. It already names r2 as current,
    // although that row is added just below.
    database->execute("INSERT INTO songs (local_id, organization_id, title, artist, current_revision_local_id, status, "
                      "created_by, created_at, download_state, parser_version, sync_state, local_updated_at) "
                      "VALUES ('s1', 'org-1', 'Song', 'Artist', 'r2', 'active', 'me', '2026-01-01T00:00:00.000Z', "
                      "'downloaded', 1, 'clean', '2026-01-01T00:00:00.000Z')");
    for (int number : {1, 2}) {
        database->execute("INSERT INTO song_revisions (local_id, song_local_id, revision_number, title, artist, "
                          "chordpro_content, preferred_accidentals, tags_json, created_by, created_at) "
                          "VALUES (?, 's1', ?, 'Song', 'Artist', '[G]la', 'auto', '[]', 'me', '2026-01-01T00:00:00.000Z')",
                          {QStringLiteral("r%1").arg(number), number});
    }
    if (version >= 4) {
        // One setlist that may follow the song and one that must not, with otherwise equal
        // contents, so a difference after migration comes from the status.
        for (const char *status : {"draft", "frozen"}) {
            const QString id = QStringLiteral("set-%1").arg(QLatin1String(status));
            // A verification time is stored on both so that later checks can see whether it was
            // cleared or kept.
            database->execute("INSERT INTO setlists (local_id, organization_id, name, status, created_by, created_at, "
                              "offline_verified_at) VALUES (?, 'org-1', ?, ?, 'me', '2026-01-01T00:00:00.000Z', "
                              "'2026-01-02T00:00:00.000Z')",
                              {id, id, QString::fromLatin1(status)});
            // Pinned to r1 while the song is already at r2, so the pin is out of date from the
            // start. Since the song is not updated after this point, the trigger of a version 9
            // file does not correct it either.
            database->execute("INSERT INTO setlist_items (local_id, setlist_local_id, song_local_id, "
                              "song_revision_local_id, position) VALUES (?, ?, 's1', 'r1', 0)",
                              {id + "-item", id});
        }
    }
}

QStringList namesOf(SongbookDatabase &database, const char *type)
{
    // SQLite keeps its own objects, such as automatic indexes, under names that start with
    // sqlite_; leaving them out and sorting the rest lets callers compare exact lists.
    const SqlRows rows = database.select(
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name", {QString(type)});
    QStringList names;
    for (qsizetype i = 0; i < rows.size(); ++i)
        names << rows.at(i).value(u"name").toString();
    return names;
}

QString scalar(SongbookDatabase &database, const QString &sql, const QVariantList &parameters = {})
{
    const SqlRows rows = database.select(sql, parameters);
    return rows.isEmpty() ? QString("<none>") : rows.front().value(u"v").toString();
}

} // namespace

// There is no init slot here: tests that need an older or damaged file create it themselves, and
// the others use a fresh TempDatabase.
class TestSongbookDatabase : public QObject {
    Q_OBJECT

private slots:
    void newFileHasTheWholeSchema();
    void newerFileIsRefusedAndLeftUntouched();
    void migratesFromEveryOlderVersion_data();
    void migratesFromEveryOlderVersion();
    void step8DropsLeftovers();
    void triggerFollowsOnlyRealChanges();
    void cascades();
    void failedTransactionLeavesNothing();
    void nestedTransactionJoinsTheEnclosingOne();
    void badFolderFailsToOpen();
};

void TestSongbookDatabase::newFileHasTheWholeSchema()
{
    TempDatabase temp;
    SongbookDatabase &database = *temp.database;
    // Version 9 is the current schema. A new migration step changes this number, the lists below
    // and the version limits in the other tests.
    QCOMPARE(database.userVersion(), 9);
    // Compared as a complete list, so a leftover table fails the test just as a missing one does.
    QCOMPARE(namesOf(database, "table"),
             (QStringList{"annotations", "pending_setlist_publications", "pending_shared_performance_updates",
                          "setlist_items", "setlists", "shared_performance_overrides", "song_revisions", "songs",
                          "sync_conflicts", "sync_operations"}));
    QCOMPARE(namesOf(database, "index"),
             (QStringList{"annotations_organization_sync_idx", "annotations_revision_scope_idx",
                          "pending_setlist_publications_queued_idx", "revisions_song_idx",
                          "setlist_items_server_id_idx", "setlist_items_setlist_position_idx",
                          "setlists_organization_status_idx", "setlists_server_id_idx",
                          "shared_performance_overrides_server_idx", "songs_organization_status_idx",
                          "songs_sync_state_idx", "sync_operations_queue_order_idx", "sync_operations_ready_idx"}));
    QCOMPARE(namesOf(database, "trigger"), QStringList{"draft_setlists_follow_song_revision"});
    // SQLite keeps this setting per connection and not in the file, so opening has to switch it
    // on. Without it the foreign keys would be ignored and deletes would not cascade.
    QCOMPARE(database.select("PRAGMA foreign_keys").front().value(u"foreign_keys").toInt(), 1);
}

void TestSongbookDatabase::newerFileIsRefusedAndLeftUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("future.sqlite3");
    {
        // The inner scope closes the connection before the file is read as bytes.
        auto database = SongbookDatabase::openUnmigrated(path);
        database->execute("CREATE TABLE future (x)");
        // One above the supported version, so the smallest step into the future is already
        // refused.
        database->execute("PRAGMA user_version = 10");
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A copy of the raw bytes, taken after the database is closed and before it is opened again.
    const QByteArray before = file.readAll();
    file.close();

    try {
        SongbookDatabase::openFile(path);
        // Reached if opening succeeds; without it a missing exception would go unnoticed.
        QFAIL("expected a state error");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), QString("Database schema 10 is newer than supported schema 9."));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Equal bytes show more than equal tables would: the refusal has to come before opening writes
    // anything, even a header setting.
    QCOMPARE(file.readAll(), before);
}

void TestSongbookDatabase::migratesFromEveryOlderVersion_data()
{
    QTest::addColumn<int>("version");
    // Version 9 is included as the case where no step is left to run and the data must come
    // through unchanged.
    for (int version = 1; version <= 9; ++version)
        QTest::newRow(qPrintable(QString("version %1").arg(version))) << version;
}

void TestSongbookDatabase::migratesFromEveryOlderVersion()
{
    QFETCH(int, version);
    QTemporaryDir dir;
    const QString path = dir.filePath("old.sqlite3");
    // The connection used for building ends with the helper, so the file is opened afresh below,
    // as it would be by the application.
    buildOldFile(path, version);

    auto database = SongbookDatabase::openFile(path);
    QCOMPARE(database->userVersion(), 9);
    // The song and both revisions must survive whichever steps run, since some steps may rebuild
    // or alter tables.
    QCOMPARE(scalar(*database, "SELECT title AS v FROM songs WHERE local_id = 's1'"), QString("Song"));
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM song_revisions"), QString("2"));

    QVERIFY(namesOf(*database, "index").contains("sync_operations_queue_order_idx"));
    // Below version 4 the old file has no setlists to check. A file built at 9 has step 9 behind
    // it already, so its draft stays at r1.
    if (version >= 4 && version < 9) {
        // Version 9 brings the draft setlist up to date; the frozen one keeps its pin.
        QCOMPARE(scalar(*database, "SELECT song_revision_local_id AS v FROM setlist_items WHERE local_id = 'set-draft-item'"),
                 QString("r2"));
        QCOMPARE(scalar(*database, "SELECT song_revision_local_id AS v FROM setlist_items WHERE local_id = 'set-frozen-item'"),
                 QString("r1"));
        // Moving the draft to another revision also clears its offline verification, which was
        // made for the old one. The frozen setlist did not change and keeps its time.
        QCOMPARE(scalar(*database, "SELECT offline_verified_at AS v FROM setlists WHERE local_id = 'set-draft'"), QString());
        QCOMPARE(scalar(*database, "SELECT offline_verified_at AS v FROM setlists WHERE local_id = 'set-frozen'"),
                 QString("2026-01-02T00:00:00.000Z"));
        // group_concat joins all queued ids into one text, so this also shows that the frozen
        // setlist was not queued and the draft was queued once.
        QCOMPARE(scalar(*database, "SELECT group_concat(setlist_local_id) AS v FROM pending_setlist_publications"),
                 QString("set-draft"));
    }
    // The trigger works on the migrated file.
    database->execute("INSERT INTO song_revisions (local_id, song_local_id, revision_number, title, artist, "
                      "chordpro_content, preferred_accidentals, tags_json, created_by, created_at) "
                      "VALUES ('r3', 's1', 3, 'Song', 'Artist', '[A]la', 'auto', '[]', 'me', '2026-01-03T00:00:00.000Z')");
    // The revision is inserted before the song points to it, because the trigger copies this id
    // into the setlist items and they need an existing revision.
    database->execute("UPDATE songs SET current_revision_local_id = 'r3' WHERE local_id = 's1'");
    // Version 9 is included this time: there the draft goes from r1 straight to r3, and for
    // versions 4 to 8 from r2 to r3.
    if (version >= 4) {
        QCOMPARE(scalar(*database, "SELECT song_revision_local_id AS v FROM setlist_items WHERE local_id = 'set-draft-item'"),
                 QString("r3"));
        QCOMPARE(scalar(*database, "SELECT song_revision_local_id AS v FROM setlist_items WHERE local_id = 'set-frozen-item'"),
                 QString("r1"));
    }
}

void TestSongbookDatabase::step8DropsLeftovers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("seven.sqlite3");
    // Built at version 7 so that step 8 is the first to run on reopening.
    buildOldFile(path, 7);
    {
        // The migration steps do not create these leftovers here, so they are added by hand. The
        // scope ends the connection before the file is reopened.
        auto database = SongbookDatabase::openUnmigrated(path);
        database->execute("CREATE TABLE setlist_follow_preferences (x TEXT)");
        database->execute("ALTER TABLE shared_performance_overrides ADD COLUMN md_anchor_json TEXT");
    }
    auto database = SongbookDatabase::openFile(path);
    QCOMPARE(database->userVersion(), 9);
    QVERIFY(!namesOf(*database, "table").contains("setlist_follow_preferences"));
    // table_info returns one row per column. The loop checks that the extra column is gone while
    // the table itself remains in use.
    const SqlRows columns = database->select("PRAGMA table_info(shared_performance_overrides)");
    for (qsizetype i = 0; i < columns.size(); ++i)
        QVERIFY(columns.at(i).value(u"name").toString() != u"md_anchor_json");
}

void TestSongbookDatabase::triggerFollowsOnlyRealChanges()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("nine.sqlite3");
    buildOldFile(path, 9);
    auto database = SongbookDatabase::openFile(path);
    // Queries the database on each call, so it shows the pin as it is after the latest update.
    auto draftPin = [&] {
        return scalar(*database, "SELECT song_revision_local_id AS v FROM setlist_items WHERE local_id = 'set-draft-item'");
    };
    QCOMPARE(draftPin(), QString("r1")); // built at 9: no catch-up ran

    // The draft is still at r1 while the song names r2. A trigger that fired on any write to the
    // column would move the pin, so this update would reveal it.
    database->execute("UPDATE songs SET current_revision_local_id = 'r2' WHERE local_id = 's1'"); // same value
    QCOMPARE(draftPin(), QString("r1"));
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM pending_setlist_publications"), QString("0"));
    // With no current revision there is nothing to follow, so the pin stays on the last known one.
    database->execute("UPDATE songs SET current_revision_local_id = NULL WHERE local_id = 's1'");
    QCOMPARE(draftPin(), QString("r1"));
    // In SQL, comparing NULL with 'r2' by <> gives NULL, which a condition treats as false. The
    // trigger has to compare in a way that handles NULL, or this change would be missed.
    database->execute("UPDATE songs SET current_revision_local_id = 'r2' WHERE local_id = 's1'"); // NULL to a value
    QCOMPARE(draftPin(), QString("r2"));
    // Of the three updates only the last changed the pin, and it queued the draft for publication
    // once.
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM pending_setlist_publications"), QString("1"));
    QCOMPARE(scalar(*database, "SELECT song_revision_local_id AS v FROM setlist_items WHERE local_id = 'set-frozen-item'"),
             QString("r1"));
}

void TestSongbookDatabase::cascades()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cascade.sqlite3");
    buildOldFile(path, 9);
    auto database = SongbookDatabase::openFile(path);
    // The annotation hangs on both revision r1 and the draft's item, so the two deletes below
    // reach it by different routes.
    database->execute("INSERT INTO annotations (local_id, organization_id, song_revision_local_id, setlist_item_local_id, "
                      "owner_user_id, visibility, kind, anchor_type, anchor_data_json, payload_json, created_at, "
                      "updated_at, sync_state) VALUES ('a1', 'org-1', 'r1', 'set-draft-item', 'me', 'private', 'text', "
                      "'semantic', '{}', '{}', 'now', 'now', 'clean')");
    // These two rows belong to the setlist item alone and have no meaning without it.
    database->execute("INSERT INTO shared_performance_overrides (setlist_item_local_id, setlist_item_server_id, "
                      "state_version, updated_by, updated_at) VALUES ('set-draft-item', 'srv', 1, 'me', 'now')");
    database->execute("INSERT INTO pending_shared_performance_updates (setlist_item_local_id, base_state_version, "
                      "payload_json, created_at) VALUES ('set-draft-item', 0, '{}', 'now')");

    database->execute("DELETE FROM setlist_items WHERE local_id = 'set-draft-item'");
    // The annotation outlives the item and just loses the reference, because it still belongs to
    // the revision. The override and the pending update go with the item.
    QCOMPARE(scalar(*database, "SELECT setlist_item_local_id AS v FROM annotations WHERE local_id = 'a1'"), QString());
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM shared_performance_overrides"), QString("0"));
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM pending_shared_performance_updates"), QString("0"));

    // The delete runs in a chain: the song takes its revisions along, and r1 takes the annotation.
    // The frozen setlist still uses the song at this point and does not block it.
    database->execute("DELETE FROM songs WHERE local_id = 's1'");
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM song_revisions"), QString("0"));
    QCOMPARE(scalar(*database, "SELECT COUNT(*) AS v FROM annotations"), QString("0"));
}

void TestSongbookDatabase::failedTransactionLeavesNothing()
{
    TempDatabase temp;
    SongbookDatabase &database = *temp.database;
    // The exception thrown inside has to come out of the transaction with its type intact, and the
    // insert before it must be undone.
    QVERIFY_THROWS_EXCEPTION(StateError, database.transaction([&] {
        database.execute("INSERT INTO setlists (local_id, organization_id, name, status, created_by, created_at) "
                         "VALUES ('x', 'org-1', 'X', 'draft', 'me', 'now')");
        throw StateError("stop");
    }));
    QCOMPARE(scalar(database, "SELECT COUNT(*) AS v FROM setlists"), QString("0"));
    // The transaction has to be closed after a failure; otherwise the next one would join it as a
    // nested one.
    QVERIFY(!database.inTransaction());

    // A failing statement rolls back the statements before it.
    QVERIFY_THROWS_EXCEPTION(SqlError, database.transaction([&] {
        database.execute("INSERT INTO setlists (local_id, organization_id, name, status, created_by, created_at) "
                         "VALUES ('y', 'org-1', 'Y', 'draft', 'me', 'now')");
        // The status 'invalid' is refused by the table. The first insert was valid on its own and
        // still has to disappear.
        database.execute("INSERT INTO setlists (local_id, organization_id, name, status, created_by, created_at) "
                         "VALUES ('z', 'org-1', 'Z', 'invalid', 'me', 'now')");
    }));
    QCOMPARE(scalar(database, "SELECT COUNT(*) AS v FROM setlists"), QString("0"));
    // After two failures the same connection must still be able to commit a normal transaction.
    database.transaction([&] {
        database.execute("INSERT INTO setlists (local_id, organization_id, name, status, created_by, created_at) "
                         "VALUES ('w', 'org-1', 'W', 'draft', 'me', 'now')");
    });
    QCOMPARE(scalar(database, "SELECT COUNT(*) AS v FROM setlists"), QString("1"));
}

void TestSongbookDatabase::nestedTransactionJoinsTheEnclosingOne()
{
    TempDatabase temp;
    SongbookDatabase &database = *temp.database;
    // The id becomes the key of the row, so inserting the same one twice fails with an SqlError.
    auto insert = [&](const char *id) {
        database.execute("INSERT INTO setlists (local_id, organization_id, name, status, created_by, created_at) "
                         "VALUES (?, 'org-1', 'S', 'draft', 'me', 'now')",
                         {QString(id)});
    };
    // Sorted ids make the comparison independent of insertion order.
    auto stored = [&] {
        QStringList ids;
        const SqlRows rows = database.select("SELECT local_id FROM setlists ORDER BY local_id");
        for (qsizetype i = 0; i < rows.size(); ++i)
            ids << rows.at(i).value(u"local_id").toString();
        return ids;
    };

    // An inner failure that passes on undoes the outer writes too.
    QVERIFY_THROWS_EXCEPTION(StateError, database.transaction([&] {
        insert("outer");
        database.transaction([&] {
            insert("inner");
            // Nothing catches this between the two levels, so both are rolled back, the inner one
            // first.
            throw StateError("stop");
        });
    }));
    QCOMPARE(stored(), QStringList());
    QVERIFY(!database.inTransaction());

    // A failure after a successful inner transaction undoes the inner writes as well.
    QVERIFY_THROWS_EXCEPTION(StateError, database.transaction([&] {
        database.transaction([&] { insert("inner"); });
        // A finished inner transaction does not commit: the outer one is still open and decides
        // about the inner writes.
        QVERIFY(database.inTransaction());
        throw StateError("stop");
    }));
    QCOMPARE(stored(), QStringList());

    // An inner failure the caller handles undoes only the inner writes.
    database.transaction([&] {
        // Traced through: "a" is stored, the inner part adds "b" and then fails on the second "a".
        // Undoing goes back to the start of the inner part, so "b" is gone and the first "a"
        // remains.
        insert("a");
        try {
            database.transaction([&] {
                insert("b");
                insert("a"); // duplicate key
            });
        } catch (const SqlError &) {
        }
        // The outer transaction is still usable after the handled failure, so "c" is stored and
        // committed with "a".
        insert("c");
    });
    QCOMPARE(stored(), (QStringList{"a", "c"}));
    QVERIFY(!database.inTransaction());
}

void TestSongbookDatabase::badFolderFailsToOpen()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    // Opening for writing creates the file. As an ordinary file stands where the path needs a
    // folder, "file/sub" cannot be created and opening must report an SqlError.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(SqlError, SongbookDatabase::openFile(dir.filePath("file/sub/marvola.sqlite3")));
}

// Needs no display, since the tests use files and SQL alone. The moc include below supplies the
// meta-object code for the class defined in this source.
QTEST_GUILESS_MAIN(TestSongbookDatabase)
#include "tst_songbook_database.moc"
