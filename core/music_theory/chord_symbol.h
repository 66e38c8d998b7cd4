#pragma once

#include "core/base/text_slice.h"
#include "core/music_theory/pitch.h"

#include <QList>

#include <optional>
#include <variant>

namespace marvola {

enum class ChordQuality { major, minor, minorMajor, diminished, augmented, suspended, power };

QLatin1String toName(ChordQuality quality) noexcept;

// A raised or lowered chord degree, such as the "b9" of "C7b9".
class ChordAlteration {
public:
    // accidental: -2..2 and not 0; degree: at least 1.
    ChordAlteration(int accidental, int degree);

    int accidental() const noexcept { return m_accidental; }
    int degree() const noexcept { return m_degree; }

    friend bool operator==(const ChordAlteration &, const ChordAlteration &) = default;

private:
    int m_accidental;
    int m_degree;
};

inline size_t qHash(const ChordAlteration &a, size_t seed = 0) noexcept
{
    return qHashMulti(seed, a.accidental(), a.degree());
}

// "N.C.", "No Chord" and the like.
class NoChordSymbol {
public:
    explicit NoChordSymbol(TextSlice text) : m_text(std::move(text)) {}
    QStringView text() const noexcept { return m_text; }
    friend bool operator==(const NoChordSymbol &, const NoChordSymbol &) = default;

private:
    TextSlice m_text;
};

// A chord text outside the grammar; kept exactly as written.
class UnknownChordSymbol {
public:
    explicit UnknownChordSymbol(TextSlice text) : m_text(std::move(text)) {}
    QStringView text() const noexcept { return m_text; }
    friend bool operator==(const UnknownChordSymbol &, const UnknownChordSymbol &) = default;

private:
    TextSlice m_text;
};

class RecognizedChordSymbol {
public:
    RecognizedChordSymbol(PitchSpelling root, TextSlice modifier, ChordQuality quality, bool parenthesized,
                          std::optional<PitchSpelling> bass, QList<int> extensions, QList<ChordAlteration> alterations,
                          TextSlice text);

    const PitchSpelling &root() const noexcept { return m_root; }
    // Everything between the root and the bass separator, as written.
    QStringView modifier() const noexcept { return m_modifier; }
    ChordQuality quality() const noexcept { return m_quality; }
    bool parenthesized() const noexcept { return m_parenthesized; }
    const std::optional<PitchSpelling> &bass() const noexcept { return m_bass; }
    const QList<int> &extensions() const noexcept { return m_extensions; }
    const QList<ChordAlteration> &alterations() const noexcept { return m_alterations; }
    QStringView text() const noexcept { return m_text; }
    const TextSlice &textSlice() const noexcept { return m_text; }

    // Root and bass moved and spelled again; the modifier is kept as written.
    RecognizedChordSymbol transpose(int semitones, AccidentalPreference preference) const;

    friend bool operator==(const RecognizedChordSymbol &a, const RecognizedChordSymbol &b);

private:
    PitchSpelling m_root;
    TextSlice m_modifier;
    ChordQuality m_quality;
    bool m_parenthesized;
    std::optional<PitchSpelling> m_bass;
    QList<int> m_extensions;
    QList<ChordAlteration> m_alterations;
    TextSlice m_text;
};

size_t qHash(const RecognizedChordSymbol &symbol, size_t seed = 0) noexcept;

// What a chord text means. Symbols of the same kind with the same fields are equal.
using ChordSymbol = std::variant<NoChordSymbol, UnknownChordSymbol, RecognizedChordSymbol>;

QStringView chordSymbolText(const ChordSymbol &symbol) noexcept;
size_t qHash(const ChordSymbol &symbol, size_t seed = 0) noexcept;

} // namespace marvola

Q_DECLARE_TYPEINFO(marvola::ChordAlteration, Q_PRIMITIVE_TYPE);
