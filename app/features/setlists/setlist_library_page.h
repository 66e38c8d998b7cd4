#pragma once

// The setlists of one workspace: create, rename, archive, restore and delete
// them (for those who manage setlists), see which are ready offline, open one.
//
// Cards are widgets named "setlist-" + local id; a card takes the keyboard
// focus, Enter or Space opens it, Up and Down move between cards, and the Menu
// key or Shift+F10 opens its actions (the "⋮" button "setlist-actions-" + id).
// Dialogs open without blocking: "setlist-name-dialog" (field "setlist-name")
// and "setlist-delete-dialog".

#include "app/data/local/local_id_generator.h"
#include "app/data/local/local_setlist_repository.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace marvola {

enum class SetlistAction { rename, archive, restore, remove };

struct SetlistLibraryInputs {
    LocalSetlistRepository *setlists = nullptr;
    QString organizationId;
    // Managers edit the opened setlist, members perform it.
    std::function<void(const QString &setlistId)> onOpenSetlist;
    // Publishes a changed setlist; none for members and without a backend.
    std::function<void(const QString &setlistId)> synchronizeSetlist;
    // Runs a sync cycle, which also pulls the workspace's setlists; none
    // without an account.
    std::function<QCoro::Task<void>()> synchronize;
    bool canManage = true;
};

// Asks for a setlist's name without blocking; `answer` gets the trimmed name,
// or nothing when cancelled. A blank name cannot be saved.
void askSetlistName(QWidget *parent, const QString &title, const QString &initialText,
                    std::function<void(std::optional<QString>)> answer);

class SetlistLibraryPage : public QWidget {
    Q_OBJECT

public:
    explicit SetlistLibraryPage(SetlistLibraryInputs inputs, QWidget *parent = nullptr);
    ~SetlistLibraryPage() override;

    void reload();
    void setShowingArchive(bool showing);
    // Gives a setlist's card the keyboard (back from that setlist's screen).
    void focusSetlist(const QString &setlistId);
    bool showingArchive() const noexcept { return m_showingArchive; }
    const QList<LocalSetlistRecord> &records() const noexcept { return m_records; }
    // Asks for a name, saves a new draft, publishes it and opens it.
    void createSetlist();
    // What a setlist's menu offers here; empty for those who cannot manage.
    QList<SetlistAction> actionsFor(const LocalSetlistRecord &record) const;
    void runAction(const QString &setlistId, SetlistAction action);
    // Pulls through the sync callback; a failure is shown only when asked.
    void pullRemote(bool showError = true);
    bool pulling() const noexcept { return m_pulling; }

protected:
    void showEvent(QShowEvent *event) override;

signals:
    // Esc, Alt+Left, Back or the app bar's back arrow.
    void leaveRequested();

private:
    void rebuildCards();
    // The first card, or the create button when there is none.
    void focusFirst();
    QWidget *makeCard(const LocalSetlistRecord &record);
    void openSetlist(const QString &setlistId);
    void showActionsMenu(const QString &setlistId, QWidget *anchor);
    void rename(const LocalSetlistRecord &record);
    void toggleArchived(const LocalSetlistRecord &record);
    void confirmDelete(const LocalSetlistRecord &record);
    void saveAndPublish(const Setlist &setlist, const QString &operation);
    void publish(const QString &setlistId);
    std::optional<LocalSetlistRecord> recordOf(const QString &setlistId) const;

    SetlistLibraryInputs m_inputs;
    LocalIdGenerator m_ids;
    bool m_showingArchive = false;
    bool m_pulling = false;
    bool m_shownOnce = false;
    QList<LocalSetlistRecord> m_records;
    QToolButton *m_sync = nullptr;
    QToolButton *m_archiveToggle;
    QStackedWidget *m_body;
    QLabel *m_failed;
    QWidget *m_empty;
    QLabel *m_emptyIcon;
    QLabel *m_emptyTitle;
    QLabel *m_emptyText;
    QPushButton *m_emptyCreate;
    QScrollArea *m_scroll;
    QLabel *m_headerTitle;
    QLabel *m_count;
    QPushButton *m_create;
    QLabel *m_help;
    QVBoxLayout *m_cards;
};

} // namespace marvola
