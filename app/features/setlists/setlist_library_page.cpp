/*
 * Shows an organization's setlists as a column of cards and lets a manager create, rename,
 * archive, restore and delete them. reload() reads the records from the repository into m_records,
 * rebuilds the cards from them and picks one of three views: failure, empty or list. Changes go
 * the other way: an action reads the setlist afresh, saves it, hands its id to the publish
 * callback and ends in reload(), so the cards are never edited in place. m_showingArchive decides
 * what is listed and which actions are offered. Dialogs, menus and the remote pull return at once
 * and answer later, which is why their callbacks hold the page through a QPointer and test it.
 */
#include "app/features/setlists/setlist_library_page.h"

#include "app/core/errors/user_facing_error.h"
#include "core/base/errors.h"
#include "app/features/common/elided_label.h"
#include "app/features/common/screen_action.h"
#include "app/features/common/shortcuts.h"
#include "app/features/common/snack_bar.h"
#include "app/features/reader/leave_gestures.h"
#include "app/features/setlists/setlist_texts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace marvola {

namespace {

// Pixels; caps the column that holds the header and the cards.
constexpr int maximumCardWidth = 820;
// Stored as the creator of setlists made on this page.
const QString localProfile = QStringLiteral("local-profile");

// Plain text keeps a setlist name such as "<b>Gig</b>" as typed; a QLabel would otherwise guess
// that it is rich text. The label has no parent yet, so the caller has to put it into a layout
// that will own it.
QLabel *plainLabel(const QString &text = QString())
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The text doubles as tooltip and accessible name. Callers with a symbol in the text, such as "⋮",
// must override both afterwards, or a screen reader gets the symbol.
QToolButton *textButton(const QString &text, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

void setPixelFont(QWidget *widget, int pixels, QFont::Weight weight = QFont::Normal)
{
    // Starts from the widget's present font, so that its family and style are kept and only size
    // and weight change.
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

QString itemCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 setlist") : QStringLiteral("%1 setlists").arg(count);
}

// The line under a setlist's name: songs, planned duration, offline state.
QString cardLine(const LocalSetlistRecord &record)
{
    return QStringLiteral("%1 songs · %2 · %3")
        .arg(record.setlist.items().size())
        .arg(formatDuration(record.setlist.plannedDurationSeconds()))
        .arg(record.isOfflineReady() ? QStringLiteral("Offline ready") : QStringLiteral("Needs verification"));
}

// Works on a copy of the fields and builds a new Setlist. The id and all other fields carry over,
// so saving the result updates the same setlist instead of adding one.
Setlist withName(const Setlist &setlist, const QString &name)
{
    Setlist::Fields fields = setlist.fields();
    fields.name = name;
    return Setlist(std::move(fields));
}

Setlist withStatus(const Setlist &setlist, SetlistStatus status)
{
    Setlist::Fields fields = setlist.fields();
    fields.status = status;
    return Setlist(std::move(fields));
}

// A setlist as a focusable card: Enter or Space opens it, the Menu key or
// Shift+F10 its actions, Up and Down move to the neighbouring cards.
class SetlistCard : public QFrame {
public:
    // open and moveFocus are called without a check and have to be set before the card can receive
    // input. showActions may stay empty, which means that the card offers no actions.
    std::function<void()> open;
    std::function<void()> showActions;
    std::function<void(int step)> moveFocus;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The modifiers must be exactly Shift, so Ctrl+Shift+F10 does not open the menu.
        const bool menuKey = event->key() == Qt::Key_Menu
            || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            open();
            return;
        case Qt::Key_Up:
            moveFocus(-1);
            return;
        case Qt::Key_Down:
            moveFocus(1);
            return;
        default:
            break;
        }
        if (menuKey && showActions) {
            showActions();
            return;
        }
        // The base class ignores keys it has no use for, so they travel on to the parents; Page Up
        // and Page Down can then still scroll the list.
        QFrame::keyPressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Opens on release, and only if the pointer is still over the card, so a press can be
        // called off by dragging away. A click on the "⋮" button does not get here, as the button
        // accepts its own mouse events.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            open();
        else
            QFrame::mouseReleaseEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (showActions)
            showActions();
        // Accepted even without actions, so that a right click on a card does not reach the
        // widgets behind it.
        event->accept();
    }
};

} // namespace

