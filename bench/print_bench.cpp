// A songbook PDF of a 40-song setlist of typical songs (60 lines each, half
// of them in another performance key): read from the database, laid out with
// the reader's blocks and written to a file. Aim: under 2 s.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/data/music_director/music_director_local_store.h"
#include "app/features/print/songbook_renderer.h"
#include "app/features/setlists/setlist_songbook.h"
#include "bench/generated_library.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace marvola;
using namespace marvola::bench;

namespace {

constexpr int setlistSize = 40;

// A database in its own temporary directory, with the setlist and its key overrides in place. The
// directory comes first so that it is removed last, after the stores and the database have gone.
struct PrintLibrary {
    QTemporaryDir dir;
    std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(dir.filePath("marvola.sqlite3"));
    SqliteLocalSongRepository songs{*database};
    SqliteLocalSetlistRepository setlists{*database};
    MusicDirectorLocalStore store{*database};

    PrintLibrary()
    {
        const Timestamp now = Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:00Z"));
        saveGeneratedSetlist(songs, setlists, setlistSize, QStringLiteral("Count in four, then straight to the verse"),
                             QStringLiteral("Soundcheck at six"));
        // The overrides below need the server id of their item, so the ids must be assigned before
        // the loop reads them from this record.
        const LocalSetlistRecord record = store.ensureServerIds(*setlists.getById("setlist"));
        // Steps by two, so items 0, 2 and so on up to 38 get an override: 20 of the 40. The item
        // ids must match those written by saveGeneratedSetlist, whose songs are in G, so E is a
        // real change of key.
        for (int i = 0; i < setlistSize; i += 2) {
            const QString itemId = QStringLiteral("item-%1").arg(i);
            store.reconcile(SharedPerformanceOverride{.setlistItemLocalId = itemId,
                                                      .setlistItemServerId = record.itemServerIds.value(itemId),
                                                      .performanceKey = QStringLiteral("E"),
                                                      .stateVersion = 1,
                                                      .updatedBy = QStringLiteral("director"),
                                                      .updatedAt = now});
        }
    }
};

// The library is set up before the loop. Each pass reads the setlist again and writes the PDF to
// the same path, so only one file remains at the end.
void BM_PrintSetlistPdf(benchmark::State &state)
{
    PrintLibrary library;
    const SongbookOptions options{.columns = int(state.range(0))};
    const QString path = library.dir.filePath("gig.pdf");
    int pages = 0;
    for (auto _ : state) {
        const Songbook book = songbookForSetlist(library.setlists, &library.store, QStringLiteral("setlist"));
        pages = writeSongbookPdf(path, book, options);
        benchmark::DoNotOptimize(pages);
    }
    // Both figures describe the file of the last pass and are read after the loop, so looking up
    // the size is not timed.
    state.counters["pages"] = pages;
    state.counters["kB"] = double(QFileInfo(path).size()) / 1024;
}

} // namespace

// Runs the benchmark twice, with one column and with two; the name makes the report show which is
// which.
BENCHMARK(BM_PrintSetlistPdf)->Arg(1)->Arg(2)->ArgName("columns")->Unit(benchmark::kMillisecond);
