/*
 * Rewrites chord symbols as places in a key, in Nashville numbers or Roman numerals.
 * numberDocument rebuilds a document token by token, numberText parses the text of a token, and
 * numberSymbol joins the numbered root, the modifier, the bass and the parentheses. Root and bass
 * both become a count of semitones above the tonic, which indexes the tables of twelve places.
 * Only romanChord interprets the chord quality; the Nashville path keeps the modifier and merely
 * raises its leading digits.
 */
#include "core/music_theory/chord_numerals.h"

#include <algorithm>
#include <array>

namespace marvola {

namespace {

// Places of the twelve semitones above the tonic, against its major scale.
constexpr std::array<const char *, 12> nashvillePlaces{"1", "b2", "2", "b3", "3", "4", "#4", "5", "b6", "6", "b7", "7"};
// The same places: accidental (-1, 0, +1) and scale degree 1..7.
struct Place {
    int accidental;
    int degree;
};
// Must stay in step with nashvillePlaces, since one semitone count indexes either table: 6 gives
// "#4" there and {1, 4} here.
constexpr std::array<Place, 12> places{{{0, 1}, {-1, 2}, {0, 2}, {-1, 3}, {0, 3}, {0, 4}, {1, 4}, {0, 5}, {-1, 6},
                                        {0, 6}, {-1, 7}, {0, 7}}};
constexpr std::array<const char *, 8> romanUpper{"", "I", "II", "III", "IV", "V", "VI", "VII"};

int semitonesAbove(PitchClass pitch, const MusicalKey &key)
{
    // The difference can be negative, and callers use the result as an index into twelve entries,
    // so this relies on PitchClass bringing it back to 0..11. C against the tonic A comes out as 3
    // and reads "b3".
    return PitchClass(pitch.value() - key.tonic().pitchClass().value()).value();
}

QString accidentalText(int accidental, bool roman)
{
    if (accidental < 0)
        return roman ? QStringLiteral("\u266D") : QStringLiteral("b");
    if (accidental > 0)
        return roman ? QStringLiteral("\u266F") : QStringLiteral("#");
    return {};
}

bool startsWithNoCase(QStringView text, QLatin1String word)
{
    return text.startsWith(word, Qt::CaseInsensitive);
}

// The Roman numeral with its quality marks; `modifier` is as written.
QString romanChord(const RecognizedChordSymbol &symbol, const Place &place)
{
    const QStringView modifier = symbol.modifier();
    const QString lowerModifier = modifier.toString().toLower();
    const ChordQuality quality = symbol.quality();
    const bool lowerCase = quality == ChordQuality::minor || quality == ChordQuality::minorMajor
        || quality == ChordQuality::diminished;
    QString numeral = QLatin1String(romanUpper[size_t(place.degree)]);
    if (lowerCase)
        numeral = numeral.toLower();
    const QString head = accidentalText(place.accidental, true) + numeral;

    const bool flatFive = std::any_of(symbol.alterations().begin(), symbol.alterations().end(),
                                      [](const ChordAlteration &a) { return a.accidental() == -1 && a.degree() == 5; });
    // A lowered fifth alone is not enough, the plain 7 has to be there as well: "m7b5" qualifies,
    // while "mb5" stays an ordinary minor with its "b5" written out.
    const bool halfDiminished = lowerModifier.contains(u'\u00F8')
        || (quality == ChordQuality::minor && flatFive && symbol.extensions().contains(7));
    // Has to return before the switch, which would print "m7b5" as "7b5" and put a degree sign in
    // front of "ø".
    if (halfDiminished)
        return head.toLower() + QStringLiteral("\u00F87");

    // Removes the first of the words from the modifier.
    auto without = [&](std::initializer_list<QString> words) {
        QString rest = modifier.toString();
        // The search stops at the first word found, so the longer spelling has to come first. With
        // "m" ahead of "min", "min7" would leave "in7" instead of "7".
        for (const QString &word : words) {
            const qsizetype at = rest.indexOf(word, 0, Qt::CaseInsensitive);
            if (at >= 0)
                return rest.remove(at, word.size());
        }
        return rest;
    };
    // "maj7", "Maj7", "M7" all read "maj7".
    auto majorSeventh = [](QString rest) {
        if (startsWithNoCase(rest, QLatin1String("maj")))
            return QStringLiteral("maj") + rest.mid(3);
        if (rest.startsWith(u'M'))
            return QStringLiteral("maj") + rest.mid(1);
        return rest;
    };

    switch (quality) {
    case ChordQuality::diminished:
        return head + QStringLiteral("\u00B0") + without({QStringLiteral("dim"), QStringLiteral("\u00B0")});
    case ChordQuality::augmented:
        return head + u'+' + without({QStringLiteral("aug"), QStringLiteral("+")});
    case ChordQuality::minor:
        return head + without({QStringLiteral("min"), QStringLiteral("m")});
    case ChordQuality::minorMajor:
        // The parser reports minorMajor for modifiers that start with "mmaj" in any case, so
        // dropping one character leaves the major part: "mMaj7" becomes "Maj7", then "maj7".
        return head + majorSeventh(modifier.mid(1).toString());
    case ChordQuality::major:
        return head + majorSeventh(modifier.toString());
    case ChordQuality::suspended:
    case ChordQuality::power:
        break;
    }
    return head + modifier.toString();
}

// Digits right after the number are raised, so "5⁷" never reads as fifty-seven.
QString nashvilleModifier(QStringView modifier)
{
    static const char16_t superscripts[] = u"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079";
    QString text = modifier.toString();
    // Stops at the first character that is not a digit, so "7sus4" raises the 7 and keeps the 4.
    // The bound of 128 is needed because QChar::isDigit also accepts digits of other scripts,
    // which would index past the ten superscripts.
    for (qsizetype i = 0; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i)
        text[i] = QChar(superscripts[text[i].unicode() - u'0']);
    return text;
}

} // namespace

QLatin1String toName(ChordNotation notation) noexcept
{
    switch (notation) {
    case ChordNotation::nashville:
        return QLatin1String("nashville");
    case ChordNotation::roman:
        return QLatin1String("roman");
    case ChordNotation::names:
        break;
    }
    return QLatin1String("names");
}

// Compares with toName, so both directions share one set of names, but a new notation has to be
// added to this list too. The match is exact, case included.
std::optional<ChordNotation> chordNotationFromName(QStringView name) noexcept
{
    for (ChordNotation notation : {ChordNotation::names, ChordNotation::nashville, ChordNotation::roman}) {
        if (name == toName(notation))
            return notation;
    }
    return std::nullopt;
}

QString ChordNumberer::degreeOf(PitchClass pitch, const MusicalKey &key, bool roman)
{
    const int semitones = semitonesAbove(pitch, key);
    if (!roman)
        return QLatin1String(nashvillePlaces[size_t(semitones)]);
    const Place place = places[size_t(semitones)];
    // The degree stays an Arabic number even for Roman text; only the accidental sign differs.
    return accidentalText(place.accidental, true) + QString::number(place.degree);
}

QString ChordNumberer::numberSymbol(const RecognizedChordSymbol &symbol, const MusicalKey &key,
                                    ChordNotation notation) const
{
    if (notation == ChordNotation::names)
        return symbol.text().toString();
    const bool roman = notation == ChordNotation::roman;
    const int semitones = semitonesAbove(symbol.root().pitchClass(), key);
    // In C, "(G7/B)" has its root 7 semitones up and its bass 11, so it becomes "(5⁷/7)" or
    // "(V7/7)". The parentheses are not part of the modifier and go back on last, outside the
    // bass.
    QString text = roman ? romanChord(symbol, places[size_t(semitones)])
                         : degreeOf(symbol.root().pitchClass(), key) + nashvilleModifier(symbol.modifier());
    if (symbol.bass())
        text += u'/' + degreeOf(symbol.bass()->pitchClass(), key, roman);
    if (symbol.parenthesized())
        text = u'(' + text + u')';
    return text;
}

TextSlice ChordNumberer::numberText(const TextSlice &text, const MusicalKey &key, ChordNotation notation) const
{
    if (notation == ChordNotation::names)
        return text;
    const ChordSymbol symbol = m_parser.parse(text);
    if (const auto *recognized = std::get_if<RecognizedChordSymbol>(&symbol))
        return TextSlice(numberSymbol(*recognized, key, notation));
    return text;
}

ChordProDocument ChordNumberer::numberDocument(const ChordProDocument &document, const MusicalKey &key,
                                               ChordNotation notation) const
{
    if (notation == ChordNotation::names)
        return document;
    QList<ChordProSection> sections;
    sections.reserve(document.sections().size());
    for (const ChordProSection &section : document.sections()) {
        QList<ChordProLine> lines;
        lines.reserve(section.lines().size());
        for (const ChordProLine &line : section.lines()) {
            if (line.chordTokens().isEmpty()) {
                lines.append(line);
                continue;
            }
            QList<ChordToken> tokens;
            tokens.reserve(line.chordTokens().size());
            for (const ChordToken &token : line.chordTokens()) {
                const TextSlice numbered = numberText(token.symbolSlice(), key, notation);
                // The bracketed form is rebuilt round the new text, while offset and range are
                // copied. The document's source and the line's source slice are passed on as they
                // were, so only the tokens carry the numbers.
                tokens.append(ChordToken(numbered, u'[' + numbered.view().toString() + u']', token.lyricOffset(),
                                         token.range()));
            }
            lines.append(ChordProLine(line.id(), line.sourceSlice(), line.range(), line.kind(), line.lyricSpans(),
                                      std::move(tokens)));
        }
        sections.append(ChordProSection(section.id(), section.type(), section.label(), section.range(),
                                        std::move(lines)));
    }
    return ChordProDocument(document.source(), document.range(), document.metadata(), document.parserVersion(),
                            document.directives(), std::move(sections), document.errors());
}

} // namespace marvola