// Returns as soon as the dialog is open; the answer arrives later through the callback. It is
// either a trimmed name that is not empty or nothing, so callers need no check of their own for
// blank names. The callback must cope with its page having gone in the meantime.
void askSetlistName(QWidget *parent, const QString &title, const QString &initialText,
                    std::function<void(std::optional<QString>)> answer)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("setlist-name-dialog"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = plainLabel(title);
    setPixelFont(heading, 18, QFont::Bold);
    layout->addWidget(heading);
    auto *label = plainLabel(QObject::tr("Name"));
    auto *field = new QLineEdit(initialText);
    field->setObjectName(QStringLiteral("setlist-name"));
    field->setAccessibleName(QObject::tr("Name"));
    field->setMinimumWidth(320);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    auto *hint = plainLabel(QObject::tr("A setlist needs a name."));
    hint->setObjectName(QStringLiteral("setlist-name-hint"));
    hint->hide();
    layout->addWidget(hint);
    // Typing again withdraws the complaint; the next attempt to save brings it back if the name is
    // still blank.
    QObject::connect(field, &QLineEdit::textChanged, hint, &QWidget::hide);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QDialogButtonBox::Cancel)->setText(QObject::tr("Cancel"));
    QPushButton *save = buttons->addButton(QObject::tr("Save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    layout->addWidget(buttons);

    // Answered once: with the name on "Save", with nothing when the dialog closes otherwise.
    auto pending = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(answer));
    auto respond = [pending](std::optional<QString> name) {
        if (!*pending)
            return;
        // The callback is taken out and the shared slot cleared before the call. Should the
        // callback cause this dialog to finish, the second respond() finds nothing left to call.
        auto callback = std::move(*pending);
        *pending = nullptr;
        callback(std::move(name));
    };
    auto trySave = [dialog, field, hint, respond] {
        // Trimmed before the test, so a name of spaces counts as empty.
        const QString name = field->text().trimmed();
        if (name.isEmpty()) {
            hint->show(); // the dialog stays open, and says why
            return;
        }
        // Must come before accept(): closing emits finished, whose handler answers with nothing.
        // In the other order a saved name would be lost as if the dialog had been cancelled.
        respond(name);
        dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, trySave);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Enter in the field may also press the default "Save" button. Running trySave twice does no
    // harm, as the answer is given just once.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, trySave);
    // Covers Cancel, Esc and closing the window in one place. After "Save" it runs too, but the
    // slot is already cleared by then.
    QObject::connect(dialog, &QDialog::finished, dialog, [respond] { respond(std::nullopt); });
    // Modal to its window without a nested event loop, so the code after it still runs before the
    // user has typed anything.
    dialog->open();
    // With an old name in the field, typing replaces it at once.
    field->selectAll();
    field->setFocus();
}

