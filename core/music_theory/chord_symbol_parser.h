#pragma once

#include "core/music_theory/chord_symbol.h"

namespace marvola {

// Reads the text of a chord (what stands between the brackets). Never fails:
// texts outside the grammar become unknown symbols and are kept as written.
// Stateless; share one instance.
class ChordSymbolParser {
public:
    ChordSymbolParser() noexcept {}

    ChordSymbol parse(const TextSlice &text) const;

    // "N.C.", "NC", "n.c", "No Chord": the whole (already trimmed) text.
    static bool isNoChord(QStringView trimmed) noexcept;
};

} // namespace marvola
