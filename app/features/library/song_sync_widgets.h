#pragma once

// The library's view of the account's song sync: a badge in the app bar that
// follows the coordinator's status, and the panel it opens, where conflicts
// are resolved and a cycle can be started by hand.

#include "app/data/sync/song_sync_status.h"

#include <QDialog>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marvola {

class SongSyncCoordinator;

struct SongSyncTexts {
    QString label;       // "Synced"
    QString description; // the panel's line for the status
    QChar glyph;         // stands in for the status icon
    bool alarming = false; // error colours
};
SongSyncTexts songSyncTexts(SongSyncStatus status);

// A rounded button ("song-library-sync-status"); the label is hidden below
// 480 pixels of window width. Clicking opens the panel.
class SongSyncBadge : public QToolButton {
    Q_OBJECT

public:
    // `refusedPublications` (may be empty) lists the setlists the server refused.
    explicit SongSyncBadge(SongSyncCoordinator &coordinator, std::function<QStringList()> refusedPublications = {},
                           QWidget *parent = nullptr);

    // The open panel, if any.
    class SongSyncPanel *panel() const { return m_panel; }
    void openPanel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    SongSyncCoordinator &m_coordinator;
    std::function<QStringList()> m_refusedPublications;
    QPointer<SongSyncPanel> m_panel;
    QPointer<QWidget> m_watchedWindow;
};

// The sheet ("song-sync-panel"): status, last failure, one card per conflict,
// the operations the server refused for good, and "Sync now".
class SongSyncPanel : public QDialog {
    Q_OBJECT

public:
    explicit SongSyncPanel(SongSyncCoordinator &coordinator, std::function<QStringList()> refusedPublications = {},
                           QWidget *parent = nullptr);

private:
    void rebuild();

    SongSyncCoordinator &m_coordinator;
    std::function<QStringList()> m_refusedPublications;
    QLabel *m_statusLine;
    QLabel *m_errorLine;
    QWidget *m_cards;
    QVBoxLayout *m_cardsLayout;
    QPushButton *m_syncNow;
};

} // namespace marvola
