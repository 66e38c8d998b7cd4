/*
 * Transposes a song by walking from the document through sections and lines to the single chord
 * text, which is parsed and moved at the bottom. A level is rebuilt only once something beneath it
 * has changed; otherwise its original is handed back. Change is detected by equal chord text for
 * tokens and by shared list storage for lines.
 */
#include "core/music_theory/chord_transposer.h"

namespace marvola {

TextSlice ChordTransposer::transposeSymbol(const TextSlice &text, int semitones, AccidentalPreference preference) const
{
    // A shift by 12 with automatic accidentals stops here. A shift by 0 with sharps goes on, since
    // PitchSpelling::transpose can still turn Bb into A#.
    if (isIdentity(semitones, preference))
        return text;
    const ChordSymbol symbol = m_parser.parse(text);
    if (const auto *recognized = std::get_if<RecognizedChordSymbol>(&symbol))
        return recognized->transpose(semitones, preference).textSlice();
    return text;
}

ChordToken ChordTransposer::transposeToken(const ChordToken &token, int semitones,
                                           AccidentalPreference preference) const
{
    const TextSlice transposed = transposeSymbol(token.symbolSlice(), semitones, preference);
    if (transposed == token.symbol())
        return token;
    // The lexeme is rebuilt with its brackets, but the lyric offset and range stay those of the
    // old token, so the range still refers to the original source even when "C" became "C#".
    QString lexeme;
    lexeme.reserve(transposed.size() + 2);
    lexeme += u'[';
    lexeme += transposed.view();
    lexeme += u']';
    return ChordToken(transposed, std::move(lexeme), token.lyricOffset(), token.range());
}

ChordProLine ChordTransposer::transposeLine(const ChordProLine &line, int semitones,
                                            AccidentalPreference preference) const
{
    const QList<ChordToken> &chords = line.chordTokens();
    QList<ChordToken> transposed; // stays unallocated until a chord changes
    for (qsizetype i = 0; i < chords.size(); ++i) {
        ChordToken token = transposeToken(chords[i], semitones, preference);
        // An empty list means that no chord has changed so far. The first change at index i also
        // copies the i chords before it: with a change at 2, chords 0 and 1 go in first.
        if (transposed.isEmpty()) {
            if (token.symbol() == chords[i].symbol())
                continue; // the very same token came back
            transposed.reserve(chords.size());
            transposed.append(chords.first(i));
        }
        transposed.append(std::move(token));
    }
    if (transposed.isEmpty())
        return line;
    return ChordProLine(line.id(), line.sourceSlice(), line.range(), line.kind(), line.lyricSpans(),
                        std::move(transposed));
}

ChordProDocument ChordTransposer::transposeDocument(const ChordProDocument &document, int semitones,
                                                    AccidentalPreference preference) const
{
    if (isIdentity(semitones, preference))
        return document;

    const QList<ChordProSection> &sections = document.sections();
    QList<ChordProSection> newSections;
    for (qsizetype s = 0; s < sections.size(); ++s) {
        const ChordProSection &section = sections[s];
        const QList<ChordProLine> &lines = section.lines();
        QList<ChordProLine> newLines;
        for (qsizetype l = 0; l < lines.size(); ++l) {
            ChordProLine line = transposeLine(lines[l], semitones, preference);
            if (newLines.isEmpty()) {
                // An unchanged line comes back sharing its chord list, so equal data pointers
                // settle the matter without comparing chords.
                if (line.chordTokens().constData() == lines[l].chordTokens().constData())
                    continue;
                newLines.reserve(lines.size());
                newLines.append(lines.first(l));
            }
            newLines.append(std::move(line));
        }
        if (newLines.isEmpty()) {
            // Once an earlier section has changed, untouched ones must be appended too, or the
            // result would lose them.
            if (!newSections.isEmpty())
                newSections.append(section);
            continue;
        }
        if (newSections.isEmpty()) {
            newSections.reserve(sections.size());
            newSections.append(sections.first(s));
        }
        newSections.append(ChordProSection(section.id(), section.type(), section.label(), section.range(),
                                           std::move(newLines)));
    }
    if (newSections.isEmpty())
        return document;
    return ChordProDocument(document.source(), document.range(), document.metadata(), document.parserVersion(),
                            document.directives(), std::move(newSections), document.errors());
}

} // namespace marvola
