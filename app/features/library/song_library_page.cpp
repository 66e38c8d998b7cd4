/*
 * Shows a workspace's songs or its trash and carries out what the user asks of them. Data takes
 * one path: reload() reads the summaries from the repository into the model, then updateView()
 * picks the view to show; typing in the search field only changes the model's query and calls
 * updateView(). An action chosen in the menu travels as a song id and a name to runAction(), which
 * looks the song up again, and changes to the trash end in another reload(). Dialogs and the
 * editor answer later through callbacks, so these hold ids and guarded pointers, not rows.
 */
#include "app/features/library/song_library_page.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/features/common/card_list_view.h"
#include "app/features/common/screen_action.h"
#include "app/features/common/shortcuts.h"
#include "app/features/common/snack_bar.h"
#include "app/features/library/song_card_delegate.h"
#include "app/features/library/song_list_model.h"
#include "app/features/library/song_sync_widgets.h"
#include "app/data/sync/song_sync_coordinator.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Text and tooltip start out equal; code that changes the text later has to change the tooltip
// too, as reload() does for the trash toggle. The button has no parent until a layout takes it.
QToolButton *action(const QString &text, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(text);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

// A QLabel guesses the format by default and would render a song title like "<b>x</b>" as bold;
// plain text shows the tags.
QLabel *plainLabel(const QString &text = QString())
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The caller passes in the body label and so can keep a pointer to it and change the text later,
// as the page does for the "no songs found" view. The layout takes over body and button; a null
// button leaves the view without one. The stretches above and below centre the block vertically.
QWidget *messageView(const QString &objectName, const QString &title, QLabel *body, QPushButton *button)
{
    auto *view = new QWidget;
    view->setObjectName(objectName);
    auto *layout = new QVBoxLayout(view);
    layout->addStretch();
    auto *heading = plainLabel(title);
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    layout->addWidget(body);
    if (button)
        layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    return view;
}

// The list of cards: a click on "⋮" opens a song's actions, elsewhere on the card the song.
class SongListView : public CardListView {
protected:
    // The actions area lies inside the card, so it has to be tested first. In a row 1000 wide
    // starting at 0, a click at x = 880 opens the actions, one at x = 500 the song, and one at x =
    // 50, beside the card, does nothing.
    void cardClicked(const QModelIndex &index, const QPoint &position) override
    {
        const QRect item = visualRect(index);
        if (SongCardDelegate::actionsArea(item).contains(position))
            showActions(index, actionsPosition(index));
        else if (SongCardDelegate::cardArea(item).contains(position))
            open(index);
    }

    // Tells the base class where the actions area is, from the same function that the painting
    // uses.
    QRect actionsArea(const QRect &itemRect) const override { return SongCardDelegate::actionsArea(itemRect); }
};

// The default trash confirmation: opened, never run in a nested loop.
void askToTrash(QWidget *parent, const TrashConfirmation &confirmation, std::function<void(bool)> answer)
{
    auto *dialog = new QDialog(parent);
    // The dialog outlives this function and nobody keeps a pointer to it, so it deletes itself
    // once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("trash-song-confirmation"));
    dialog->setWindowTitle(confirmation.title);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = plainLabel(confirmation.title);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(plainLabel(confirmation.text));
    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QObject::tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("trash-song-cancel"));
    QPushButton *confirm = buttons->addButton(QObject::tr("Move to trash"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("trash-song-confirm"));
    // A button box on its own does not close the dialog; these two connections turn its signals
    // into a dialog result.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // finished comes for either button and for Escape, so each way of closing gives an answer;
    // anything but "Move to trash" answers false.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answer = std::move(answer)](int result) { answer(result == QDialog::Accepted); });
    dialog->open();
}

} // namespace