// The widgets start without a parent and are adopted when they enter a layout, the stack or the
// scroll area below. A member added to this list but not placed anywhere would have no owner.
SetlistLibraryPage::SetlistLibraryPage(SetlistLibraryInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_archiveToggle(textButton(tr("Show archive"), QStringLiteral("setlists-archive-toggle")))
    , m_body(new QStackedWidget)
    , m_failed(plainLabel(tr("Could not load setlists.")))
    , m_empty(new QWidget)
    , m_emptyIcon(plainLabel())
    , m_emptyTitle(plainLabel())
    , m_emptyText(plainLabel())
    , m_emptyCreate(new QPushButton(tr("Create your first setlist")))
    , m_scroll(new QScrollArea)
    , m_headerTitle(plainLabel())
    , m_count(plainLabel())
    , m_create(new QPushButton(tr("+ New setlist")))
    , m_help(plainLabel())
    , m_cards(new QVBoxLayout)
{
    setObjectName(QStringLiteral("setlist-library"));
    // Cards are matched by a property instead of their class: SetlistCard has no Q_OBJECT, so
    // style sheets know it as a QFrame. A bare QFrame rule would also hit the labels, since QLabel
    // derives from QFrame; the last rule keeps the card's border off them.
    setStyleSheet(QStringLiteral(
        "QFrame[setlistCard=\"true\"] { background: #FFFFFF; border: 1px solid #DDD8CC; border-radius: 12px; }"
        "QFrame[setlistCard=\"true\"]:focus { border: 2px solid #1E5B65; }"
        "QFrame[setlistCard=\"true\"] QLabel { border: none; background: transparent; }"));

    // App bar: back, title, sync and the archive toggle.
    auto *appBar = new QHBoxLayout;
    QToolButton *back = makeReaderBackButton();
    back->setObjectName(QStringLiteral("setlists-back"));
    connect(back, &QToolButton::clicked, this, &SetlistLibraryPage::leaveRequested);
    appBar->addWidget(back);
    auto *title = plainLabel(tr("Setlists"));
    setPixelFont(title, 18, QFont::Bold);
    appBar->addWidget(title);
    appBar->addStretch();
    // Without a callback there is no sync button, so code that touches m_sync has to test it
    // first, as pullRemote() does.
    if (m_inputs.synchronize) {
        m_sync = textButton(tr("\u21BB Sync setlists"), QStringLiteral("setlists-sync"));
        m_sync->setToolTip(tr("Sync setlists"));
        m_sync->setAccessibleName(tr("Sync setlists"));
        // A pull asked for by hand reports its failure; the automatic one at start passes false
        // and stays quiet.
        connect(m_sync, &QToolButton::clicked, this, [this] { pullRemote(true); });
        appBar->addWidget(m_sync);
    }
    connect(m_archiveToggle, &QToolButton::clicked, this, [this] { setShowingArchive(!m_showingArchive); });
    appBar->addWidget(m_archiveToggle);
    auto *gestures = new LeaveGestures(this);
    connect(gestures, &LeaveGestures::leaveRequested, this, &SetlistLibraryPage::leaveRequested);

    // Failure and empty views.
    m_failed->setObjectName(QStringLiteral("setlists-load-error"));
    m_failed->setAlignment(Qt::AlignCenter);
    m_empty->setObjectName(QStringLiteral("setlists-empty"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch();
    for (QLabel *label : {m_emptyIcon, m_emptyTitle, m_emptyText}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        emptyLayout->addWidget(label);
    }
    setPixelFont(m_emptyIcon, 40);
    setPixelFont(m_emptyTitle, 20, QFont::Bold);
    m_emptyCreate->setObjectName(QStringLiteral("setlists-create"));
    connect(m_emptyCreate, &QPushButton::clicked, this, &SetlistLibraryPage::createSetlist);
    setButtonShortcut(m_emptyCreate, QKeySequence::New);
    emptyLayout->addWidget(m_emptyCreate, 0, Qt::AlignCenter);
    emptyLayout->addStretch();

    // The list: header and cards, centred, at most as wide as a card.
    auto *column = new QWidget;
    column->setMaximumWidth(maximumCardWidth);
    auto *columnLayout = new QVBoxLayout(column);
    // These margins count towards the column's maximum, so a card gets at most 820 - 8 - 8 = 804
    // pixels.
    columnLayout->setContentsMargins(8, 8, 8, 16);
    auto *titleRow = new QHBoxLayout;
    setPixelFont(m_headerTitle, 32, QFont::ExtraBold);
    m_headerTitle->setObjectName(QStringLiteral("setlists-header-title"));
    titleRow->addWidget(m_headerTitle);
    titleRow->addStretch();
    // Same object name and shortcut as the button of the empty view. The two sit on different
    // pages of m_body, so at most one of them is on screen at a time.
    m_create->setObjectName(QStringLiteral("setlists-create"));
    connect(m_create, &QPushButton::clicked, this, &SetlistLibraryPage::createSetlist);
    setButtonShortcut(m_create, QKeySequence::New);
    titleRow->addWidget(m_create);
    columnLayout->addLayout(titleRow);
    m_count->setObjectName(QStringLiteral("setlists-count"));
    columnLayout->addWidget(m_count);
    m_help->setObjectName(QStringLiteral("setlists-help"));
    m_help->setWordWrap(true);
    columnLayout->addWidget(m_help);
    columnLayout->addSpacing(8);
    m_cards->setSpacing(8);
    columnLayout->addLayout(m_cards);
    columnLayout->addStretch();
    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    // The column has the only stretch factor above zero and takes the room first. Once it has
    // reached its maximum the two outer stretches share the rest, which centres it: 1000 pixels
    // leave 90 on either side.
    centreLayout->addStretch(0);
    centreLayout->addWidget(column, 1);
    centreLayout->addStretch(0);
    m_scroll->setObjectName(QStringLiteral("setlists-scroll"));
    m_scroll->setWidget(centre);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the automatic background on for the widget it is
    // given.
    centre->setAutoFillBackground(false);

    m_body->addWidget(m_failed);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_scroll);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(appBar);
    layout->addWidget(m_body, 1);

    // Comes after the stack has its three pages, because reload() fills the labels and the card
    // layout and then selects one of those pages.
    reload();
    // One quiet pull once the screen is up; the sync button shows failures.
    QMetaObject::invokeMethod(this, [this] { pullRemote(false); }, Qt::QueuedConnection);
}

SetlistLibraryPage::~SetlistLibraryPage() = default;

void SetlistLibraryPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first showing places the focus. When the user comes back to the page later, the
    // focus stays where it was.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // After the navigator has placed the focus, so that arrows and Enter work at once.
    QMetaObject::invokeMethod(this, &SetlistLibraryPage::focusFirst, Qt::QueuedConnection);
}

// Looks only among the cards on show. If the setlist is not there, for instance because it is
// archived while the active ones are listed, focus and scroll position stay as they are.
void SetlistLibraryPage::focusSetlist(const QString &setlistId)
{
    for (int i = 0; i < m_cards->count(); ++i) {
        QWidget *card = m_cards->itemAt(i)->widget();
        if (card && card->property("setlistId").toString() == setlistId) {
            card->setFocus(Qt::OtherFocusReason);
            m_scroll->ensureWidgetVisible(card);
            return;
        }
    }
}

void SetlistLibraryPage::focusFirst()
{
    if (m_cards->count() > 0)
        m_cards->itemAt(0)->widget()->setFocus(Qt::OtherFocusReason);
    else if (m_emptyCreate->isVisible())
        m_emptyCreate->setFocus(Qt::OtherFocusReason);
}

void SetlistLibraryPage::reload()
{
    QList<LocalSetlistRecord> records;
    const bool loaded = runScreenAction(this, QStringLiteral("setlist-list"), [&] {
        // Turned into an ordinary error, so a page without a repository ends up in the failure
        // view.
        if (!m_inputs.setlists)
            throw StateError(QStringLiteral("No setlist repository."));
        records = m_inputs.setlists->listByOrganization(m_inputs.organizationId, m_showingArchive);
    }, {.showError = [](const QString &) {}});
    if (!loaded) {
        // The old records go too; otherwise menus and counts would still work from a list that
        // could not be confirmed.
        m_records.clear();
        rebuildCards();
        m_body->setCurrentWidget(m_failed); // until the next reload
        return;
    }
    // The archive view keeps archived setlists only, whatever else the repository returned for
    // this query.
    if (m_showingArchive) {
        records.removeIf([](const LocalSetlistRecord &record) {
            return record.setlist.status() != SetlistStatus::archived;
        });
    }
    m_records = std::move(records);
    rebuildCards();
    m_body->setCurrentWidget(m_records.isEmpty() ? m_empty : static_cast<QWidget *>(m_scroll));
}

void SetlistLibraryPage::setShowingArchive(bool showing)
{
    // Set before reload(), which passes the flag to the repository and builds the headings and
    // cards by it.
    m_showingArchive = showing;
    // The button names the view a click leads to, not the one on show.
    const QString tip = showing ? tr("Show active setlists") : tr("Show archive");
    m_archiveToggle->setText(tip);
    m_archiveToggle->setToolTip(tip);
    m_archiveToggle->setAccessibleName(tip);
    reload();
}

void SetlistLibraryPage::rebuildCards()
{
    // Keep the keyboard on the same setlist across a rebuild.
    QString focusedId;
    // Focus on anything but a card, such as the sync button, leaves the id empty and is not moved
    // by the rebuild.
    if (QWidget *focus = focusWidget(); focus && focus->property("setlistCard").toBool())
        focusedId = focus->property("setlistId").toString();
    // Read before the old cards go, as the scroll range may shrink without them.
    const int scrollPosition = m_scroll->verticalScrollBar()->value();
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *card = item->widget()) {
            // Out of the screen at once, deleted later: the card's own menu may
            // be what asked for the rebuild.
            card->hide();
            card->setParent(nullptr);
        }
        delete item;
    }
    // Two flags choose the wording: the archive has one text for everybody, while the active list
    // tells managers how to edit and others how to perform.
    const bool manage = m_inputs.canManage;
    m_headerTitle->setText(m_showingArchive ? tr("Archived setlists") : tr("Your setlists"));
    m_count->setText(itemCountText(m_records.size()));
    m_create->setVisible(!m_showingArchive && manage);
    m_help->setText(m_showingArchive ? tr("Restore a setlist to use it again.")
                                     : manage ? tr("Open a setlist to edit songs or start a performance.")
                                              : tr("Choose a setlist to start a performance."));
    m_emptyIcon->setText(m_showingArchive ? QStringLiteral("\u25A4") : QStringLiteral("\u266B"));
    m_emptyTitle->setText(m_showingArchive ? tr("No archived setlists") : tr("No setlists yet"));
    m_emptyText->setText(m_showingArchive ? tr("Setlists you archive will appear here.")
                                          : manage ? tr("Create your first setlist, then add songs for a rehearsal or performance.")
                                                   : tr("A setlist will appear here when a workspace manager creates one."));
    // Follows the same rule as the button in the header. focusFirst() relies on this visibility to
    // know whether there is something to focus.
    m_emptyCreate->setVisible(!m_showingArchive && manage);

    QWidget *refocus = nullptr;
    for (const LocalSetlistRecord &record : std::as_const(m_records)) {
        QWidget *card = makeCard(record);
        m_cards->addWidget(card);
        card->show(); // now, not when the layout gets to it
        // Matched by id, because the card that had the focus no longer exists. A setlist that has
        // left the list, say by being archived, leaves refocus null and no card is focused.
        if (record.setlist.id() == focusedId)
            refocus = card;
    }
    m_scroll->verticalScrollBar()->setValue(scrollPosition);
    if (refocus)
        refocus->setFocus();
}

