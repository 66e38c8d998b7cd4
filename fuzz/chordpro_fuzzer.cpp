/*
 * Runs the tokenizer and the parser on arbitrary input and aborts on the first broken rule. The
 * tokens must cover the text without gaps, and the parser must return a document whose nested
 * ranges lie within each other.
 */
#include "core/chordpro/chordpro_parser.h"

#include <cstdint>
#include <cstdlib>

using namespace marvola;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ChordProTokenizer tokenizer;
    static const ChordProParser parser;

    // Half the inputs as UTF-8, half as raw UTF-16 so lone surrogates get in too.
    QString text;
    if (size > 0 && (data[0] & 1))
        text = QString(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));
    else
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QList<ChordProToken> tokens = tokenizer.tokenize(text);
    qsizetype offset = 0;
    // The end of one token is the required start of the next, so gaps and overlaps abort. An empty
    // lexeme is refused as well, since it would cover nothing.
    for (const ChordProToken &token : tokens) {
        require(token.range().start().offset() == offset);
        require(!token.lexeme().isEmpty());
        require(text.sliced(offset, token.lexeme().size()) == token.lexeme());
        offset = token.range().end().offset();
    }
    // Catches a tail that the tokens left out; an empty text passes with no tokens.
    require(offset == text.size());

    try {
        const ChordProDocument document = parser.parse(text);
        require(document.range().end().offset() == text.size());
        for (const ChordProSection &section : document.sections()) {
            require(document.range().contains(section.range()));
            for (const ChordProLine &line : section.lines()) {
                require(section.range().contains(line.range()));
                const qsizetype lyricLength = line.lyricLength();
                // An offset equal to the lyric length is allowed, for a chord that stands after
                // the last lyric character.
                for (const ChordToken &chord : line.chordTokens())
                    require(chord.lyricOffset() <= lyricLength && line.range().contains(chord.range()));
            }
        }
    } catch (...) {
        std::abort(); // parse must be total
    }
    return 0;
}
