/*
 * Puts a reader around a song and decides what is shown when there is none. SongReaderPage parses
 * its source and switches a stack between the reader's content and a failure view with a retry
 * button. RepositorySongReaderPage wraps such a page around a stored record, reads the record
 * again on a timer and when the application becomes active, and builds a new page when the song or
 * its revision changes. Errors end in a fallback view at both levels, and requests to leave are
 * handed outward from whichever view is showing.
 */
#include "app/features/reader/song_reader_page.h"

#include "app/core/errors/user_facing_error.h"
#include "app/features/common/screen_action.h"
#include "app/features/reader/leave_gestures.h"
#include "app/data/local/local_song_repository.h"
#include "core/base/errors.h"
#include "core/chordpro/chordpro_parser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

// The app bar of a screen without a loaded song: the back arrow and a title.
QWidget *appBar(const QString &title, LeaveGestures *gestures)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("reader-app-bar"));
    auto *layout = new QHBoxLayout(bar);
    auto *back = makeReaderBackButton();
    // Signal to signal: the arrow and the gestures reach the caller through the same
    // leaveRequested.
    QObject::connect(back, &QToolButton::clicked, gestures, &LeaveGestures::leaveRequested);
    layout->addWidget(back);
    auto *label = new QLabel(title);
    QFont bold = label->font();
    bold.setPixelSize(18);
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    layout->addStretch();
    return bar;
}

// A screen without a song: app bar, a centred message and an optional action;
// Esc, Alt+Left and Back leave it like the back arrow.
QWidget *messageView(const QString &objectName, const QString &barTitle, const QString &title, const QString &text,
                     QPushButton *action, LeaveGestures **gesturesOut)
{
    // The gestures are handed back through `gesturesOut`, which must not be null, so that the
    // caller can connect leaveRequested; until then the arrow and the keys lead nowhere.
    auto *view = new QWidget;
    view->setObjectName(objectName);
    // Lets the view itself hold the keyboard focus, which showFailure gives it; the labels in it
    // take none.
    view->setFocusPolicy(Qt::StrongFocus);
    *gesturesOut = new LeaveGestures(view);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(appBar(barTitle, *gesturesOut));
    // This stretch and the one at the end share the spare height and keep the message in the
    // middle.
    layout->addStretch();
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title);
        QFont bold = heading->font();
        bold.setBold(true);
        bold.setPixelSize(18);
        heading->setFont(bold);
        heading->setAlignment(Qt::AlignCenter);
        heading->setWordWrap(true);
        layout->addWidget(heading);
    }
    if (!text.isEmpty()) {
        auto *body = new QLabel(text);
        body->setAlignment(Qt::AlignCenter);
        body->setWordWrap(true);
        layout->addWidget(body);
    }
    if (action)
        layout->addWidget(action, 0, Qt::AlignCenter);
    layout->addStretch();
    return view;
}

} // namespace

SongReaderPage::SongReaderPage(SongReaderPageInputs inputs, PreferencesStore &preferences, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_store(preferences)
    , m_stack(new QStackedWidget)
{
    auto *retry = new QPushButton(tr("Retry"));
    LeaveGestures *gestures = nullptr;
    m_failure = messageView(QStringLiteral("song-reader-load-error"), QStringLiteral("Marvola"),
                            tr("The bundled song could not be opened."),
                            tr("The reader is still available; retry loading the local file."), retry, &gestures);
    connect(gestures, &LeaveGestures::leaveRequested, this, &SongReaderPage::leaveRequested);
    m_stack->addWidget(m_failure);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);
    // The bottom bar stays while the song loads, fails or shows.
    if (m_inputs.makeBottomBar)
        layout->addWidget(m_inputs.makeBottomBar());
    // Filled, so that the stage colours reach the bottom bar's surroundings too.
    setAutoFillBackground(true);
    connect(retry, &QPushButton::clicked, this, [this] { runScreenAction(this, QStringLiteral("reader-load"), [this] { load(); }); });
    // Has to come after the views are built: a failed load goes straight to showFailure, which
    // needs m_failure in the stack.
    load();
}

SongReaderPage::~SongReaderPage()
{
    // The reader saves its preferences as it goes, through m_store: it must
    // go while the store is still here.
    delete m_content;
}

