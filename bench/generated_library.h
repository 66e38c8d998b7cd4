#pragma once

#include <QString>

namespace marvola {
class SongbookDatabase;
}

namespace marvola::bench {

constexpr int librarySize = 10000;

// Publishes `count` generated songs, one transaction each.
void importSongs(SongbookDatabase &database, int count, unsigned seed);

// A library file of `librarySize` generated songs, built once per run and
// shared by the benchmarks that read it.
const QString &generatedLibraryPath();

} // namespace marvola::bench