SongLibraryPage::SongLibraryPage(SongLibraryInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_model(new SongListModel(this))
    , m_setlistsAction(action(tr("Open setlists"), QStringLiteral("song-library-setlists")))
    , m_trashToggle(action(tr("Open trash"), QStringLiteral("song-library-trash-toggle")))
    , m_addAction(action(tr("Create or import song"), QStringLiteral("song-library-add")))
    , m_body(new QStackedWidget)
    , m_content(new QWidget)
    , m_title(plainLabel())
    , m_setlistsLink(action(tr("Setlists"), QStringLiteral("song-library-setlists-link")))
    , m_count(plainLabel())
    , m_search(new QLineEdit)
    , m_clearSearch(action(tr("Clear search"), QStringLiteral("song-library-clear-search")))
    , m_results(new QStackedWidget)
    , m_list(new SongListView)
    , m_noResultsText(plainLabel())
{
    setObjectName(QStringLiteral("song-library"));
    // From here on confirmTrash can be called without a check, as moveToTrash() does.
    if (!m_inputs.confirmTrash)
        m_inputs.confirmTrash = askToTrash;

    // App bar.
    auto *appBar = new QHBoxLayout;
    auto *product = plainLabel(QStringLiteral("Marvola"));
    QFont productFont = product->font();
    productFont.setPixelSize(18);
    productFont.setBold(true);
    product->setFont(productFont);
    appBar->addWidget(product);
    appBar->addStretch();
    setButtonShortcut(m_setlistsAction, QKeySequence(Qt::CTRL | Qt::Key_L));
    setButtonShortcut(m_addAction, QKeySequence::New);
    appBar->addWidget(m_setlistsAction);
    appBar->addWidget(m_trashToggle);
    appBar->addWidget(m_addAction);
    // The button exists only when printing is offered, so m_printAction stays null otherwise.
    if (m_inputs.onPrint) {
        m_printAction = action(tr("Print\u2026"), QStringLiteral("song-library-print"));
        setButtonShortcut(m_printAction, QKeySequence::Print);
        connect(m_printAction, &QToolButton::clicked, this, &SongLibraryPage::printSongs);
        appBar->addWidget(m_printAction);
    }
    if (m_inputs.onOpenAccount) {
        QToolButton *account = action(tr("Account and workspaces"), QStringLiteral("song-library-account"));
        connect(account, &QToolButton::clicked, this, [this] { m_inputs.onOpenAccount(); });
        appBar->addWidget(account);
    }
    // With a coordinator the bar shows the live sync badge, without one a fixed offline badge. The
    // page is the context of the connection, so no reload is run on it after it has gone.
    if (SongSyncCoordinator *sync = m_inputs.syncCoordinator) {
        appBar->addWidget(new SongSyncBadge(*sync, m_inputs.refusedPublications));
        // A finished cycle may have pulled songs; notices during a cycle do not reload.
        connect(sync, &SongSyncCoordinator::changed, this, [this, sync] {
            if (sync->status() != SongSyncStatus::syncing)
                reload();
        });
    } else {
        auto *offline = plainLabel(tr("\u25CC Offline ready"));
        offline->setObjectName(QStringLiteral("song-library-offline-badge"));
        offline->setAccessibleName(tr("Library available offline"));
        appBar->addWidget(offline);
    }

    // Body views.
    auto *retry = new QPushButton(tr("Try again"));
    retry->setObjectName(QStringLiteral("song-library-retry"));
    connect(retry, &QPushButton::clicked, this, &SongLibraryPage::reload);
    m_errorView = messageView(QStringLiteral("song-library-error"), tr("Could not open your library"),
                              plainLabel(tr("Your local songs are still on this device. Try loading them again.")),
                              retry);
    auto *emptySetlists = new QPushButton(tr("Open setlists"));
    // The header's link has the same object name. The two sit in different views of m_body, so at
    // most one of them is on screen.
    emptySetlists->setObjectName(QStringLiteral("song-library-setlists-link"));
    connect(emptySetlists, &QPushButton::clicked, this, [this] {
        if (m_inputs.onOpenSetlists)
            m_inputs.onOpenSetlists();
    });
    m_emptyView = messageView(QStringLiteral("song-library-empty"), tr("Your library is empty"),
                              plainLabel(tr("Imported and downloaded songs will appear here.")), emptySetlists);
    m_trashEmptyView = messageView(QStringLiteral("song-library-trash-empty"), tr("Trash is empty"),
                                   plainLabel(tr("Songs moved to trash will appear here until restored.")), nullptr);
    // This body text is filled in by updateView(), because it quotes the search text.
    m_noResults = messageView(QStringLiteral("song-library-no-results"), tr("No songs found"), m_noResultsText, nullptr);

    // The header: centred, at most as wide as the cards.
    auto *header = new QWidget;
    header->setMaximumWidth(SongCardDelegate::maximumCardWidth);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 8, 0, 8);
    auto *titleRow = new QHBoxLayout;
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(32);
    titleFont.setWeight(QFont::ExtraBold);
    m_title->setFont(titleFont);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    titleRow->addWidget(m_setlistsLink);
    headerLayout->addLayout(titleRow);
    headerLayout->addWidget(m_count);
    auto *searchRow = new QHBoxLayout;
    m_search->setObjectName(QStringLiteral("song-library-search"));
    m_search->setPlaceholderText(tr("Search title or artist"));
    m_search->setClearButtonEnabled(false);
    searchRow->addWidget(m_search);
    searchRow->addWidget(m_clearSearch);
    headerLayout->addLayout(searchRow);

    // The cards: one list view over the model, rows of one height.
    m_list->setObjectName(QStringLiteral("song-library-scroll"));
    m_list->setAccessibleName(tr("Songs"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SongCardDelegate(m_list));
    // The view may take one row's size for all of them; this holds because the delegate's
    // sizeHint() does not depend on the song.
    m_list->setUniformItemSizes(true);
    // Several songs may be chosen for printing.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A bar that is always there keeps the cards' width the same for long and short lists, and
        // the header's right margin below counts on its extent.
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setFocusPolicy(Qt::StrongFocus);
    // m_list is declared as a plain QListView but was created as a SongListView in the initialiser
    // list, so the cast holds. Creating another class there would break it.
    auto *list = static_cast<SongListView *>(m_list);
    list->open = [this](const QModelIndex &index) {
        // A song that is not readable or is in the trash ignores the tap; its actions stay
        // reachable through the menu.
        if (index.data(SongListModel::OpenableRole).toBool())
            openSong(index.data(SongListModel::SongIdRole).toString());
    };
    list->showActions = [this](const QModelIndex &index, const QPoint &position) { showActionsMenu(index, position); };
    m_results->addWidget(m_list);
    m_results->addWidget(m_noResults);

    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto *headerRow = new QHBoxLayout;
    // Centred over the cards, which are centred beside the scroll bar.
    headerRow->setContentsMargins(SongCardDelegate::spacing, 0,
                                  SongCardDelegate::spacing + style()->pixelMetric(QStyle::PM_ScrollBarExtent), 0);
    // The header takes the width first, up to its maximum; what is left over goes to both sides
    // and centres it.
    headerRow->addStretch(0);
    headerRow->addWidget(header, 1);
    headerRow->addStretch(0);
    contentLayout->addLayout(headerRow);
    contentLayout->addWidget(m_results, 1);
    m_content->setObjectName(QStringLiteral("song-library-list"));

    m_body->setObjectName(QStringLiteral("song-library-body"));
    for (QWidget *view : {m_errorView, m_emptyView, m_trashEmptyView, m_content})
        m_body->addWidget(view);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(appBar);
    layout->addWidget(m_body, 1);
    // Tab order can only be set between widgets of the same window, so this comes after the
    // layouts have put both under the page.
    setTabOrder(m_search, m_clearSearch);
    setTabOrder(m_clearSearch, m_list);

    connect(m_setlistsAction, &QToolButton::clicked, this, [this] {
        if (m_inputs.onOpenSetlists)
            m_inputs.onOpenSetlists();
    });
    connect(m_setlistsLink, &QToolButton::clicked, this, [this] {
        if (m_inputs.onOpenSetlists)
            m_inputs.onOpenSetlists();
    });
    connect(m_trashToggle, &QToolButton::clicked, this, [this] { setShowingTrash(!m_showingTrash); });
    // std::nullopt asks the editor for a new song. The list is read again when the editor closes,
    // not when this call returns.
    connect(m_addAction, &QToolButton::clicked, this, [this] {
        if (m_inputs.onEditSong)
            runScreenAction(this, QStringLiteral("song-create"),
                            [this] { m_inputs.onEditSong(std::nullopt, reloadWhenBack()); });
    });
    // Searching filters the songs already loaded and does not read the repository again.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model->setQuery(searchQuery(text));
        updateView();
    });
    // Clearing the field emits textChanged, which resets the query and hides this button through
    // updateView().
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    // Last, because it uses the views, the model and the buttons set up above. It also reads
    // through m_inputs.songs without a null check, so the repository has to be given.
    reload();
}

