#pragma once

#include <QHashFunctions>
#include <QLatin1String>
#include <QString>

#include <optional>

namespace marvola {

enum class NoteLetter { c, d, e, f, g, a, b };

// Natural pitch class: C 0, D 2, E 4, F 5, G 7, A 9, B 11.
int naturalPitchClass(NoteLetter letter) noexcept;
QChar displayLetter(NoteLetter letter) noexcept;

// One of the twelve pitch classes; every input is reduced modulo 12.
class PitchClass {
public:
    constexpr PitchClass() = default;
    constexpr explicit PitchClass(int value) noexcept : m_value(((value % 12) + 12) % 12) {}

    constexpr int value() const noexcept { return m_value; }
    constexpr PitchClass transpose(int semitones) const noexcept
    {
        return PitchClass(m_value + (semitones % 12));
    }
    QString toString() const { return QString::number(m_value); }

    friend constexpr bool operator==(PitchClass, PitchClass) = default;

private:
    int m_value = 0;
};

inline size_t qHash(PitchClass pitch, size_t seed = 0) noexcept
{
    return ::qHash(pitch.value(), seed);
}

enum class AccidentalPreference { automatic, sharps, flats };

// Stored and shown by name: "auto", "sharps", "flats".
QLatin1String toName(AccidentalPreference preference) noexcept;
std::optional<AccidentalPreference> accidentalPreferenceFromName(QStringView name) noexcept;

// A note as written: "C#" and "Db" are different spellings of one pitch class.
class PitchSpelling {
public:
    // accidental: -2..2, negative for flats.
    PitchSpelling(NoteLetter letter, int accidental = 0);

    // One letter A-G (either case) and up to two of "#", "b", "♯", "♭".
    // Throws FormatError "Invalid pitch spelling.".
    static PitchSpelling parse(QStringView text);
    // Natural or single sharp from the sharp table; the flat table with `flats`.
    static PitchSpelling fromPitchClass(PitchClass pitchClass, AccidentalPreference preference) noexcept;

    NoteLetter letter() const noexcept { return m_letter; }
    int accidental() const noexcept { return m_accidental; }
    PitchClass pitchClass() const noexcept { return PitchClass(naturalPitchClass(m_letter) + m_accidental); }
    QString displayName() const;
    QString toString() const { return displayName(); }

    PitchSpelling transpose(int semitones, AccidentalPreference preference) const noexcept;

    friend bool operator==(const PitchSpelling &, const PitchSpelling &) = default;

private:
    NoteLetter m_letter;
    int m_accidental;
};

inline size_t qHash(const PitchSpelling &spelling, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(spelling.letter()), spelling.accidental());
}

namespace detail {
// The letter, or nothing when `c` is not A-G or a-g.
std::optional<NoteLetter> noteLetterFrom(QChar c) noexcept;
// +1 for "#" and "♯", -1 for "b" and "♭", 0 otherwise.
int accidentalStep(QChar c) noexcept;
} // namespace detail

} // namespace marvola
