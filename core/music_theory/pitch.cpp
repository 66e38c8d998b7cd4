/*
 * Converts between note names, spellings and the twelve pitch classes. Parsing adds the accidental
 * signs to a letter; transposing reduces a spelling to its pitch class, shifts that and looks up a
 * new spelling in a sharp or flat table. Letters and pitch classes index plain arrays, so these
 * must keep the order of NoteLetter and of the classes 0 to 11.
 */
#include "core/music_theory/pitch.h"

#include "core/base/errors.h"

namespace marvola {

namespace {

constexpr char16_t sharpSign = 0x266F;
constexpr char16_t flatSign = 0x266D;

struct TableEntry {
    NoteLetter letter;
    int accidental;
};

// The index is the pitch class: 10 gives A# here and Bb in flatTable. Neither table holds E#, Cb
// or double accidentals, so such spellings do not survive a lookup.
constexpr TableEntry sharpTable[12] = {
    {NoteLetter::c, 0}, {NoteLetter::c, 1}, {NoteLetter::d, 0}, {NoteLetter::d, 1}, {NoteLetter::e, 0}, {NoteLetter::f, 0},
    {NoteLetter::f, 1}, {NoteLetter::g, 0}, {NoteLetter::g, 1}, {NoteLetter::a, 0}, {NoteLetter::a, 1}, {NoteLetter::b, 0},
};

constexpr TableEntry flatTable[12] = {
    {NoteLetter::c, 0}, {NoteLetter::d, -1}, {NoteLetter::d, 0}, {NoteLetter::e, -1}, {NoteLetter::e, 0}, {NoteLetter::f, 0},
    {NoteLetter::g, -1}, {NoteLetter::g, 0}, {NoteLetter::a, -1}, {NoteLetter::a, 0}, {NoteLetter::b, -1}, {NoteLetter::b, 0},
};

} // namespace

int naturalPitchClass(NoteLetter letter) noexcept
{
    static constexpr int values[] = {0, 2, 4, 5, 7, 9, 11};
    return values[static_cast<int>(letter)];
}

QChar displayLetter(NoteLetter letter) noexcept
{
    static constexpr char16_t letters[] = u"CDEFGAB";
    return QChar(letters[static_cast<int>(letter)]);
}

QLatin1String toName(AccidentalPreference preference) noexcept
{
    switch (preference) {
    case AccidentalPreference::automatic: return QLatin1String("auto");
    case AccidentalPreference::sharps: return QLatin1String("sharps");
    case AccidentalPreference::flats: return QLatin1String("flats");
    }
    return QLatin1String("auto");
}

std::optional<AccidentalPreference> accidentalPreferenceFromName(QStringView name) noexcept
{
    if (name == u"auto")
        return AccidentalPreference::automatic;
    if (name == u"sharps")
        return AccidentalPreference::sharps;
    if (name == u"flats")
        return AccidentalPreference::flats;
    return std::nullopt;
}

namespace detail {

std::optional<NoteLetter> noteLetterFrom(QChar c) noexcept
{
    switch (c.unicode()) {
    case u'C': case u'c': return NoteLetter::c;
    case u'D': case u'd': return NoteLetter::d;
    case u'E': case u'e': return NoteLetter::e;
    case u'F': case u'f': return NoteLetter::f;
    case u'G': case u'g': return NoteLetter::g;
    case u'A': case u'a': return NoteLetter::a;
    case u'B': case u'b': return NoteLetter::b;
    default: return std::nullopt;
    }
}

int accidentalStep(QChar c) noexcept
{
    const char16_t u = c.unicode();
    if (u == u'#' || u == sharpSign)
        return 1;
    if (u == u'b' || u == flatSign)
        return -1;
    return 0;
}

} // namespace detail

PitchSpelling::PitchSpelling(NoteLetter letter, int accidental)
    : m_letter(letter)
    , m_accidental(accidental)
{
    if (accidental < -2 || accidental > 2)
        throw RangeError(QStringLiteral("accidental"));
}

PitchSpelling PitchSpelling::parse(QStringView text)
{
    const auto fail = [] { return FormatError(QStringLiteral("Invalid pitch spelling.")); };
    // At most two signs can follow the letter, so their sum stays within -2..2 and passes the
    // constructor's range check.
    if (text.isEmpty() || text.size() > 3)
        throw fail();
    const std::optional<NoteLetter> letter = detail::noteLetterFrom(text[0]);
    if (!letter)
        throw fail();
    int accidental = 0;
    for (QChar c : text.sliced(1)) {
        const int step = detail::accidentalStep(c);
        if (step == 0)
            throw fail();
        // Opposite signs cancel out: "C#b" ends at 0 and reads as a plain C.
        accidental += step;
    }
    return PitchSpelling(*letter, accidental);
}

PitchSpelling PitchSpelling::fromPitchClass(PitchClass pitchClass, AccidentalPreference preference) noexcept
{
    // A preference of automatic uses the sharp table. The index needs no check because PitchClass
    // keeps its value within 0..11.
    const TableEntry &entry = (preference == AccidentalPreference::flats ? flatTable : sharpTable)[pitchClass.value()];
    PitchSpelling spelling(NoteLetter::c);
    spelling.m_letter = entry.letter;
    spelling.m_accidental = entry.accidental;
    return spelling;
}

QString PitchSpelling::displayName() const
{
    QString name(displayLetter(m_letter));
    // Zero also picks the flat sign, but the loop then adds none. Signs are written as "#" and "b"
    // even when the text read had "♯" or "♭".
    const QChar sign = m_accidental > 0 ? QChar(u'#') : QChar(u'b');
    for (int i = 0; i < std::abs(m_accidental); ++i)
        name += sign;
    return name;
}

PitchSpelling PitchSpelling::transpose(int semitones, AccidentalPreference preference) const noexcept
{
    // Returning early keeps spellings that the tables lack, such as Cb or F##.
    if (semitones % 12 == 0 && preference == AccidentalPreference::automatic)
        return *this;
    // Automatic follows the old accidental: Eb up 3 goes from class 3 to 6 and becomes Gb, while
    // D# up 3 becomes F#. Naturals take sharps, so C up 1 is C#.
    if (preference == AccidentalPreference::automatic)
        preference = m_accidental < 0 ? AccidentalPreference::flats : AccidentalPreference::sharps;
    return fromPitchClass(pitchClass().transpose(semitones), preference);
}

} // namespace marvola
