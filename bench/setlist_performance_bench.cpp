// The setlist performance view over a 40-item setlist of typical songs:
// opening it, and moving to the next item up to its first painted frame
// (on stage this has to fit in one frame).

#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/songbook_database.h"
#include "app/features/setlists/setlist_performance_page.h"
#include "bench/song_generator.h"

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
        const Timestamp now = Timestamp::parseIso8601(QStringLiteral("2026-12-01T10:00:00Z"));
        QList<SetlistItem> items;
        for (int i = 0; i < setlistSize; ++i) {
            const QString songId = QStringLiteral("song-%1").arg(i);
            const SongRevision revision({.id = songId + "-r1", .songId = songId, .revisionNumber = 1,
                                         .title = QStringLiteral("Song %1").arg(i), .artist = "Artist",
                                         .chordProContent = generateSong(60, unsigned(i + 1)), .originalKey = "G",
                                         .createdBy = "local-profile", .createdAt = now});
            songs.save(LocalSongRecord({
                .song = Song({.id = songId, .organizationId = "org", .title = revision.title(), .artist = "Artist",
                              .currentRevisionId = revision.id(), .createdBy = "local-profile", .createdAt = now}),
                .currentRevision = revision,
                .downloadState = LocalDownloadState::downloaded,
                .syncState = LocalSyncState::pendingUpload,
                .localUpdatedAt = now,
                .downloadedAt = now,
            }));
            items << SetlistItem({.id = QStringLiteral("item-%1").arg(i), .setlistId = "setlist", .songId = songId,
                                  .songRevisionId = revision.id(), .position = i,
                                  .arrangementLabel = QStringLiteral("Full band, verse %1").arg(i)});
        }
        setlists.save(Setlist({.id = "setlist", .organizationId = "org", .name = "Gig", .createdBy = "local-profile",
                               .createdAt = now, .items = items}));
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
