#pragma once

// The home screen of a workspace: its songs on this device, with search, the
// trash, per-song actions and the way to create or import a song.
//
// The songs are rows of one list view (objectName "song-library-scroll"), not
// widgets: a song's row is found with indexOfSong(id) (an index of that view's
// model; its Qt::AccessibleTextRole is "<title>, <subtitle>"), and its actions
// menu opens by a right click, a click on the row's "⋮" area
// (SongCardDelegate::actionsArea of the row's visual rectangle), or the Menu
// key or Shift+F10 on the current row. The open menu is a QMenu named
// "song-library-actions-menu". Enter or Return opens the current song.

#include "app/features/library/library_texts.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class QStackedWidget;
class QToolButton;

namespace marvola {

class LocalSongRepository;
class LocalSetlistRepository;
class SongListModel;
class SongSyncCoordinator;

struct SongLibraryInputs {
    LocalSongRepository *songs = nullptr;
    LocalSetlistRepository *setlists = nullptr;
    QString organizationId;
    // Gets the full record, read when the song is opened.
    std::function<void(const LocalSongRecord &)> onOpenSong;
    // Opens the editor (nothing: a new song); `closed` is called when it closes.
    std::function<void(const std::optional<LocalSongRecord> &, std::function<void()> closed)> onEditSong;
    std::function<void()> onOpenSetlists;
    // Prints the selected songs (all listed ones when none is selected); no button without it.
    std::function<void(QWidget *over, const QStringList &songIds)> onPrint;
    std::function<void()> onOpenAccount; // none without accounts
    std::function<void(const QString &setlistId)> synchronizeSetlist;
    bool canEdit = true;
    // The account's song sync; none in the local library. The page shows its
    // badge and reloads after every cycle.
    SongSyncCoordinator *syncCoordinator = nullptr;
    // Lines for the setlists the server refused, shown in the sync panel.
    std::function<QStringList()> refusedPublications;
    // Asks the user without blocking and calls `answer` (true for "Move to
    // trash") once; replaced in tests. By default a window-modal dialog.
    std::function<void(QWidget *parent, const TrashConfirmation &, std::function<void(bool confirmed)> answer)>
        confirmTrash;
};

class SongLibraryPage : public QWidget {
    Q_OBJECT

public:
    explicit SongLibraryPage(SongLibraryInputs inputs, QWidget *parent = nullptr);
    ~SongLibraryPage() override;

    void reload();
    // The selected songs in list order, else every listed one, to the print dialog.
    void printSongs();
    void setShowingTrash(bool showing);
    bool showingTrash() const noexcept { return m_showingTrash; }
    // Every song of the current view, before the search.
    const QList<LocalSongSummary> &songs() const noexcept;
    // The row of a song in the list view's model; invalid when not shown.
    QModelIndex indexOfSong(const QString &songId) const;
    // Runs a menu action on a song now: "edit", "history", "trash" or "restore".
    void runAction(const QString &songId, const QString &action);
    QStringList actionsFor(const LocalSongSummary &song) const;

private:
    void updateView();
    void openSong(const QString &songId);
    void editSong(const QString &songId);
    void showActionsMenu(const QModelIndex &index, const QPoint &globalPosition);
    void moveToTrash(const LocalSongSummary &song);
    void trashConfirmed(const QString &songId);
    void restoreSong(const QString &songId);
    void showHistory(const LocalSongSummary &song);
    void songVanished();
    std::function<void()> reloadWhenBack();

    SongLibraryInputs m_inputs;
    bool m_showingTrash = false;
    bool m_failed = false;
    SongListModel *m_model;
    QToolButton *m_setlistsAction;
    QToolButton *m_trashToggle;
    QToolButton *m_addAction;
    QToolButton *m_printAction = nullptr;
    QStackedWidget *m_body;
    QWidget *m_errorView;
    QWidget *m_emptyView;
    QWidget *m_trashEmptyView;
    QWidget *m_content;
    QLabel *m_title;
    QToolButton *m_setlistsLink;
    QLabel *m_count;
    QLineEdit *m_search;
    QToolButton *m_clearSearch;
    QStackedWidget *m_results;
    QListView *m_list;
    QWidget *m_noResults;
    QLabel *m_noResultsText;
    QPointer<QMenu> m_actionsMenu;
};

} // namespace marvola
