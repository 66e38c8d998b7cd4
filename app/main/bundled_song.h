#pragma once

// The sample song every library starts with.

#include "app/core/song_source.h"

namespace marvola {

class SqliteLocalSongRepository;

inline const QString localBootstrapSongId = QStringLiteral("local-bundled-reader-song");
inline const QString localBootstrapRevisionId = QStringLiteral("local-bundled-reader-revision");
inline const QString bundledSongAssetPath =
    QStringLiteral("test/fixtures/chordpro/01_sections_adjacent_chords_unicode.cho");

// Stores the sample from `source` unless a downloaded copy with a current
// revision exists (trashed included, so a trashed or edited sample stays as
// the user left it). A stored sample that cannot be read is recorded and
// written again, keeping its newest readable revision. Throws when the asset
// is missing or invalid.
void ensureBundledSongDownloaded(SqliteLocalSongRepository &songs, const SongSource &source);

} // namespace marvola
