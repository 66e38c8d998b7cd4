// Chord sheets into ChordPro.
//
// The rules, line by line (after the line breaks are split, CR LF included,
// and tabs are expanded to stops of 8 UTF-16 columns):
// - A chord line is a line whose white-space separated tokens are all chord
//   symbols the chord parser recognises (root in upper case), no-chord marks
//   ("N.C."), bar lines and repeat marks ("|", "||", "|:", ":|", "/", "%",
//   "x2", "(2x)"), with at least one chord or no-chord mark among them.
//   A token that starts with a lower-case letter is a word, never a chord:
//   sheets write chord roots in upper case, and "a", "am", "e" are words.
// - A chord line takes the next line as its lyrics when that line is not
//   blank, not a section label and not itself a chord line. Each chord goes
//   into the lyric at its column; a chord past the end of the lyric pads it
//   with spaces so that it keeps its place.
// - A chord line directly below a chord line is lyrics when all its chords
//   are words as well ("A", "Am"): two chord lines in a row would otherwise
//   leave the first one without the lyric it was written for.
// - A chord line without lyrics becomes a line of chords only.
// - Section labels ("Verse 1:", "[Chorus]", "Chorus 2", "Bridge", "Intro",
//   "Pre-Chorus", "Solo" ...) open a section of the matching type, closed at
//   the next label or at the end. "Intro: G C D" is a label with its chords.
// - The first line is the title when a blank line or a label follows it;
//   "Title - Artist" and "Title by Artist" give the artist too, and a second
//   line "by Artist" or "Artist: X" under the title gives it as well.
// - Everything else is lyrics. Brackets in lyrics are written as the
//   look-alikes U+2045 and U+2046 (square brackets with quill), and a brace at
//   the start of a lyric line as U+2774, because the notation has no escape and
//   would read them as chords or directives; each such line gets a note. (The
//   full-width brackets would be closer, but common Latin fonts lack them.)

#include "core/chord_sheet/song_text_conversion.h"

#include "core/base/white_space.h"
#include "core/music_theory/chord_symbol_parser.h"

#include <QRegularExpression>

#include <optional>