SongLibraryPage::~SongLibraryPage() = default;

// A reference to the model's own list, not a copy: take a copy to keep the songs beyond the next
// reload.
const QList<LocalSongSummary> &SongLibraryPage::songs() const noexcept
{
    return m_model->songs();
}

QModelIndex SongLibraryPage::indexOfSong(const QString &songId) const
{
    const int row = m_model->rowOf(songId);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

// The flag is set before the reload, which reads it to choose the songs, the buttons and the
// toggle's text. The search text stays as it is.
void SongLibraryPage::setShowingTrash(bool showing)
{
    m_showingTrash = showing;
    reload();
}

// Songs that cannot be opened are left out. If only such songs are selected, nothing is printed;
// the call does not fall back to the whole list.
void SongLibraryPage::printSongs()
{
    if (!m_inputs.onPrint)
        return;
    QStringList ids;
    const QModelIndexList selected = m_list->selectionModel() ? m_list->selectionModel()->selectedRows() : QModelIndexList{};
    // Walks the rows instead of the selection to get list order: with rows A, B, C and C selected
    // before A, the ids are A, C. The rows are those left by the search, so without a selection
    // only the matches are printed.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if ((selected.isEmpty() || selected.contains(index)) && index.data(SongListModel::OpenableRole).toBool())
            ids << index.data(SongListModel::SongIdRole).toString();
    }
    if (ids.isEmpty())
        return;
    runScreenAction(this, QStringLiteral("print-songs"), [&] { m_inputs.onPrint(this, ids); });
}

