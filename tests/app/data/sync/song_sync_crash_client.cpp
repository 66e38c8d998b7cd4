// A device that edits songs and syncs them, to be killed at any moment by
// tst_song_sync_crash. It opens the given database file, signs in against the
// given server, pushes whatever earlier runs left queued, makes its edits (a
// new song or the next revision of one it has) each followed by a cycle, and
// runs cycles until the account is synced. Exit code 0 means synced.
//
// Arguments: DATABASE URL KEY CA_PEM EMAIL PASSWORD ORGANIZATION RUN EDITS

#include "../remote/run_task.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/sync/queued_local_song_repository.h"
#include "app/data/sync/setlist_sync.h"
#include "app/data/sync/song_sync_remote.h"
#include "app/data/sync/song_sync_session_registry.h"

#include <QCoreApplication>
#include <QSslCertificate>

#include <cstdio>

using namespace marvola;
using namespace marvola::testing;

namespace {

// Plays one run of a device, from sign-in to a synced account, and turns the outcome into an exit
// code. Edits are built from what the local database already holds, published through the
// account's coordinator, reported on standard output and then synchronized one by one. The
// database file is the only state that passes from one run to the next, so a later run picks up
// the songs and queued work of a killed one. Memberships have to be updated before the coordinator
// is fetched and used.
int run(const QStringList &arguments)
{
    const QString databasePath = arguments.at(1);
    BackendClientOptions options;
    options.url = QUrl(arguments.at(2));
    options.publishableKey = arguments.at(3);
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = QSslCertificate::fromPath(arguments.at(4));
    const QString email = arguments.at(5);
    const QString password = arguments.at(6);
    const QString organization = arguments.at(7);
    const int runNumber = arguments.at(8).toInt();
    const int edits = arguments.at(9).toInt();

    // Preferences, secrets and links live in memory only, so each run signs in afresh and a killed
    // run leaves no session behind.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    QtBackendClient client(options, preferences, secrets, &links);
    const AuthAnswer answer = runTask(client.auth().signInWithPassword(email, password));
    if (!answer.session) {
        std::fprintf(stderr, "sign-in gave no session\n");
        return 2;
    }
    const QString userId = answer.session->user.id;

    const std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(databasePath);
    SqliteLocalSongRepository songs(*database);
    SupabaseSongSyncRepository remote(client);
    SetlistSyncLocalStore setlistStore(*database);
    SupabaseSetlistSyncRepository setlistRemote(client);
    // The registry is declared after the database, stores and remotes it is given, so it is
    // destroyed before them.
    SongSyncSessionRegistry registry(SongSyncCoordinator::Services{.database = *database,
                                                                   .songs = songs,
                                                                   .remote = remote,
                                                                   .setlistStore = setlistStore,
                                                                   .setlistRemote = setlistRemote,
                                                                   .publication = nullptr});
    runTask(registry.updateMemberships(userId, {organization}));
    SongSyncCoordinator &sync = registry.forAccount(userId);

    for (int edit = 0; edit < edits; ++edit) {
        const Timestamp now = Timestamp::now();
        const QList<LocalSongRecord> existing = songs.listByOrganization(organization);
        // The first three songs are always new; after that, every fourth sum of run and edit makes
        // another. With three songs stored, run 5 edit 1 gives 6, which revises the song at index
        // 6 % 3 = 0, while edit 3 gives 8 and creates song-5-3.
        const bool fresh = existing.size() < 3 || (runNumber + edit) % 4 == 0;
        const QString tag = QStringLiteral("run %1 edit %2").arg(runNumber).arg(edit);
        const QString suffix = QStringLiteral("-%1-%2").arg(runNumber).arg(edit);
        std::optional<LocalSongRecord> base;
        if (!fresh)
            base = existing.at((runNumber + edit) % existing.size());
        const QString songId = base ? base->song().id() : QStringLiteral("song") + suffix;
        // One above the highest stored revision number, or 1 for a song without revisions.
        // Revisions left by a killed run count too, so their numbers are not used again.
        int number = 1;
        for (const SongRevision &revision : songs.listRevisions(songId))
            number = std::max(number, revision.revisionNumber() + 1);
        // Ids and text are built from the run and edit numbers, so they are unique only while no
        // run number is used twice on one database.
        const QString revisionId = QStringLiteral("revision") + suffix;
        const SongRevision revision({.id = revisionId, .songId = songId, .revisionNumber = number,
                                     .title = "Song", .artist = "Band", .chordProContent = "[G]" + tag,
                                     .originalKey = "G", .createdBy = userId, .createdAt = now});
        LocalSongRecord::Fields fields{
            .song = Song({.id = songId, .organizationId = organization, .title = "Song", .artist = "Band",
                          .currentRevisionId = revisionId, .createdBy = userId,
                          .createdAt = base ? base->song().createdAt() : now}),
            .currentRevision = revision,
            .downloadState = LocalDownloadState::downloaded,
            .syncState = LocalSyncState::pendingUpload,
            .localUpdatedAt = now,
            .downloadedAt = now,
        };
        // A revised song keeps its link to the server's row; a new song has none until it has been
        // synced.
        if (base) {
            fields.serverSongId = base->serverSongId();
            fields.serverUpdatedAt = base->serverUpdatedAt();
        }
        sync.repository().publish(LocalSongRecord(fields));
        // Printed only after publish has returned, so a reported edit is one the repository
        // accepted. A kill between the two leaves an edit that is stored but not reported.
        std::printf("committed %s\n", qPrintable(tag));
        // Output to a pipe is buffered, and a killed process never flushes it, so without this the
        // report of a stored edit could be lost.
        std::fflush(stdout);
        runTask(sync.synchronize());
    }

    // Stops at the first cycle that ends synced. After 20 cycles without that, the run gives up
    // with exit code 1.
    for (int cycle = 0; cycle < 20; ++cycle) {
        runTask(sync.synchronize());
        if (sync.status() == SongSyncStatus::synced)
            return 0;
    }
    std::fprintf(stderr, "not synced: status %s, error %s\n", qPrintable(QString(name(sync.status()))),
                 qPrintable(sync.lastError().value_or(QString())));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The program name counts as the first argument, so nine real ones make ten.
    if (arguments.size() != 10) {
        std::fprintf(stderr, "usage: DATABASE URL KEY CA_PEM EMAIL PASSWORD ORGANIZATION RUN EDITS\n");
        return 64;
    }
    try {
        // Exit codes tell failures apart: 1 for not synced, 2 for no session, 3 for an exception
        // and 64 for wrong usage.
        return run(arguments);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 3;
    }
}
