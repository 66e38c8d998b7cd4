#pragma once

#include "cli/chordpro_json.h"
#include "core/music_theory/chord_key_detector.h"
#include "core/music_theory/chord_symbol.h"

namespace marvola::cli {

// {"text","kind"} and, for a recognised symbol, "root", "modifier", "quality",
// "parenthesized", "bass", "extensions" and "alterations".
Json toJson(const ChordSymbol &symbol);

// {"best","alternatives","confidence","scores"}; keys in storage form.
Json toJson(const KeyDetectionResult &detection, const QList<ChordKeyDetector::ScoredKey> &scores);

// {"key","authority"}
Json toJson(const ResolvedSongKey &resolved);

} // namespace marvola::cli
