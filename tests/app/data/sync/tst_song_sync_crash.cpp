// Song sync survives being killed at any moment: a device program edits and
// syncs songs against a real marvola-server and is SIGKILLed after a random
// delay, many times over one database file, then runs once to the end. No
// edit that a run committed locally may be lost, nothing may reach the server
// or the device twice, the database must stay sound, and a second device must
// see the same songs.

#include "../local/local_fixtures.h"
#include "../remote/run_task.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/song_sync_session_registry.h"
#include "backend/support/local_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

using namespace marvola;
using namespace marvola::testing;

namespace {

// Runs the device program again and again over one database file, kills most runs that outlast a
// random delay, and then compares three views of the result: the device's database, the server's
// tables and a second device. The setup creates the account, the organization and the certificate
// file that every later step relies on. Edits the program reports on its standard output are
// gathered across runs and form the least that must be found on the server. Run numbers go up by
// one and are never reused, which keeps every edit's text and ids distinct.
const QString email = QStringLiteral("crash@band.test");
const QString password = QStringLiteral("correct horse");
// The loop counts from 0 to this number inclusive: 19 runs, of which the first is never killed.
// The closing run then takes number 19.
constexpr int killedRuns = 18;
constexpr int editsPerRun = 6;

// The backend is built with references to the three stores, so it is declared last and destroyed
// first.
struct Client {
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> backend;
};

// Each song's current revision text, by server song id.
QMap<QString, QString> currentTexts(SqliteLocalSongRepository &songs, const QString &organization)
{
    // Keyed by server id, so that two devices can be compared whatever their local ids are. A song
    // without a server id gets a key marked as unsynced, so it shows up as a difference.
    QMap<QString, QString> texts;
    for (const LocalSongRecord &record : songs.listByOrganization(organization, true))
        texts.insert(record.serverSongId().value_or(QStringLiteral("unsynced ") + record.song().id()),
                     record.currentRevision() ? record.currentRevision()->chordProContent() : QString());
    return texts;
}

} // namespace

// Qt Test calls initTestCase first and skips the test function if it fails, so the ids and files
// it prepares can be taken as present.
class TestSongSyncCrash : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killedRunsLoseAndRepeatNothing();

private:
    std::unique_ptr<Client> client();
    // Starts the device program; the caller waits for it or kills it.
    std::unique_ptr<QProcess> startDevice(int run, int edits);

    LocalServer m_server;
    // Holds ca.pem and device.sqlite3, the database shared by all runs of the device program.
    QTemporaryDir m_files;
    QString m_organization;
    QString m_userId;
};

// Each call gives a client with its own empty stores, and so its own sign-in state. Allocating the
// stores on the heap keeps their addresses fixed when the pointer is handed to the caller.
std::unique_ptr<Client> TestSongSyncCrash::client()
{
    auto made = std::make_unique<Client>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = m_server.tls().caCertificates();
    made->backend = std::make_unique<QtBackendClient>(options, made->preferences, made->secrets, &made->links);
    return made;
}

void TestSongSyncCrash::initTestCase()
{
    // Each device run signs in again, 20 times in all, and the second device once more, hence the
    // high sign-in limit.
    const QString failure = m_server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal"), QStringLiteral("--sign-in-rate-limit"),
                                            QStringLiteral("1000")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(m_files.isValid());

    const std::unique_ptr<Client> owner = client();
    const AuthAnswer answer = runTask(owner->backend->auth().signUp(
        email, password, Json{{"display_name", "Player"}}, QStringLiteral("marvola://auth-callback")));
    QVERIFY(answer.session);
    m_userId = answer.session->user.id;
    // The lambda below keeps this bare pointer; it stays valid because owner outlives
    // organizations.
    AuthClient *auth = &owner->backend->auth();
    SupabaseOrganizationRepository organizations(*owner->backend, [auth]() {
        const auto user = auth->currentUser();
        return user ? std::optional(user->id) : std::nullopt;
    });
    m_organization = runTask(organizations.createOrganization(QStringLiteral("Band")));

    // The device program is a separate process and reads the certificates from disk. The file is
    // flushed and closed when this function returns, before any run starts.
    QFile ca(m_files.filePath(QStringLiteral("ca.pem")));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    for (const QSslCertificate &certificate : m_server.tls().caCertificates())
        ca.write(certificate.toPem());
}

