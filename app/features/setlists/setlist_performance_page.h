#pragma once

// Plays a verified setlist item by item: the current item's pinned revision in
// the reader, transposed to the item's performance key, with a bottom bar of
// previous / current / next cues. Moving past a song's start or end (keyboard,
// pedal) moves to the neighbouring item.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/music_director/music_director_controller.h"
#include "app/features/setlists/music_director_tools.h"
#include "app/features/reader/performance_status.h"
#include "app/features/reader/reader_annotations.h"
#include "app/features/reader/reader_preferences.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace marvola {

class PerformanceBottomBar;
class PreferencesStore;
class SongReaderPage;
struct PerformanceCues;

struct SetlistPerformanceInputs {
    QString setlistId;
    int startIndex = 0;
    LocalSetlistRepository *setlists = nullptr;
    PreferencesStore *preferences = nullptr;
    QString organizationId;
    std::optional<QString> accountId; // none in the local library
    bool mayShare = true;             // every role but member, and the local library
    bool isMusicDirector = false;
    // The music director's shared settings for an item (by local id); none
    // without a backend or without settings for the item.
    std::function<std::optional<SharedPerformanceSettings>(const QString &itemLocalId)> sharedSettingsFor;
    // Given by whoever opens the view for a signed-in account: makes the
    // music director controller of the loaded setlist (with the account id,
    // whether it directs, the local store and the backend). The view then
    // follows its overrides instead of `sharedSettingsFor`, shows the tools
    // to a director and owns the controller until it closes.
    std::function<std::unique_ptr<MusicDirectorController>(const LocalSetlistRecord &record)> makeMusicDirectorController;
    // Annotations of each item, offered with a repository and an account.
    AnnotationRepository *annotations = nullptr;
    std::function<QCoro::Task<void>()> synchronizeAnnotations;
    AnnotationSyncCoordinator *annotationSync = nullptr;
    // The owner of new marks (the account, or the local library's owner); none: no marks.
    std::optional<QString> annotationOwnerId;
    // Ctrl+P opens the print dialog for the setlist; none: nothing to print with.
    std::function<void(QWidget *over, const QString &setlistId)> printSetlist;
};

class SetlistPerformancePage : public QWidget {
    Q_OBJECT

public:
    explicit SetlistPerformancePage(SetlistPerformanceInputs inputs, QWidget *parent = nullptr);
    ~SetlistPerformancePage() override;

    // False while the "Performance unavailable" view is shown.
    bool available() const noexcept { return m_data.has_value(); }
    int currentIndex() const noexcept { return m_index; }
    int itemCount() const noexcept;
    // The reader of the current item, or none when unavailable.
    SongReaderPage *reader() const noexcept;
    MusicDirectorController *musicDirector() const noexcept { return m_musicDirector.get(); }
    // The director's tools of the current item, or none.
    MusicDirectorTools *musicDirectorTools() const noexcept { return m_tools; }
    // Shows the item at `index` (clamped) with a new reader; the old one goes
    // once control returns to the event loop, since a move may come from its
    // own keys or bottom bar.
    void moveTo(int index);

signals:
    // From the reader or the unavailable view: the user wants to go back.
    void leaveRequested();

private:
    // What the view plays, read once when it opens: every item's pinned
    // revision stays here, so rows removed meanwhile do not stop the show.
    struct PerformanceData {
        LocalSetlistRecord record;
        QList<SongRevision> revisions; // per item, in order
    };

    static PerformanceData loadData(LocalSetlistRepository *setlists, const QString &setlistId);
    void showUnavailable(const QString &reason);
    // False when the item could not be shown (the failure is recorded and shown).
    bool present();
    void presentUnguarded();
    // The stored settings of the item about to show, at its top and in the
    // presentation carried over from the item before.
    void prepareItemPreferences();
    void loadNeighborPreferences();
    PerformanceCues cues() const;
    SharedPerformanceSettings sharedFor(const QString &itemLocalId) const;
    QString readerKeyOf(int index) const;
    void startMusicDirector();
    // The controller changed: the shown song, the cues, the tools and the retry button follow.
    void followMusicDirector();
    QWidget *makeTools(const QString &itemLocalId, const std::optional<QString> &originalKey);
    MusicDirectorToolsState toolsState(const QString &itemLocalId, const std::optional<QString> &originalKey) const;

    SetlistPerformanceInputs m_inputs;
    std::optional<PerformanceData> m_data;
    int m_index = 0;
    QHash<QString, ReaderPreferences> m_neighborPreferences; // by item local id
    // How the item just left was shown (pages or scroll, stage colours): the
    // next item is shown the same way.
    std::optional<ReaderPreferences> m_carried;
    int m_neighborLoads = 0;
    QStackedWidget *m_stack;
    QWidget *m_unavailable;
    QLabel *m_unavailableReason;
    QPointer<SongReaderPage> m_reader;
    QPointer<PerformanceBottomBar> m_bar;
    std::unique_ptr<MusicDirectorController> m_musicDirector;
    QPointer<MusicDirectorTools> m_tools;
};

} // namespace marvola