// Builds one card and wires its callbacks. The caller places it in the layout; until then it has
// no parent. The closures capture copies of the id and the archived state, not the record, which
// the next reload() replaces.
QWidget *SetlistLibraryPage::makeCard(const LocalSetlistRecord &record)
{
    const QString id = record.setlist.id();
    auto *card = new SetlistCard;
    card->setObjectName(QStringLiteral("setlist-") + id);
    // Set before the card joins the page, so that the style sheet's property selector matches as
    // soon as it applies. rebuildCards() and focusSetlist() find cards through these properties
    // too.
    card->setProperty("setlistCard", true);
    card->setProperty("setlistId", id);
    card->setFocusPolicy(Qt::StrongFocus);
    card->setCursor(Qt::PointingHandCursor);
    // Gives a screen reader the whole card in one go, as the focus is on the card and not on its
    // labels.
    card->setAccessibleName(record.setlist.name() + QStringLiteral(", ") + cardLine(record));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 10, 10, 10);
    auto *icon = plainLabel(record.isOfflineReady() ? QStringLiteral("\u2714") : QStringLiteral("\u266B"));
    icon->setToolTip(record.isOfflineReady() ? tr("Offline ready") : tr("Needs verification"));
    icon->setFixedWidth(32);
    setPixelFont(icon, 22);
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    // Elided to the card's width, so a very long name never widens the list.
    auto *name = new ElidedLabel;
    setPixelFont(name, 16, QFont::Bold);
    name->setLine(record.setlist.name());
    auto *line = new ElidedLabel;
    line->setLine(cardLine(record));
    line->setObjectName(QStringLiteral("setlist-line-") + id);
    texts->addWidget(name);
    texts->addWidget(line);
    layout->addLayout(texts, 1);

    const QPointer<SetlistLibraryPage> self(this);
    if (m_inputs.canManage) {
        QToolButton *menu = textButton(QStringLiteral("\u22EE"), QStringLiteral("setlist-actions-") + id);
        menu->setToolTip(tr("Setlist actions"));
        menu->setAccessibleName(tr("Actions for %1").arg(record.setlist.name()));
        // Keeps the card the only stop for the keyboard, so Tab goes from card to card. The menu
        // stays within reach through the Menu key or Shift+F10.
        menu->setFocusPolicy(Qt::NoFocus);
        setPixelFont(menu, 20);
        connect(menu, &QToolButton::clicked, this, [this, id, menu] { showActionsMenu(id, menu); });
        layout->addWidget(menu);
        // Same menu as the button's, but opened over the card. Left unset for people who cannot
        // manage setlists, which makes the card ignore the menu keys and right clicks.
        card->showActions = [this, id, card] { showActionsMenu(id, card); };
    } else {
        auto *chevron = plainLabel(QStringLiteral("\u203A"));
        setPixelFont(chevron, 22);
        layout->addWidget(chevron);
    }
    const bool archived = record.setlist.status() == SetlistStatus::archived;
    // An archived card does not open; the setlist has to be restored first. The state captured
    // here is that of the last reload.
    card->open = [this, id, archived] {
        if (!archived)
            openSetlist(id);
    };
    card->moveFocus = [this, card](int step) {
        // The position is looked up on each key press instead of being stored. Focus stops at the
        // ends and does not wrap: on the first card Up gives 0 - 1 = -1 and nothing happens.
        const int index = m_cards->indexOf(card) + step;
        if (index < 0 || index >= m_cards->count())
            return;
        if (QWidget *next = m_cards->itemAt(index)->widget()) {
            next->setFocus(Qt::OtherFocusReason);
            m_scroll->ensureWidgetVisible(next);
        }
    };
    return card;
}