void SongReaderPage::load()
{
    // Loading is synchronous here (a text and a preference), so the loading
    // state is never seen; a failure leaves the retry view.
    try {
        // Thrown inside the try, so a missing source ends in the same retry view as one that
        // cannot be read.
        if (!m_inputs.source)
            throw StateError(QStringLiteral("No song source."));
        static const ChordProParser parser;
        ReaderInputs inputs;
        inputs.document = parser.parse(m_inputs.source->load());
        inputs.originalKey = m_inputs.originalKey;
        inputs.title = m_inputs.title;
        inputs.artist = m_inputs.artist;
        inputs.baseTransposeSemitones = m_inputs.baseTransposeSemitones;
        inputs.shared = m_inputs.shared;
        inputs.onPreviousSong = m_inputs.onPreviousSong;
        inputs.onNextSong = m_inputs.onNextSong;
        // The factory is called again on each load; without one the palette is null.
        inputs.extensionPalette = m_inputs.makeExtensionPalette ? m_inputs.makeExtensionPalette() : nullptr;
        inputs.extensionLabel = m_inputs.extensionLabel;
        inputs.annotations = m_inputs.annotations;
        // Parsing and reading the preferences come before the old content is removed, so a failure
        // in either leaves that content in place behind the failure view.
        const ReaderPreferences preferences = m_store.load(m_inputs.preferencesAccountId);
        if (m_content) {
            // The old content goes before the new one is built, so two of them do not work on the
            // same stored preferences at once.
            m_stack->removeWidget(m_content);
            delete m_content;
        }
        m_content = new ReaderContent(std::move(inputs), preferences, m_store, m_inputs.preferencesAccountId);
        connect(m_content, &ReaderContent::leaveRequested, this, &SongReaderPage::leaveRequested);
        connect(m_content, &ReaderContent::stageModeChanged, this, &SongReaderPage::followTheme);
        // The content was built before stageModeChanged was connected, so the mode it starts in
        // has to be applied by hand.
        followTheme(preferences.stageMode());
        m_stack->addWidget(m_content);
        // The stack already holds the failure view, and adding a widget does not bring it to the
        // front.
        m_stack->setCurrentWidget(m_content);
        m_content->setFocus();
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("reader-load"));
        showFailure();
    }
}

void SongReaderPage::showFailure()
{
    // Stage colours belong to a shown song, so the failure view goes back to the normal ones.
    followTheme(false);
    m_stack->setCurrentWidget(m_failure);
    m_failure->setFocus();
}

void SongReaderPage::followTheme(bool stageMode)
{
    // Starts from the application's palette, not the page's own, so leaving stage mode does not
    // build on the stage colours set before.
    setPalette(ReaderContent::paletteFor(stageMode, QApplication::palette(this)));
}

