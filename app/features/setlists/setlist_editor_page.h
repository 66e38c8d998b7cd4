#pragma once

// Where a manager fills a setlist with songs, orders them, records per-item
// details, pins or follows revisions, verifies the setlist for offline use
// and starts a performance at any item. Every change is saved through the
// setlist repository and then handed to the publish callback.
//
// The items are rows of one list view ("setlist-items"), not widgets: a row
// is found with indexOfItem(id); its SetlistItemModel::KeyRole is
// "setlist-item-" + id and, when a newer revision is offered, its
// UpdateKeyRole is "setlist-update-" + id. A row's menu ("setlist-item-menu":
// "Item details", "Preview newer revision" when offered, "Remove") opens by a
// right click, a click on its "⋮" area, or the Menu key or Shift+F10 on the
// current row. Ctrl+Up/Down (or Alt+Shift+Up/Down) and dragging move an item;
// Enter or a click starts the performance there when the setlist is offline
// ready. Dialogs open with open(): "setlist-song-picker", "setlist-item-details"
// and "setlist-update-preview".

#include "app/data/local/local_setlist_repository.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace marvola {

class LocalSetlistRepository;
class LocalSongRepository;
class SetlistItemModel;
struct ItemDetails;

struct SetlistEditorInputs {
    QString setlistId;
    LocalSetlistRepository *setlists = nullptr;
    LocalSongRepository *songs = nullptr; // the workspace's songs
    QString organizationId;
    // Opens the performance view at an item's index.
    std::function<void(int startIndex)> onPerform;
    // Publishes a saved setlist; never fails towards the screen. None: nothing to publish to.
    std::function<void(const QString &setlistId)> synchronizeSetlist;
    // Opens the print dialog for the setlist; no button without it.
    std::function<void(QWidget *over, const QString &setlistId)> printSetlist;
};

class SetlistEditorPage : public QWidget {
    Q_OBJECT

public:
    explicit SetlistEditorPage(SetlistEditorInputs inputs, QWidget *parent = nullptr);
    ~SetlistEditorPage() override;

    // Reads the setlist and its items' revisions again.
    void reload();
    // The row of an item in the list view's model; invalid when not shown.
    QModelIndex indexOfItem(const QString &itemId) const;
    // Moves the item at `from` so that it ends up at `to` (indexes after the move).
    void moveItem(int from, int to);
    // An item's menu action, as if chosen: "details", "preview" or "remove".
    void runItemAction(const QString &itemId, const QString &action);

signals:
    // Esc, Alt+Left, Back or the app bar's back arrow.
    void leaveRequested();

private:
    enum class View { loading, failed, content };
    void showView(View view);
    void updateContent();
    // The setlist as stored now; none (and the failure shown) when it is gone.
    std::optional<LocalSetlistRecord> freshRecord();
    // Saves the setlist with these items (positions renumbered) and publishes it.
    void saveItems(const LocalSetlistRecord &record, QList<SetlistItem> items);
    void publish();
    void addSong();
    void songPicked(const QString &songId);
    void removeItem(const QString &itemId);
    void editItem(const QString &itemId);
    void itemDetailsSaved(const QString &itemId, const ItemDetails &details);
    void previewUpdate(const QString &itemId);
    void useNewRevision(const QString &itemId, const QString &revisionId);
    void setRevisionPolicy(bool pinned);
    void verify();
    void perform(int index);
    void showItemMenu(const QModelIndex &index, const QPoint &globalPosition);
    void selectItem(const QString &itemId);

    // Runs a change on the setlist as stored now, then reloads; a setlist gone
    // meanwhile is not written again (the reload shows that it is gone).
    void change(const QString &operation, const std::function<void(const LocalSetlistRecord &)> &work);

    SetlistEditorInputs m_inputs;
    std::optional<LocalSetlistRecord> m_record; // none until loaded, or when the load failed
    SetlistItemModel *m_model;
    QStackedWidget *m_views;
    QLabel *m_appBarTitle;
    QLabel *m_name;
    QToolButton *m_addSong;
    QToolButton *m_revisionActions;
    QAction *m_pinAction;
    QAction *m_followAction;
    QLabel *m_summaryCount;
    QLabel *m_policy;
    QLabel *m_offline;
    QStackedWidget *m_itemsArea;
    QListView *m_list;
    QPushButton *m_verify;
    QPushButton *m_performFromStart;
    QPointer<QMenu> m_itemMenu;
};

} // namespace marvola
