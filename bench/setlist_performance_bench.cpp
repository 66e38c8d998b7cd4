// The setlist performance view over a 40-item setlist of typical songs:
// opening it, and moving to the next item up to its first painted frame
// (on stage this has to fit in one frame).

#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/features/setlists/setlist_performance_page.h"
#include "bench/generated_library.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

using namespace marvola;
using namespace marvola::bench;

namespace {

constexpr int setlistSize = 40;

struct PerformanceLibrary {
    QTemporaryDir dir;
    std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(dir.filePath("marvola.sqlite3"));
    SqliteLocalSongRepository songs{*database};
    SqliteLocalSetlistRepository setlists{*database};
    InMemoryPreferencesStore preferences;

    PerformanceLibrary()
    {
        saveGeneratedSetlist(songs, setlists, setlistSize);
        setlists.verifyAndMarkDownloaded("setlist");
    }

    SetlistPerformanceInputs inputs(int start = 0)
    {
        return {.setlistId = "setlist", .startIndex = start, .setlists = &setlists, .preferences = &preferences,
                .organizationId = "org"};
    }
};

void BM_PerformanceOpen40Items(benchmark::State &state)
{
    PerformanceLibrary library;
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto page = std::make_unique<SetlistPerformancePage>(library.inputs());
        page->resize(1280, 720);
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->show();
        page->render(&frame);
        state.PauseTiming();
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PerformanceOpen40Items)->Unit(benchmark::kMillisecond);

// The next item: a new reader laid out and painted, the old one released and
// the new neighbours' preferences read.
void BM_PerformanceNextItem(benchmark::State &state)
{
    PerformanceLibrary library;
    SetlistPerformancePage page(library.inputs());
    page.resize(1280, 720);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    QCoreApplication::processEvents();
    QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page.moveTo(page.currentIndex() + 1 < setlistSize ? page.currentIndex() + 1 : 0);
        page.render(&frame);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PerformanceNextItem)->Unit(benchmark::kMillisecond);

} // namespace
