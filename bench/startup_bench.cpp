// Start-up of the program over a band's book of 10,000 songs: opening the
// library file, the sample-song check, building the window and its first paint.

#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "bench/song_generator.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>

using namespace marvola;
using namespace marvola::bench;

namespace {

// The first call fills the library and later calls only return its path, since the work sits in
// the initializer of a static. The directory is a static too, so it lasts until the program exits.
const QString &largeLibraryDirectory()
{
    static QTemporaryDir dir;
    static const bool built = [] {
        auto database = SongbookDatabase::openFile(dir.filePath(SongbookDatabase::fileName));
        SqliteLocalSongRepository songs(*database);
        LocalIdGenerator ids;
        for (int i = 0; i < 10000; ++i) {
            // Songs of 40 to 99 lines, each from its own seed, 7 to 10006. The conversion returns
            // a variant; std::get below throws if it does not hold a record.
            auto record = songRecordFromChordPro(generateSong(40 + i % 60, 7 + unsigned(i)), "bench.cho",
                                                 localBootstrapOrganization, ids);
            songs.publish(std::get<LocalSongRecord>(record));
        }
        return true;
    }();
    Q_UNUSED(built);
    static const QString path = dir.path();
    return path;
}

void BM_StartupTo10000SongLibrary(benchmark::State &state)
{
    const QString &directory = largeLibraryDirectory();
    for (auto _ : state) {
        // Services and window are made anew in each pass, and their teardown is timed as well. The
        // window is declared second, so it is destroyed before the services it was given.
        auto services = AppServices::openLocal(FixedApplicationSupportDirectory(directory),
                                               std::make_unique<InMemoryPreferencesStore>());
        MainApp window(*services);
        window.show();
        const QImage frame = window.grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_StartupTo10000SongLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