void SetlistLibraryPage::openSetlist(const QString &setlistId)
{
    if (m_inputs.onOpenSetlist)
        m_inputs.onOpenSetlist(setlistId);
}

// Both the menu and runAction() ask this one function, so a choice is tested by the rule that
// offered it. A manager looking at an unpublished active setlist gets rename, archive and delete;
// once it has a server id, delete drops out. In the archive it is restore, plus delete if
// unpublished.
QList<SetlistAction> SetlistLibraryPage::actionsFor(const LocalSetlistRecord &record) const
{
    if (!m_inputs.canManage)
        return {};
    QList<SetlistAction> actions;
    if (!m_showingArchive)
        actions << SetlistAction::rename;
    actions << (m_showingArchive ? SetlistAction::restore : SetlistAction::archive);
    if (!record.serverId)
        actions << SetlistAction::remove; // a published setlist lives on with the team
    return actions;
}

void SetlistLibraryPage::showActionsMenu(const QString &setlistId, QWidget *anchor)
{
    // Taken from the records behind the cards, which is good enough for choosing the entries;
    // runAction() reads the stored setlist before anything is changed.
    const std::optional<LocalSetlistRecord> record = recordOf(setlistId);
    if (!record)
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("setlist-actions-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<SetlistLibraryPage> self(this);
    for (SetlistAction action : actionsFor(*record)) {
        QString text;
        switch (action) {
        case SetlistAction::rename: text = tr("Rename"); break;
        case SetlistAction::archive: text = tr("Archive"); break;
        case SetlistAction::restore: text = tr("Restore"); break;
        case SetlistAction::remove: text = tr("Delete"); break;
        }
        // The action runs once the menu has closed, as it may rebuild the cards.
        connect(menu->addAction(text), &QAction::triggered, this, [self, setlistId, action] {
            QMetaObject::invokeMethod(
                self, [self, setlistId, action] {
                    if (self)
                        self->runAction(setlistId, action);
                },
                Qt::QueuedConnection);
        });
    }
    // Opens at the middle of the anchor, in screen coordinates, and returns without waiting for a
    // choice.
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height() / 2)));
}

