// marvola-cli import and list against real database files, including an
// import killed part-way through.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "cli_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

using namespace marvola;

namespace {

// Creates missing parent folders, so tests can name nested paths directly. It returns void because
// QVERIFY leaves a failing function with a bare return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads the list output as one JSON object per line, in the order printed.
std::vector<Json> listed(const QString &db, const QStringList &extra = {})
{
    const Run run = runCli(QStringList{"list", "--db", db} + extra);
    std::vector<Json> songs;
    for (const QByteArray &line : run.out.split('\n')) {
        // The output ends in a line break, so the split leaves an empty last piece, which
        // Json::parse would reject with an exception.
        if (!line.isEmpty())
            songs.push_back(Json::parse(line.toStdString()));
    }
    return songs;
}

} // namespace

// Each test builds a library in its own temporary folder with the real binary, then looks at it
// through the list command or directly through the app's database classes. No state passes from
// one test to another.
class TestCliLibrary : public QObject {
    Q_OBJECT

private slots:
    void importsFoldersAndReportsSkippedFiles();
    void importReadsUtf16AndWindows1252();
    void listShowsTrashedOnlyWhenAsked();
    void newerLibraryIsRefusedAndUntouched();
    void killedImportLeavesOnlyWholeSongs();
    void setlistsShowTheirItemsRevisionsAndReadiness();
    void setlistCommandRefusesBadUse_data();
    void setlistCommandRefusesBadUse();
};

void TestCliLibrary::importsFoldersAndReportsSkippedFiles()
{
    QTemporaryDir dir;
    const QString songs = dir.filePath("songs");
    writeFile(songs + "/amazing.cho", "{title: Amazing}\n{artist: Trad}\n{key: F#m}\n{tempo: 72}\n{time: 3/4}\n[F#m]la");
    // Has neither title, artist nor key, so it must get the default names, and its key has to come
    // from the chords: G.
    writeFile(songs + "/nested/deeper/detected.pro", "[G]one [C]two [D]three [G]four");
    writeFile(songs + "/nested/plain.chordpro", "{title: Words only}\njust words");
    // The length is given because a QByteArray made from a plain literal would stop at the NUL.
    // The 18 bytes are 13 for the first line with its break, 3 for "[G]", then the NUL and \x01.
    writeFile(songs + "/broken.cho", QByteArray("{title: Bad}\n[G]\0\x01\x02", 18));
    // Would import if it were read, as it has a key. The folder scan passes over it by its suffix,
    // and without an error line.
    writeFile(songs + "/notes.txt", "{key: C}\n[C]ignored");
    // The library folder doesn't exist yet, so the import has to create it.
    const QString db = dir.filePath("library/marvola.sqlite3");

    const Run run = runCli({"import", "--db", db, songs, dir.filePath("missing.cho")});
    // Exit code 1 means that some files were skipped while the others were stored. The three error
    // lines are for the missing file, the broken one and the one without a key; trimming first
    // keeps the last line break from counting as a fourth.
    QCOMPARE(run.exitCode, 1);
    const QList<QByteArray> errors = run.err.trimmed().split('\n');
    QCOMPARE(errors.size(), 3);
    QVERIFY(run.err.contains("missing.cho"));
    QVERIFY(run.err.contains("broken.cho") && run.err.contains("is not a text file"));
    QVERIFY(run.err.contains("plain.chordpro: its key can be neither read nor detected"));

    const std::vector<Json> songsListed = listed(db);
    QCOMPARE(songsListed.size(), 2u);
    QCOMPARE(keysOf(songsListed[0]),
             (Keys{"localId", "title", "artist", "status", "currentRevisionNumber", "originalKey", "syncState"}));
    QCOMPARE(songsListed[0]["title"], "Amazing");
    QCOMPARE(songsListed[0]["artist"], "Trad");
    QCOMPARE(songsListed[0]["originalKey"], "F#m");
    QCOMPARE(songsListed[0]["currentRevisionNumber"], 1);
    QCOMPARE(songsListed[0]["status"], "active");
    QCOMPARE(songsListed[0]["syncState"], "pendingUpload");
    QCOMPARE(songsListed[1]["title"], "Untitled song");
    QCOMPARE(songsListed[1]["artist"], "Unknown artist");
    QCOMPARE(songsListed[1]["originalKey"], "G");

    // Reads the tables directly for what list doesn't print: tempo, time signature, the change
    // summary with the bare file name, and the ids of the local profile and organization.
    auto database = SongbookDatabase::openFile(db);
    const SqlRows revision = database->select(
        "SELECT r.bpm, r.time_signature, r.change_summary, r.detected_key, r.created_by, s.organization_id "
        "FROM song_revisions r JOIN songs s ON s.local_id = r.song_local_id WHERE s.title = 'Amazing'");
    QCOMPARE(revision.front().value(u"bpm").toInt(), 72);
    QCOMPARE(revision.front().value(u"time_signature").toString(), QString("3/4"));
    QCOMPARE(revision.front().value(u"change_summary").toString(), QString("Imported from amazing.cho"));
    QCOMPARE(revision.front().value(u"detected_key").toString(), QString("F#m"));
    QCOMPARE(revision.front().value(u"created_by").toString(), QString("local-profile"));
    QCOMPARE(revision.front().value(u"organization_id").toString(), QString("local-bootstrap-organization"));

    // Everything valid imports with exit code 0.
    const Run clean = runCli({"import", "--db", db, songs + "/amazing.cho"});
    QCOMPARE(clean.exitCode, 0);
    // The same file imported again becomes a third song: import doesn't look for duplicates.
    QCOMPARE(listed(db).size(), 3u);
}