namespace marvola {

QString ConversionNote::text() const
{
    return line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(message) : message;
}

namespace {

const ChordSymbolParser &chordParser()
{
    static const ChordSymbolParser instance;
    return instance;
}

QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

QString expandTabs(QStringView line)
{
    if (!line.contains(u'\t'))
        return line.toString();
    QString out;
    out.reserve(line.size() + 16);
    for (const QChar c : line) {
        if (c == u'\t')
            out += QString(8 - out.size() % 8, u' ');
        else
            out += c;
    }
    return out;
}

QStringView rightTrimmed(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.first(end);
}

enum class TokenKind { chord, noChord, mark, other };

bool isMark(QStringView token)
{
    static const QRegularExpression marks(QStringLiteral(
        R"(^(?:[|:/%.\-]+|\(?[xX×]\s?\d+\)?|\(?\d+\s?[xX×]\)?)$)"));
    return marks.match(token).hasMatch();
}

TokenKind classify(QStringView token)
{
    const QChar first = token.front();
    if (first.isLower())
        return isMark(token) ? TokenKind::mark : TokenKind::other;
    const ChordSymbol symbol = chordParser().parse(TextSlice(token.toString()));
    if (std::holds_alternative<NoChordSymbol>(symbol))
        return TokenKind::noChord;
    if (const auto *chord = std::get_if<RecognizedChordSymbol>(&symbol)) {
        const QChar root = chord->parenthesized() && token.size() > 1 ? token[1] : first;
        return root.isUpper() ? TokenKind::chord : TokenKind::other;
    }
    return isMark(token) ? TokenKind::mark : TokenKind::other;
}

struct ChordCell {
    qsizetype column;
    QString text;
};

struct ChordLine {
    QList<ChordCell> cells;
    // Every chord is also an everyday word.
    bool onlyWords = true;
};

std::optional<ChordLine> chordLine(QStringView expanded)
{
    ChordLine line;
    bool hasChord = false;
    qsizetype i = 0;
    while (i < expanded.size()) {
        if (isWhiteSpace(expanded[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < expanded.size() && !isWhiteSpace(expanded[i].unicode()))
            ++i;
        const QStringView token = expanded.sliced(start, i - start);
        switch (classify(token)) {
        case TokenKind::other: return std::nullopt;
        case TokenKind::chord:
            hasChord = true;
            if (token != u"A" && token != u"Am")
                line.onlyWords = false;
            break;
        case TokenKind::noChord: hasChord = true; line.onlyWords = false; break;
        case TokenKind::mark: line.onlyWords = false; break;
        }
        line.cells.append({start, token.toString()});
    }
    if (!hasChord)
        return std::nullopt;
    if (line.cells.size() < 2)
        line.onlyWords = false;
    return line;
}

struct SectionLabel {
    QString directive; // "verse", "chorus", "pre_chorus" ...
    QString label;     // as written, without brackets and colon
};

std::optional<SectionLabel> sectionLabelOf(QStringView text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(verse|chorus|refrain|hook|bridge|pre[- ]?chorus|intro|outro|coda|ending|tag|)"
                       R"(interlude|solo|instrumental|break)(?:\s*\d+[a-z]?|\s+[ivx]+)?(?:\s*\(?[x×]\s?\d+\)?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringView inner = trimmedView(text);
    if (inner.size() > 2
        && ((inner.front() == u'[' && inner.back() == u']') || (inner.front() == u'(' && inner.back() == u')')))
        inner = trimmedView(inner.sliced(1, inner.size() - 2));
    if (inner.endsWith(u':'))
        inner = trimmedView(inner.chopped(1));
    // Labels are short; most lines are lyrics and need no regular expression.
    if (inner.isEmpty() || inner.size() > 24 || !inner.front().isLetter())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(inner.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const QString word = match.captured(1).toLower().remove(u'-').remove(u' ');
    QString directive;
    if (word == u"verse")
        directive = QStringLiteral("verse");
    else if (word == u"chorus" || word == u"refrain" || word == u"hook")
        directive = QStringLiteral("chorus");
    else if (word == u"bridge")
        directive = QStringLiteral("bridge");
    else if (word == u"prechorus")
        directive = QStringLiteral("pre_chorus");
    else if (word == u"intro")
        directive = QStringLiteral("intro");
    else if (word == u"outro" || word == u"coda" || word == u"ending")
        directive = QStringLiteral("outro");
    else if (word == u"tag")
        directive = QStringLiteral("tag");
    else if (word == u"interlude")
        directive = QStringLiteral("interlude");
    else
        directive = QStringLiteral("instrumental");
    return SectionLabel{directive, inner.toString()};
}

// "Intro: G C D" and "[Intro] G C D": a label with the chords of its first line.
std::optional<std::pair<SectionLabel, ChordLine>> labelWithChords(const QString &expanded)
{
    const QStringView trimmed = trimmedView(expanded);
    qsizetype split = -1;
    if (trimmed.startsWith(u'['))
        split = trimmed.indexOf(u']') + 1;
    else
        split = trimmed.indexOf(u':') + 1;
    if (split <= 0 || split >= trimmed.size())
        return std::nullopt;
    const auto label = sectionLabelOf(trimmed.first(split));
    if (!label)
        return std::nullopt;
    // Columns stay those of the whole line: blank out the label.
    const qsizetype labelEnd = (trimmed.data() - expanded.data()) + split;
    QString rest = expanded;
    for (qsizetype i = 0; i < labelEnd; ++i)
        rest[i] = u' ';
    auto chords = chordLine(rest);
    if (!chords)
        return std::nullopt;
    return std::pair{*label, *chords};
}

// Brackets and a leading brace would be read as notation; look-alikes stay text.
QString escapeLyric(QStringView text, bool &changed)
{
    QString out = text.toString();
    changed = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i] == u'[') {
            out[i] = QChar(0x2045);
            changed = true;
        } else if (out[i] == u']') {
            out[i] = QChar(0x2046);
            changed = true;
        }
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out[i].unicode();
        if (c == u'{') {
            out[i] = QChar(0x2774);
            changed = true;
        }
        if (c != u' ' && c != u'\t' && c != 0xFEFF)
            break;
    }
    return out;
}

// A directive value ends at the first closing brace.
QString escapeDirectiveValue(QStringView text)
{
    QString out = text.toString();
    out.replace(u'}', QChar(0x2775));
    return out;
}

QString mergeChords(QStringView lyric, const QList<ChordCell> &cells)
{
    QString padded = rightTrimmed(lyric).toString();
    qsizetype last = 0;
    for (const ChordCell &cell : cells)
        last = std::max(last, cell.column);
    if (padded.size() < last)
        padded += QString(last - padded.size(), u' ');
    QString out;
    out.reserve(padded.size() + cells.size() * 6);
    qsizetype position = 0;
    for (const ChordCell &cell : cells) {
        qsizetype column = std::max(cell.column, position);
        // Never between the two halves of a character outside the BMP.
        if (column > 0 && column < padded.size() && padded[column].isLowSurrogate())
            ++column;
        out += QStringView(padded).sliced(position, column - position);
        out += u'[' + cell.text + u']';
        position = column;
    }
    out += QStringView(padded).sliced(position);
    return out;
}

QString chordsOnly(const QList<ChordCell> &cells)
{
    QString out;
    for (const ChordCell &cell : cells)
        out += u'[' + cell.text + u']';
    return out;
}

struct Header {
    QString title;
    std::optional<QString> artist;
    int linesUsed = 0;
};

std::optional<QString> prefixedValue(QStringView line, std::initializer_list<const char *> prefixes)
{
    const QStringView trimmed = trimmedView(line);
    for (const char *prefix : prefixes) {
        const QLatin1String p(prefix);
        if (trimmed.size() > p.size() && trimmed.startsWith(p, Qt::CaseInsensitive)) {
            const QStringView value = trimmedView(trimmed.sliced(p.size()));
            if (!value.isEmpty())
                return value.toString();
        }
    }
    return std::nullopt;
}

// One line of the sheet, read once.
struct SheetLine {
    QString text; // tabs expanded
    bool blank = false;
    std::optional<SectionLabel> label;
    std::optional<std::pair<SectionLabel, ChordLine>> labelled;
    std::optional<ChordLine> chords;

