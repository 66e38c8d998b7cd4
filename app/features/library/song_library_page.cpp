#include "app/features/library/song_library_page.h"

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

QToolButton *action(const QString &text, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(text);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

QWidget *messageView(const QString &objectName, const QString &title, const QString &text, QPushButton *button)
{
    auto *view = new QWidget;
    view->setObjectName(objectName);
    auto *layout = new QVBoxLayout(view);
    layout->addStretch();
    auto *heading = new QLabel(title);
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto *body = new QLabel(text);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    layout->addWidget(body);
    if (button)
        layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    return view;
}

// A song card opens its song on a click when it is enabled.
class SongCard : public QFrame {
public:
    explicit SongCard(std::function<void()> open) : m_open(std::move(open)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && isEnabled() && m_open)
            m_open();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_open;
};

bool askToTrash(QWidget *parent, const TrashConfirmation &confirmation)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("trash-song-confirmation"));
    dialog.setWindowTitle(confirmation.title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *title = new QLabel(confirmation.title);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(new QLabel(confirmation.text));
    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QObject::tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("trash-song-cancel"));
    QPushButton *confirm = buttons->addButton(QObject::tr("Move to trash"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("trash-song-confirm"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

SongLibraryPage::SongLibraryPage(SongLibraryInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_setlistsAction(action(tr("Open setlists"), QStringLiteral("song-library-setlists")))
    , m_trashToggle(action(tr("Open trash"), QStringLiteral("song-library-trash-toggle")))
    , m_addAction(action(tr("Create or import song"), QStringLiteral("song-library-add")))
    , m_body(new QStackedWidget)
    , m_title(new QLabel)
    , m_setlistsLink(action(tr("Setlists"), QStringLiteral("song-library-setlists-link")))
    , m_count(new QLabel)
    , m_search(new QLineEdit)
    , m_clearSearch(action(tr("Clear search"), QStringLiteral("song-library-clear-search")))
    , m_cards(new QWidget)
{
    setObjectName(QStringLiteral("song-library"));
    if (!m_inputs.confirmTrash)
        m_inputs.confirmTrash = askToTrash;

    // App bar.
    auto *appBar = new QHBoxLayout;
    auto *product = new QLabel(QStringLiteral("Marvola"));
    QFont productFont = product->font();
    productFont.setPixelSize(18);
    productFont.setBold(true);
    product->setFont(productFont);
    appBar->addWidget(product);
    appBar->addStretch();
    appBar->addWidget(m_setlistsAction);
    appBar->addWidget(m_trashToggle);
    appBar->addWidget(m_addAction);
    if (m_inputs.onOpenAccount) {
        QToolButton *account = action(tr("Account and workspaces"), QStringLiteral("song-library-account"));
        connect(account, &QToolButton::clicked, this, [this] { m_inputs.onOpenAccount(); });
        appBar->addWidget(account);
    }
    auto *offline = new QLabel(tr("\u25CC Offline ready"));
    offline->setObjectName(QStringLiteral("song-library-offline-badge"));
    offline->setAccessibleName(tr("Library available offline"));
    appBar->addWidget(offline);

    // Body views.
    auto *retry = new QPushButton(tr("Try again"));
    retry->setObjectName(QStringLiteral("song-library-retry"));
    connect(retry, &QPushButton::clicked, this, &SongLibraryPage::reload);
    m_errorView = messageView(QStringLiteral("song-library-error"), tr("Could not open your library"),
                              tr("Your local songs are still on this device. Try loading them again."), retry);
    auto *emptySetlists = new QPushButton(tr("Open setlists"));
    emptySetlists->setObjectName(QStringLiteral("song-library-setlists-link"));
    connect(emptySetlists, &QPushButton::clicked, this, [this] {
        if (m_inputs.onOpenSetlists)
            m_inputs.onOpenSetlists();
    });
    m_emptyView = messageView(QStringLiteral("song-library-empty"), tr("Your library is empty"),
                              tr("Imported and downloaded songs will appear here."), emptySetlists);
    m_trashEmptyView = messageView(QStringLiteral("song-library-trash-empty"), tr("Trash is empty"),
                                   tr("Songs moved to trash will appear here until restored."), nullptr);

    // The list: header and cards, at most 820 pixels wide, scrolling as one.
    auto *column = new QWidget;
    column->setMaximumWidth(820);
    auto *columnLayout = new QVBoxLayout(column);
    auto *titleRow = new QHBoxLayout;
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(32);
    titleFont.setWeight(QFont::ExtraBold);
    m_title->setFont(titleFont);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    titleRow->addWidget(m_setlistsLink);
    columnLayout->addLayout(titleRow);
    columnLayout->addWidget(m_count);
    auto *searchRow = new QHBoxLayout;
    m_search->setObjectName(QStringLiteral("song-library-search"));
    m_search->setPlaceholderText(tr("Search title or artist"));
    searchRow->addWidget(m_search);
    searchRow->addWidget(m_clearSearch);
    columnLayout->addLayout(searchRow);
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(8);
    columnLayout->addWidget(m_cards);
    columnLayout->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("song-library-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->addWidget(column);
    scroll->setWidget(centre);
    m_listView = scroll;

    for (QWidget *view : {m_errorView, m_emptyView, m_trashEmptyView, m_listView})
        m_body->addWidget(view);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(appBar);
    layout->addWidget(m_body, 1);

    connect(m_setlistsAction, &QToolButton::clicked, this, [this] {
        if (m_inputs.onOpenSetlists)
            m_inputs.onOpenSetlists();
    });
    connect(m_setlistsLink, &QToolButton::clicked, this, [this] {
        if (m_inputs.onOpenSetlists)
            m_inputs.onOpenSetlists();
    });
    connect(m_trashToggle, &QToolButton::clicked, this, [this] { setShowingTrash(!m_showingTrash); });
    connect(m_addAction, &QToolButton::clicked, this, [this] {
        if (m_inputs.onEditSong)
            m_inputs.onEditSong(std::nullopt, [this] { reload(); });
    });
    connect(m_search, &QLineEdit::textChanged, this, &SongLibraryPage::rebuildList);
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    reload();
}

void SongLibraryPage::setShowingTrash(bool showing)
{
    m_showingTrash = showing;
    reload();
}

void SongLibraryPage::reload()
{
    try {
        QList<LocalSongRecord> records = m_inputs.songs->listByOrganization(m_inputs.organizationId, m_showingTrash);
        if (m_showingTrash) {
            records.removeIf([](const LocalSongRecord &r) { return r.song().status() != SongStatus::trashed; });
        }
        m_records = std::move(records);
        m_failed = false;
    } catch (const std::exception &) {
        m_failed = true;
    }
    m_setlistsAction->setVisible(!m_showingTrash && bool(m_inputs.onOpenSetlists));
    m_trashToggle->setVisible(m_inputs.canEdit);
    m_trashToggle->setText(m_showingTrash ? tr("Back to songs") : tr("Open trash"));
    m_trashToggle->setToolTip(m_trashToggle->text());
    m_addAction->setVisible(m_inputs.canEdit && !m_showingTrash && bool(m_inputs.onEditSong));
    rebuildList();
}

void SongLibraryPage::rebuildList()
{
    if (m_failed) {
        m_body->setCurrentWidget(m_errorView);
        return;
    }
    if (m_records.isEmpty()) {
        m_body->setCurrentWidget(m_showingTrash ? m_trashEmptyView : m_emptyView);
        return;
    }
    m_body->setCurrentWidget(m_listView);
    m_title->setText(m_showingTrash ? tr("Trash") : tr("Songs"));
    m_setlistsLink->setVisible(!m_showingTrash && bool(m_inputs.onOpenSetlists));
    m_count->setText(songCountText(m_records.size()));
    m_clearSearch->setVisible(!m_search->text().isEmpty());

    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QString query = searchQuery(m_search->text());
    int shown = 0;
    for (const LocalSongRecord &record : std::as_const(m_records)) {
        if (!matchesSearch(record, query))
            continue;
        m_cardsLayout->addWidget(makeCard(record));
        ++shown;
    }
    if (shown == 0) {
        auto *none = messageView(QStringLiteral("song-library-no-results"), tr("No songs found"),
                                 tr("Nothing matches \u201C%1\u201D.").arg(m_search->text()), nullptr);
        m_cardsLayout->addWidget(none);
    }
}

QStringList SongLibraryPage::actionsFor(const LocalSongRecord &record) const
{
    QStringList actions;
    const bool active = record.song().status() == SongStatus::active;
    if (m_inputs.canEdit && active && isReadable(record) && m_inputs.onEditSong)
        actions << QStringLiteral("edit");
    if (record.currentRevision())
        actions << QStringLiteral("history");
    if (m_inputs.canEdit)
        actions << (active ? QStringLiteral("trash") : QStringLiteral("restore"));
    return actions;
}

QWidget *SongLibraryPage::makeCard(const LocalSongRecord &record)
{
    const bool openable = isReadable(record) && record.song().status() == SongStatus::active;
    // A song that cannot be read here is drawn disabled and ignores clicks;
    // its menu still works (Restore in the trash).
    std::function<void()> open;
    if (openable) {
        open = [this, record] {
            if (m_inputs.onOpenSong)
                m_inputs.onOpenSong(record);
        };
    }
    auto *card = new SongCard(std::move(open));
    card->setObjectName(QStringLiteral("song-library-item-") + record.song().id());
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(card);
    auto *tile = new QLabel(QStringLiteral("\u266A"));
    QFont tileFont = tile->font();
    tileFont.setPixelSize(22);
    tile->setFont(tileFont);
    layout->addWidget(tile);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(record.song().title());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    texts->addWidget(new QLabel(songCardSubtitle(record)));
    layout->addLayout(texts, 1);
    auto *menuButton = action(tr("Song actions"), QStringLiteral("song-library-actions-") + record.song().id());
    menuButton->setText(QStringLiteral("\u22EE"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(menuButton);
    const QHash<QString, QString> labels = {{"edit", tr("Edit")},
                                            {"history", tr("Revision history")},
                                            {"trash", tr("Move to trash")},
                                            {"restore", tr("Restore")}};
    for (const QString &name : actionsFor(record)) {
        menu->addAction(labels.value(name), this, [this, record, name] { runAction(record, name); });
    }
    menuButton->setMenu(menu);
    layout->addWidget(menuButton);
    title->setEnabled(openable);
    tile->setEnabled(openable);
    card->setProperty("openable", openable);
    card->setCursor(openable ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    return card;
}

void SongLibraryPage::runAction(const LocalSongRecord &record, const QString &name)
{
    if (!actionsFor(record).contains(name))
        return;
    if (name == u"edit") {
        if (m_inputs.onEditSong)
            m_inputs.onEditSong(record, [this] { reload(); });
    } else if (name == u"history") {
        showHistory(record);
    } else if (name == u"trash") {
        moveToTrash(record);
    } else if (name == u"restore") {
        m_inputs.songs->restore(record.song().id(), Timestamp::now());
        reload();
    }
}

void SongLibraryPage::moveToTrash(const LocalSongRecord &record)
{
    QList<SetlistSongUsage> usage;
    if (m_inputs.setlists) {
        try {
            usage = m_inputs.setlists->listSongUsage(m_inputs.organizationId, record.song().id());
        } catch (const std::exception &) {
            usage.clear(); // no answer counts as none
        }
    }
    if (!m_inputs.confirmTrash(this, trashConfirmation(record.song().title(), usage)))
        return;
    QStringList changed;
    if (m_inputs.setlists)
        changed = m_inputs.setlists->removeSongFromSetlists(m_inputs.organizationId, record.song().id());
    m_inputs.songs->trash(record.song().id(), Timestamp::now());
    for (const QString &setlistId : std::as_const(changed)) {
        if (m_inputs.synchronizeSetlist)
            m_inputs.synchronizeSetlist(setlistId);
    }
    reload();
}

void SongLibraryPage::showHistory(const LocalSongRecord &record)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("revision-history-dialog"));
    dialog.setWindowTitle(tr("%1 history").arg(record.song().title()));
    dialog.resize(620, int(window()->height() * 0.6));
    auto *layout = new QVBoxLayout(&dialog);
    auto *heading = new QLabel(dialog.windowTitle());
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *entries = new QWidget;
    auto *entriesLayout = new QVBoxLayout(entries);
    try {
        for (const SongRevision &revision : m_inputs.songs->listRevisions(record.song().id())) {
            const bool current = record.song().currentRevisionId() == revision.id();
            auto *toggle = new QPushButton(tr("Revision %1").arg(revision.revisionNumber())
                                           + (current ? tr(" \u00B7 Current") : QString()) + QStringLiteral("\n")
                                           + revision.changeSummary().value_or(tr("No change summary")));
            toggle->setObjectName(QStringLiteral("revision-history-") + revision.id());
            toggle->setCheckable(true);
            toggle->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
            auto *details = new QWidget;
            auto *detailsLayout = new QVBoxLayout(details);
            detailsLayout->addWidget(new QLabel(revision.title() + QStringLiteral(" \u2014 ") + revision.artist()));
            auto *source = new QPlainTextEdit(revision.chordProContent());
            source->setObjectName(QStringLiteral("revision-source-") + revision.id());
            source->setReadOnly(true);
            detailsLayout->addWidget(source);
            details->hide();
            connect(toggle, &QPushButton::toggled, details, &QWidget::setVisible);
            entriesLayout->addWidget(toggle);
            entriesLayout->addWidget(details);
        }
    } catch (const std::exception &) {
        entriesLayout->addWidget(new QLabel(tr("Could not load revision history.")));
    }
    entriesLayout->addStretch();
    scroll->setWidget(entries);
    layout->addWidget(scroll, 1);
    auto *close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}

} // namespace marvola
