/*
 * Turns the text of a chord into a ChordSymbol; text outside the grammar comes back as an unknown
 * symbol instead of an error. parse first looks for no-chord marks, strips one outer pair of
 * parentheses, then cuts the rest into root, modifier and bass. The modifier is folded to lower
 * case to check its words and find its quality, while extensions and alterations are read from it
 * as written. Nothing is kept between calls.
 */
#include "core/music_theory/chord_symbol_parser.h"

#include "core/base/white_space.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>

namespace marvola {

namespace {

constexpr char16_t degreeSign = 0x00B0;
constexpr char16_t slashedO = 0x00F8;

bool isDigit(char16_t c) noexcept
{
    return c >= u'0' && c <= u'9';
}

char16_t asciiLower(char16_t c) noexcept
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

bool equalsIgnoringAsciiCase(QStringView text, const char *word) noexcept
{
    qsizetype i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= text.size() || asciiLower(text[i].unicode()) != char16_t(word[i]))
            return false;
    }
    return i == text.size();
}

// The modifier with "♯"/"♭" as "#"/"b", in lower case. Short, so on the stack.
using FoldedText = QVarLengthArray<char16_t, 24>;

FoldedText foldModifier(QStringView modifier)
{
    const bool ascii = std::all_of(modifier.begin(), modifier.end(), [](QChar c) { return c.unicode() < 0x80; });
    // Declared outside the branch because modifier is pointed at it below and the copying loop
    // still reads from it. The full toLower also turns "Ø" into "ø", which asciiLower would leave
    // alone.
    QString lowered;
    if (!ascii) {
        lowered = modifier.toString().replace(QChar(0x266F), u'#').replace(QChar(0x266D), u'b').toLower();
        modifier = lowered;
    }
    FoldedText folded;
    folded.reserve(modifier.size());
    for (QChar c : modifier)
        folded.append(asciiLower(c.unicode()));
    return folded;
}

bool startsWith(QStringView text, const char *word) noexcept
{
    qsizetype i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= text.size() || text[i].unicode() != char16_t(word[i]))
            return false;
    }
    return true;
}

bool contains(QStringView text, const char *word) noexcept
{
    return text.contains(QLatin1String(word));
}

