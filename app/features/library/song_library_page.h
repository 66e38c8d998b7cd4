#pragma once

// The home screen of a workspace: its songs on this device, with search, the
// trash, per-song actions and the way to create or import a song.

#include "app/features/library/library_texts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace marvola {

class LocalSongRepository;
class LocalSetlistRepository;

struct SongLibraryInputs {
    LocalSongRepository *songs = nullptr;
    LocalSetlistRepository *setlists = nullptr;
    QString organizationId;
    std::function<void(const LocalSongRecord &)> onOpenSong;
    // Opens the editor (nothing: a new song); `closed` is called when it closes.
    std::function<void(const std::optional<LocalSongRecord> &, std::function<void()> closed)> onEditSong;
    std::function<void()> onOpenSetlists;
    std::function<void()> onOpenAccount; // none without accounts
    std::function<void(const QString &setlistId)> synchronizeSetlist;
    bool canEdit = true;
    // Asks the user; replaced in tests. Returns true for "Move to trash".
    std::function<bool(QWidget *parent, const TrashConfirmation &)> confirmTrash;
};

class SongLibraryPage : public QWidget {
    Q_OBJECT

public:
    explicit SongLibraryPage(SongLibraryInputs inputs, QWidget *parent = nullptr);

    void reload();
    void setShowingTrash(bool showing);
    bool showingTrash() const noexcept { return m_showingTrash; }
    const QList<LocalSongRecord> &records() const noexcept { return m_records; }
    // Runs a menu action on a song: "edit", "history", "trash" or "restore".
    void runAction(const LocalSongRecord &record, const QString &action);
    QStringList actionsFor(const LocalSongRecord &record) const;

private:
    void rebuildList();
    void moveToTrash(const LocalSongRecord &record);
    void showHistory(const LocalSongRecord &record);
    QWidget *makeCard(const LocalSongRecord &record);

    SongLibraryInputs m_inputs;
    bool m_showingTrash = false;
    bool m_failed = false;
    QList<LocalSongRecord> m_records;
    QToolButton *m_setlistsAction;
    QToolButton *m_trashToggle;
    QToolButton *m_addAction;
    QStackedWidget *m_body;
    QWidget *m_errorView;
    QWidget *m_emptyView;
    QWidget *m_trashEmptyView;
    QWidget *m_listView;
    QLabel *m_title;
    QToolButton *m_setlistsLink;
    QLabel *m_count;
    QLineEdit *m_search;
    QToolButton *m_clearSearch;
    QWidget *m_cards;
    QVBoxLayout *m_cardsLayout;
};

} // namespace marvola
