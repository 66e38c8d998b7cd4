/*
 * Builds the screen for one setlist and carries out the edits made there: adding, removing,
 * reordering and describing items, choosing revisions, checking offline readiness and starting a
 * performance. The list view turns clicks, keys and drops into callbacks, and the page acts on the
 * stored record instead of the shown rows. Edits pass through change(), which reads the record
 * afresh, lets a callback save and publish it, and then reloads model and widgets. Slots that
 * react to menus, dialogs, drags or keys queue their work so that it runs after the triggering
 * event has unwound. Items are followed by id, because rows may shift with each reload.
 */
#include "app/features/setlists/setlist_editor_page.h"

#include "app/data/local/local_song_repository.h"
#include "app/features/common/card_list_view.h"
#include "app/features/common/elided_label.h"
#include "app/features/common/screen_action.h"
#include "app/features/common/shortcuts.h"
#include "app/features/common/snack_bar.h"
#include "app/features/reader/leave_gestures.h"
#include "app/features/setlists/add_song_dialog.h"
#include "app/features/setlists/item_details_dialog.h"
#include "app/features/setlists/setlist_item_model.h"
#include "app/features/setlists/setlist_texts.h"
#include "core/base/errors.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Forces plain text because QLabel otherwise guesses the format: a song or setlist text containing
// markup would be rendered instead of shown literally.
QLabel *plainLabel(const QString &text = QString())
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An icon glyph beside a text label; the text label carries the key.
QWidget *iconAndText(QLabel **icon, QLabel **text, const QString &objectName)
{
    // The row has no parent yet, so the caller must add it to a layout, which then takes
    // ownership. Both labels are handed back through the out pointers and belong to the row.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    *icon = plainLabel();
    *text = plainLabel();
    (*text)->setObjectName(objectName);
    layout->addWidget(*icon);
    layout->addWidget(*text);
    layout->addStretch();
    return row;
}

// The item list: keyboard, mouse and drops, each handed to the page.
class SetlistItemsView : public CardListView {
public:
    // Both callbacks are called without a check for emptiness, and an empty std::function throws.
    // They must be set before the view receives input.
    std::function<void(const QModelIndex &)> preview;
    // Both numbers are final rows: `to` is where the item stands after the move, not the gap it
    // was dropped into.
    std::function<void(int from, int to)> move;

protected:
    // Ctrl+Up/Down (or Alt+Shift+Up/Down) move the current item.
    bool handleKey(QKeyEvent *event) override
    {
        const QModelIndex current = currentIndex();
        // Masks out the other modifier bits before comparing. Arrow keys can carry KeypadModifier,
        // on macOS for instance, and an exact comparison with the raw value would then miss
        // Ctrl+Up.
        const Qt::KeyboardModifiers modifiers =
            event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool moveKeys = modifiers == Qt::ControlModifier || modifiers == (Qt::AltModifier | Qt::ShiftModifier);
        if (!current.isValid() || !moveKeys || (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down))
            return false;
        // At either end the key is still reported as handled although nothing moves. Up on row 0
        // gives -1 and Down on row 4 of 5 gives 5; both fail the range test, yet true is returned
        // so the combination isn't treated as ordinary navigation.
        const int to = current.row() + (event->key() == Qt::Key_Up ? -1 : 1);
        if (to >= 0 && to < model()->rowCount())
            move(current.row(), to);
        return true;
    }

    // The first matching area wins, so the order counts: update badge, menu and handle are tested
    // before the card as a whole. Were the card tested first, a click on one of them that lies
    // within it would open the item.
    void cardClicked(const QModelIndex &index, const QPoint &position) override
    {
        const QRect item = visualRect(index);
        // The update area is computed with this flag, so pass the same value the row is drawn
        // with, or clicks and drawing no longer agree.
        const bool newer = index.data(SetlistItemModel::NewerRevisionRole).toBool();
        if (SetlistItemCardDelegate::updateArea(item, font(), newer).contains(position))
            preview(index);
        else if (SetlistItemCardDelegate::menuArea(item).contains(position))
            showActions(index, actionsPosition(index));
        else if (SetlistItemCardDelegate::handleArea(item).contains(position))
            return; // the handle only drags
        else if (SetlistItemCardDelegate::cardArea(item).contains(position))
            open(index);
    }