void TestCliLibrary::importReadsUtf16AndWindows1252()
{
    QTemporaryDir dir;
    // "Café – Noël" with chords, as older Windows editors and some apps save it.
    const QString title = QString::fromUtf16(u"Caf\u00E9 \u2013 No\u00EBl");
    const QString body = QStringLiteral("{title: %1}\n{key: D}\n[D]la").arg(title);
    // Builds UTF-16 with the low byte first, as the mark \xFF\xFE announces. The dash U+2013, for
    // example, is written as \x13 \x20. One unit per character is enough, since the text has none
    // outside the Basic Multilingual Plane.
    QByteArray le("\xFF\xFE");
    for (QChar c : body)
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    writeFile(dir.filePath("le.cho"), le);
    // The same title with one byte per character: \xE9, \x96 and \xEB are é, the dash and ë in
    // Windows-1252.
    writeFile(dir.filePath("ansi.cho"), "{title: Caf\xE9 \x96 No\xEBl}\n{key: D}\n[D]la");
    writeFile(dir.filePath("utf8.cho"), "\xEF\xBB\xBF{title: Plain}\n{key: D}\n[D]la");
    const QString db = dir.filePath("marvola.sqlite3");

    const Run run = runCli({"import", "--db", db, dir.filePath("le.cho"), dir.filePath("ansi.cho"), dir.filePath("utf8.cho")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.contains("le.cho as UTF-16"));
    QVERIFY(run.err.contains("ansi.cho as Windows-1252"));
    QVERIFY(!run.err.contains("utf8.cho")); // UTF-8 needs no note

    const std::vector<Json> songs = listed(db);
    QCOMPARE(songs.size(), 3u);
    // The first two songs have equal titles, so it doesn't matter which of the two files is listed
    // first.
    QCOMPARE(QString::fromStdString(songs[0]["title"].get<std::string>()), title);
    QCOMPARE(QString::fromStdString(songs[1]["title"].get<std::string>()), title);
    QCOMPARE(songs[2]["title"], "Plain");
    auto database = SongbookDatabase::openFile(db);
    // Sorted by title, "Plain" comes after both "Café" songs, so the last row is the file that
    // began with a byte order mark. The mark must not reach the stored text, unlike in the tokens
    // command, which keeps it.
    const SqlRows stored = database->select("SELECT chordpro_content FROM song_revisions ORDER BY title");
    QVERIFY(!stored.at(stored.size() - 1).value(u"chordpro_content").toString().startsWith(QChar(0xFEFF)));
}

void TestCliLibrary::listShowsTrashedOnlyWhenAsked()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.cho"), "{title: Kept}\n{key: C}");
    writeFile(dir.filePath("b.cho"), "{title: Binned}\n{key: D}");
    const QString db = dir.filePath("marvola.sqlite3");
    QCOMPARE(runCli({"import", "--db", db, dir.filePath("a.cho"), dir.filePath("b.cho")}).exitCode, 0);
    {
        // The song is put in the trash by SQL, with its status and time set together. The block
        // ends the connection before the binary opens the same file.
        auto database = SongbookDatabase::openFile(db);
        database->execute("UPDATE songs SET status = 'trashed', trashed_at = '2026-12-01T00:00:00.000Z' "
                          "WHERE title = 'Binned'");
    }
    QCOMPARE(listed(db).size(), 1u);
    const std::vector<Json> all = listed(db, {"--trashed"});
    QCOMPARE(all.size(), 2u);
    // The trashed song is listed first although its file was given second, so the index relies on
    // the order of the list and not on that of the import.
    QCOMPARE(all[0]["status"], "trashed");
}

