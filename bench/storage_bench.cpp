// The local library at the size of a large band's book: 10,000 songs.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "bench/generated_library.h"
#include "bench/song_generator.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

using namespace marvola;
using namespace marvola::bench;

namespace {

const QString &libraryPath()
{
    return generatedLibraryPath();
}

// Each pass imports into a new, empty file. Creating and removing the temporary directory is part
// of the time. One pass handles librarySize songs, hence the multiplication for the items per
// second.
void BM_Import10000Songs(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        auto database = SongbookDatabase::openFile(dir.filePath("import.sqlite3"));
        importSongs(*database, librarySize, 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * librarySize);
}
BENCHMARK(BM_Import10000Songs)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Open10000SongLibrary(benchmark::State &state)
{
    // Fetched before the loop, so that any work behind the first request for the path is not
    // counted as opening.
    const QString &path = libraryPath();
    for (auto _ : state) {
        auto database = SongbookDatabase::openFile(path);
        benchmark::DoNotOptimize(database);
    }
}
BENCHMARK(BM_Open10000SongLibrary)->Unit(benchmark::kMillisecond);

// Reads full records, and the timing covers freeing the list at the end of each pass as well as
// building it.
void BM_List10000Songs(benchmark::State &state)
{
    auto database = SongbookDatabase::openFile(libraryPath());
    SqliteLocalSongRepository songs(*database);
    for (auto _ : state) {
        QList<LocalSongRecord> records = songs.listByOrganization(localBootstrapOrganization);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_List10000Songs)->Unit(benchmark::kMillisecond);

// The same library and organization as in BM_List10000Songs, but returning summaries; the gap
// between the two is the price of full records.
void BM_List10000SongSummaries(benchmark::State &state)
{
    auto database = SongbookDatabase::openFile(libraryPath());
    SqliteLocalSongRepository songs(*database);
    for (auto _ : state) {
        QList<LocalSongSummary> summaries = songs.listSummariesByOrganization(localBootstrapOrganization);
        benchmark::DoNotOptimize(summaries);
    }
}
BENCHMARK(BM_List10000SongSummaries)->Unit(benchmark::kMillisecond);

// The text is generated once, while turning it into a record and publishing it are both timed. The
// one id generator lives across all passes. Each pass publishes into the file at libraryPath(), so
// the library does not keep a fixed size while this runs.
void BM_PublishIntoLibrary(benchmark::State &state)
{
    auto database = SongbookDatabase::openFile(libraryPath());
    SqliteLocalSongRepository songs(*database);
    LocalIdGenerator ids;
    const QString text = generateSong(60, 99);
    for (auto _ : state) {
        auto record = songRecordFromChordPro(text, "bench.cho", localBootstrapOrganization, ids);
        songs.publish(std::get<LocalSongRecord>(record));
    }
}
BENCHMARK(BM_PublishIntoLibrary)->Unit(benchmark::kMillisecond);

void BM_List200SetlistsOf20(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = SongbookDatabase::openFile(dir.filePath("setlists.sqlite3"));
    importSongs(*database, 100, 7);
    SqliteLocalSongRepository songs(*database);
    const QList<LocalSongRecord> library = songs.listByOrganization(localBootstrapOrganization);
    SqliteLocalSetlistRepository setlists(*database);
    for (int s = 0; s < 200; ++s) {
        const QString id = QStringLiteral("setlist-%1").arg(s);
        QList<SetlistItem> items;
        for (int i = 0; i < 20; ++i) {
            // Each setlist takes the next 20 songs and starts over at the end: with 100 songs,
            // setlist 0 has songs 0 to 19, setlist 4 has 80 to 99, and setlist 5 begins at 0
            // again. Every song needs a current revision, whose id is read below.
            const LocalSongRecord &song = library[(s * 20 + i) % library.size()];
            items.append(SetlistItem({.id = QStringLiteral("%1-item-%2").arg(id).arg(i), .setlistId = id,
                                      .songId = song.song().id(), .songRevisionId = song.currentRevision()->id(),
                                      .position = i}));
        }
        setlists.save(Setlist({.id = id, .organizationId = localBootstrapOrganization,
                               .name = QStringLiteral("Event %1").arg(s), .createdBy = localProfile,
                               .createdAt = Timestamp::now(), .items = items}));
    }
    for (auto _ : state) {
        QList<LocalSetlistRecord> records = setlists.listByOrganization(localBootstrapOrganization, true);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_List200SetlistsOf20)->Unit(benchmark::kMillisecond);

} // namespace
namespace {

// Where the listing's time goes: the same rows with and without the song texts.
void selectSongRows(benchmark::State &state, const QString &revisionColumns)
{
    auto database = SongbookDatabase::openFile(libraryPath());
    // The column list is pasted into the text because column names cannot be bound as parameters,
    // so callers must pass fixed SQL; the organization is bound. The LEFT JOIN keeps songs that
    // have no current revision, with nulls in their columns. Join and sort order are the same for
    // both callers, so only the columns differ.
    const QString sql = QStringLiteral("SELECT s.*, %1 FROM songs s LEFT JOIN song_revisions r "
                                       "ON r.local_id = s.current_revision_local_id WHERE s.organization_id = ? "
                                       "AND s.status = 'active' ORDER BY s.title COLLATE NOCASE, s.artist COLLATE NOCASE")
                            .arg(revisionColumns);
    for (auto _ : state) {
        SqlRows rows = database->select(sql, {localBootstrapOrganization});
        benchmark::DoNotOptimize(rows);
    }
}

// r.* fetches every column of the current revision, the song text among them.
void BM_SelectSongRowsWithText(benchmark::State &state)
{
    selectSongRows(state, QStringLiteral("r.*"));
}
BENCHMARK(BM_SelectSongRowsWithText)->Unit(benchmark::kMillisecond);

// Only three short columns of the revision are read; set against BM_SelectSongRowsWithText, this
// shows what fetching the remaining ones costs.
void BM_SelectSongRowsWithoutText(benchmark::State &state)
{
    selectSongRows(state, QStringLiteral("r.title, r.original_key, r.revision_number"));
}
BENCHMARK(BM_SelectSongRowsWithoutText)->Unit(benchmark::kMillisecond);

} // namespace
