/*
 * Shows the state of song sync as a badge and, on a click, as a panel with actions. Both widgets
 * listen to the coordinator's changed signal and read its state afresh each time, so neither keeps
 * a copy that could go stale. songSyncTexts gives both their wording for a status. The panel's
 * buttons start coordinator tasks through runScreenTask and do not touch the cards themselves; the
 * cards follow when changed is emitted and rebuild runs. The coordinator is held by reference and
 * has to outlive both widgets.
 */
#include "app/features/library/song_sync_widgets.h"

#include "app/data/sync/song_sync_coordinator.h"
#include "app/core/errors/user_facing_error.h"
#include "app/features/common/screen_action.h"

#include <nlohmann/json.hpp>

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// The limit is inclusive: a window 480 pixels wide still shows the label, one of 479 shows the
// glyph alone.
constexpr int narrowWindowWidth = 480;
// QColor ignores the top byte of such a value, so these are opaque, and name() turns them into the
// #rrggbb form that style sheets take, here #b4e8f2.
const QColor primaryContainer(0xFFB4E8F2);
const QColor onPrimaryContainer(0xFF001F25);
const QColor errorContainer(0xFFFFDAD6);
const QColor onErrorContainer(0xFF410002);
const QColor errorColour(0xFFBA1A1A);

// Song titles and server messages pass through here. Plain text format shows them literally; with
// QLabel's automatic detection, a title such as "<b>Intro</b>" would be rendered as markup.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The song a conflict is about, as the device knew it; empty when the stored
// payload does not say.
QString conflictTitle(const SyncConflict &conflict)
{
    // With exceptions switched off, malformed JSON yields a discarded value, which is not an
    // object and so ends in an empty title.
    const auto payload = nlohmann::json::parse(conflict.localPayloadJson.toStdString(), nullptr, false);
    if (!payload.is_object())
        return {};
    const auto title = payload.find("title");
    // get<std::string>() throws on a value of another type, so the type is checked first:
    // {"title": " Intro "} gives "Intro", while {"title": 5} gives an empty string.
    if (title == payload.end() || !title->is_string())
        return {};
    return QString::fromStdString(title->get<std::string>()).trimmed();
}

} // namespace

SongSyncTexts songSyncTexts(SongSyncStatus status)
{
    // Without a default case, compilers can warn when a status is added but not handled. A value
    // outside the enumerators falls through to empty texts that are not alarming.
    switch (status) {
    case SongSyncStatus::offline:
        return {QObject::tr("Offline"), QObject::tr("Offline. Edits are saved on this device and will upload later."),
                QChar(0x2601), false};
    case SongSyncStatus::syncing:
        return {QObject::tr("Syncing"), QObject::tr("Uploading local edits and checking for updates\u2026"),
                QChar(0x21BB), false};
    case SongSyncStatus::synced:
        return {QObject::tr("Synced"), QObject::tr("This device is up to date."), QChar(0x2713), false};
    case SongSyncStatus::retrying:
        return {QObject::tr("Retrying"), QObject::tr("Some changes are waiting to retry. You can keep working."),
                QChar(0x26A0), true};
    case SongSyncStatus::conflict:
        return {QObject::tr("Conflict"), QObject::tr("A song changed in two places. Choose which version becomes current."),
                QChar(0x21C4), true};
    }
    return {};
}

SongSyncBadge::SongSyncBadge(SongSyncCoordinator &coordinator, std::function<QStringList()> refusedPublications,
                             QWidget *parent)
    : QToolButton(parent)
    , m_coordinator(coordinator)
    , m_refusedPublications(std::move(refusedPublications))
{
    setObjectName(QStringLiteral("song-library-sync-status"));
    setAutoRaise(false);
    setCursor(Qt::PointingHandCursor);
    // The signal reports only later changes, so the constructor also calls refresh() once to show
    // the present status.
    connect(&coordinator, &SongSyncCoordinator::changed, this, &SongSyncBadge::refresh);
    connect(this, &QToolButton::clicked, this, &SongSyncBadge::openPanel);
    refresh();
}