// Reads the songs of the current mode and refreshes all that depends on it. On failure the model
// keeps its old rows, but the error view covers them until a later reload succeeds.
void SongLibraryPage::reload()
{
    // The failure view is the message; no snack bar on top of it.
    ScreenActionHooks hooks;
    hooks.showError = [](const QString &) {};
    QList<LocalSongSummary> songs;
    m_failed = !runScreenAction(
        this, QStringLiteral("library-load"),
        [&] {
            songs = m_inputs.songs->listSummariesByOrganization(m_inputs.organizationId, m_showingTrash);
            // The trash keeps only songs whose status is trashed, whatever else the repository
            // returns when asked to include them.
            if (m_showingTrash)
                songs.removeIf([](const LocalSongSummary &song) { return song.status != SongStatus::trashed; });
        },
        hooks);
    if (!m_failed) {
        // The current song is remembered by its id, since its row number may mean another song
        // after setSongs(). If it is no longer listed, no row is made current here.
        const QString current = m_list->currentIndex().data(SongListModel::SongIdRole).toString();
        m_model->setSongs(std::move(songs));
        if (const int row = m_model->rowOf(current); row >= 0)
            m_list->setCurrentIndex(m_model->index(row));
    }
    // The buttons are updated after a failure too, so the user can still switch between songs and
    // trash from the error view.
    m_setlistsAction->setVisible(!m_showingTrash && bool(m_inputs.onOpenSetlists));
    m_trashToggle->setVisible(m_inputs.canEdit);
    m_trashToggle->setText(m_showingTrash ? tr("Back to songs") : tr("Open trash"));
    m_trashToggle->setToolTip(m_trashToggle->text());
    m_addAction->setVisible(m_inputs.canEdit && !m_showingTrash && bool(m_inputs.onEditSong));
    updateView();
}

// Checks run from the outermost state inwards: failed, nothing stored, nothing found, list. The
// first two return early and leave the header's texts alone, as the header is hidden then.
void SongLibraryPage::updateView()
{
    if (m_failed) {
        m_body->setCurrentWidget(m_errorView);
        return;
    }
    // songs() ignores the search while rowCount() below respects it. With 12 songs and a search
    // that matches none, the content view stays, so the search field can still be edited, and only
    // its lower part changes to "No songs found".
    if (m_model->songs().isEmpty()) {
        m_body->setCurrentWidget(m_showingTrash ? m_trashEmptyView : m_emptyView);
        return;
    }
    m_body->setCurrentWidget(m_content);
    m_title->setText(m_showingTrash ? tr("Trash") : tr("Songs"));
    m_setlistsLink->setVisible(!m_showingTrash && bool(m_inputs.onOpenSetlists));
    // Counts all songs of this view, not the matches, so the number stays put while the user
    // types.
    m_count->setText(songCountText(m_model->songs().size()));
    m_clearSearch->setVisible(!m_search->text().isEmpty());
    if (m_model->rowCount() == 0) {
        m_noResultsText->setText(tr("Nothing matches \u201C%1\u201D.").arg(m_search->text()));
        m_results->setCurrentWidget(m_noResults);
    } else {
        m_results->setCurrentWidget(m_list);
    }
}

