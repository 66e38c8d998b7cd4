#pragma once

// The one scanning loop behind both the public tokenizer and the parser. It
// reports each token as a type and two positions, so the parser can work on
// slices of the source without materialising every lexeme.

#include "core/base/white_space.h"
#include "core/chordpro/chordpro_token.h"

#include <QStringView>

namespace marvola::detail {

constexpr bool isPadding(char16_t c) noexcept
{
    return c == u'\t' || c == u' ' || c == 0xFEFF;
}

constexpr bool isLineBreak(char16_t c) noexcept
{
    return c == u'\r' || c == u'\n';
}

// Calls sink(type, start, end) for each token in source order. Tokens cover the
// whole text without gaps or overlaps and are never empty.
template <typename Sink>
void scanChordPro(QStringView text, Sink &&sink)
{
    const char16_t *const begin = text.utf16();
    const qsizetype size = text.size();
    qsizetype offset = 0;
    qsizetype line = 1;
    qsizetype lineStart = 0;
    bool lineHasContent = false;

    auto positionAt = [&](qsizetype at) noexcept {
        return SourcePosition::unchecked(at, line, at - lineStart + 1);
    };

    while (offset < size) {
        const qsizetype tokenStart = offset;
        const char16_t c = begin[offset];

        if (isLineBreak(c)) {
            const SourcePosition start = positionAt(tokenStart);
            offset += (c == u'\r' && offset + 1 < size && begin[offset + 1] == u'\n') ? 2 : 1;
            ++line;
            lineStart = offset;
            sink(ChordProTokenType::lineBreak, start, positionAt(offset));
            lineHasContent = false;
            continue;
        }

        ChordProTokenType type = ChordProTokenType::text;
        if (!lineHasContent && isPadding(c)) {
            ++offset;
            while (offset < size && isPadding(begin[offset]))
                ++offset;
            // The flag stays clear, so an indented directive is still a directive.
        } else if (!lineHasContent && c == u'{') {
            type = ChordProTokenType::malformedDirective;
            ++offset;
            while (offset < size) {
                const char16_t d = begin[offset];
                if (isLineBreak(d))
                    break;
                ++offset;
                if (d == u'}') {
                    type = ChordProTokenType::directive;
                    break;
                }
            }
            lineHasContent = true;
        } else if (c == u'[') {
            type = ChordProTokenType::malformedChord;
            ++offset;
            while (offset < size) {
                const char16_t d = begin[offset];
                if (isLineBreak(d) || d == u'[')
                    break;
                ++offset;
                if (d == u']') {
                    const QStringView inside(begin + tokenStart + 1, offset - tokenStart - 2);
                    if (!isBlank(inside))
                        type = ChordProTokenType::chord;
                    break;
                }
            }
            lineHasContent = true;
        } else if (c == u']') {
            type = ChordProTokenType::malformedChord;
            ++offset;
            lineHasContent = true;
        } else {
            ++offset;
            while (offset < size) {
                const char16_t d = begin[offset];
                if (isLineBreak(d) || d == u'[' || d == u']')
                    break;
                ++offset;
            }
            lineHasContent = true;
        }
        sink(type, positionAt(tokenStart), positionAt(offset));
    }
}

} // namespace marvola::detail