// The order of the arguments must match the positions the device program reads them from.
std::unique_ptr<QProcess> TestSongSyncCrash::startDevice(int run, int edits)
{
    auto process = std::make_unique<QProcess>();
    // Errors of the device program go straight to the test's own error output, while standard
    // output stays readable for the commit reports.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(MARVOLA_SONG_SYNC_CRASH_CLIENT),
                   {m_files.filePath(QStringLiteral("device.sqlite3")), m_server.url().toString(),
                    m_server.publishableKey(), m_files.filePath(QStringLiteral("ca.pem")), email, password,
                    m_organization, QString::number(run), QString::number(edits)});
    return process;
}

void TestSongSyncCrash::killedRunsLoseAndRepeatNothing()
{
    // The seed fixes the sequence of random draws, but the delays also scale with the measured
    // length of run 0, so the same seed can still give other delays.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill delays drawn with seed %u", seed);
    QRandomGenerator random(seed);
    int killed = 0;
    QStringList committed; // edits the device program said it had stored
    // Run 0 goes to the end and tells how long a whole run takes on this
    // machine, so that the kills spread over all of a run even when it is loaded.
    int wholeRun = 0;
    for (int run = 0; run <= killedRuns; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        const std::unique_ptr<QProcess> device = startDevice(run, editsPerRun);
        QVERIFY2(device->waitForStarted(), qPrintable(device->errorString()));
        // The delay runs from a twentieth of a whole run up to twice its length: 50 to 2000 ms if
        // run 0 took 1000 ms. Long draws let some runs finish, and those must then exit cleanly.
        const int delay = run == 0 ? 60000 : int(random.bounded(wholeRun / 20, wholeRun * 2 + 1));
        if (device->waitForFinished(delay)) {
            QCOMPARE(device->exitStatus(), QProcess::NormalExit);
            QCOMPARE(device->exitCode(), 0);
            if (run == 0)
                wholeRun = std::max(int(elapsed.elapsed()), 200);
        } else {
            // Run 0 has to finish within its 60 seconds, since the other delays are derived from
            // it.
            QVERIFY(run > 0);
            device->kill(); // SIGKILL
            ++killed;
            // Waiting for the end of the killed process makes sure that the next run does not open
            // the database beside it, and that its last output can be read.
            QVERIFY(device->waitForFinished(30000));
        }
        for (const QByteArray &line : device->readAllStandardOutput().split('\n')) {
            // The prefix is ten characters long, so "committed run 5 edit 1" becomes "[G]run 5
            // edit 1", the exact text stored as the revision's content.
            if (line.startsWith("committed "))
                committed << QStringLiteral("[G]") + QString::fromUtf8(line.mid(10));
        }
    }
    qInfo("a whole run took %d ms; %d of %d later runs killed; %d edits reported stored", wholeRun, killed,
          killedRuns, int(committed.size()));
    // Run 0 alone reports six edits. This and the next check keep the test from passing without
    // any stored edits or any kill.
    QVERIFY(committed.size() >= editsPerRun);
    QVERIFY(killed > 0);

    // An undisturbed run clears what the killed ones left queued and adds two edits of its own,
    // which are not added to the committed list.
    const std::unique_ptr<QProcess> last = startDevice(killedRuns + 1, 2);
    QVERIFY(last->waitForFinished(60000));
    QCOMPARE(last->exitStatus(), QProcess::NormalExit);
    QCOMPARE(last->exitCode(), 0);

    const auto database = SongbookDatabase::openFile(m_files.filePath(QStringLiteral("device.sqlite3")));
    QCOMPARE(database->select(QStringLiteral("PRAGMA integrity_check")).front().value(u"integrity_check").toString(),
             QStringLiteral("ok"));
    // Everything was pushed and nothing is left in conflict.
    QCOMPARE(database->select(QStringLiteral("SELECT 1 FROM sync_operations WHERE state <> 'applied'")).size(), 0);
    QCOMPARE(database->select(QStringLiteral("SELECT 1 FROM sync_conflicts")).size(), 0);

    // Every revision the device holds is on the server under its song, once;
    // and the server holds nothing else.
    QSet<QString> local;
    // Each revision becomes one string of song, revision and content, such as
    // "song-5-3/revision-5-3/[G]run 5 edit 3".
    const SqlRows revisions = database->select(
        QStringLiteral("SELECT song_local_id, local_id, chordpro_content, server_id FROM song_revisions"));
    for (qsizetype i = 0; i < revisions.size(); ++i) {
        const SqlRows::Row row = revisions.at(i);
        QVERIFY(!row.isNull(u"server_id"));
        local.insert(row.value(u"song_local_id").toString() + u'/' + row.value(u"local_id").toString() + u'/'
                     + row.value(u"chordpro_content").toString());
    }
    // There can be more revisions than reports, since a kill may fall between storing an edit and
    // printing it, and the last run adds two.
    QVERIFY(local.size() >= committed.size());
    const Json onServer = m_server.database().query(
        QStringLiteral("SELECT s.local_id AS song, r.local_id AS revision, r.chordpro_content AS content "
                       "FROM public.song_revisions r JOIN public.songs s ON s.id = r.song_id "
                       "WHERE s.organization_id = '%1'")
            .arg(m_organization));
    QSet<QString> server;
    for (const Json &row : onServer)
        server.insert(QString::fromStdString(row["song"].get<std::string>() + '/' + row["revision"].get<std::string>()
                                             + '/' + row["content"].get<std::string>()));
    // A set hides duplicates, so the row count is compared first: a revision stored twice would
    // make it larger than the set. Only then does equality of the sets show that neither side has
    // extra or missing revisions.
    QCOMPARE(qsizetype(onServer.size()), server.size());
    QCOMPARE(server, local);
    QSet<QString> contents;
    for (const Json &row : onServer)
        contents.insert(QString::fromStdString(row["content"].get<std::string>()));
    // Each edit's text is unique, so finding the text proves that this very edit arrived.
    for (const QString &edit : committed)
        QVERIFY2(contents.contains(edit), qPrintable(edit));

    const Json songCounts = m_server.database().query(
        QStringLiteral("SELECT count(*) AS songs, count(DISTINCT local_id) AS distinct_songs FROM public.songs "
                       "WHERE organization_id = '%1'")
            .arg(m_organization));
    // A song inserted twice under one local id would raise the first count but not the second.
    QCOMPARE(songCounts[0]["songs"].get<int>(), songCounts[0]["distinct_songs"].get<int>());
    const SqlRows localSongs = database->select(QStringLiteral("SELECT server_id FROM songs"));
    QSet<QString> localServerIds;
    for (qsizetype i = 0; i < localSongs.size(); ++i) {
        QVERIFY(!localSongs.at(i).isNull(u"server_id"));
        localServerIds.insert(localSongs.at(i).value(u"server_id").toString());
    }
    // Two local songs tied to the same server row would make the set smaller than the list.
    QCOMPARE(localServerIds.size(), localSongs.size());
    QCOMPARE(qsizetype(songCounts[0]["songs"].get<int>()), localSongs.size());

    // A second device of the same account converges to the same songs.
    const std::unique_ptr<Client> other = client();
    QVERIFY(runTask(other->backend->auth().signInWithPassword(email, password)).session);
    // The second device has its own database and shares only the account and the server with the
    // first.
    fixtures::TempDatabase files;
    SqliteLocalSongRepository songs(*files.database);
    SupabaseSongSyncRepository remote(*other->backend);
    SetlistSyncLocalStore setlistStore(*files.database);
    SupabaseSetlistSyncRepository setlistRemote(*other->backend);
    SongSyncSessionRegistry registry(SongSyncCoordinator::Services{.database = *files.database,
                                                                   .songs = songs,
                                                                   .remote = remote,
                                                                   .setlistStore = setlistStore,
                                                                   .setlistRemote = setlistRemote,
                                                                   .publication = nullptr});
    runTask(registry.updateMemberships(m_userId, {m_organization}));
    // No cycle is started here by hand; updating the memberships alone must have brought this
    // device to synced.
    QCOMPARE(registry.forAccount(m_userId).status(), SongSyncStatus::synced);
    SqliteLocalSongRepository deviceSongs(*database);
    const QMap<QString, QString> first = currentTexts(deviceSongs, m_organization);
    QCOMPARE(currentTexts(songs, m_organization), first);
    // Rules out that the maps are equal only because both lack songs.
    QCOMPARE(first.size(), localSongs.size());
}

QTEST_GUILESS_MAIN(TestSongSyncCrash)
#include "tst_song_sync_crash.moc"
