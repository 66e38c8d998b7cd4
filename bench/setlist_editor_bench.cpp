// The setlist editor: opening a 200-item setlist (construct, load every
// item's revisions, first layout and paint), and the song picker's search
// over 10,000 songs.

#include "app/data/local/local_setlist_repository.h"
#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "app/features/setlists/add_song_dialog.h"
#include "app/features/setlists/setlist_editor_page.h"
#include "bench/generated_library.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

using namespace marvola;
using namespace marvola::bench;

namespace {

constexpr int setlistSize = 200;

// A private copy of the generated library with one setlist of 200 of its songs.
struct SetlistLibrary {
    // Members are destroyed in reverse order, so the repositories go before the database they
    // refer to, and the directory is removed only after the file in it is closed.
    QTemporaryDir dir;
    std::unique_ptr<SongbookDatabase> database;
    std::unique_ptr<SqliteLocalSongRepository> songs;
    std::unique_ptr<SqliteLocalSetlistRepository> setlists;

    SetlistLibrary()
    {
        const QString path = dir.filePath(QStringLiteral("marvola.sqlite3"));
        // Saving the setlist writes to the database, so it is done on a copy and the generated
        // file stays as it was for the other benchmarks. The copy has to be there before openFile.
        QFile::copy(generatedLibraryPath(), path);
        database = SongbookDatabase::openFile(path);
        songs = std::make_unique<SqliteLocalSongRepository>(*database);
        setlists = std::make_unique<SqliteLocalSetlistRepository>(*database);
        const QList<LocalSongSummary> all = songs->listSummariesByOrganization(localBootstrapOrganization);
        QList<SetlistItem> items;
        for (int i = 0; i < setlistSize; ++i) {
            // A stride of 37 spreads the items over the library instead of taking neighbours:
            // items 0, 1 and 2 use songs 0, 37 and 74. With 10,000 songs the last item uses song
            // 7363, so no song repeats. The list must not be empty, and each chosen song needs a
            // current revision, as its id is dereferenced below.
            const LocalSongSummary &song = all.at((i * 37) % all.size());
            items.append(SetlistItem({.id = QStringLiteral("item-%1").arg(i), .setlistId = QStringLiteral("bench-set"),
                                      .songId = song.id, .songRevisionId = *song.currentRevisionId, .position = i,
                                      .plannedDurationSeconds = 240, .notes = QStringLiteral("Notes %1").arg(i)}));
        }
        setlists->save(Setlist({.id = QStringLiteral("bench-set"), .organizationId = localBootstrapOrganization,
                                .name = QStringLiteral("Bench"), .status = SetlistStatus::frozen,
                                .createdBy = QStringLiteral("bench"), .createdAt = Timestamp::now(),
                                .items = items}));
        // Comes after save(), because it finds the setlist by its id.
        setlists->verifyAndMarkDownloaded(QStringLiteral("bench-set"));
    }

    // The result holds plain pointers to this object's repositories, so the library has to outlive
    // any page built from it. The callbacks are set but do nothing.
    SetlistEditorInputs inputs()
    {
        SetlistEditorInputs inputs;
        inputs.setlistId = QStringLiteral("bench-set");
        inputs.setlists = setlists.get();
        inputs.songs = songs.get();
        inputs.organizationId = localBootstrapOrganization;
        inputs.onPerform = [](int) {};
        inputs.synchronizeSetlist = [](const QString &) {};
        return inputs;
    }
};

void BM_SetlistEditorOpen200Items(benchmark::State &state)
{
    SetlistLibrary library;
    for (auto _ : state) {
        auto page = std::make_unique<SetlistEditorPage>(library.inputs());
        page->resize(1000, 760);
        page->show();
        // grab() paints the page into a pixmap right away, so the first layout and paint fall
        // inside the measured time without waiting for an event.
        QPixmap frame = page->grab();
        benchmark::DoNotOptimize(frame);
        state.PauseTiming();
        // Closing the page and handling the events it leaves behind are not part of opening, so
        // both happen off the clock and do not spill into the next pass.
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetlistEditorOpen200Items)->Unit(benchmark::kMillisecond);

// Opening the picker: building its keys for 10,000 songs and the first paint.
void BM_SetlistPickerOpen10000Songs(benchmark::State &state)
{
    // Opened in place, without a copy, as this benchmark only reads the songs.
    std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(generatedLibraryPath());
    SqliteLocalSongRepository songs(*database);
    const QList<LocalSongSummary> all = songs.listSummariesByOrganization(localBootstrapOrganization);
    for (auto _ : state) {
        // The songs were listed before the loop, so only the dialog's own work is timed. That
        // includes its destruction at the end of each pass.
        AddSongDialog dialog(all);
        dialog.resize(680, 720);
        dialog.show();
        QPixmap frame = dialog.grab();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_SetlistPickerOpen10000Songs)->Unit(benchmark::kMillisecond);

// One keystroke in the picker's search ("song 4" becomes "song 42"), with the repaint.
void BM_SetlistPickerFilter10000Songs(benchmark::State &state)
{
    std::unique_ptr<SongbookDatabase> database = SongbookDatabase::openFile(generatedLibraryPath());
    SqliteLocalSongRepository songs(*database);
    AddSongDialog dialog(songs.listSummariesByOrganization(localBootstrapOrganization));
    dialog.resize(680, 720);
    dialog.show();
    // Both names must match the object names inside the dialog; findChild returns null for a name
    // it does not find.
    auto *search = dialog.findChild<QLineEdit *>(QStringLiteral("setlist-song-search"));
    auto *results = dialog.findChild<QListView *>(QStringLiteral("setlist-song-results"));
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the search back, untimed, so that every pass measures the same step. If the text
        // stayed at "song 42", setting it again would change nothing and emit no textChanged.
        search->setText(QStringLiteral("song 4"));
        QCoreApplication::processEvents();
        state.ResumeTiming();
        search->setText(QStringLiteral("song 42"));
        QCoreApplication::processEvents();
        // Only the viewport, where the rows are drawn, is painted; the rest of the dialog stays
        // out of the measurement.
        QPixmap frame = results->viewport()->grab();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_SetlistPickerFilter10000Songs)->Unit(benchmark::kMillisecond);

} // namespace