    QRect actionsArea(const QRect &itemRect) const override { return SetlistItemCardDelegate::menuArea(itemRect); }

    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // Takes only drags that carry a setlist item id; files or text dragged over the list are
        // refused at the edge.
        if (event->mimeData()->hasFormat(SetlistItemModel::itemMimeType))
            event->acceptProposedAction();
        else
            event->ignore();
    }

    void dragMoveEvent(QDragMoveEvent *event) override
    {
        // The base class runs first because it also decides whether to accept, going by the
        // model's flags and data. The lines after it overrule that verdict for item drags; in the
        // opposite order the base class would have the last word.
        QListView::dragMoveEvent(event); // scrolls near the edges and draws the indicator
        if (event->mimeData()->hasFormat(SetlistItemModel::itemMimeType)) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        }
    }

    // The model is never changed here: the page saves the new order and
    // reloads once the drag has finished.
    void dropEvent(QDropEvent *event) override
    {
        // The base class's dropEvent isn't called, since it would hand the data to the model. The
        // clean-up it normally does is therefore done by hand below: stop the auto-scroll, leave
        // the dragging state and repaint to remove the drop indicator.
        const QString itemId = QString::fromUtf8(event->mimeData()->data(SetlistItemModel::itemMimeType));
        auto *items = static_cast<SetlistItemModel *>(model());
        // Looks the item up by id, not by the row where the drag began. An id this list doesn't
        // hold, such as one that disappeared during the drag, gives a negative row, and the drop
        // ends without a move.
        const int from = items->rowOf(itemId);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        stopAutoScroll();
        setState(NoState);
        viewport()->update();
        if (from < 0)
            return;
        // The gap the item is dropped into: before the row under the pointer,
        // or after it when over its lower half.
        const QPoint position = event->position().toPoint();
        const QModelIndex target = indexAt(position);
        // Without a row under the pointer, for example below the last card, the item goes to the
        // end.
        int gap = items->rowCount();
        // Gaps are counted between rows: gap 0 lies before the first row and gap n after the last
        // of n. Over row 3 the upper half gives gap 3, the lower half gap 4.
        if (target.isValid())
            gap = target.row() + (position.y() > visualRect(target).center().y() ? 1 : 0);
        // Converts the gap to a final row. Taking the item out shifts the later rows up by one, so
        // a gap below it shrinks by one. Moving row 1 to gap 4 gives row 3; moving row 3 to gap 0
        // gives row 0. The gaps directly before and after the item both yield its own row, and no
        // move is sent.
        const int to = gap > from ? gap - 1 : gap;
        if (to != from)
            move(from, to);
    }

};

// Any action other than the two tested here gets the label "Remove". A new item action needs its
// own branch here, as well as one in runItemAction.
QString itemMenuText(const QString &action)
{
    if (action == u"details")
        return QObject::tr("Item details");
    if (action == u"preview")
        return QObject::tr("Preview newer revision");
    return QObject::tr("Remove");
}

} // namespace