    explicit SheetLine(QString expanded)
        : text(std::move(expanded))
        , blank(isBlank(text))
    {
        if (blank)
            return;
        label = sectionLabelOf(text);
        if (!label)
            labelled = labelWithChords(text);
        if (!label && !labelled)
            chords = chordLine(text);
    }
    bool plain() const { return !blank && !label && !labelled && !chords; }
};

std::optional<Header> headerOf(const QList<SheetLine> &lines, int first)
{
    const int count = int(lines.size());
    if (first >= count || !lines[first].plain())
        return std::nullopt;
    const QStringView line = trimmedView(lines[first].text);
    if (line.size() > 80)
        return std::nullopt;
    auto endsHeader = [&](int next) {
        return next < count && (lines[next].blank || lines[next].label);
    };
    Header header;
    if (const auto title = prefixedValue(line, {"title:"}))
        header.title = *title;
    else
        header.title = line.toString();
    header.linesUsed = 1;
    if (first + 1 < count) {
        if (auto artist = prefixedValue(lines[first + 1].text, {"by ", "artist:"})) {
            if (!endsHeader(first + 2) && first + 2 < count)
                return std::nullopt;
            header.artist = artist;
            header.linesUsed = 2;
            return header;
        }
    }
    if (!endsHeader(first + 1))
        return std::nullopt;
    static const QRegularExpression dash(QStringLiteral(R"(\s+[-–—]\s+)"));
    static const QRegularExpression by(QStringLiteral(R"(\s+by\s+)"), QRegularExpression::CaseInsensitiveOption);
    const QString title = header.title;
    QRegularExpressionMatch match = dash.match(title);
    if (!match.hasMatch()) {
        // The last " by ": "Stand by Me by Ben E. King".
        QRegularExpressionMatchIterator all = by.globalMatch(title);
        while (all.hasNext())
            match = all.next();
    }
    if (match.hasMatch()) {
        const QString name = title.left(match.capturedStart()).trimmed();
        const QString artist = title.mid(match.capturedEnd()).trimmed();
        if (!name.isEmpty() && !artist.isEmpty()) {
            header.title = name;
            header.artist = artist;
        }
    }
    return header;
}

class Writer {
public:
    QString out;
    QList<ConversionNote> notes;

