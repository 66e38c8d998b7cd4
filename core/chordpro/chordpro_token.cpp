/*
 * Builds the value objects that a ChordPro scan yields, and hashes them. The constructors move
 * their slices into members first and validate afterwards, throwing on bad input, so an object
 * built through them meets its checks and later changes only by whole assignment. Each hash covers
 * the fields that the matching defaulted equality compares, so the two have to change together.
 */
#include "core/chordpro/chordpro_token.h"

#include "core/base/errors.h"
#include "core/base/white_space.h"

namespace marvola {

QLatin1String toName(ChordProTokenType type) noexcept
{
    switch (type) {
    case ChordProTokenType::directive: return QLatin1String("directive");
    case ChordProTokenType::chord: return QLatin1String("chord");
    case ChordProTokenType::text: return QLatin1String("text");
    case ChordProTokenType::lineBreak: return QLatin1String("lineBreak");
    case ChordProTokenType::malformedChord: return QLatin1String("malformedChord");
    case ChordProTokenType::malformedDirective: return QLatin1String("malformedDirective");
    }
    // Reached only for a value outside the named enumerators, such as one cast from an integer.
    return QLatin1String("unknown");
}

ChordProToken::ChordProToken(ChordProTokenType type, TextSlice lexeme, SourceRange range)
    : m_type(type)
    , m_lexeme(std::move(lexeme))
    , m_range(range)
{
    // Tests the member because the parameter has already been moved from.
    if (m_lexeme.isEmpty())
        throw ArgumentError(QStringLiteral("lexeme"), QStringLiteral("must not be empty"));
}

size_t qHash(const ChordProToken &token, size_t seed) noexcept
{
    return qHashMulti(seed, static_cast<int>(token.type()), token.lexeme(), token.range());
}

ChordToken::ChordToken(TextSlice symbol, TextSlice lexeme, qsizetype lyricOffset, SourceRange range)
    : m_symbol(std::move(symbol))
    , m_lexeme(std::move(lexeme))
    , m_lyricOffset(lyricOffset)
    , m_range(range)
{
    if (isBlank(m_symbol))
        throw ArgumentError(QStringLiteral("symbol"), QStringLiteral("must not be blank"));
    const QStringView lexemeText = m_lexeme;
    // "[Am]" passes and "Am" does not; the text between the brackets is not compared with symbol.
    if (lexemeText.size() < 2 || !lexemeText.startsWith(u'[') || !lexemeText.endsWith(u']'))
        throw ArgumentError(QStringLiteral("lexeme"), QStringLiteral("must preserve the surrounding brackets"));
    // Zero is valid and places the chord before the first lyric unit of its line.
    if (m_lyricOffset < 0)
        throw RangeError(QStringLiteral("lyricOffset"));
}

size_t qHash(const ChordToken &token, size_t seed) noexcept
{
    return qHashMulti(seed, token.symbol(), token.lexeme(), token.lyricOffset(), token.range());
}

LyricSpan::LyricSpan(TextSlice text, SourceRange range)
    : m_text(std::move(text))
    , m_range(range)
{
    if (m_text.isEmpty())
        throw ArgumentError(QStringLiteral("text"), QStringLiteral("must not be empty"));
}

size_t qHash(const LyricSpan &span, size_t seed) noexcept
{
    return qHashMulti(seed, span.text(), span.range());
}

} // namespace marvola