void SongSyncBadge::openPanel()
{
    // The panel deletes itself on close, which resets this QPointer to null; the next click then
    // builds a new panel. While one is open, it is raised instead of opening a second.
    if (m_panel) {
        m_panel->raise();
        return;
    }
    m_panel = new SongSyncPanel(m_coordinator, m_refusedPublications, window());
    m_panel->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), so the coordinator's signals keep arriving through
    // the normal event loop while the panel is shown.
    m_panel->open();
}

void SongSyncBadge::refresh()
{
    const SongSyncTexts texts = songSyncTexts(m_coordinator.status());
    const bool wide = !window() || window()->width() >= narrowWindowWidth;
    // Without the label, the status word remains available in the tooltip and the accessible name
    // set below.
    setText(wide ? QString(texts.glyph) + QLatin1Char(' ') + texts.label : QString(texts.glyph));
    setToolTip(texts.label);
    setAccessibleName(tr("Song synchronization: ") + texts.label);
    const QColor background = texts.alarming ? errorContainer : primaryContainer;
    const QColor foreground = texts.alarming ? onErrorContainer : onPrimaryContainer;
    setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: none; border-radius: 14px;"
                                 " padding: 4px 12px; }")
                      .arg(background.name(), foreground.name()));
}

void SongSyncBadge::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // The label depends on the window's width, which the badge learns of only
    // through the window's own resizes.
    if (window() != m_watchedWindow) {
        // The badge may have been moved to another window since it was last shown, so the filter
        // moves along; otherwise resizes of the old window would still be reported here. If that
        // window has been destroyed, the QPointer is null and there is nothing to remove.
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    refresh();
}

bool SongSyncBadge::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        refresh();
    // The resize is only observed: the base class result is passed on, so the window still handles
    // its own event.
    return QToolButton::eventFilter(watched, event);
}