// Searches the records loaded last, not the repository, and returns a copy that outlives the next
// reload().
std::optional<LocalSetlistRecord> SetlistLibraryPage::recordOf(const QString &setlistId) const
{
    for (const LocalSetlistRecord &record : m_records) {
        if (record.setlist.id() == setlistId)
            return record;
    }
    return std::nullopt;
}

void SetlistLibraryPage::runAction(const QString &setlistId, SetlistAction action)
{
    // Read again: the setlist may have changed or gone since the cards were built.
    std::optional<LocalSetlistRecord> record;
    runScreenAction(this, QStringLiteral("setlist-read"), [&] { record = m_inputs.setlists->getById(setlistId); });
    if (!record) {
        showSnackBar(this, tr("This setlist no longer exists."));
        reload();
        return;
    }
    // Tested again on the fresh record, since the menu was built from an older one. If the setlist
    // was published in the meantime it now has a server id, and a delete chosen earlier is
    // dropped.
    if (!actionsFor(*record).contains(action))
        return;
    switch (action) {
    case SetlistAction::rename: rename(*record); break;
    case SetlistAction::archive:
    case SetlistAction::restore: toggleArchived(*record); break;
    case SetlistAction::remove: confirmDelete(*record); break;
    }
}

// Works in a fixed order once a name is given: save, publish, reload the cards, open the new
// setlist. Cancelling the dialog leaves everything untouched.
void SetlistLibraryPage::createSetlist()
{
    // Checked here as well as through the button's visibility, so no other way of calling this
    // gets past the rule.
    if (!m_inputs.canManage)
        return;
    const QPointer<SetlistLibraryPage> self(this);
    askSetlistName(this, tr("New setlist"), QString(), [self](std::optional<QString> name) {
        if (!self || !name)
            return;
        // Filled as the last step of the work, after save(). If saving throws, it stays empty and
        // nothing is published or opened.
        std::optional<QString> created;
        runScreenAction(self, QStringLiteral("setlist-create"), [&] {
            // One instant serves both the id and the creation time, so the two agree.
            const Timestamp now = self->m_ids.nextInstant();
            const Setlist setlist(Setlist::Fields{
                .id = LocalIdGenerator::idFor(QStringLiteral("setlist-"), now),
                .organizationId = self->m_inputs.organizationId,
                .name = *name,
                .status = SetlistStatus::draft,
                .createdBy = localProfile,
                .createdAt = now,
            });
            self->m_inputs.setlists->save(setlist);
            created = setlist.id();
        });
        if (!created)
            return;
        self->publish(*created);
        // Publishing runs a callback from outside, which could close the page.
        if (!self)
            return;
        // Before opening, so the new card is already in the list when the user returns.
        self->reload();
        self->openSetlist(*created);
    });
}

