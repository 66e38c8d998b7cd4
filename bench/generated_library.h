#pragma once

#include <QString>

namespace marvola {
class SqliteLocalSetlistRepository;
class SqliteLocalSongRepository;
class SongbookDatabase;
}

namespace marvola::bench {

constexpr int librarySize = 10000;

// Publishes `count` generated songs, one transaction each.
void importSongs(SongbookDatabase &database, int count, unsigned seed);

// A setlist "setlist" ("Gig", organization "org") of `count` generated
// songs of 60 lines in G, stored in order; items and the setlist carry the
// notes given.
void saveGeneratedSetlist(SqliteLocalSongRepository &songs, SqliteLocalSetlistRepository &setlists, int count,
                          const QString &itemNotes = {}, const QString &setlistNotes = {});

// A library file of `librarySize` generated songs, built once per run and
// shared by the benchmarks that read it.
const QString &generatedLibraryPath();

} // namespace marvola::bench
