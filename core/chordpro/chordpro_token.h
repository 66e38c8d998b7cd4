#pragma once

#include "core/base/text_slice.h"
#include "core/chordpro/source_position.h"

#include <QLatin1String>
#include <QString>

namespace marvola {

enum class ChordProTokenType {
    directive,
    chord,
    text,
    lineBreak,
    malformedChord,
    malformedDirective,
};

QLatin1String toName(ChordProTokenType type) noexcept;

// One piece of the source text; the lexemes of a tokenization concatenate to
// the whole text.
class ChordProToken {
public:
    ChordProToken(ChordProTokenType type, TextSlice lexeme, SourceRange range);

    ChordProTokenType type() const noexcept { return m_type; }
    QStringView lexeme() const noexcept { return m_lexeme; }
    const SourceRange &range() const noexcept { return m_range; }

    friend bool operator==(const ChordProToken &, const ChordProToken &) = default;

private:
    ChordProTokenType m_type;
    TextSlice m_lexeme;
    SourceRange m_range;
};

size_t qHash(const ChordProToken &token, size_t seed = 0) noexcept;

// A chord placed over the lyrics: `lyricOffset` lyric code units of its line
// come before it.
class ChordToken {
public:
    ChordToken(TextSlice symbol, TextSlice lexeme, qsizetype lyricOffset, SourceRange range);

    QStringView symbol() const noexcept { return m_symbol; }
    QStringView lexeme() const noexcept { return m_lexeme; }
    const TextSlice &symbolSlice() const noexcept { return m_symbol; }
    qsizetype lyricOffset() const noexcept { return m_lyricOffset; }
    const SourceRange &range() const noexcept { return m_range; }

    friend bool operator==(const ChordToken &, const ChordToken &) = default;

private:
    TextSlice m_symbol;
    TextSlice m_lexeme;
    qsizetype m_lyricOffset;
    SourceRange m_range;
};

size_t qHash(const ChordToken &token, size_t seed = 0) noexcept;

class LyricSpan {
public:
    LyricSpan(TextSlice text, SourceRange range);

    QStringView text() const noexcept { return m_text; }
    const SourceRange &range() const noexcept { return m_range; }

    friend bool operator==(const LyricSpan &, const LyricSpan &) = default;

private:
    TextSlice m_text;
    SourceRange m_range;
};

size_t qHash(const LyricSpan &span, size_t seed = 0) noexcept;

} // namespace marvola

// Every member is itself relocatable, so lists may move these with memcpy when they grow.
Q_DECLARE_TYPEINFO(marvola::ChordProToken, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(marvola::ChordToken, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(marvola::LyricSpan, Q_RELOCATABLE_TYPE);