void SetlistLibraryPage::rename(const LocalSetlistRecord &record)
{
    const QPointer<SetlistLibraryPage> self(this);
    // Only the id is kept for the callback. The dialog may stay open for long, and the record
    // passed in could be outdated by the time of the answer.
    const QString id = record.setlist.id();
    askSetlistName(this, tr("Rename setlist"), record.setlist.name(), [self, id](std::optional<QString> name) {
        if (!self || !name)
            return;
        // The setlist as it is now, so that items added meanwhile are kept.
        std::optional<LocalSetlistRecord> current;
        runScreenAction(self, QStringLiteral("setlist-rename"), [&] { current = self->m_inputs.setlists->getById(id); });
        if (!current) {
            showSnackBar(self, tr("This setlist no longer exists."));
            self->reload();
            return;
        }
        self->saveAndPublish(withName(current->setlist, *name), QStringLiteral("setlist-rename"));
    });
}

// Takes the direction from the record's own status: draft becomes archived, archived becomes
// draft. The whole setlist is written back, so the record has to be a fresh one; runAction() reads
// it right before this call.
void SetlistLibraryPage::toggleArchived(const LocalSetlistRecord &record)
{
    // A restored setlist is always a draft that follows the latest revisions.
    const SetlistStatus next =
        record.setlist.status() == SetlistStatus::archived ? SetlistStatus::draft : SetlistStatus::archived;
    saveAndPublish(withStatus(record.setlist, next),
                   next == SetlistStatus::archived ? QStringLiteral("setlist-archive") : QStringLiteral("setlist-restore"));
}

