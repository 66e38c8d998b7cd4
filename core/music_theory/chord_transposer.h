#pragma once

#include "core/chordpro/chordpro_document.h"
#include "core/music_theory/chord_symbol_parser.h"

namespace marvola {

// Moves every recognised chord by a number of semitones. Whatever did not
// change comes back as the very same object (shared storage), so callers can
// compare by identity and a transposition by 0 costs nothing but the walk.
// Stateless; share one instance.
class ChordTransposer {
public:
    ChordTransposer() noexcept {}

    ChordProDocument transposeDocument(const ChordProDocument &document, int semitones,
                                       AccidentalPreference preference) const;
    ChordProLine transposeLine(const ChordProLine &line, int semitones, AccidentalPreference preference) const;
    ChordToken transposeToken(const ChordToken &token, int semitones, AccidentalPreference preference) const;
    // The new chord text; no-chord and unknown texts come back unchanged.
    TextSlice transposeSymbol(const TextSlice &text, int semitones, AccidentalPreference preference) const;

    // True when a transposition is certain to change nothing at all.
    static bool isIdentity(int semitones, AccidentalPreference preference) noexcept
    {
        return semitones % 12 == 0 && preference == AccidentalPreference::automatic;
    }

private:
    ChordSymbolParser m_parser;
};

} // namespace marvola