// The one place that decides what is allowed: the menu is built from it and runAction() checks
// against it. With editing allowed, an active readable song with a revision gives edit, history,
// trash; the same song in the trash gives history, restore. Without editing at most history is
// left.
QStringList SongLibraryPage::actionsFor(const LocalSongSummary &song) const
{
    QStringList actions;
    const bool active = song.status == SongStatus::active;
    if (m_inputs.canEdit && active && isReadable(song) && m_inputs.onEditSong)
        actions << QStringLiteral("edit");
    if (song.hasCurrentRevision())
        actions << QStringLiteral("history");
    if (m_inputs.canEdit)
        actions << (active ? QStringLiteral("trash") : QStringLiteral("restore"));
    return actions;
}

void SongLibraryPage::showActionsMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    const LocalSongSummary *song = m_model->songAt(index.row());
    // m_actionsMenu becomes null by itself when the closed menu is deleted.
    if (!song || (m_actionsMenu && m_actionsMenu->isVisible()))
        return; // the Menu key may also arrive as a context-menu event
    // A menu of its own per request: a reload replaces the rows, never the menu.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("song-library-actions-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(tr("Song actions"));
    // The keys are the names from actionsFor(). A new action needs an entry here, in actionsFor()
    // and in runAction(); without a label its menu entry would have no text.
    const QHash<QString, QString> labels = {{"edit", tr("Edit")},
                                            {"history", tr("Revision history")},
                                            {"trash", tr("Move to trash")},
                                            {"restore", tr("Restore")}};
    // The id is copied because the pointer into the model may not survive a reload while the menu
    // is open.
    const QString songId = song->id;
    for (const QString &name : actionsFor(*song)) {
        menu->addAction(labels.value(name), this, [this, songId, name] {
            // After the menu has closed and returned.
            QMetaObject::invokeMethod(this, [this, songId, name] { runAction(songId, name); }, Qt::QueuedConnection);
        });
    }
    m_actionsMenu = menu;
    menu->popup(globalPosition);
}

// Works with the song's state now, not the one the menu was opened with. If the song has left the
// list meanwhile, nothing happens. rowOf() can give a negative row, which goes to songAt()
// unchecked, so songAt() has to answer null for it.
void SongLibraryPage::runAction(const QString &songId, const QString &action)
{
    const int row = m_model->rowOf(songId);
    const LocalSongSummary *found = m_model->songAt(row);
    if (!found)
        return;
    const LocalSongSummary song = *found; // a reload replaces the model's copy
    // Repeated here because the status may have changed since the menu was built, and because
    // callers can pass in any name.
    if (!actionsFor(song).contains(action))
        return;
    if (action == u"edit")
        editSong(song.id);
    else if (action == u"history")
        showHistory(song);
    else if (action == u"trash")
        moveToTrash(song);
    else if (action == u"restore")
        restoreSong(song.id);
}

// The guarded pointer turns null when the page is destroyed, and the callback then does nothing.
std::function<void()> SongLibraryPage::reloadWhenBack()
{
    // The editor may close after this page has gone.
    return [page = QPointer<SongLibraryPage>(this)] {
        if (page)
            page->reload();
    };
}

// The reload takes the outdated row out of the list, so the user cannot tap it again.
void SongLibraryPage::songVanished()
{
    showSnackBar(this, tr("This song is no longer on this device."));
    reload();
}

// The list holds only summaries, which may be out of date, so the full record is read and checked
// again before it is handed on.
void SongLibraryPage::openSong(const QString &songId)
{
    runScreenAction(this, QStringLiteral("song-open"), [&] {
        const std::optional<LocalSongRecord> record = m_inputs.songs->getByLocalId(songId);
        if (!record || !isReadable(*record)) {
            songVanished();
            return;
        }
        // The record lives only for this call; a receiver that needs it longer has to copy it.
        if (m_inputs.onOpenSong)
            m_inputs.onOpenSong(*record);
    });
}

void SongLibraryPage::editSong(const QString &songId)
{
    runScreenAction(this, QStringLiteral("song-edit"), [&] {
        const std::optional<LocalSongRecord> record = m_inputs.songs->getByLocalId(songId);
        if (!record) {
            songVanished();
            return;
        }
        if (m_inputs.onEditSong)
            m_inputs.onEditSong(record, reloadWhenBack());
    });
}

