// The song library screen over 10,000 songs: first paint, a search keystroke,
// clearing the search.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "app/features/library/song_library_page.h"
#include "bench/generated_library.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>

using namespace marvola;
using namespace marvola::bench;

namespace {

// Member order matters: the repositories hold on to the database, so it must be built before them
// and destroyed after them. The first instance in a run also triggers the build of the shared
// library, which happens before any timed loop.
struct LibraryScreen {
    std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(generatedLibraryPath());
    SqliteLocalSongRepository songs{*database};
    SqliteLocalSetlistRepository setlists{*database};

    // The result points at this object's repositories, so the screen must outlive every page made
    // from it. The callbacks do nothing, as the benchmarks open no other screen.
    SongLibraryInputs inputs()
    {
        SongLibraryInputs inputs;
        inputs.songs = &songs;
        inputs.setlists = &setlists;
        inputs.organizationId = localBootstrapOrganization;
        inputs.onOpenSong = [](const LocalSongRecord &) {};
        inputs.onEditSong = [](const std::optional<LocalSongRecord> &, std::function<void()>) {};
        inputs.onOpenSetlists = [] {};
        return inputs;
    }
};

void BM_LibraryFirstPaint10000Songs(benchmark::State &state)
{
    LibraryScreen screen;
    for (auto _ : state) {
        // A new page on every pass, so the time covers constructing it, showing it and drawing it
        // once.
        auto page = std::make_unique<SongLibraryPage>(screen.inputs());
        page->resize(1000, 760);
        page->show();
        // grab() draws the page before it returns, so the frame does not depend on the event loop
        // getting round to a paint.
        QPixmap frame = page->grab();
        benchmark::DoNotOptimize(frame);
        // Tearing down the page and handling the events left over from it stay outside the
        // measured time.
        state.PauseTiming();
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryFirstPaint10000Songs)->Unit(benchmark::kMillisecond);

// A shown page with `before` in its search field.
struct ShownPage {
    // Declared before the page, which is built from pointers into it. The two widgets are then
    // looked up by object name, and a name changed in the page would leave a null pointer here.
    LibraryScreen screen;
    SongLibraryPage page{screen.inputs()};
    QLineEdit *search = page.findChild<QLineEdit *>("song-library-search");
    QListView *list = page.findChild<QListView *>("song-library-scroll");

    ShownPage()
    {
        page.resize(1000, 760);
        page.show();
        // Handles the events of the first show now, so they do not fall into the first measured
        // keystroke.
        QCoreApplication::processEvents();
    }
    // Brings the page to its starting text and draws it in full, so no work from this change is
    // left for the timed part. Callers pause the timer around it.
    void settle(const QString &text)
    {
        search->setText(text);
        QCoreApplication::processEvents();
        (void)page.grab();
    }
    // Runs what the last change has queued, then draws only the visible part of the list, not the
    // whole page.
    void paint()
    {
        QCoreApplication::processEvents();
        QPixmap frame = list->viewport()->grab();
        benchmark::DoNotOptimize(frame);
    }
};

// Typing the next character: "song 4" (1,111 matches) becomes "song 42" (111).
void BM_LibrarySearchKeystroke10000Songs(benchmark::State &state)
{
    ShownPage shown;
    for (auto _ : state) {
        state.PauseTiming();
        // The counts follow from matching numbers by their first digits: 4, 40 to 49, 400 to 499
        // and 4000 to 4999 make 1,111, while 42, 420 to 429 and 4200 to 4299 make 111.
        shown.settle(QStringLiteral("song 4"));
        state.ResumeTiming();
        shown.search->setText(QStringLiteral("song 42"));
        shown.paint();
    }
}
BENCHMARK(BM_LibrarySearchKeystroke10000Songs)->Unit(benchmark::kMillisecond);

// The first keystroke, which matches every song: "" becomes "s".
void BM_LibraryFirstKeystroke10000Songs(benchmark::State &state)
{
    ShownPage shown;
    for (auto _ : state) {
        state.PauseTiming();
        // Needed on every pass, since the last one left "s" in the field and setting the same text
        // again would change nothing.
        shown.settle(QString());
        state.ResumeTiming();
        shown.search->setText(QStringLiteral("s"));
        shown.paint();
    }
}
BENCHMARK(BM_LibraryFirstKeystroke10000Songs)->Unit(benchmark::kMillisecond);

// The clear button after a search: all 10,000 songs back.
void BM_LibraryClearSearch10000Songs(benchmark::State &state)
{
    ShownPage shown;
    auto *clear = shown.page.findChild<QToolButton *>("song-library-clear-search");
    for (auto _ : state) {
        state.PauseTiming();
        // The click empties the field, so the search has to be put back before each pass.
        shown.settle(QStringLiteral("song 42"));
        state.ResumeTiming();
        clear->click();
        shown.paint();
    }
}
BENCHMARK(BM_LibraryClearSearch10000Songs)->Unit(benchmark::kMillisecond);

} // namespace