// Checks which words and signs occur, not their order. An empty modifier, a plain triad, passes; a
// space does not, so "C m" ends up unknown.
bool isSupportedModifier(QStringView folded) noexcept
{
    static const char *const words[] = {"maj", "min", "dim", "aug", "sus", "add", "no", "m"};
    qsizetype i = 0;
    while (i < folded.size()) {
        const QStringView rest = folded.sliced(i);
        bool matched = false;
        // The first match wins, so "m" comes last: tried earlier, it would split "maj" and leave
        // an "a", which is not allowed.
        for (const char *word : words) {
            if (startsWith(rest, word)) {
                i += qsizetype(std::strlen(word));
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        const char16_t c = folded[i].unicode();
        const bool allowed = c == u'#' || c == u'(' || c == u')' || c == u'+' || c == u',' || c == u'-' || isDigit(c)
            || c == u'b' || c == degreeSign || c == slashedO;
        if (!allowed)
            return false;
        ++i;
    }
    return true;
}

// The order of the tests decides. Marks for diminished, augmented and suspended count anywhere and
// beat a leading "m", so "m7sus4" is suspended, while "m7b5" holds none of them and stays minor.
ChordQuality qualityOf(QStringView modifier, QStringView folded) noexcept
{
    if (contains(folded, "dim") || folded.contains(QChar(degreeSign)) || folded.contains(QChar(slashedO)))
        return ChordQuality::diminished;
    if (contains(folded, "aug") || folded.contains(u'+'))
        return ChordQuality::augmented;
    if (contains(folded, "sus"))
        return ChordQuality::suspended;
    if (startsWith(folded, "mmaj"))
        return ChordQuality::minorMajor;
    // Looks at the written modifier, because folding turns "M7" into "m7", which the test for
    // minor below would take.
    if (modifier.startsWith(u'M'))
        return ChordQuality::major;
    if (startsWith(folded, "maj"))
        return ChordQuality::major;
    if (startsWith(folded, "m"))
        return ChordQuality::minor;
    if (startsWith(folded, "5") && (folded.size() == 1 || !isDigit(folded[1].unicode())))
        return ChordQuality::power;
    return ChordQuality::major;
}

// A run of digits as a number; absurdly long runs saturate instead of overflowing.
int readNumber(QStringView text, qsizetype &i) noexcept
{
    qint64 value = 0;
    while (i < text.size() && isDigit(text[i].unicode())) {
        // Capped after each digit, so the next step multiplies at most the largest int by ten,
        // which fits in qint64.
        value = std::min<qint64>(value * 10 + (text[i].unicode() - u'0'), std::numeric_limits<int>::max());
        ++i;
    }
    return int(value);
}

QList<int> extensionsOf(QStringView modifier)
{
    QList<int> extensions;
    qsizetype i = 0;
    while (i < modifier.size()) {
        if (!isDigit(modifier[i].unicode())) {
            ++i;
            continue;
        }
        // A number straight after a sign is left to alterationsOf, so "7b9" yields only 7. It is
        // still read, as readNumber moves i past it.
        const bool altered = i > 0 && (modifier[i - 1] == u'#' || modifier[i - 1] == u'b');
        const int number = readNumber(modifier, i);
        if (!altered && !extensions.contains(number))
            extensions.append(number);
    }
    return extensions;
}

// "#" or "b", once or twice, then digits; only the ASCII signs count.
QList<ChordAlteration> alterationsOf(QStringView modifier)
{
    QList<ChordAlteration> alterations;
    qsizetype i = 0;
    while (i < modifier.size()) {
        const QChar sign = modifier[i];
        if (sign != u'#' && sign != u'b') {
            ++i;
            continue;
        }
        qsizetype count = 0;
        // The double sign is tried first, so "bb7" gives -2 and 7. A sign followed by neither form
        // is skipped alone: "bbb7" also gives -2, which keeps the accidental in the range
        // ChordAlteration accepts.
        if (i + 2 < modifier.size() && modifier[i + 1] == sign && isDigit(modifier[i + 2].unicode()))
            count = 2;
        else if (i + 1 < modifier.size() && isDigit(modifier[i + 1].unicode()))
            count = 1;
        if (count == 0) {
            ++i;
            continue;
        }
        i += count;
        const int degree = readNumber(modifier, i);
        // A degree of 0 names no chord tone; it stays in the text but is not an alteration.
        if (degree >= 1)
            alterations.append(ChordAlteration(sign == u'#' ? int(count) : -int(count), degree));
    }
    return alterations;
}

} // namespace

// Expects trimmed text; a space at either end makes the match fail.
bool ChordSymbolParser::isNoChord(QStringView t) noexcept
{
    // N, optional ".", C, optional "."
    if (!t.isEmpty() && asciiLower(t[0].unicode()) == u'n') {
        qsizetype i = 1;
        if (i < t.size() && t[i] == u'.')
            ++i;
        if (i < t.size() && asciiLower(t[i].unicode()) == u'c') {
            ++i;
            if (i < t.size() && t[i] == u'.')
                ++i;
            if (i == t.size())
                return true;
        }
    }
    // NO, white space, CHORD
    if (t.size() >= 8 && equalsIgnoringAsciiCase(t.first(2), "no")) {
        qsizetype i = 2;
        while (i < t.size() && isWhiteSpace(t[i].unicode()))
            ++i;
        // At least one white space is required, so "NoChord" in one word does not match.
        return i > 2 && equalsIgnoringAsciiCase(t.sliced(i), "chord");
    }
    return false;
}

ChordSymbol ChordSymbolParser::parse(const TextSlice &textSlice) const
{
    const QStringView text = textSlice;
    // Serves only the empty and no-chord tests. The chord itself is read from the untrimmed text,
    // so " Am" is unknown.
    const QStringView trimmed = trimmedView(text);
    if (trimmed.isEmpty())
        return UnknownChordSymbol(textSlice);
    if (isNoChord(trimmed))
        return NoChordSymbol(textSlice);

    QStringView inner = text;
    qsizetype innerStart = 0;
    bool parenthesized = false;
    if (text.size() > 2 && text.startsWith(u'(') && text.endsWith(u')')) {
        inner = text.sliced(1, text.size() - 2);
        innerStart = 1;
        parenthesized = true;
        if (isNoChord(trimmedView(inner)))
            return NoChordSymbol(textSlice);
    }

    // The root: a letter and up to two accidentals, with no leading space.
    if (inner.isEmpty())
        return UnknownChordSymbol(textSlice);
    const std::optional<NoteLetter> letter = detail::noteLetterFrom(inner[0]);
    if (!letter)
        return UnknownChordSymbol(textSlice);
    qsizetype rootEnd = 1;
    int accidental = 0;
    while (rootEnd < inner.size() && rootEnd < 3) {
        const int step = detail::accidentalStep(inner[rootEnd]);
        if (step == 0)
            break;
        accidental += step;
        ++rootEnd;
    }
    const PitchSpelling root(*letter, accidental);

    const qsizetype slash = inner.lastIndexOf(u'/');
    // Without a slash lastIndexOf gives -1 and the modifier runs to the end. An earlier slash
    // stays in the modifier, where isSupportedModifier turns it down.
    const qsizetype modifierEnd = slash >= rootEnd ? slash : inner.size();
    const QStringView modifier = inner.sliced(rootEnd, modifierEnd - rootEnd);
    // The view below points into this buffer, so it has to live until qualityOf has run.
    const FoldedText foldedBuffer = foldModifier(modifier);
    const QStringView folded(foldedBuffer.constData(), foldedBuffer.size());
    if (!isSupportedModifier(folded))
        return UnknownChordSymbol(textSlice);

    std::optional<PitchSpelling> bass;
    if (slash >= rootEnd) {
        const QStringView bassText = inner.sliced(slash + 1);
        const std::optional<NoteLetter> bassLetter = bassText.isEmpty() ? std::nullopt : detail::noteLetterFrom(bassText[0]);
        // A bass is a letter and at most two signs with nothing after. Otherwise, as with "C/",
        // the whole text is unknown rather than a chord without its bass.
        if (!bassLetter || bassText.size() > 3)
            return UnknownChordSymbol(textSlice);
        int bassAccidental = 0;
        for (QChar c : bassText.sliced(1)) {
            const int step = detail::accidentalStep(c);
            if (step == 0)
                return UnknownChordSymbol(textSlice);
            bassAccidental += step;
        }
        bass = PitchSpelling(*bassLetter, bassAccidental);
    }

    // The modifier is cut from the original slice, so its start must count the opening
    // parenthesis: in "(Am7)" it begins at 1 + 1 = 2 and takes 2 characters, "m7".
    return RecognizedChordSymbol(root, textSlice.sliced(innerStart + rootEnd, modifier.size()),
                                 qualityOf(modifier, folded), parenthesized, bass, extensionsOf(modifier),
                                 alterationsOf(modifier), textSlice);
}

} // namespace marvola