    void content(const QString &line)
    {
        if (m_started)
            out += QString(m_pendingBlanks, u'\n');
        m_pendingBlanks = 0;
        m_started = true;
        out += line;
        out += u'\n';
    }
    void blank() { ++m_pendingBlanks; }
    void openSection(const SectionLabel &label)
    {
        closeSection();
        content(QStringLiteral("{start_of_%1: %2}").arg(label.directive, escapeDirectiveValue(label.label)));
        m_open = label.directive;
    }
    void closeSection()
    {
        if (m_open.isEmpty())
            return;
        const int blanks = m_pendingBlanks;
        m_pendingBlanks = 0;
        out += QStringLiteral("{end_of_%1}\n").arg(m_open);
        m_pendingBlanks = blanks;
        m_open.clear();
    }
    void lyric(QStringView text, int lineNumber, const QList<ChordCell> *cells = nullptr)
    {
        bool escaped = false;
        const QString safe = escapeLyric(text, escaped);
        if (escaped)
            notes.append({lineNumber, QStringLiteral("Brackets and braces in the lyrics are written as "
                                                     "look-alikes so that they stay text.")});
        content(cells ? mergeChords(safe, *cells) : rightTrimmed(safe).toString());
    }

private:
    QString m_open;
    int m_pendingBlanks = 0;
    bool m_started = false;
};

} // namespace

ChordSheetConversion convertChordSheetToChordPro(QStringView text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text = text.sliced(1);
    QList<SheetLine> lines;
    const QList<QStringView> rawLines = splitLines(text);
    lines.reserve(rawLines.size());
    for (const QStringView line : rawLines)
        lines.append(SheetLine(expandTabs(line)));
    const int count = int(lines.size());

    Writer writer;
    int i = 0;
    while (i < count && lines[i].blank)
        ++i;
    if (const auto header = headerOf(lines, i)) {
        writer.content(QStringLiteral("{title: %1}").arg(escapeDirectiveValue(header->title)));
        if (header->artist)
            writer.content(QStringLiteral("{artist: %1}").arg(escapeDirectiveValue(*header->artist)));
        writer.notes.append({i + 1, header->artist ? QStringLiteral("Read as the title and artist.")
                                                   : QStringLiteral("Read as the title.")});
        i += header->linesUsed;
        while (i < count && lines[i].blank)
            ++i;
        writer.blank();
    }

    for (; i < count; ++i) {
        const SheetLine &line = lines[i];
        const int number = i + 1;
        if (line.blank) {
            writer.blank();
        } else if (line.label) {
            writer.openSection(*line.label);
        } else if (line.labelled) {
            writer.openSection(line.labelled->first);
            writer.content(chordsOnly(line.labelled->second.cells));
        } else if (!line.chords) {
            writer.lyric(line.text, number);
        } else {
            const int next = i + 1;
            const bool hasLyric =
                next < count && (lines[next].plain() || (lines[next].chords && lines[next].chords->onlyWords));
            if (hasLyric) {
                writer.lyric(lines[next].text, next + 1, &line.chords->cells);
                ++i;
            } else {
                writer.content(chordsOnly(line.chords->cells));
            }
        }
    }
    writer.closeSection();
    return {writer.out, writer.notes};
}

} // namespace marvola
