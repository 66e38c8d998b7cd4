#include "app/main/main_app.h"

#include "app/core/platform/animation_player.h"
#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "app/features/editor/song_editor_page.h"
#include "app/features/library/song_library_page.h"
#include "app/features/splash/startup_splash_page.h"
#include "app/features/reader/song_reader_page.h"

#include <QApplication>
#include <QTimer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

LocalLibrary::LocalLibrary() = default;
LocalLibrary::LocalLibrary(LocalLibrary &&) noexcept = default;
LocalLibrary::~LocalLibrary() = default;

void applyMarvolaTheme()
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(0xFFF4F1EA));
    palette.setColor(QPalette::WindowText, QColor(0xFF17202A));
    palette.setColor(QPalette::Base, QColor(0xFFFFFFFF));
    palette.setColor(QPalette::Text, QColor(0xFF17202A));
    palette.setColor(QPalette::Button, QColor(0xFFFFFFFF));
    palette.setColor(QPalette::ButtonText, QColor(0xFF17202A));
    palette.setColor(QPalette::Highlight, QColor(0xFF1E5B65));
    palette.setColor(QPalette::HighlightedText, QColor(0xFFFFFFFF));
    QApplication::setPalette(palette);
}

MainApp::MainApp(LocalLibrary library, QWidget *parent)
    : QMainWindow(parent)
    , m_library(std::move(library))
    , m_animationPlayer(std::make_unique<RlottieAnimationPlayer>())
{
    setWindowTitle(QStringLiteral("Marvola"));
    resize(1280, 720);
    // Without accounts the library is the one local workspace, with no role.
    WorkspaceContext context{localBootstrapOrganization, std::nullopt, std::nullopt, std::nullopt};
    m_navigator = new Navigator(context, [this](const WorkspaceRoute &route) { return buildScreen(route); });
    setCentralWidget(m_navigator);
    m_navigator->push(QStringLiteral("/library"));
}

MainApp::~MainApp() = default;

void MainApp::synchronizeSetlist(const QString &setlistId)
{
    if (!publicationCoordinator)
        return;
    try {
        publicationCoordinator(setlistId);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("setlist-early-sync"));
    }
}

QWidget *MainApp::buildScreen(const WorkspaceRoute &route)
{
    if (std::holds_alternative<routes::Splash>(route)) {
        QFile asset(StartupSplashPage::animationAsset);
        const QByteArray data = asset.open(QIODevice::ReadOnly) ? asset.readAll() : QByteArray();
        return new StartupSplashPage(*m_animationPlayer, data, [this] {
            // After the current event: the splash is still running its own code.
            QTimer::singleShot(0, m_navigator, [this] { m_navigator->replace(QStringLiteral("/library")); });
        });
    }
    if (const auto *library = std::get_if<routes::Library>(&route)) {
        SongLibraryInputs inputs;
        inputs.songs = m_library.songs.get();
        inputs.setlists = m_library.setlists.get();
        inputs.organizationId = m_navigator->context().organizationId;
        inputs.onOpenSong = [this](const LocalSongRecord &record) { m_navigator->push(QStringLiteral("/reader"), record); };
        inputs.onEditSong = [this](const std::optional<LocalSongRecord> &record, std::function<void()> closed) {
            const std::any argument = record ? std::any(*record) : std::any();
            if (!m_navigator->push(QStringLiteral("/editor"), argument))
                return;
            // The library reloads when the editor closes, published or not.
            connect(m_navigator->currentWidget(), &QObject::destroyed, this, [closed] { closed(); });
        };
        inputs.canEdit = library->canEditSongs;
        inputs.synchronizeSetlist = [this](const QString &setlistId) { synchronizeSetlist(setlistId); };
        return new SongLibraryPage(std::move(inputs));
    }
    if (const auto *reader = std::get_if<routes::Reader>(&route)) {
        auto *screen = new QWidget;
        auto *layout = new QVBoxLayout(screen);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *back = new QPushButton(tr("\u2190 Songs"));
        back->setObjectName(QStringLiteral("reader-back"));
        back->setFlat(true);
        back->setFocusPolicy(Qt::NoFocus);
        connect(back, &QPushButton::clicked, m_navigator, &Navigator::pop);
        auto *bar = new QHBoxLayout;
        bar->addWidget(back);
        bar->addStretch();
        layout->addLayout(bar);
        layout->addWidget(new RepositorySongReaderPage(reader->record, *m_library.songs, *m_library.preferences), 1);
        return screen;
    }
    if (const auto *editor = std::get_if<routes::Editor>(&route)) {
        SongEditorInputs inputs;
        inputs.songs = m_library.songs.get();
        inputs.preferences = m_library.preferences.get();
        inputs.organizationId = m_navigator->context().organizationId;
        inputs.initialText = editor->initialText;
        inputs.authorId = editor->authorId;
        inputs.record = editor->record;
        inputs.pickChordProFile = [this]() -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(this, tr("Import ChordPro"), QString(),
                                                              tr("ChordPro (*.cho *.pro *.chordpro)"));
            return path.isEmpty() ? std::nullopt : std::optional(path);
        };
        inputs.pickSaveLocation = [this](const QString &suggested) -> std::optional<QString> {
            const QString path = QFileDialog::getSaveFileName(this, tr("Export ChordPro"), suggested,
                                                              tr("ChordPro (*.cho *.pro *.chordpro)"));
            return path.isEmpty() ? std::nullopt : std::optional(path);
        };
        auto *screen = new QWidget;
        auto *layout = new QVBoxLayout(screen);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *back = new QPushButton(tr("\u2190 Songs"));
        back->setObjectName(QStringLiteral("editor-back"));
        back->setFlat(true);
        connect(back, &QPushButton::clicked, m_navigator, &Navigator::pop);
        auto *bar = new QHBoxLayout;
        bar->addWidget(back);
        bar->addStretch();
        layout->addLayout(bar);
        auto *page = new SongEditorPage(std::move(inputs));
        connect(page, &SongEditorPage::closeRequested, m_navigator, &Navigator::pop);
        layout->addWidget(page, 1);
        return screen;
    }
    return nullptr; // the setlist screens arrive with their own feature
}

} // namespace marvola
