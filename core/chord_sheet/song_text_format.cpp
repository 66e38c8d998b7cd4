/*
 * Decides what kind of song text it has been given and sends it to the matching converter.
 * Detection parses the text in full and looks for directives first, then for a bracketed chord
 * that can be read.
 */
#include "core/chord_sheet/song_text_conversion.h"

#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_symbol_parser.h"

namespace marvola {

bool looksLikeChordPro(QStringView text)
{
    static const ChordProParser parser;
    static const ChordSymbolParser chords;
    const ChordProDocument document = parser.parse(text.toString());
    if (!document.directives().isEmpty())
        return true;
    // "[Chorus]" on a line of its own is a chord sheet's label, not a chord.
    for (const ChordProSection &section : document.sections())
        for (const ChordProLine &line : section.lines())
            for (const ChordToken &token : line.chordTokens())
                if (!std::holds_alternative<UnknownChordSymbol>(chords.parse(TextSlice(token.symbol().toString()))))
                    return true;
    return false;
}

SongTextConversion convertSongText(QStringView text)
{
    if (!looksLikeChordPro(text))
        return {SongTextFormat::chordSheet, convertChordSheetToChordPro(text)};
    Conversion rewritten = rewriteToClassicChordPro(text);
    // The comparison is what tells the two ChordPro formats apart, so a rewrite that altered even
    // a line break would turn a classic file into a newer one.
    if (rewritten.chordPro == text)
        return {SongTextFormat::classicChordPro, std::move(rewritten)};
    return {SongTextFormat::newerChordPro, std::move(rewritten)};
}

} // namespace marvola