// The record is copied, so the caller's may go away or change; later changes come in through
// refresh.
RepositorySongReaderPage::RepositorySongReaderPage(const LocalSongRecord &record, LocalSongRepository &repository,
                                                   PreferencesStore &preferences, ReaderAnnotationAccess annotations,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_record(std::make_unique<LocalSongRecord>(record))
    , m_repository(repository)
    , m_preferences(preferences)
    , m_annotations(std::move(annotations))
    , m_stack(new QStackedWidget)
{
    LeaveGestures *gestures = nullptr;
    m_unavailable = messageView(QStringLiteral("song-unavailable"), tr("Song unavailable"), QString(),
                                tr("The current song revision is not downloaded on this device."), nullptr, &gestures);
    connect(gestures, &LeaveGestures::leaveRequested, this, &RepositorySongReaderPage::leaveRequested);
    m_stack->addWidget(m_unavailable);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    // Works while the focus is on this page or anything inside it.
    auto *print = new QShortcut(QKeySequence::Print, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(print, &QShortcut::activated, this, [this] {
        // Print gets the transposition the reader has set at that moment, or 0 when no song
        // content is there.
        const ReaderContent *content = m_reader ? m_reader->content() : nullptr;
        emit printRequested(m_record->song().id(), content ? content->preferences().transposeSemitones() : 0);
    });

    m_timer.setInterval(refreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RepositorySongReaderPage::refresh);
    // With `this` as the context object, the connection ends with the page although the
    // application lives on.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    m_timer.start();
    // Shows the record handed in first, then reads the stored one, so the song does not wait for
    // the repository.
    present();
    refresh();
}

// A unique_ptr needs the full type of what it deletes, so the destructor is defined here, where
// the record's header is included.
RepositorySongReaderPage::~RepositorySongReaderPage() = default;

void RepositorySongReaderPage::refresh()
{
    // A timer tick or activation that arrives while a read is running is dropped; the next one
    // reads again.
    if (m_refreshing)
        return;
    m_refreshing = true;
    // Stays empty when the read fails or finds no record; after a good read that finds none, the
    // page is left as it is. An unchanged record is presented again only after a failure, to bring
    // the song back.
    std::optional<LocalSongRecord> fresh;
    // In the background: a failure is recorded and shown as "Song unavailable", not as a message.
    const ScreenActionHooks quiet{.showError = [](const QString &) {}};
    const bool read = runScreenAction(
        this, QStringLiteral("reader-refresh"), [&] { fresh = m_repository.getByLocalId(m_record->song().id()); }, quiet);
    m_refreshing = false;
    if (!read) {
        m_failed = true;
        present();
    } else if (fresh && (!(*fresh == *m_record) || m_failed)) {
        *m_record = *fresh;
        // Cleared before present, which treats a set m_failed as an unreadable song.
        m_failed = false;
        present();
    }
}

// A failure to build the reader is marked like a failed read, so the next refresh that finds the
// record tries again even if it has not changed.
void RepositorySongReaderPage::present()
{
    const ScreenActionHooks quiet{.showError = [](const QString &) {}};
    if (!runScreenAction(this, QStringLiteral("reader-show"), [this] { presentUnguarded(); }, quiet)) {
        m_failed = true;
        m_shownKey.clear();
        m_stack->setCurrentWidget(m_unavailable);
    }
}

void RepositorySongReaderPage::presentUnguarded()
{
    const auto &revision = m_record->currentRevision();
    // The revision is tested here because it may be absent; the code below the early return uses
    // it freely.
    const bool readable = !m_failed && m_record->downloadState() == LocalDownloadState::downloaded && revision;
    if (!readable) {
        // Without a shown key the reader is rebuilt next time, even for the same revision. The old
        // one stays hidden in the stack until then.
        m_shownKey.clear();
        m_stack->setCurrentWidget(m_unavailable);
        return;
    }
    // Made of song and revision: song 12 going from revision 3 to 4 changes
    // "repository-reader-12-3" to "repository-reader-12-4" and gets a new page. A record that
    // changed in other ways keeps the open reader and its state.
    const QString key = QStringLiteral("repository-reader-%1-%2").arg(m_record->song().id(), revision->id());
    if (key == m_shownKey && m_reader) {
        m_stack->setCurrentWidget(m_reader);
        return;
    }
    if (m_reader) {
        m_stack->removeWidget(m_reader);
        delete m_reader;
    }
    SongReaderPageInputs inputs;
    inputs.source = std::make_shared<StringSongSource>(revision->chordProContent());
    // Keyed by song and not by revision, so the reader's settings carry over when a new revision
    // arrives.
    inputs.preferencesAccountId = QStringLiteral("local-profile:reader:") + m_record->song().id();
    inputs.originalKey = revision->originalKey();
    inputs.title = revision->title();
    inputs.artist = revision->artist();
    if (m_annotations.repository) {
        inputs.annotations.repository = m_annotations.repository;
        inputs.annotations.synchronize = m_annotations.synchronize;
        inputs.annotations.coordinator = m_annotations.coordinator;
        // Without an account the scope stays unset, although the repository and the rest are still
        // passed on.
        if (m_annotations.accountId)
            inputs.annotations.scope = ReaderAnnotationScope{m_annotations.organizationId, revision->id(),
                                                             m_record->serverRevisionId(), std::nullopt, std::nullopt,
                                                             *m_annotations.accountId, m_annotations.canShare};
    }
    // The page loads in its constructor and handles a song that cannot be parsed itself, so that
    // case shows its retry view and not "Song unavailable".
    m_reader = new SongReaderPage(std::move(inputs), m_preferences);
    m_reader->setObjectName(key);
    connect(m_reader, &SongReaderPage::leaveRequested, this, &RepositorySongReaderPage::leaveRequested);
    m_shownKey = key;
    m_stack->addWidget(m_reader);
    m_stack->setCurrentWidget(m_reader);
}

} // namespace marvola
