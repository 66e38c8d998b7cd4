#pragma once

// What the screens of one workspace may use. Everything here is owned by the
// application's services, which outlive every window; screens only borrow it.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace marvola {

class AnimationPlayer;
class AnnotationRepository;
class AnnotationSyncCoordinator;
class FilePicker;
class LocalSetlistRepository;
class LocalSongRepository;
class MusicDirectorLocalStore;
class MusicDirectorRemoteRepository;
class PreferencesStore;
class SongSyncCoordinator;

struct WorkspaceServices {
    LocalSongRepository *songs = nullptr;
    LocalSetlistRepository *setlists = nullptr;
    PreferencesStore *preferences = nullptr;
    FilePicker *filePicker = nullptr;
    AnimationPlayer *animationPlayer = nullptr;
    // Publishes a setlist early; never fails towards the caller.
    std::function<void(const QString &setlistId)> synchronizeSetlist;
    // The account's song sync; none in the local library.
    SongSyncCoordinator *songSync = nullptr;
    // The workspace's setlists the server refused to take, one line each with
    // the reason; none without a backend.
    std::function<QStringList(const QString &organizationId)> refusedPublications;
    // Runs a song sync cycle, which also pulls setlists; none without an account.
    std::function<QCoro::Task<void>()> synchronizeSongs;
    // The music director's local store (always, when the program has one) and
    // its backend repository (none without a backend).
    MusicDirectorLocalStore *musicDirectorStore = nullptr;
    MusicDirectorRemoteRepository *musicDirectorRemote = nullptr;
    // Where the reader's marks go: the account's queued repository, or in the
    // local library the device's own; none when annotations are not offered.
    AnnotationRepository *annotations = nullptr;
    // The owner of new marks: the signed-in account, or the local library's owner.
    QString annotationOwnerId;
    // The account's annotation sync (none in the local library) and one cycle of it.
    AnnotationSyncCoordinator *annotationSync = nullptr;
    std::function<QCoro::Task<void>()> synchronizeAnnotations;
    // Opens the account screens; none without accounts.
    std::function<void()> openAccount;
    // Open the print dialog over a screen: library songs by id (moved by some
    // semitones), or a setlist. They may throw; none when printing is not offered.
    std::function<void(QWidget *over, const QStringList &songIds, int transposeSemitones)> printSongs;
    std::function<void(QWidget *over, const QString &setlistId)> printSetlist;
};

} // namespace marvola
