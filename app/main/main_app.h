#pragma once

// The application root of the local library: it owns what start-up built and
// turns the workspace's routes into screens.

#include "app/main/navigator.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace marvola {

class AnimationPlayer;
class PreferencesStore;
class SongbookDatabase;
class SqliteLocalSongRepository;
class SqliteLocalSetlistRepository;

struct LocalLibrary {
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SongbookDatabase> database;
    std::unique_ptr<SqliteLocalSongRepository> songs;
    std::unique_ptr<SqliteLocalSetlistRepository> setlists;

    LocalLibrary();
    LocalLibrary(LocalLibrary &&) noexcept;
    ~LocalLibrary();
};

class MainApp : public QMainWindow {
    Q_OBJECT

public:
    explicit MainApp(LocalLibrary library, QWidget *parent = nullptr);
    ~MainApp() override;

    Navigator *navigator() const noexcept { return m_navigator; }

    // Publishes a setlist early. Without a publication coordinator (no
    // backend) there is nothing to do; failures are recorded, never shown.
    void synchronizeSetlist(const QString &setlistId);
    std::function<void(const QString &)> publicationCoordinator;

private:
    QWidget *buildScreen(const WorkspaceRoute &route);

    LocalLibrary m_library;
    std::unique_ptr<AnimationPlayer> m_animationPlayer;
    Navigator *m_navigator;
};

// The light theme: page 0xFFF4F1EA, text 0xFF17202A, accents from 0xFF1E5B65.
void applyMarvolaTheme();

} // namespace marvola