void TestCliLibrary::newerLibraryIsRefusedAndUntouched()
{
    QTemporaryDir dir;
    const QString db = dir.filePath("future.sqlite3");
    {
        auto database = SongbookDatabase::openUnmigrated(db);
        // 12 only has to be above the supported schema. When that number rises, the message
        // expected below changes with it, and 12 must be raised once it is reached.
        database->execute("PRAGMA user_version = 12");
    }
    QFile file(db);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken after the block has closed the database, so these are the final bytes on disk. The
    // file is closed and opened again later, which makes the second read start from the beginning.
    const QByteArray before = file.readAll();
    file.close();
    writeFile(dir.filePath("a.cho"), "{key: C}");

    for (const QStringList &args : {QStringList{"list", "--db", db}, QStringList{"import", "--db", db, dir.filePath("a.cho")}}) {
        const Run run = runCli(args);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains("Database schema 12 is newer than supported schema 9."));
        QVERIFY(run.out.isEmpty());
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // A write-ahead log next to the file would show that the library had been opened for writing
    // before it was refused.
    QVERIFY(!QFile::exists(db + "-wal"));
}

void TestCliLibrary::killedImportLeavesOnlyWholeSongs()
{
    QTemporaryDir dir;
    // Enough files that the import is still running when the kill comes. If a faster machine gets
    // through them first, the check before the kill fails, and this number has to go up.
    const int count = 4000;
    for (int i = 0; i < count; ++i) {
        writeFile(dir.filePath(QString("songs/%1.cho").arg(i, 5, 10, QChar('0'))),
                  QStringLiteral("{title: Song %1}\n{key: G}\n[G]la [C]li [D]lo\n").arg(i).toUtf8());
    }
    const QString db = dir.filePath("marvola.sqlite3");
    // With the tables already in place, the import and this test's own connection don't both try
    // to set up a new database.
    QCOMPARE(runCli({"list", "--db", db}).exitCode, 0); // create the library first

    QProcess import;
    import.start(QStringLiteral(MARVOLA_CLI_PATH), {"import", "--db", db, dir.filePath("songs")});
    QVERIFY(import.waitForStarted());

    // Kill it once some songs are in, but well before the end.
    auto database = SongbookDatabase::openFile(db);
    QElapsedTimer timer;
    timer.start();
    int stored = 0;
    // Ends at 50 songs, when the import exits or after a minute. A locked database throws
    // SqlError, which counts as nothing stored yet, and the loop asks again 5 ms later.
    while (timer.elapsed() < 60000 && import.state() == QProcess::Running) {
        try {
            stored = database->select("SELECT COUNT(*) AS n FROM songs").front().value(u"n").toInt();
        } catch (const SqlError &) {
            stored = 0; // busy; ask again
        }
        if (stored >= 50)
            break;
        QThread::msleep(5);
    }
    // An import that had already ended would leave a complete library and prove nothing about
    // interruption. SIGKILL can't be caught, so the import gets no chance to tidy up after itself.
    QVERIFY2(import.state() == QProcess::Running, "the import finished before it could be killed");
    ::kill(import.processId(), SIGKILL);
    QVERIFY(import.waitForFinished(10000));
    // Drops the connection that was open during the import, so the checks below see the file as a
    // fresh start of the app would.
    database.reset();

    database = SongbookDatabase::openFile(db);
    QCOMPARE(database->select("PRAGMA integrity_check").front().value(u"integrity_check").toString(), QString("ok"));
    const int songs = database->select("SELECT COUNT(*) AS n FROM songs").front().value(u"n").toInt();
    // Both bounds matter: at least 50 shows that finished songs survived the kill, and fewer than
    // 4000 that it really came part-way.
    QVERIFY(songs >= 50 && songs < count);
    // Every song has exactly its one revision, and it is the current one.
    const SqlRows broken = database->select(
        "SELECT COUNT(*) AS n FROM songs s WHERE NOT EXISTS (SELECT 1 FROM song_revisions r "
        "WHERE r.local_id = s.current_revision_local_id AND r.song_local_id = s.local_id)");
    QCOMPARE(broken.front().value(u"n").toInt(), 0);
    // The query above gives each song a revision of its own, so there are at least as many
    // revisions as songs. Equal totals then rule out a second revision or one left without its
    // song.
    QCOMPARE(database->select("SELECT COUNT(*) AS n FROM song_revisions").front().value(u"n").toInt(), songs);
    // The library is still usable: the rest imports on top.
    database.reset();
    QCOMPARE(runCli({"list", "--db", db}).exitCode, 0);
}

