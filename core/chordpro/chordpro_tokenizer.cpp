/*
 * Turns each span reported by the scanner into a token with its own slice and range, in the order
 * reported.
 */
#include "core/chordpro/chordpro_tokenizer.h"

#include "core/chordpro/chordpro_scanner.h"

namespace marvola {

QList<ChordProToken> ChordProTokenizer::tokenize(const QString &text) const
{
    QList<ChordProToken> tokens;
    detail::scanChordPro(text, [&](ChordProTokenType type, SourcePosition start, SourcePosition end) {
        // End is exclusive, so a span from offset 3 to 7 gives a slice of length 4.
        tokens.append(ChordProToken(type, TextSlice(text, start.offset(), end.offset() - start.offset()),
                                    SourceRange::unchecked(start, end)));
    });
    return tokens;
}

} // namespace marvola