// The labels, the button and m_cards start without a parent, and adding them to the panel's layout
// makes the panel their owner. m_cards has to stay declared before m_cardsLayout, because members
// are initialised in declaration order and the layout is constructed on that widget.
SongSyncPanel::SongSyncPanel(SongSyncCoordinator &coordinator, std::function<QStringList()> refusedPublications,
                             QWidget *parent)
    : QDialog(parent)
    , m_coordinator(coordinator)
    , m_refusedPublications(std::move(refusedPublications))
    , m_statusLine(plainLabel(QString()))
    , m_errorLine(plainLabel(tr("The last attempt could not finish. Your local changes are safe.")))
    , m_cards(new QWidget)
    , m_cardsLayout(new QVBoxLayout(m_cards))
    , m_syncNow(new QPushButton(QString(QChar(0x21BB)) + QLatin1Char(' ') + tr("Sync now")))
{
    setObjectName(QStringLiteral("song-sync-panel"));
    setWindowTitle(tr("Synchronization"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);

    auto *layout = new QVBoxLayout(this);
    auto *handle = new QFrame;
    handle->setFixedSize(32, 4);
    handle->setStyleSheet(QStringLiteral("background: #9AA0A6; border-radius: 2px;"));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    auto *title = plainLabel(tr("Synchronization"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    m_statusLine->setObjectName(QStringLiteral("song-sync-panel-status"));
    layout->addWidget(m_statusLine);
    m_errorLine->setObjectName(QStringLiteral("song-sync-panel-error"));
    m_errorLine->setStyleSheet(QStringLiteral("color: %1;").arg(errorColour.name()));
    layout->addWidget(m_errorLine);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_cards);
    m_syncNow->setObjectName(QStringLiteral("song-library-sync-retry"));
    layout->addWidget(m_syncNow, 0, Qt::AlignLeft);

    connect(m_syncNow, &QPushButton::clicked, this, [this] {
        // The task captures the coordinator rather than the panel, so its own body does not depend
        // on the panel still being open.
        SongSyncCoordinator *coordinator = &m_coordinator;
        runScreenTask(this, QStringLiteral("song-sync-now"), [coordinator] { return coordinator->synchronize(); });
    });
    connect(&coordinator, &SongSyncCoordinator::changed, this, &SongSyncPanel::rebuild);
    rebuild();
}

void SongSyncPanel::rebuild()
{
    const SongSyncStatus status = m_coordinator.status();
    m_statusLine->setText(songSyncTexts(status).description);
    // Only the presence of an error matters here; the line keeps the fixed text given in the
    // constructor.
    m_errorLine->setVisible(m_coordinator.lastError().has_value());
    m_syncNow->setEnabled(status != SongSyncStatus::syncing);

    // All cards are thrown away and made again, which spares matching old cards to new conflicts.
    // takeAt hands over the layout item, so it is deleted here, but its widget waits for the event
    // loop: a rebuild reached from a card's own button click must not destroy that button while it
    // is still emitting.
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const SyncConflict &conflict : m_coordinator.conflicts()) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("sync-conflict-") + conflict.mutationId);
        card->setFrameShape(QFrame::StyledPanel);
        auto *cardLayout = new QVBoxLayout(card);
        auto *heading = plainLabel(tr("Choose the song version to keep current"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        cardLayout->addWidget(heading);
        if (const QString song = conflictTitle(conflict); !song.isEmpty())
            cardLayout->addWidget(plainLabel(QStringLiteral("\u201C%1\u201D").arg(song)));
        cardLayout->addWidget(plainLabel(tr("Both versions remain preserved in revision history.")));
        auto *buttons = new QHBoxLayout;
        auto *remote = new QPushButton(tr("Use server version"));
        remote->setObjectName(QStringLiteral("sync-conflict-remote-") + conflict.mutationId);
        auto *local = new QPushButton(tr("Use this device"));
        local->setObjectName(QStringLiteral("sync-conflict-local-") + conflict.mutationId);
        buttons->addWidget(remote);
        buttons->addWidget(local);
        buttons->addStretch();
        cardLayout->addLayout(buttons);
        SongSyncCoordinator *coordinator = &m_coordinator;
        // The conflict is captured by value, since the loop's reference ends with this rebuild
        // while the click comes later. The inner lambda copies it again for the task.
        connect(remote, &QPushButton::clicked, this, [this, coordinator, conflict] {
            runScreenTask(this, QStringLiteral("sync-conflict-remote"),
                          [coordinator, conflict] { return coordinator->chooseRemote(conflict); });
        });
        connect(local, &QPushButton::clicked, this, [this, coordinator, conflict] {
            runScreenTask(this, QStringLiteral("sync-conflict-local"),
                          [coordinator, conflict] { return coordinator->chooseLocal(conflict); });
        });
        m_cardsLayout->addWidget(card);
    }
    // Changes the server refused for good wait here with its reason instead
    // of retrying forever unseen.
    const QList<SyncOperation> refused = m_coordinator.blockedOperations();
    // These cards have no buttons: they only report the refusal, with a stock sentence when the
    // operation carries no error text.
    for (const SyncOperation &operation : refused) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("sync-refused-") + operation.mutationId);
        card->setFrameShape(QFrame::StyledPanel);
        auto *cardLayout = new QVBoxLayout(card);
        auto *heading = plainLabel(tr("The server did not accept a change"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        cardLayout->addWidget(heading);
        cardLayout->addWidget(plainLabel(operation.lastError.value_or(tr("No reason was given."))));
        cardLayout->addWidget(plainLabel(tr("The change stays on this device.")));
        m_cardsLayout->addWidget(card);
    }
    QStringList refusedSetlists;
    // The callback is optional, and calling an empty std::function would throw. If the callback
    // itself fails, the error is recorded and the list stays empty, so the conflict and refusal
    // cards built above still appear.
    if (m_refusedPublications) {
        try {
            refusedSetlists = m_refusedPublications();
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("song-sync-panel"));
        }
    }
    for (const QString &line : refusedSetlists) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("sync-refused-setlist"));
        card->setFrameShape(QFrame::StyledPanel);
        auto *cardLayout = new QVBoxLayout(card);
        auto *heading = plainLabel(tr("A setlist was not shared"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        cardLayout->addWidget(heading);
        cardLayout->addWidget(plainLabel(line));
        cardLayout->addWidget(plainLabel(tr("It is tried again when the setlist changes.")));
        m_cardsLayout->addWidget(card);
    }
    // With no cards of the three kinds the container is hidden, so it takes no room in the layout,
    // and adjustSize then fits the dialog to what is left.
    m_cards->setVisible(!m_coordinator.conflicts().isEmpty() || !refused.isEmpty() || !refusedSetlists.isEmpty());
    adjustSize();
}

} // namespace marvola