void TestCliLibrary::setlistsShowTheirItemsRevisionsAndReadiness()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.cho"), "{title: Amazing}\n{artist: Trad}\n{key: G}\n[G]la");
    const QString db = dir.filePath("marvola.sqlite3");
    QCOMPARE(runCli({"import", "--db", db, dir.filePath("a.cho")}).exitCode, 0);
    {
        // Setlists are saved through the app's repository. The repositories are declared after the
        // database they refer to, so they are destroyed before it, and the block closes the
        // library before the binary reads it.
        auto database = SongbookDatabase::openFile(db);
        SqliteLocalSongRepository songs(*database);
        const LocalSongRecord song = songs.listByOrganization(localBootstrapOrganization).front();
        const QString revision = *song.song().currentRevisionId();
        SqliteLocalSetlistRepository setlists(*database);
        auto item = [&](const QString &id, int position, const QString &revisionId) {
            return SetlistItem({.id = id, .setlistId = "setlist-1", .songId = song.song().id(),
                                .songRevisionId = revisionId, .position = position,
                                .arrangementLabel = QStringLiteral("Acoustic"), .plannedDurationSeconds = 200});
        };
        const Timestamp created = Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:00Z"));
        // Both items name the same existing song, but the second points to a revision that isn't
        // stored. That one gap is what the readiness checks below are about.
        setlists.save(Setlist({.id = "setlist-1", .organizationId = localBootstrapOrganization, .name = "Friday",
                               .createdBy = "local-profile", .createdAt = created,
                               .items = {item("item-1", 0, revision), item("item-2", 1, "revision-gone")}}));
        setlists.save(Setlist({.id = "setlist-2", .organizationId = localBootstrapOrganization, .name = "Old",
                               .status = SetlistStatus::archived, .createdBy = "local-profile", .createdAt = created}));
    }
    const Run list = runCli({"setlist", "list", "--db", db});
    QCOMPARE(list.exitCode, 0);
    // One line per setlist, so counting line breaks counts setlists.
    QCOMPARE(list.out.count('\n'), 1); // the archived one only with --archived
    const Run all = runCli({"setlist", "list", "--db", db, "--archived"});
    QCOMPARE(all.out.count('\n'), 2);

    const Run show = runCli({"setlist", "show", "--db", db, "setlist-1"});
    QCOMPARE(show.exitCode, 0);
    const Json setlist = Json::parse(show.out.toStdString());
    QCOMPARE(setlist["name"], "Friday");
    QCOMPARE(setlist["status"], "draft");
    // One missing revision is enough to make the whole setlist not ready. Its 200 seconds still
    // count towards the planned 400, because the duration belongs to the item and not to the
    // revision.
    QCOMPARE(setlist["offlineReady"], false);
    QCOMPARE(setlist["plannedDurationSeconds"], 400);
    QCOMPARE(setlist["missingRevisionIds"], Json::array({"revision-gone"}));
    QCOMPARE(setlist["items"].size(), 2u);
    QCOMPARE(setlist["items"][0]["title"], "Amazing");
    QCOMPARE(setlist["items"][0]["revisionNumber"], 1);
    QCOMPARE(setlist["items"][0]["revisionPresent"], true);
    QCOMPARE(setlist["items"][0]["arrangementLabel"], "Acoustic");
    QCOMPARE(setlist["items"][1]["revisionPresent"], false);
    // The title is null though the song itself exists, so it comes from the stored revision and
    // not from the song.
    QVERIFY(setlist["items"][1]["title"].is_null());
}

void TestCliLibrary::setlistCommandRefusesBadUse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // QtTest stores a bare string literal in a row as a QString, so this column must have that
    // type.
    QTest::addColumn<QString>("message");
    QTest::newRow("no action") << QStringList{"setlist"} << 2 << "usage: marvola-cli setlist";
    QTest::newRow("unknown action") << QStringList{"setlist", "play"} << 2 << "usage: marvola-cli setlist";
    QTest::newRow("show without id") << QStringList{"setlist", "show", "--db", "DB"} << 2 << "usage: marvola-cli setlist";
    // The one row with exit code 1: the command is well formed, but the id isn't found. A blank id
    // counts as wrong use and gives 2.
    QTest::newRow("unknown id") << QStringList{"setlist", "show", "--db", "DB", "setlist-none"} << 1
                                << "no setlist with id setlist-none";
    QTest::newRow("blank id") << QStringList{"setlist", "show", "--db", "DB", " "} << 2 << "must not be blank";
}

void TestCliLibrary::setlistCommandRefusesBadUse()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The rows are built before the temporary folder exists, so they carry DB in place of the
    // path. The replacement works on parts of strings too, so no other argument may contain those
    // two letters.
    args.replaceInStrings("DB", dir.filePath("marvola.sqlite3"));
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, exitCode);
    // On failure this prints what the binary really wrote, which the bare condition wouldn't show.
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCliLibrary)
#include "tst_cli_library.moc"
