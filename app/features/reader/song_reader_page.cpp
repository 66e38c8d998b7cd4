#include "app/features/reader/song_reader_page.h"

#include "app/core/errors/user_facing_error.h"
#include "app/data/local/local_song_repository.h"
#include "core/base/errors.h"
#include "core/chordpro/chordpro_parser.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace marvola {

namespace {

QWidget *messageView(const QString &objectName, const QString &title, const QString &text, QPushButton *action)
{
    auto *view = new QWidget;
    view->setObjectName(objectName);
    auto *layout = new QVBoxLayout(view);
    layout->addStretch();
    auto *heading = new QLabel(title);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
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
    m_failure = messageView(QStringLiteral("song-reader-load-error"), tr("The bundled song could not be opened."),
                            tr("The reader is still available; retry loading the local file."), retry);
    m_stack->addWidget(m_failure);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    // The bottom bar stays while the song loads, fails or shows.
    if (m_inputs.makeBottomBar)
        layout->addWidget(m_inputs.makeBottomBar());
    connect(retry, &QPushButton::clicked, this, &SongReaderPage::load);
    load();
}

void SongReaderPage::load()
{
    // Loading is synchronous here (a text and a preference), so the loading
    // state is never seen; a failure leaves the retry view.
    try {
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
        inputs.extensionPalette = m_inputs.makeExtensionPalette ? m_inputs.makeExtensionPalette() : nullptr;
        inputs.extensionLabel = m_inputs.extensionLabel;
        const ReaderPreferences preferences = m_store.load(m_inputs.preferencesAccountId);
        if (m_content) {
            m_stack->removeWidget(m_content);
            delete m_content;
        }
        m_content = new ReaderContent(std::move(inputs), preferences, m_store, m_inputs.preferencesAccountId);
        m_stack->addWidget(m_content);
        m_stack->setCurrentWidget(m_content);
        m_content->setFocus();
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("reader-load"));
        showFailure();
    }
}

void SongReaderPage::showFailure()
{
    m_stack->setCurrentWidget(m_failure);
}

RepositorySongReaderPage::RepositorySongReaderPage(const LocalSongRecord &record, LocalSongRepository &repository,
                                                   PreferencesStore &preferences, QWidget *parent)
    : QWidget(parent)
    , m_record(std::make_unique<LocalSongRecord>(record))
    , m_repository(repository)
    , m_preferences(preferences)
    , m_stack(new QStackedWidget)
{
    m_unavailable = messageView(QStringLiteral("song-unavailable"), tr("Song unavailable"),
                                tr("The current song revision is not downloaded on this device."), nullptr);
    m_stack->addWidget(m_unavailable);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    m_timer.setInterval(refreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RepositorySongReaderPage::refresh);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    m_timer.start();
    present();
    refresh();
}

RepositorySongReaderPage::~RepositorySongReaderPage() = default;

void RepositorySongReaderPage::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    try {
        const std::optional<LocalSongRecord> fresh = m_repository.getByLocalId(m_record->song().id());
        if (fresh && (!(*fresh == *m_record) || m_failed)) {
            *m_record = *fresh;
            m_failed = false;
            present();
        }
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("reader-refresh"));
        m_failed = true;
        present();
    }
    m_refreshing = false;
}

void RepositorySongReaderPage::present()
{
    const auto &revision = m_record->currentRevision();
    const bool readable = !m_failed && m_record->downloadState() == LocalDownloadState::downloaded && revision;
    if (!readable) {
        m_shownKey.clear();
        m_stack->setCurrentWidget(m_unavailable);
        return;
    }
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
    inputs.preferencesAccountId = QStringLiteral("local-profile:reader:") + m_record->song().id();
    inputs.originalKey = revision->originalKey();
    inputs.title = revision->title();
    inputs.artist = revision->artist();
    m_reader = new SongReaderPage(std::move(inputs), m_preferences);
    m_reader->setObjectName(key);
    m_shownKey = key;
    m_stack->addWidget(m_reader);
    m_stack->setCurrentWidget(m_reader);
}

} // namespace marvola