// Only asks; trashConfirmed() does the work once the answer is yes. The setlists that use the song
// serve just for the text of the question, so a failure to read them does not stop the user from
// trashing it.
void SongLibraryPage::moveToTrash(const LocalSongSummary &song)
{
    QList<SetlistSongUsage> usage;
    if (m_inputs.setlists) {
        try {
            usage = m_inputs.setlists->listSongUsage(m_inputs.organizationId, song.id);
        } catch (const std::exception &) {
            usage.clear(); // no answer counts as none
        }
    }
    // The answer comes after this function and runAction() have returned, when the referenced song
    // is gone. The callback therefore holds its own copy of the id, and a guarded pointer in case
    // the page has closed.
    m_inputs.confirmTrash(this, trashConfirmation(song.title, usage),
                          [page = QPointer<SongLibraryPage>(this), songId = song.id](bool confirmed) {
                              if (page && confirmed)
                                  page->trashConfirmed(songId);
                          });
}

// The order matters: if taking the song out of the setlists throws, the song is not trashed, and
// the setlists are passed on for synchronizing only after both local changes have gone through.
void SongLibraryPage::trashConfirmed(const QString &songId)
{
    const bool done = runScreenAction(this, QStringLiteral("song-trash"), [&] {
        QStringList changed;
        if (m_inputs.setlists)
            changed = m_inputs.setlists->removeSongFromSetlists(m_inputs.organizationId, songId);
        m_inputs.songs->trash(songId, Timestamp::now());
        // std::as_const keeps the loop from detaching, that is copying, the shared Qt list.
        for (const QString &setlistId : std::as_const(changed)) {
            if (m_inputs.synchronizeSetlist)
                m_inputs.synchronizeSetlist(setlistId);
        }
    });
    if (done)
        reload();
}

// Restores the song alone: the setlist entries that trashConfirmed() removed are not put back
// here.
void SongLibraryPage::restoreSong(const QString &songId)
{
    if (runScreenAction(this, QStringLiteral("song-restore"),
                        [&] { m_inputs.songs->restore(songId, Timestamp::now()); }))
        reload();
}

// Builds all entries at once, in the order the repository gives them, each with its details hidden
// until its button is toggled. The song is needed only while building, so a later reload does not
// matter to the open dialog.
void SongLibraryPage::showHistory(const LocalSongSummary &song)
{
    // Opened, not run in a nested loop: a reload underneath cannot pull it away.
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("revision-history-dialog"));
    dialog->setWindowTitle(tr("%1 history").arg(song.title));
    // 60% of the window's height: 600 pixels for a window 1000 high.
    dialog->resize(620, int(window()->height() * 0.6));
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = plainLabel(dialog->windowTitle());
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *entries = new QWidget;
    auto *entriesLayout = new QVBoxLayout(entries);
    // Caught here and not left to runScreenAction(), so the dialog still opens and carries the
    // message itself. Entries built before the error stay above it.
    try {
        for (const SongRevision &revision : m_inputs.songs->listRevisions(song.id)) {
            // For revision 3, current and without a summary, the button reads "Revision 3 ·
            // Current" with "No change summary" on the line below.
            const bool current = song.currentRevisionId == revision.id();
            auto *toggle = new QPushButton(tr("Revision %1").arg(revision.revisionNumber())
                                           + (current ? tr(" \u00B7 Current") : QString()) + QStringLiteral("\n")
                                           + revision.changeSummary().value_or(tr("No change summary")));
            toggle->setObjectName(QStringLiteral("revision-history-") + revision.id());
            toggle->setCheckable(true);
            toggle->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
            auto *details = new QWidget;
            auto *detailsLayout = new QVBoxLayout(details);
            detailsLayout->addWidget(plainLabel(revision.title() + QStringLiteral(" \u2014 ") + revision.artist()));
            auto *source = new QPlainTextEdit(revision.chordProContent());
            source->setObjectName(QStringLiteral("revision-source-") + revision.id());
            source->setReadOnly(true);
            detailsLayout->addWidget(source);
            details->hide();
            connect(toggle, &QPushButton::toggled, details, &QWidget::setVisible);
            entriesLayout->addWidget(toggle);
            entriesLayout->addWidget(details);
        }
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("song-history"));
        entriesLayout->addWidget(plainLabel(tr("Could not load revision history.")));
    }
    // Takes up the spare height, so a few entries stay at the top instead of spreading out.
    entriesLayout->addStretch();
    scroll->setWidget(entries);
    layout->addWidget(scroll, 1);
    auto *close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Returns at once; the dialog then deletes itself on closing, along with everything built
    // above.
    dialog->open();
}

} // namespace marvola