void SetlistLibraryPage::confirmDelete(const LocalSetlistRecord &record)
{
    auto *box = new QMessageBox(QMessageBox::Question, tr("Delete setlist?"),
                                QStringLiteral("\u201C%1\u201D will be removed. Songs stay in your library.")
                                    .arg(record.setlist.name()),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("setlist-delete-dialog"));
    // The name is part of the message and must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    const QPointer<SetlistLibraryPage> self(this);
    const QString id = record.setlist.id();
    // Compares with the one button that deletes, so every other way of answering the box leaves
    // the setlist alone.
    connect(box, &QMessageBox::buttonClicked, this, [self, id, remove](QAbstractButton *clicked) {
        if (!self || clicked != remove)
            return;
        // Never published, so there is nothing to publish.
        runScreenAction(self, QStringLiteral("setlist-delete"), [&] { self->m_inputs.setlists->remove(id); });
        // Also after a failed delete, so that the cards show what is really stored.
        if (self)
            self->reload();
    });
    box->open();
}

// Publishes only what was saved: if saving fails, neither the publish nor the reload takes place
// and the cards stay as they were. The reload comes last so that it picks up anything publishing
// has changed in the store.
void SetlistLibraryPage::saveAndPublish(const Setlist &setlist, const QString &operation)
{
    const QPointer<SetlistLibraryPage> self(this);
    if (!runScreenAction(this, operation, [&] { m_inputs.setlists->save(setlist); }))
        return;
    publish(setlist.id());
    if (self)
        reload();
}

void SetlistLibraryPage::publish(const QString &setlistId)
{
    // The callback is optional; without one a setlist is simply kept on this device.
    if (!m_inputs.synchronizeSetlist)
        return;
    try {
        m_inputs.synchronizeSetlist(setlistId);
    } catch (const std::exception &error) {
        // Publishing never fails towards the screen.
        recordHandledError(error, QStringLiteral("setlist-early-sync"));
    }
}

// Starts the pull and returns; the hooks below report its progress. A finished pull ends in
// reload(), which may happen while the user is moving through the cards, and this is why
// rebuildCards() preserves focus and scroll position.
void SetlistLibraryPage::pullRemote(bool showError)
{
    // One pull at a time: m_pulling is set and cleared by the busy hook, so a click during the
    // quiet first pull does nothing.
    if (!m_inputs.synchronize || m_pulling)
        return;
    const QPointer<SetlistLibraryPage> self(this);
    ScreenActionHooks hooks;
    // The task can still be running when the page is closed, so the hooks check the pointer before
    // they touch anything.
    hooks.setBusy = [self](bool busy) {
        if (!self)
            return;
        self->m_pulling = busy;
        if (self->m_sync) {
            self->m_sync->setEnabled(!busy);
            self->m_sync->setText(busy ? tr("\u25CC Syncing\u2026") : tr("\u21BB Sync setlists"));
        }
        if (!busy)
            self->reload(); // after a failure too
    };
    // The detailed message is ignored in favour of one fixed sentence, and even that is held back
    // for a quiet pull.
    hooks.showError = [self, showError](const QString &) {
        if (self && showError)
            showSnackBar(self, tr("Could not sync setlists. Try again."), 4000);
    };
    // The task gets its own copy of the function, so it does not reach into the page's members
    // while it runs.
    runScreenTask(this, QStringLiteral("setlist-pull"), [synchronize = m_inputs.synchronize] { return synchronize(); },
                  std::move(hooks));
}

} // namespace marvola
