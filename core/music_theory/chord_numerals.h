#pragma once

// Chords written as their place in the key instead of by name: Nashville
// numbers ("1", "4/6", "5sus4", "b7", "2m7", "5⁷") or Roman numerals ("I", "ii7",
// "V7", "♭VII", "viiø7", "I/3").
//
// Conventions, shared by both notations:
// - The place of a root (and of a bass) is read from pitch classes against
//   the major scale of the key's tonic, so the spelling of a chord ("C#" or
//   "Db") and any transposition of song and key together never change it.
//   The twelve places: 1, b2, 2, b3, 3, 4, #4, 5, b6, 6, b7, 7.
// - A minor key counts from its own tonic: in A minor, Am F C G are
//   1m b6 b3 b7 (i ♭VI ♭III ♭VII). The tonic stays 1 whatever the mode.
// - Nashville writes the number with "b" or "#" before it, then the chord's
//   modifier as written ("m7", "sus4", "maj7", "dim"), with the digits that
//   directly follow the number raised ("5⁷", "1⁶", not "57" or "16").
// - Roman writes upper case for major, augmented, suspended and power chords
//   and lower case for minor, minor-major and diminished ones, "♭"/"♯"
//   before it, "°" for diminished, "ø7" for half-diminished (m7b5, ø),
//   "+" for augmented, "maj" for a major seventh, then the rest of the
//   modifier ("V7", "ii7", "Vsus4", "Iadd9").
// - A slash bass is written as the number of its place in the key in both
//   notations: "F/A" in C is "4/6" and "IV/6"; "C/E" is "1/3" and "I/3".
// - Parentheses are kept: "(Am)" in C is "(6m)" and "(vi)".
// - No-chord and unknown chord texts are never changed.

#include "core/chordpro/chordpro_document.h"
#include "core/music_theory/chord_symbol_parser.h"
#include "core/music_theory/musical_key.h"

namespace marvola {

enum class ChordNotation { names, nashville, roman };

// "names", "nashville", "roman".
QLatin1String toName(ChordNotation notation) noexcept;
std::optional<ChordNotation> chordNotationFromName(QStringView name) noexcept;

// Stateless; share one instance.
class ChordNumberer {
public:
    ChordNumberer() noexcept {}

    // The place of a pitch class in the key: "1", "b3", "#4" (Nashville
    // accidentals) or with "♭"/"♯" when `roman`.
    static QString degreeOf(PitchClass pitch, const MusicalKey &key, bool roman = false);

    QString numberSymbol(const RecognizedChordSymbol &symbol, const MusicalKey &key, ChordNotation notation) const;
    // The chord text in the notation; no-chord and unknown texts and the
    // notation `names` give the text back unchanged.
    TextSlice numberText(const TextSlice &text, const MusicalKey &key, ChordNotation notation) const;
    // Every chord token renamed; lyric offsets, ranges and everything else
    // kept. With `names` the same document comes back.
    ChordProDocument numberDocument(const ChordProDocument &document, const MusicalKey &key,
                                    ChordNotation notation) const;

private:
    ChordSymbolParser m_parser;
};

} // namespace marvola
