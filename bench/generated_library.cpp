#include "bench/generated_library.h"

#include "app/data/local/local_song_repository.h"
#include "app/data/local/song_import.h"
#include "app/data/local/songbook_database.h"
#include "bench/song_generator.h"

#include <QTemporaryDir>

namespace marvola::bench {

void importSongs(SongbookDatabase &database, int count, unsigned seed)
{
    SqliteLocalSongRepository songs(database);
    LocalIdGenerator ids;
    for (int i = 0; i < count; ++i) {
        auto record = songRecordFromChordPro(generateSong(40 + i % 60, seed + unsigned(i)), "bench.cho",
                                             localBootstrapOrganization, ids);
        songs.publish(std::get<LocalSongRecord>(record));
    }
}

const QString &generatedLibraryPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("library.sqlite3");
        importSongs(*SongbookDatabase::openFile(file), librarySize, 1);
        return file;
    }();
    return path;
}

} // namespace marvola::bench
