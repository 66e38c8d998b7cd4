/*
 * Gives parsed chords their behaviour as values: range checks, transposing, comparing and hashing.
 * A recognised symbol holds both its parts and its full text, so transpose has to rebuild that
 * text along with root and bass. Equality and hash look at the same fields, and the functions on
 * the ChordSymbol variant work on whichever kind it holds.
 */
#include "core/music_theory/chord_symbol.h"

#include "core/base/errors.h"
#include "core/value_equality/value_equality.h"

namespace marvola {

QLatin1String toName(ChordQuality quality) noexcept
{
    switch (quality) {
    case ChordQuality::major: return QLatin1String("major");
    case ChordQuality::minor: return QLatin1String("minor");
    case ChordQuality::minorMajor: return QLatin1String("minorMajor");
    case ChordQuality::diminished: return QLatin1String("diminished");
    case ChordQuality::augmented: return QLatin1String("augmented");
    case ChordQuality::suspended: return QLatin1String("suspended");
    case ChordQuality::power: return QLatin1String("power");
    }
    return QLatin1String("major");
}

ChordAlteration::ChordAlteration(int accidental, int degree)
    : m_accidental(accidental)
    , m_degree(degree)
{
    // alterationsOf passes one or two signs and a degree of at least 1, so parsing a chord never
    // reaches these throws.
    if (accidental < -2 || accidental > 2 || accidental == 0)
        throw RangeError(QStringLiteral("accidental"));
    if (degree < 1)
        throw RangeError(QStringLiteral("degree"));
}

RecognizedChordSymbol::RecognizedChordSymbol(PitchSpelling root, TextSlice modifier, ChordQuality quality,
                                             bool parenthesized, std::optional<PitchSpelling> bass,
                                             QList<int> extensions, QList<ChordAlteration> alterations, TextSlice text)
    : m_root(root)
    , m_modifier(std::move(modifier))
    , m_quality(quality)
    , m_parenthesized(parenthesized)
    , m_bass(bass)
    , m_extensions(std::move(extensions))
    , m_alterations(std::move(alterations))
    , m_text(std::move(text))
{
}

RecognizedChordSymbol RecognizedChordSymbol::transpose(int semitones, AccidentalPreference preference) const
{
    // Whole octaves, up or down, change no pitch class, so the symbol keeps its text. An explicit
    // preference still goes on, because the spelling may have to change even at 0 semitones.
    if (semitones % 12 == 0 && preference == AccidentalPreference::automatic)
        return *this;
    const PitchSpelling root = m_root.transpose(semitones, preference);
    std::optional<PitchSpelling> bass;
    if (m_bass)
        bass = m_bass->transpose(semitones, preference);

    // Modifier, quality, extensions and alterations are relative to the root and carry over:
    // "(G7/B)" up 2 semitones, spelled with sharps, reads "(A7/C#)".
    QString text;
    text.reserve(m_text.size() + 4);
    if (m_parenthesized)
        text += u'(';
    text += root.displayName();
    text += m_modifier.view();
    if (bass) {
        text += u'/';
        text += bass->displayName();
    }
    if (m_parenthesized)
        text += u')';
    return RecognizedChordSymbol(root, m_modifier, m_quality, m_parenthesized, bass, m_extensions, m_alterations,
                                 std::move(text));
}

bool operator==(const RecognizedChordSymbol &a, const RecognizedChordSymbol &b)
{
    // The written form counts too, so "Cmaj7" and "CM7" differ although root, quality and
    // extensions agree.
    return a.m_root == b.m_root && a.m_modifier == b.m_modifier && a.m_quality == b.m_quality
        && a.m_parenthesized == b.m_parenthesized && a.m_bass == b.m_bass
        && listValueEquals(a.m_extensions, b.m_extensions) && listValueEquals(a.m_alterations, b.m_alterations)
        && a.m_text == b.m_text;
}

size_t qHash(const RecognizedChordSymbol &s, size_t seed) noexcept
{
    // Must not take in anything operator== ignores, or equal symbols could hash differently. A
    // missing bass adds a fixed value.
    return qHashMulti(seed, s.root(), s.modifier(), static_cast<int>(s.quality()), s.parenthesized(),
                      s.bass() ? qHash(*s.bass()) : size_t(0xb455),
                      qHashRange(s.extensions().cbegin(), s.extensions().cend()),
                      qHashRange(s.alterations().cbegin(), s.alterations().cend()), s.text());
}

QStringView chordSymbolText(const ChordSymbol &symbol) noexcept
{
    return std::visit([](const auto &s) { return s.text(); }, symbol);
}

size_t qHash(const ChordSymbol &symbol, size_t seed) noexcept
{
    if (const auto *recognized = std::get_if<RecognizedChordSymbol>(&symbol))
        return qHash(*recognized, seed);
    // The index tells a no-chord and an unknown symbol with the same text apart.
    return qHashMulti(seed, symbol.index(), chordSymbolText(symbol));
}

} // namespace marvola