// Creates the widgets once; later updates only change their texts, visibility and enabled state.
// Those made here without a parent get one when they are added to a layout or stack. The first
// load happens before the constructor returns, so the repositories in the inputs must already be
// usable.
SetlistEditorPage::SetlistEditorPage(SetlistEditorInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_model(new SetlistItemModel(this))
    , m_views(new QStackedWidget)
    , m_appBarTitle(plainLabel(tr("Setlist")))
    , m_name(new ElidedLabel)
    , m_addSong(new QToolButton)
    , m_revisionActions(new QToolButton)
    , m_summaryCount(plainLabel())
    , m_itemsArea(new QStackedWidget)
    , m_list(new SetlistItemsView)
    , m_verify(new QPushButton(tr("Download && verify")))
    , m_performFromStart(new QPushButton(tr("Perform from start")))
{
    setObjectName(QStringLiteral("setlist-editor"));

    // App bar: back, the title block, and the actions.
    auto *appBar = new QHBoxLayout;
    QToolButton *back = makeReaderBackButton();
    back->setObjectName(QStringLiteral("setlist-editor-back"));
    connect(back, &QToolButton::clicked, this, &SetlistEditorPage::leaveRequested);
    appBar->addWidget(back);
    QFont titleFont = m_appBarTitle->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    m_appBarTitle->setFont(titleFont);
    appBar->addWidget(m_appBarTitle);
    auto *titleBlock = new QWidget;
    titleBlock->setObjectName(QStringLiteral("setlist-editor-title"));
    auto *titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    auto *editLabel = plainLabel(tr("Edit setlist"));
    QFont small = editLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    editLabel->setFont(small);
    titleLayout->addWidget(editLabel);
    m_name->setObjectName(QStringLiteral("setlist-editor-name"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(titleFont);
    // An ignored width hint keeps a long name from widening the whole page. The label takes what
    // the app bar has left and shortens its text to fit.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLayout->addWidget(m_name);
    appBar->addWidget(titleBlock, 1);
    m_addSong->setObjectName(QStringLiteral("setlist-add-song"));
    m_addSong->setText(tr("+ Add song"));
    m_addSong->setToolTip(tr("Add song"));
    m_addSong->setAccessibleName(tr("Add song"));
    m_addSong->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_addSong->setAutoRaise(true);
    appBar->addWidget(m_addSong);
    // Printing is optional. The button exists only when a callback was given, which is why the
    // click handler calls it without testing it again.
    if (m_inputs.printSetlist) {
        auto *print = new QToolButton;
        print->setObjectName(QStringLiteral("setlist-print"));
        print->setText(tr("Print\u2026"));
        print->setAutoRaise(true);
        setButtonShortcut(print, QKeySequence::Print);
        connect(print, &QToolButton::clicked, this, [this] {
            runScreenAction(this, QStringLiteral("print-setlist"), [this] { m_inputs.printSetlist(this, m_inputs.setlistId); });
        });
        appBar->addWidget(print);
    }
    m_revisionActions->setObjectName(QStringLiteral("setlist-revision-actions"));
    m_revisionActions->setText(QStringLiteral("\u22EE"));
    m_revisionActions->setToolTip(tr("Revision settings"));
    m_revisionActions->setAccessibleName(tr("Revision settings"));
    // One press opens the menu directly; the button has no action of its own.
    m_revisionActions->setPopupMode(QToolButton::InstantPopup);
    m_revisionActions->setAutoRaise(true);
    m_revisionActions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *revisionMenu = new QMenu(m_revisionActions);
    revisionMenu->setObjectName(QStringLiteral("setlist-revision-menu"));
    m_pinAction = revisionMenu->addAction(tr("\u2691 Pin revisions"));
    m_pinAction->setObjectName(QStringLiteral("setlist-pin-revisions"));
    m_followAction = revisionMenu->addAction(tr("\u21BB Follow latest revisions"));
    m_followAction->setObjectName(QStringLiteral("setlist-follow-latest"));
    m_revisionActions->setMenu(revisionMenu);
    appBar->addWidget(m_revisionActions);

    // Loading and failure.
    auto *loading = new QWidget;
    loading->setObjectName(QStringLiteral("setlist-editor-loading"));
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *progress = new QProgressBar;
    // An empty range makes the bar a busy indicator, as the load has no measurable progress.
    progress->setRange(0, 0);
    progress->setMaximumWidth(200);
    loadingLayout->addStretch();
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    auto *failed = plainLabel(tr("Could not open this setlist."));
    failed->setObjectName(QStringLiteral("setlist-editor-error"));
    failed->setAlignment(Qt::AlignCenter);

    // Content: summary, items, bottom bar.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("setlist-editor-content"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto *summary = new QWidget;
    summary->setObjectName(QStringLiteral("setlist-summary"));
    summary->setMaximumWidth(SetlistItemCardDelegate::maximumCardWidth);
    auto *summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(SetlistItemCardDelegate::spacing, 4, SetlistItemCardDelegate::spacing, 4);
    summaryLayout->setSpacing(4);
    QFont bold = m_summaryCount->font();
    bold.setBold(true);
    m_summaryCount->setFont(bold);
    m_summaryCount->setObjectName(QStringLiteral("setlist-summary-count"));
    summaryLayout->addWidget(m_summaryCount);
    // The icon labels aren't kept as members. updateContent() finds them again by object name, so
    // the names set below must stay the same as the ones used there, or the lookup returns null
    // and is dereferenced.
    QLabel *policyIcon = nullptr;
    QLabel *offlineIcon = nullptr;
    summaryLayout->addWidget(iconAndText(&policyIcon, &m_policy, QStringLiteral("setlist-revision-policy")));
    summaryLayout->addWidget(iconAndText(&offlineIcon, &m_offline, QStringLiteral("setlist-offline-state")));
    policyIcon->setObjectName(QStringLiteral("setlist-revision-policy-icon"));
    offlineIcon->setObjectName(QStringLiteral("setlist-offline-state-icon"));
    auto *summaryRow = new QHBoxLayout;
    summaryRow->addStretch(0);
    summaryRow->addWidget(summary, 1);
    summaryRow->addStretch(0);
    contentLayout->addLayout(summaryRow);

    m_list->setObjectName(QStringLiteral("setlist-items"));
    m_list->setAccessibleName(tr("Setlist items"));
    // The view casts its model to SetlistItemModel when something is dropped, so no other model,
    // and no proxy in between, may be set here.
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SetlistItemCardDelegate(m_list));
    // Lets the view measure one item and reuse the size for all rows. The delegate must therefore
    // give each row the same size, whatever the item contains.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDropIndicatorShown(true);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    m_list->setDefaultDropAction(Qt::MoveAction);
    // The cast holds because the constructor itself created m_list as a SetlistItemsView. The
    // callbacks capture the page, which is also the ancestor that owns the view.
    auto *view = static_cast<SetlistItemsView *>(m_list);
    // Opening a card performs from that row, but only when the setlist is offline ready and the
    // item's own data isn't missing. Otherwise the click does nothing. perform() checks the stored
    // state once more.
    view->open = [this](const QModelIndex &index) {
        if (m_record && m_record->isOfflineReady() && !index.data(SetlistItemModel::MissingRole).toBool())
            perform(index.row());
    };
    view->preview = [this](const QModelIndex &index) {
        runItemAction(index.data(SetlistItemModel::ItemIdRole).toString(), QStringLiteral("preview"));
    };
    view->showActions = [this](const QModelIndex &index, const QPoint &position) { showItemMenu(index, position); };
    // Moving at once would reset the model while the view is still inside its event handler, or
    // the drag's nested loop is running. With the page as context object, a queued call is dropped
    // if the page is destroyed first.
    view->move = [this](int from, int to) {
        // After the drag or key event has returned.
        QMetaObject::invokeMethod(this, [this, from, to] { moveItem(from, to); }, Qt::QueuedConnection);
    };
    auto *empty = plainLabel(tr("Add songs to build this setlist."));
    empty->setObjectName(QStringLiteral("setlist-items-empty"));
    empty->setAlignment(Qt::AlignCenter);
    // The order is relied upon: updateContent() selects index 0 for the list and index 1 for the
    // placeholder.
    m_itemsArea->addWidget(m_list);
    m_itemsArea->addWidget(empty);
    contentLayout->addWidget(m_itemsArea, 1);

    auto *bottomBar = new QHBoxLayout;
    bottomBar->setContentsMargins(SetlistItemCardDelegate::spacing, 6, SetlistItemCardDelegate::spacing, 6);
    m_verify->setObjectName(QStringLiteral("setlist-verify-offline"));
    m_verify->setAccessibleName(tr("Download & verify")); // the text doubles "&" so that it is no shortcut mark
    m_performFromStart->setObjectName(QStringLiteral("setlist-start-performance"));
    m_performFromStart->setDefault(true);
    bottomBar->addWidget(m_verify, 1);
    bottomBar->addWidget(m_performFromStart, 1);
    contentLayout->addLayout(bottomBar);

    // showView() uses the numeric value of View as the page index, so these three must be added in
    // the order of the enum values: loading, failed, content.
    m_views->addWidget(loading);
    m_views->addWidget(failed);
    m_views->addWidget(content);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(appBar);
    layout->addWidget(m_views, 1);

    auto *gestures = new LeaveGestures(this);
    connect(gestures, &LeaveGestures::leaveRequested, this, &SetlistEditorPage::leaveRequested);
    connect(m_addSong, &QToolButton::clicked, this, &SetlistEditorPage::addSong);
    setButtonShortcut(m_addSong, QKeySequence::New);
    setButtonShortcut(m_verify, QKeySequence(Qt::CTRL | Qt::Key_D));
    setButtonShortcut(m_performFromStart, QKeySequence(Qt::Key_F5)); // as presentation programs start a show
    // Queued so that the menu has closed before the policy changes, because the reload that
    // follows hides one of these two actions and shows the other.
    connect(m_pinAction, &QAction::triggered, this, [this] {
        QMetaObject::invokeMethod(this, [this] { setRevisionPolicy(true); }, Qt::QueuedConnection);
    });
    connect(m_followAction, &QAction::triggered, this, [this] {
        QMetaObject::invokeMethod(this, [this] { setRevisionPolicy(false); }, Qt::QueuedConnection);
    });
    connect(m_verify, &QPushButton::clicked, this, &SetlistEditorPage::verify);
    connect(m_performFromStart, &QPushButton::clicked, this, [this] { perform(0); });

    // The loading view is set first so that the widgets have a defined state before reload()
    // replaces it with either the content or the failure view.
    showView(View::loading);
    reload();
}

SetlistEditorPage::~SetlistEditorPage() = default;

// The name and the edit actions appear only with the content, since they need a loaded record.
// While loading or after a failure a generic title takes their place.
void SetlistEditorPage::showView(View view)
{
    const bool content = view == View::content;
    m_appBarTitle->setVisible(!content);
    findChild<QWidget *>(QStringLiteral("setlist-editor-title"))->setVisible(content);
    m_addSong->setVisible(content);
    m_revisionActions->setVisible(content);
    m_views->setCurrentIndex(int(view));
}

// Reads the setlist and its revisions into locals first and touches the members only once the
// outcome is known. An error halfway through therefore never leaves a partly filled list: the page
// shows either the complete new state or the failure view.
void SetlistEditorPage::reload()
{
    // The failure view is the message; no snack bar over it, and an earlier
    // action's message stays.
    ScreenActionHooks hooks;
    hooks.showError = [](const QString &) {};
    std::optional<LocalSetlistRecord> record;
    QList<SetlistItemData> items;
    const bool loaded = runScreenAction(
        this, QStringLiteral("setlist-editor-load"),
        [&] {
            record = m_inputs.setlists->getById(m_inputs.setlistId);
            // A setlist that was deleted meanwhile is treated like a read error, so that both end
            // in the failure view.
            if (!record)
                throw StateError(QStringLiteral("Setlist no longer exists."));
            items.reserve(record->setlist.items().size());
            // Pairs each item with the revision it refers to and the latest one known. The model
            // needs both to tell a missing revision from an outdated one.
            for (const SetlistItem &item : record->setlist.items())
                items.append({item, m_inputs.setlists->getItemRevision(item),
                              m_inputs.setlists->getLatestRevision(item)});
        },
        hooks);
    // The current item's id must be read before setItems() replaces the rows. Afterwards the old
    // index would be invalid or point at another item.
    const QString current = m_list->currentIndex().data(SetlistItemModel::ItemIdRole).toString();
    if (!loaded) {
        // Dropping the old record keeps the handler for opened cards from acting on a setlist that
        // could not be loaded.
        m_record.reset();
        m_model->setItems({}, false);
        showView(View::failed);
        return;
    }
    m_record = std::move(record);
    // Asks m_record, not the local record, whose content has just been moved away.
    m_model->setItems(std::move(items), m_record->isOfflineReady());
    // Restores the current item by id, so it stays current when its row changed. If it was
    // removed, or none was current, rowOf() finds nothing and no item is chosen here.
    if (const int row = m_model->rowOf(current); row >= 0)
        m_list->setCurrentIndex(m_model->index(row));
    updateContent();
    showView(View::content);
}

// Must run only while m_record holds a value; reload() fills it just before the call.
void SetlistEditorPage::updateContent()
{
    const LocalSetlistRecord &record = *m_record;
    const Setlist &setlist = record.setlist;
    const bool draft = setlist.status() == SetlistStatus::draft;
    static_cast<ElidedLabel *>(m_name)->setLine(setlist.name());
    // The visible name may be shortened, so screen readers get the full one.
    m_name->setAccessibleName(setlist.name());
    // Only the action that leads to the other state is offered: a draft can be pinned, anything
    // else can go back to following.
    m_pinAction->setVisible(draft);
    m_followAction->setVisible(!draft);
    // The last two parts are filled in by a single arg() call, so a percent sign within one of
    // them can't be taken for a placeholder. Twelve items give "12 songs · " followed by the
    // planned duration.
    m_summaryCount->setText(QStringLiteral("%1%2%3")
                                .arg(setlist.items().size())
                                .arg(tr(" songs \u00B7 "), formatDuration(setlist.plannedDurationSeconds())));
    m_policy->setText(draft ? tr("Auto-updates revisions") : tr("Revisions pinned"));
    findChild<QLabel *>(QStringLiteral("setlist-revision-policy-icon"))
        ->setText(draft ? QStringLiteral("\u21BB") : QStringLiteral("\u2691"));
    auto *offlineIcon = findChild<QLabel *>(QStringLiteral("setlist-offline-state-icon"));
    // Three states are told apart: ready; not ready although no revision is known to be missing,
    // which only calls for verification; and revisions missing, where their number is shown, for
    // example "2 missing revision(s)".
    if (record.isOfflineReady()) {
        m_offline->setText(tr("Offline ready"));
        offlineIcon->setText(QStringLiteral("\u2714"));
    } else {
        offlineIcon->setText(QStringLiteral("\u2601"));
        m_offline->setText(record.missingRevisionIds.isEmpty()
                               ? tr("Verify before performance")
                               : QString::number(record.missingRevisionIds.size()) + tr(" missing revision(s)"));
    }
    m_itemsArea->setCurrentIndex(setlist.items().isEmpty() ? 1 : 0);
    // An empty setlist has nothing to download, so verification is offered only once there is an
    // item.
    m_verify->setEnabled(!setlist.items().isEmpty());
    m_performFromStart->setEnabled(record.isOfflineReady());
    // A disabled button says what it waits for.
    m_performFromStart->setToolTip(record.isOfflineReady() ? tr("Perform from start (F5)")
                                   : setlist.items().isEmpty() ? tr("Add songs, then run Download & verify.")
                                                               : tr("Run Download & verify first (Ctrl+D)."));
}

// Gives an invalid index for an id that isn't in the list, so callers must test it with isValid().
QModelIndex SetlistEditorPage::indexOfItem(const QString &itemId) const
{
    const int row = m_model->rowOf(itemId);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

// Call this after a reload, when the row exists in the model. An id that isn't there leaves the
// selection as it was.
void SetlistEditorPage::selectItem(const QString &itemId)
{
    if (const int row = m_model->rowOf(itemId); row >= 0) {
        m_list->setCurrentIndex(m_model->index(row));
        m_list->scrollTo(m_model->index(row));
    }
}

// The callback gets the record as stored now, not the one on screen, so an edit builds on changes
// made elsewhere in the meantime. If the setlist is gone the callback is skipped. The reload
// follows in each case, including after an error, so the page ends up showing what is really
// stored.
void SetlistEditorPage::change(const QString &operation,
                               const std::function<void(const LocalSetlistRecord &)> &work)
{
    // The page may be destroyed while the action runs. The guarded pointer then turns null and the
    // reload is skipped.
    const QPointer<SetlistEditorPage> self(this);
    runScreenAction(this, operation, [&] {
        const std::optional<LocalSetlistRecord> fresh = m_inputs.setlists->getById(m_inputs.setlistId);
        if (fresh)
            work(*fresh);
    });
    if (self)
        reload();
}

// Call this after a successful save, inside the same action: if the save throws, the call is never
// reached and a change that wasn't stored isn't announced. Without a synchronisation callback it
// does nothing.
void SetlistEditorPage::publish()
{
    if (m_inputs.synchronizeSetlist)
        m_inputs.synchronizeSetlist(m_inputs.setlistId);
}

// Numbers the items anew in list order, so callers may insert or remove freely without looking
// after positions. Removing the middle one of 0, 1, 2 leaves 0 and 2, which are stored as 0 and 1.
// The other setlist fields are taken over from the record passed in.
void SetlistEditorPage::saveItems(const LocalSetlistRecord &record, QList<SetlistItem> items)
{
    Setlist::Fields fields = record.setlist.fields();
    fields.items.clear();
    fields.items.reserve(items.size());
    for (int index = 0; index < items.size(); ++index) {
        SetlistItem::Fields item = items.at(index).fields();
        item.position = index;
        fields.items.append(SetlistItem(std::move(item)));
    }
    m_inputs.setlists->save(Setlist(std::move(fields)));
    publish();
}

void SetlistEditorPage::addSong()
{
    QList<LocalSongSummary> songs;
    if (!runScreenAction(this, QStringLiteral("setlist-list-songs"), [&] {
            songs = m_inputs.songs->listSummariesByOrganization(m_inputs.organizationId, false);
        }))
        return;
    // Offers only songs that can be played from this device: active, downloaded and with a current
    // revision. songPicked() needs that revision to create the item.
    songs.removeIf([](const LocalSongSummary &song) {
        return song.status != SongStatus::active || song.downloadState != LocalDownloadState::downloaded
            || !song.hasCurrentRevision();
    });
    // The picker works on its own copy of the list and deletes itself on closing. open() returns
    // at once, so nothing after it may rely on a choice having been made.
    auto *dialog = new AddSongDialog(std::move(songs), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &AddSongDialog::songPicked, this, [this](const QString &songId) {
        // After the picker has closed and returned.
        QMetaObject::invokeMethod(this, [this, songId] { songPicked(songId); }, Qt::QueuedConnection);
    });
    dialog->open();
}

void SetlistEditorPage::songPicked(const QString &songId)
{
    // Stays empty if the song or the setlist has disappeared; the code after change() uses that to
    // tell whether there is a new item to select.
    QString added;
    change(QStringLiteral("setlist-add-song"), [&](const LocalSetlistRecord &record) {
        // Reads the song again, because it may have been removed or lost its revision while the
        // picker was open.
        const std::optional<LocalSongRecord> song = m_inputs.songs->getByLocalId(songId);
        if (!song || !song->currentRevision()) {
            showSnackBar(this, tr("This song is no longer on this device."));
            return;
        }
        QList<SetlistItem> items = record.setlist.items();
        // The id is built from the current time in microseconds and counted up until no item in
        // this setlist has it. If the numbers 1000 and 1001 are taken, a start at 1000 ends at
        // 1002. Uniqueness is checked within this setlist only.
        qint64 micros = Timestamp::now().microsecondsSinceEpoch();
        const auto taken = [&](const QString &id) {
            return std::any_of(items.begin(), items.end(), [&](const SetlistItem &item) { return item.id() == id; });
        };
        while (taken(QStringLiteral("setlist-item-%1").arg(micros)))
            ++micros;
        const SongRevision &revision = *song->currentRevision();
        added = QStringLiteral("setlist-item-%1").arg(micros);
        // The item refers to the revision that is current now and takes its planned duration from
        // it; the duration can be edited later in the item details.
        items.append(SetlistItem({
            .id = added,
            .setlistId = record.setlist.id(),
            .songId = song->song().id(),
            .songRevisionId = revision.id(),
            .position = int(items.size()),
            .plannedDurationSeconds = revision.durationSeconds(),
        }));
        saveItems(record, std::move(items));
    });
    // change() has already reloaded the model here, so the new item has a row that can be
    // selected.
    if (!added.isEmpty()) {
        selectItem(added);
        m_list->setFocus(); // the new song is ready to be moved with the keyboard
    }
}

void SetlistEditorPage::removeItem(const QString &itemId)
{
    change(QStringLiteral("setlist-remove-item"), [&](const LocalSetlistRecord &record) {
        QList<SetlistItem> items = record.setlist.items();
        // Saves only if something was removed. A second request for the same item finds nothing
        // and causes neither a write nor a synchronisation.
        if (items.removeIf([&](const SetlistItem &item) { return item.id() == itemId; }) > 0)
            saveItems(record, std::move(items));
    });
}

void SetlistEditorPage::editItem(const QString &itemId)
{
    const int row = m_model->rowOf(itemId);
    if (row < 0)
        return;
    // The dialog starts from the item as shown. Only the id is kept for saving, since the row may
    // belong to another item by the time the dialog closes.
    auto *dialog = new ItemDetailsDialog(m_model->items().at(row).item, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ItemDetailsDialog::saved, this, [this, itemId](const ItemDetails &details) {
        QMetaObject::invokeMethod(this, [this, itemId, details] { itemDetailsSaved(itemId, details); },
                                  Qt::QueuedConnection);
    });
    dialog->open();
}

void SetlistEditorPage::itemDetailsSaved(const QString &itemId, const ItemDetails &details)
{
    change(QStringLiteral("setlist-edit-item"), [&](const LocalSetlistRecord &record) {
        QList<SetlistItem> items = record.setlist.items();
        for (SetlistItem &item : items) {
            if (item.id() != itemId)
                continue;
            // Replaces just the three fields the dialog edits. Song, revision and position come
            // from the stored item, so a change made to them while the dialog was open survives.
            SetlistItem::Fields fields = item.fields();
            fields.arrangementLabel = details.arrangementLabel;
            fields.plannedDurationSeconds = details.plannedDurationSeconds;
            fields.notes = details.notes;
            item = SetlistItem(std::move(fields));
            // This moves away the very list the loop is walking through, so the function must
            // return right after it.
            saveItems(record, std::move(items));
            return;
        }
        showSnackBar(this, tr("This item is no longer in the setlist."));
    });
}

void SetlistEditorPage::previewUpdate(const QString &itemId)
{
    const int row = m_model->rowOf(itemId);
    // Must stay ahead of the two dereferences below: both revisions are read on the strength of
    // this test.
    if (row < 0 || !m_model->items().at(row).hasNewerRevision())
        return;
    // Copies both revisions, as a reload while the dialog is being built or shown may replace the
    // model's items.
    const SongRevision current = *m_model->items().at(row).revision;
    const SongRevision latest = *m_model->items().at(row).latestRevision;

    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("setlist-update-preview"));
    dialog->setWindowTitle(tr("Preview revision update"));
    // Fits the height to the window with a margin of 48, kept between 360 and 720. A window 900
    // high gives 720, one of 600 gives 552, and one of 300 gives 360.
    dialog->resize(620, qMax(360, qMin(720, window()->height() - 48)));
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = plainLabel(tr("Preview revision update"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    auto *numbers = plainLabel(tr("Revision %1 \u2192 %2").arg(current.revisionNumber()).arg(latest.revisionNumber()));
    numbers->setObjectName(QStringLiteral("setlist-update-numbers"));
    QFont bold = numbers->font();
    bold.setBold(true);
    numbers->setFont(bold);
    bodyLayout->addWidget(numbers);
    auto *summary = plainLabel(latest.changeSummary().value_or(tr("No change summary was provided.")));
    summary->setObjectName(QStringLiteral("setlist-update-summary"));
    summary->setWordWrap(true);
    bodyLayout->addWidget(summary);
    // Captures the layout and font by reference, which is fine only because it is called while
    // this function is still running; don't hand it to a signal.
    const auto source = [&](const QString &title, const QString &text, const QString &name) {
        auto *label = plainLabel(title);
        label->setFont(bold);
        bodyLayout->addWidget(label);
        auto *content = new QPlainTextEdit(text);
        content->setObjectName(name);
        content->setReadOnly(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        content->setMinimumHeight(160);
        bodyLayout->addWidget(content, 1);
    };
    source(tr("Current frozen content"), current.chordProContent(), QStringLiteral("setlist-update-current"));
    source(tr("New content"), latest.chordProContent(), QStringLiteral("setlist-update-new"));
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox;
    // The roles decide the outcome: the reject button, like closing the dialog with Escape, leaves
    // the item untouched, while the accept button leads to useNewRevision().
    QPushButton *keep = buttons->addButton(tr("Keep frozen revision"), QDialogButtonBox::RejectRole);
    keep->setObjectName(QStringLiteral("setlist-keep-revision"));
    QPushButton *use = buttons->addButton(tr("Use new revision"), QDialogButtonBox::AcceptRole);
    use->setObjectName(QStringLiteral("setlist-confirm-update"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Keeps the id of the revision that was actually shown, so that useNewRevision() can tell
    // whether a still newer one has arrived since.
    connect(dialog, &QDialog::accepted, this, [this, itemId, revisionId = latest.id()] {
        QMetaObject::invokeMethod(this, [this, itemId, revisionId] { useNewRevision(itemId, revisionId); },
                                  Qt::QueuedConnection);
    });
    dialog->open();
}

void SetlistEditorPage::useNewRevision(const QString &itemId, const QString &revisionId)
{
    change(QStringLiteral("setlist-update-revision"), [&](const LocalSetlistRecord &record) {
        QList<SetlistItem> items = record.setlist.items();
        for (SetlistItem &item : items) {
            if (item.id() != itemId)
                continue;
            const std::optional<SongRevision> latest = m_inputs.setlists->getLatestRevision(item);
            if (!latest) {
                showSnackBar(this, tr("The new revision is no longer on this device."));
                return;
            }
            // Only the revision the user has seen may be adopted. If revision 4 was previewed and
            // 5 has arrived meanwhile, the ids differ, nothing is saved and a new preview is asked
            // for.
            if (latest->id() != revisionId) {
                showSnackBar(this, tr("The song changed again. Preview the newer revision once more."));
                return;
            }
            SetlistItem::Fields fields = item.fields();
            fields.songRevisionId = revisionId;
            item = SetlistItem(std::move(fields));
            saveItems(record, std::move(items));
            return;
        }
        showSnackBar(this, tr("This item is no longer in the setlist."));
    });
}

// Pinning changes only the status, so items keep the revisions they refer to. Following moves each
// item to its latest revision as well; an item for which none is found keeps its present one.
void SetlistEditorPage::setRevisionPolicy(bool pinned)
{
    change(pinned ? QStringLiteral("setlist-pin-revisions") : QStringLiteral("setlist-follow-latest"),
           [&](const LocalSetlistRecord &record) {
               Setlist::Fields fields = record.setlist.fields();
               fields.status = pinned ? SetlistStatus::frozen : SetlistStatus::draft;
               if (!pinned) {
                   for (SetlistItem &item : fields.items) {
                       if (const std::optional<SongRevision> latest = m_inputs.setlists->getLatestRevision(item)) {
                           SetlistItem::Fields moved = item.fields();
                           moved.songRevisionId = latest->id();
                           item = SetlistItem(std::move(moved));
                       }
                   }
               }
               // Saves directly instead of through saveItems(), which would take the setlist
               // fields from the record and so lose the new status.
               m_inputs.setlists->save(Setlist(std::move(fields)));
               publish();
           });
}

void SetlistEditorPage::moveItem(int from, int to)
{
    const int count = m_model->rowCount();
    // The rows come from a queued call, and the list may have been reloaded since, so they are
    // checked against the model as it is now.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const QString itemId = m_model->items().at(from).item.id();
    change(QStringLiteral("setlist-reorder"), [&](const LocalSetlistRecord &record) {
        QStringList ids;
        for (const SetlistItem &item : record.setlist.items())
            ids << item.id();
        // The stored order may differ from the shown one: move the same item to the same place.
        const int stored = int(ids.indexOf(itemId));
        if (stored < 0)
            return;
        // The target is limited to the stored list. If five rows are shown but only three are
        // stored, target row 4 becomes 2. The upper limit can't be negative, because the item was
        // found and the list therefore isn't empty.
        ids.move(stored, qBound(0, to, int(ids.size()) - 1));
        m_inputs.setlists->reorderItems(m_inputs.setlistId, ids);
        publish();
    });
    // Runs after the reload and goes by id, so the moved item stays current and further key
    // presses keep moving the same one.
    selectItem(itemId);
    m_list->setFocus();
}

// Doesn't use change(), since the repository does the whole update from the id and no edited
// record is needed. The reload afterwards shows the new offline state, or which revisions are
// still missing.
void SetlistEditorPage::verify()
{
    const QPointer<SetlistEditorPage> self(this);
    runScreenAction(this, QStringLiteral("setlist-verify"), [&] {
        if (!m_inputs.setlists->getById(m_inputs.setlistId))
            return; // the reload shows that it is gone
        m_inputs.setlists->verifyAndMarkDownloaded(m_inputs.setlistId);
        publish();
    });
    if (self)
        reload();
}

// Takes a row as shown and checks it against the stored setlist before starting. `ready` stays
// false if the setlist is gone, no longer offline ready or too short for the row, or if reading it
// fails.
void SetlistEditorPage::perform(int index)
{
    const QPointer<SetlistEditorPage> self(this);
    bool ready = false;
    runScreenAction(this, QStringLiteral("setlist-perform"), [&] {
        // The setlist may have changed on this device since it was shown.
        const std::optional<LocalSetlistRecord> fresh = m_inputs.setlists->getById(m_inputs.setlistId);
        ready = fresh && fresh->isOfflineReady() && index >= 0 && index < fresh->setlist.items().size();
        if (ready && m_inputs.onPerform)
            m_inputs.onPerform(index);
    });
    // Reloads only when the start was refused, so that the page shows why. After a start the page
    // is left alone, and it may already have been destroyed by the callback.
    if (self && !ready)
        reload();
}

// The names must match those put together in showItemMenu(); an unknown one is silently ignored.
void SetlistEditorPage::runItemAction(const QString &itemId, const QString &action)
{
    if (action == u"details")
        editItem(itemId);
    else if (action == u"preview")
        previewUpdate(itemId);
    else if (action == u"remove")
        removeItem(itemId);
}

void SetlistEditorPage::showItemMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    if (!index.isValid() || (m_itemMenu && m_itemMenu->isVisible()))
        return; // the Menu key may also arrive as a context-menu event
    // The menu actions keep the id and not the index, because a reload while the menu is open
    // would make the index invalid.
    const QString itemId = index.data(SetlistItemModel::ItemIdRole).toString();
    QStringList actions{QStringLiteral("details")};
    if (index.data(SetlistItemModel::NewerRevisionRole).toBool())
        actions << QStringLiteral("preview");
    actions << QStringLiteral("remove");
    // A menu of its own per request: a reload replaces the rows, never the menu.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("setlist-item-menu"));
    // Each menu deletes itself when it closes; otherwise they would pile up as children of the
    // page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(tr("Item actions"));
    for (const QString &action : actions) {
        // The action is queued so that the menu has finished closing before a dialog opens or the
        // list is reloaded.
        menu->addAction(itemMenuText(action), this, [this, itemId, action] {
            QMetaObject::invokeMethod(this, [this, itemId, action] { runItemAction(itemId, action); },
                                      Qt::QueuedConnection);
        });
    }
    m_itemMenu = menu;
    menu->popup(globalPosition);
}

} // namespace marvola
