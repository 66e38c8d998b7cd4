/*
 * Builds a document in one pass over the tokens of a text. ParseRun::run gathers tokens until a
 * line break, then processLine decides whether the line is blank, a lone directive, or content.
 * Directives fill the metadata or open and close sections; content and comments become lines,
 * which addLine puts into the open explicit section or into an implicit one made on demand. At
 * most one of the two is open at a time, and sections are stored as they close, so their ids run
 * in list order. Problems are noted and parsing goes on.
 */
#include "core/chordpro/chordpro_parser.h"

#include "core/base/white_space.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>

namespace marvola {

namespace {

// Keeps positions instead of text, so collecting a line's tokens copies no characters; slice and
// view fetch the text when it is needed.
struct RawToken {
    ChordProTokenType type;
    SourcePosition start;
    SourcePosition end;

    SourceRange range() const noexcept { return SourceRange::unchecked(start, end); }
    qsizetype length() const noexcept { return end.offset() - start.offset(); }
};

// The section type is read only for the two section kinds; the other kinds leave it at its
// default.
struct DirectiveRule {
    ChordProDirectiveKind kind;
    ChordProSectionType sectionType = ChordProSectionType::custom;
};

// Keys must be in the form normalizedDirectiveName produces, lower case with underscores, or a
// lookup can never hit them.
const QHash<QString, DirectiveRule> &directiveTable()
{
    using K = ChordProDirectiveKind;
    using S = ChordProSectionType;
    // Built on the first call and only read afterwards; C++ makes the initialisation of a local
    // static thread-safe, so parses on several threads can share it.
    static const QHash<QString, DirectiveRule> table = [] {
        QHash<QString, DirectiveRule> t;
        auto sections = [&t](std::initializer_list<const char *> starts, std::initializer_list<const char *> ends,
                             S type) {
            for (const char *name : starts)
                t.insert(QString::fromLatin1(name), {K::sectionStart, type});
            for (const char *name : ends)
                t.insert(QString::fromLatin1(name), {K::sectionEnd, type});
        };
        sections({"start_of_section"}, {"end_of_section"}, S::custom);
        sections({"start_of_verse", "sov"}, {"end_of_verse", "eov"}, S::verse);
        sections({"start_of_chorus", "soc"}, {"end_of_chorus", "eoc"}, S::chorus);
        sections({"start_of_bridge", "sob"}, {"end_of_bridge", "eob"}, S::bridge);
        // Both spellings need a key: "pre-chorus" becomes "pre_chorus", but "prechorus" has no
        // separator to turn into an underscore.
        sections({"start_of_pre_chorus", "start_of_prechorus"}, {"end_of_pre_chorus", "end_of_prechorus"},
                 S::preChorus);
        sections({"start_of_intro"}, {"end_of_intro"}, S::intro);
        sections({"start_of_outro"}, {"end_of_outro"}, S::outro);
        sections({"start_of_instrumental"}, {"end_of_instrumental"}, S::instrumental);
        sections({"start_of_interlude"}, {"end_of_interlude"}, S::interlude);
        sections({"start_of_tag"}, {"end_of_tag"}, S::tag);
        // Each name here has a branch in accumulateMetadata. A name added only to this list would
        // reach the raw values but no typed field.
        for (const char *name : {"title", "t", "subtitle", "st", "artist", "composer", "lyricist", "copyright", "year",
                                 "key", "k", "tempo", "time"})
            t.insert(QString::fromLatin1(name), {K::metadata});
        for (const char *name : {"comment", "c"})
            t.insert(QString::fromLatin1(name), {K::comment});
        return t;
    }();
    return table;
}

// Lower case, with "-" and " " as "_". Directive names are short, so this
// stays on the stack.
using NormalizedName = QVarLengthArray<char16_t, 32>;

// "Start-Of Chorus" becomes "start_of_chorus", so case and separator do not matter in a directive
// name.
NormalizedName normalizedDirectiveName(QStringView name)
{
    NormalizedName normalized;
    // The common all-ASCII name takes the loop below directly and needs no temporary QString.
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    // Full Unicode lower-casing can change the length ("İ" becomes two code units).
    const QString lowered = ascii ? QString() : name.toString().toLower();
    const QStringView source = ascii ? name : QStringView(lowered);
    normalized.reserve(source.size());
    for (QChar c : source) {
        char16_t u = c.unicode();
        if (u == u'-' || u == u' ')
            u = u'_';
        else if (u >= u'A' && u <= u'Z')
            u = char16_t(u + (u'a' - u'A'));
        normalized.append(u);
    }
    return normalized;
}

// A whole decimal integer with an optional sign; nothing else, no overflow.
std::optional<qint64> parseWholeInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Catches both the empty text and a lone sign, which would otherwise come out as 0.
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 gives exactly the maximum and passes; for 8 the limit
        // drops to 922337203685477579 and the text is refused.
        if (value > (std::numeric_limits<qint64>::max() - (c - u'0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    // The magnitude never exceeds the maximum, so the negation cannot overflow; the one lower
    // value qint64 could hold is refused above.
    return negative ? -value : value;
}

// Compares in 64 bits before narrowing, so "3000000000" is refused instead of wrapping. A leading
// plus is accepted: "+120" gives 120.
std::optional<int> parseIntAtLeast(QStringView text, qint64 minimum)
{
    const std::optional<qint64> value = parseWholeInteger(text);
    if (!value || *value < minimum || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// "line-12" in one allocation; runs once per line on every keystroke.
QString numberedId(QLatin1String prefix, qsizetype number)
{
    // Digits come out last first, so 12 is stored as '2', '1' and copied backwards below. The
    // number must not be negative, as the remainder would then fall below '0'; the counters that
    // feed it start at 1.
    char16_t digits[24];
    qsizetype count = 0;
    do {
        digits[count++] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    // The characters start out uninitialised, so the two loops below must write exactly
    // prefix.size() + count of them.
    QString id(prefix.size() + count, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(id.data());
    for (char c : prefix)
        *out++ = char16_t(c);
    while (count > 0)
        *out++ = digits[--count];
    return id;
}

// A section still being filled, used for both sorts. An implicit one leaves type, label and opener
// at their defaults; an explicit one never sets lastLineEnd, because its end comes from whatever
// closes it.
struct OpenSection {
    QString id;
    ChordProSectionType type = ChordProSectionType::custom;
    std::optional<QString> label;
    SourcePosition start;
    SourcePosition lastLineEnd; // implicit sections end where their last line ends
    SourceRange opener;         // explicit sections: the directive that opened them
    QList<ChordProLine> lines;
};

// The state of a single parse. It refers to the tokenizer and text without owning them, and run
// moves the collected lists out, so an object serves for one run only.
class ParseRun {
public:
    ParseRun(const ChordProTokenizer &tokenizer, const QString &text)
        : m_tokenizer(tokenizer)
        , m_text(text)
    {
    }

    ChordProDocument run();

private:
    TextSlice slice(const RawToken &token) const { return TextSlice(m_text, token.start.offset(), token.length()); }
    QStringView view(const RawToken &token) const
    {
        return QStringView(m_text).sliced(token.start.offset(), token.length());
    }
    // Only a text token can be padding; "[ ]" is blank inside but counts as content, so that it
    // gets its note.
    bool isPadding(const RawToken &token) const
    {
        return token.type == ChordProTokenType::text && isBlank(view(token));
    }

    void processLine(SourcePosition lineStart, SourcePosition lineEnd);
    void processContentLine(SourcePosition lineStart, SourcePosition lineEnd);
    void processDirective(const RawToken &token);
    void accumulateMetadata(const QString &name, const QString &normalized, const QString &value,
                            const SourceRange &range);
    void addLine(ChordProLine line);
    void startSection(ChordProSectionType type, const QString &label, const SourceRange &directive);
    void endSection(ChordProSectionType type, const SourceRange &directive);
    void closeImplicitSection();
    void closeExplicitSection(SourcePosition end);
    void note(const QString &code, const QString &message, const SourceRange &range,
              ChordProParseSeverity severity = ChordProParseSeverity::error);

    const ChordProTokenizer &m_tokenizer;
    const QString &m_text;
    // Holds the tokens of the current line only; run empties it after each line break.
    QVarLengthArray<RawToken, 64> m_lineTokens;
    qsizetype m_nextSectionNumber = 1;
    // Counts the lines put into sections, not source lines: blank lines and section or metadata
    // directives use up no number.
    qsizetype m_nextLineNumber = 1;
    ChordProMetadata::Fields m_metadata;
    QList<ChordProDirective> m_directives;
    QList<ChordProSection> m_sections;
    QList<ChordProParseError> m_notes;
    // Never set together with m_implicit: startSection closes the implicit section first, and
    // addLine opens one only when this is empty.
    std::optional<OpenSection> m_explicit;
    std::optional<OpenSection> m_implicit;
};

ChordProDocument ParseRun::run()
{
    SourcePosition lineStart;
    SourcePosition lastEnd;
    m_tokenizer.scan(m_text, [&](ChordProTokenType type, SourcePosition start, SourcePosition end) {
        // Updated for each token, line breaks included, so after the scan it is the end of the
        // text.
        lastEnd = end;
        if (type == ChordProTokenType::lineBreak) {
            // The line ends where its break starts, which keeps the break out of the line's range,
            // and the next line starts where the break ends. The tokens must be processed before
            // they are cleared.
            processLine(lineStart, start);
            m_lineTokens.clear();
            lineStart = end;
        } else {
            m_lineTokens.append({type, start, end});
        }
    });
    // A last line without a break has not been processed yet. If the text ends in a break, no
    // tokens are left and nothing is added.
    if (!m_lineTokens.isEmpty())
        processLine(lineStart, lastEnd);

    // There is no closing token to point at, so the note takes the range of the directive that
    // opened the section.
    if (m_explicit) {
        note(QStringLiteral("unclosed-section"), QStringLiteral("Section reaches the end of the document without closing."),
             m_explicit->opener);
        closeExplicitSection(lastEnd);
    }
    closeImplicitSection();

    return ChordProDocument(m_text, SourceRange::unchecked(SourcePosition(), lastEnd), ChordProMetadata(std::move(m_metadata)),
                            ChordProDocument::currentParserVersion, std::move(m_directives), std::move(m_sections),
                            std::move(m_notes));
}

// Padding is skipped when counting, so "  {title: X}  " still has one content token and is taken
// as a directive.
void ParseRun::processLine(SourcePosition lineStart, SourcePosition lineEnd)
{
    const RawToken *only = nullptr;
    int contentTokens = 0;
    for (const RawToken &token : m_lineTokens) {
        if (isPadding(token))
            continue;
        only = &token;
        // Two are enough to decide; the pointer is used only when the count stopped at one.
        if (++contentTokens > 1)
            break;
    }
    if (contentTokens == 0)
        return; // blank lines neither make a line nor split a section
    if (contentTokens == 1 && only->type == ChordProTokenType::directive) {
        processDirective(*only);
        return;
    }
    // Such a token runs to the end of the line, so only padding can stand beside it. It yields a
    // note but neither a line nor a directive entry.
    if (contentTokens == 1 && only->type == ChordProTokenType::malformedDirective) {
        note(QStringLiteral("unclosed-directive"), QStringLiteral("Directive is missing a closing brace."),
             only->range());
        return;
    }
    processContentLine(lineStart, lineEnd);
}

// Splits a line into lyric spans and chords placed by lyric offset. "[C]Hel[G]lo" gives the spans
// "Hel" and "lo", with C at offset 0 and G at 3, the lyric length gathered before each chord.
void ParseRun::processContentLine(SourcePosition lineStart, SourcePosition lineEnd)
{
    qsizetype chordCount = 0;
    for (const RawToken &token : m_lineTokens)
        chordCount += token.type == ChordProTokenType::chord;
    QList<LyricSpan> spans;
    QList<ChordToken> chords;
    // Each token that is not a chord becomes one span, so this is the exact count.
    spans.reserve(m_lineTokens.size() - chordCount);
    if (chordCount > 0)
        chords.reserve(chordCount);
    qsizetype lyricLength = 0;

    for (qsizetype i = 0; i < m_lineTokens.size(); ++i) {
        const RawToken &token = m_lineTokens[i];
        switch (token.type) {
        case ChordProTokenType::chord:
            // Drops the brackets: "[Am7]" is 5 long, and the 3 characters from start + 1 are the
            // chord. The scanner calls a token a chord only if something non-blank is inside, so
            // the length stays positive.
            chords.append(ChordToken(TextSlice(m_text, token.start.offset() + 1, token.length() - 2), slice(token),
                                     lyricLength, token.range()));
            // Skips the append after the switch, so chords add nothing to the lyric length; the
            // break in the other cases leaves only the switch.
            continue;
        // With other content beside it, "{soc}" opens no section and is missing from the directive
        // list; its text is kept as lyrics.
        case ChordProTokenType::directive:
            note(QStringLiteral("directive-must-be-alone"),
                 QStringLiteral("A directive must be the only content on its line."), token.range());
            break;
        // The token's shape tells the cause, and the order of tests matters. A lone "]" comes
        // first; a token with both brackets must be blank inside, or the scanner would have called
        // it a chord. What remains has no closing bracket: in "[A[G]" the token "[A" stopped
        // before another "[" and is nested, while "[A" at the end of a line is unclosed. The
        // offset is compared with the text size before the next character is read.
        case ChordProTokenType::malformedChord: {
            const QStringView lexeme = view(token);
            if (lexeme == u"]") {
                note(QStringLiteral("unmatched-closing-bracket"),
                     QStringLiteral("Closing bracket has no matching opening bracket."), token.range());
            } else if (lexeme.size() >= 2 && lexeme.startsWith(u'[') && lexeme.endsWith(u']')) {
                note(QStringLiteral("empty-chord"), QStringLiteral("Chord token must not be empty."), token.range());
            } else if (token.end.offset() < m_text.size() && m_text[token.end.offset()] == u'[') {
                note(QStringLiteral("nested-chord-bracket"),
                     QStringLiteral("Chord token contains a nested opening bracket."), token.range());
            } else {
                note(QStringLiteral("unclosed-chord"), QStringLiteral("Chord token is missing a closing bracket."),
                     token.range());
            }
            break;
        }
        case ChordProTokenType::text:
        case ChordProTokenType::malformedDirective:
        case ChordProTokenType::lineBreak:
            break;
        }
        // Everything that is not a chord is kept as lyrics, so no text is lost;
        // it also counts towards the offsets of the chords after it.
        spans.append(LyricSpan(slice(token), token.range()));
        lyricLength += token.length();
    }

    const SourceRange range = SourceRange::unchecked(lineStart, lineEnd);
    // The source slice is the line as typed, brackets included, while the spans and chords hold
    // its parts.
    addLine(ChordProLine(numberedId(QLatin1String("line-"), m_nextLineNumber++),
                         TextSlice(m_text, lineStart.offset(), range.length()), range, ChordProLineKind::lyrics,
                         std::move(spans), std::move(chords)));
}

void ParseRun::processDirective(const RawToken &token)
{
    // Strips the braces. A directive token has at least "{" and "}", so the length cannot go below
    // 0.
    const QStringView inner = view(token).sliced(1, token.length() - 2);
    // Only the first colon splits, so "{title: A: B}" has the value "A: B". Without a colon the
    // value is empty, which makes "{soc}" and "{soc:}" act alike.
    const qsizetype colon = inner.indexOf(u':');
    const QStringView namePart = colon < 0 ? inner : inner.first(colon);
    const QStringView valuePart = colon < 0 ? QStringView() : inner.sliced(colon + 1);

    const QStringView trimmedName = trimmedView(namePart);
    // "{}" and "{: x}" end here and do not enter the directive list.
    if (trimmedName.isEmpty()) {
        note(QStringLiteral("empty-directive-name"), QStringLiteral("Directive name must not be empty."),
             token.range());
        return;
    }
    const QString name = trimmedName.toString();
    const QString value = trimmedView(valuePart).toString();
    // Must stay alive as long as the string made from it below, so it has to remain a named local
    // in this scope.
    const NormalizedName normalizedBuffer = normalizedDirectiveName(trimmedName);
    // A non-owning QString over the stack buffer: the table lookup needs a QString key.
    const QString normalized = QString::fromRawData(reinterpret_cast<const QChar *>(normalizedBuffer.constData()),
                                                    normalizedBuffer.size());

    const auto &table = directiveTable();
    const auto rule = table.constFind(normalized);
    const DirectiveRule resolved = rule != table.cend() ? *rule : DirectiveRule{ChordProDirectiveKind::unknown};

    // Added before the kind is acted on, so unknown directives and empty comments are listed too.
    m_directives.append(ChordProDirective(name, value, slice(token), resolved.kind, token.range()));

    switch (resolved.kind) {
    case ChordProDirectiveKind::metadata:
        accumulateMetadata(name, normalized, value, token.range());
        break;
    case ChordProDirectiveKind::sectionStart:
        startSection(resolved.sectionType, value, token.range());
        break;
    case ChordProDirectiveKind::sectionEnd:
        endSection(resolved.sectionType, token.range());
        break;
    case ChordProDirectiveKind::comment:
        // "{c}" without text makes no line and uses no line number, though it is in the directive
        // list.
        if (!value.isEmpty()) {
            // Goes through addLine like lyrics, so a comment outside any section opens or extends
            // an implicit one.
            addLine(ChordProLine(numberedId(QLatin1String("line-"), m_nextLineNumber++), slice(token), token.range(),
                                 ChordProLineKind::comment, {LyricSpan(value, token.range())}));
        }
        break;
    case ChordProDirectiveKind::unknown:
        // A warning, unlike the other notes, so an unknown directive alone does not make hasErrors
        // true.
        note(QStringLiteral("unknown-directive"), QStringLiteral("Unknown directive was preserved unchanged."),
             token.range(), ChordProParseSeverity::warning);
        break;
    }
}

// The normalized name borrows the caller's stack buffer and is only compared here; storing it
// would leave it dangling.
void ParseRun::accumulateMetadata(const QString &name, const QString &normalized, const QString &value,
                                  const SourceRange &range)
{
    // Comes before the checks, so a value refused below is still recorded.
    m_metadata.rawValues.append(name, value);

    // Adds a note and leaves the typed field alone: "{tempo: 120}" followed by "{tempo: fast}"
    // keeps 120.
    auto invalid = [&](const char *what) {
        note(QStringLiteral("invalid-metadata-value"),
             QStringLiteral("Invalid ") + QLatin1String(what) + QStringLiteral(" metadata value."), range);
    };

    // Later directives overwrite earlier ones, so of two titles the second is kept in the typed
    // field. Text fields take any value, even an empty one.
    if (normalized == u"title" || normalized == u"t") {
        m_metadata.title = value;
    } else if (normalized == u"subtitle" || normalized == u"st") {
        m_metadata.subtitle = value;
    } else if (normalized == u"artist") {
        m_metadata.artist = value;
    } else if (normalized == u"composer") {
        m_metadata.composer = value;
    } else if (normalized == u"lyricist") {
        m_metadata.lyricist = value;
    } else if (normalized == u"copyright") {
        m_metadata.copyright = value;
    } else if (normalized == u"key" || normalized == u"k") {
        m_metadata.key = value;
    } else if (normalized == u"year") {
        if (const auto year = parseIntAtLeast(value, 0))
            m_metadata.year = year;
        else
            invalid("year");
    } else if (normalized == u"tempo") {
        if (const auto tempo = parseIntAtLeast(value, 1))
            m_metadata.tempoBpm = tempo;
        else
            invalid("tempo");
    } else if (normalized == u"time") {
        if (ChordProMetadata::isValidTimeSignature(value))
            m_metadata.timeSignature = value;
        else
            invalid("time signature");
    }
}

void ParseRun::addLine(ChordProLine line)
{
    if (m_explicit) {
        m_explicit->lines.append(std::move(line));
        return;
    }
    // The first loose line opens the implicit section, takes the next section number and sets the
    // start.
    if (!m_implicit) {
        m_implicit.emplace();
        m_implicit->id = numberedId(QLatin1String("section-"), m_nextSectionNumber++);
        m_implicit->start = line.range().start();
    }
    // Moves on with each line, so blank lines between two loose lines fall inside the range and
    // trailing ones do not.
    m_implicit->lastLineEnd = line.range().end();
    m_implicit->lines.append(std::move(line));
}

void ParseRun::startSection(ChordProSectionType type, const QString &label, const SourceRange &directive)
{
    // Has to come before the new section is numbered and stored, or the list would no longer
    // follow the order of the text.
    closeImplicitSection();
    if (m_explicit) {
        note(QStringLiteral("overlapping-section"),
             QStringLiteral("A new section starts before the current section ends."), directive);
        // The old section ends where the new directive starts, so the ranges touch without
        // overlapping. It must be closed before the emplace below, which would destroy it along
        // with its lines.
        closeExplicitSection(directive.start());
    }
    m_explicit.emplace();
    m_explicit->id = numberedId(QLatin1String("section-"), m_nextSectionNumber++);
    m_explicit->type = type;
    if (!label.isEmpty())
        m_explicit->label = label;
    // The opening directive belongs to the section's range, as does the closing one when
    // endSection closes it.
    m_explicit->start = directive.start();
    m_explicit->opener = directive;
}

void ParseRun::endSection(ChordProSectionType type, const SourceRange &directive)
{
    // A stray end changes nothing else: an implicit section stays open and later loose lines still
    // join it.
    if (!m_explicit) {
        note(QStringLiteral("unmatched-section-end"), QStringLiteral("Section end has no matching open section."),
             directive);
        return;
    }
    // Only noted: "{eov}" still closes an open chorus, which keeps its own type. Otherwise the
    // lines that follow would go on filling the chorus.
    if (type != m_explicit->type) {
        note(QStringLiteral("mismatched-section-end"),
             QStringLiteral("Section end does not match the open section type."), directive);
    }
    closeExplicitSection(directive.end());
}

void ParseRun::closeImplicitSection()
{
    // Returning early lets callers use this without checking whether anything is open.
    if (!m_implicit)
        return;
    OpenSection &open = *m_implicit;
    m_sections.append(ChordProSection(std::move(open.id), ChordProSectionType::custom, std::nullopt,
                                      SourceRange::unchecked(open.start, open.lastLineEnd), std::move(open.lines)));
    // Ends the life of the object that the reference above names, so it must come last. The next
    // loose line then starts a new section.
    m_implicit.reset();
}

// Needs an open explicit section, since reading an empty optional is undefined; each caller checks
// first. The end differs by caller: the end of the closing directive, the start of an overlapping
// one, or the end of the text.
void ParseRun::closeExplicitSection(SourcePosition end)
{
    OpenSection &open = *m_explicit;
    m_sections.append(ChordProSection(std::move(open.id), open.type, std::move(open.label),
                                      SourceRange::unchecked(open.start, end), std::move(open.lines)));
    m_explicit.reset();
}

void ParseRun::note(const QString &code, const QString &message, const SourceRange &range,
                    ChordProParseSeverity severity)
{
    m_notes.append(ChordProParseError(code, message, range, severity));
}

} // namespace

// A fresh ParseRun for each call keeps one parse from affecting the next. It lives until the end
// of the full expression, so its references stay valid throughout run.
ChordProDocument ChordProParser::parse(const QString &text) const
{
    return ParseRun(m_tokenizer, text).run();
}

} // namespace marvola
