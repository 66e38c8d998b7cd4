/*
 * Holds the parsed form of a ChordPro song as nested values: a document owns metadata, directives,
 * sections and errors, and a section owns lines with lyric spans and chord tokens. The
 * constructors move their arguments in first and then check them, throwing if a required text is
 * blank or a child's range leaves its parent's. Children are therefore built and checked before
 * the parent that takes them. Equality and hashing work by value through the whole tree, and the
 * toName overloads give the enums their text names.
 */
#include "core/chordpro/chordpro_document.h"

#include "core/base/errors.h"
#include "core/base/white_space.h"
#include "core/value_equality/value_equality.h"

namespace marvola {

QLatin1String toName(ChordProDirectiveKind kind) noexcept
{
    switch (kind) {
    case ChordProDirectiveKind::metadata: return QLatin1String("metadata");
    case ChordProDirectiveKind::sectionStart: return QLatin1String("sectionStart");
    case ChordProDirectiveKind::sectionEnd: return QLatin1String("sectionEnd");
    case ChordProDirectiveKind::comment: return QLatin1String("comment");
    case ChordProDirectiveKind::unknown: return QLatin1String("unknown");
    }
    // Reached only by a value outside the enum. Leaving out a default case lets compilers warn
    // when a new kind has no name yet.
    return QLatin1String("unknown");
}

QLatin1String toName(ChordProSectionType type) noexcept
{
    switch (type) {
    case ChordProSectionType::verse: return QLatin1String("verse");
    case ChordProSectionType::chorus: return QLatin1String("chorus");
    case ChordProSectionType::preChorus: return QLatin1String("preChorus");
    case ChordProSectionType::bridge: return QLatin1String("bridge");
    case ChordProSectionType::intro: return QLatin1String("intro");
    case ChordProSectionType::outro: return QLatin1String("outro");
    case ChordProSectionType::instrumental: return QLatin1String("instrumental");
    case ChordProSectionType::interlude: return QLatin1String("interlude");
    case ChordProSectionType::tag: return QLatin1String("tag");
    case ChordProSectionType::custom: return QLatin1String("custom");
    }
    return QLatin1String("custom");
}

QLatin1String toName(ChordProLineKind kind) noexcept
{
    // Every kind other than comment is reported as lyrics, so a new kind would need its own case
    // here.
    return kind == ChordProLineKind::comment ? QLatin1String("comment") : QLatin1String("lyrics");
}

QLatin1String toName(ChordProParseSeverity severity) noexcept
{
    return severity == ChordProParseSeverity::warning ? QLatin1String("warning") : QLatin1String("error");
}

namespace {

void requireNotBlank(const QString &value, const char *field)
{
    if (isBlank(value))
        throw ArgumentError(QString::fromLatin1(field), QStringLiteral("must not be blank"));
}

// Works for element types with a range() method. The first item outside the outer range throws,
// and an empty list passes.
template <typename T>
void requireContained(const SourceRange &outer, const QList<T> &items, const char *field, const char *message)
{
    for (const T &item : items) {
        if (!outer.contains(item.range()))
            throw ArgumentError(QString::fromLatin1(field), QString::fromLatin1(message));
    }
}

// An absent text is hashed as the number -1, so it still stirs the seed and is fed in differently
// from an empty text.
size_t hashOptional(const std::optional<QString> &value, size_t seed) noexcept
{
    return value ? ::qHash(*value, seed) : ::qHash(-1, seed);
}

// QChar::isDigit would also accept digits of other scripts, which a time signature must not
// contain.
bool isAsciiDigit(QChar c) noexcept
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

// The name must not be blank, but the value is not checked, so a directive without one is
// possible. The lexeme is the directive as written and has to keep both braces.
ChordProDirective::ChordProDirective(QString name, QString value, TextSlice lexeme, ChordProDirectiveKind kind,
                                     SourceRange range)
    : m_name(std::move(name))
    , m_value(std::move(value))
    , m_lexeme(std::move(lexeme))
    , m_kind(kind)
    , m_range(range)
{
    requireNotBlank(m_name, "name");
    const QStringView lexemeText = m_lexeme;
    if (lexemeText.size() < 2 || !lexemeText.startsWith(u'{') || !lexemeText.endsWith(u'}'))
        throw ArgumentError(QStringLiteral("lexeme"), QStringLiteral("must preserve the surrounding braces"));
}

size_t qHash(const ChordProDirective &d, size_t seed) noexcept
{
    return qHashMulti(seed, d.name(), d.value(), d.lexeme(), static_cast<int>(d.kind()), d.range());
}

ChordProMetadata::ChordProMetadata(Fields fields)
    : m_fields(std::move(fields))
{
    // A missing tempo is fine, but 0 and negative numbers throw. qHash counts on this when it uses
    // -1 for a missing tempo.
    if (m_fields.tempoBpm && *m_fields.tempoBpm <= 0)
        throw ArgumentError(QStringLiteral("tempoBpm"), QStringLiteral("must be positive"));
    if (m_fields.timeSignature && !isValidTimeSignature(*m_fields.timeSignature))
        throw ArgumentError(QStringLiteral("timeSignature"),
                            QStringLiteral("must use a positive numerator and denominator, such as 4/4"));
    m_fields.rawValues = immutableStringListMap(m_fields.rawValues);
}

// Accepts "4/4", "12/8" and "6 / 8". Rejects "0/4", "4/", and white space before the first or
// after the last number, so callers have to trim.
bool ChordProMetadata::isValidTimeSignature(QStringView text) noexcept
{
    // Reads one run of digits and reports whether it is at least 1 (any non-zero
    // digit), which also holds for numbers too long for an integer.
    auto readNumber = [&](qsizetype &i) {
        // The index moves on even when the number is rejected, which does no harm because the
        // callers below return at once.
        const qsizetype start = i;
        bool positive = false;
        while (i < text.size() && isAsciiDigit(text[i])) {
            positive = positive || text[i] != u'0';
            ++i;
        }
        return i > start && positive;
    };
    auto skipWhiteSpace = [&](qsizetype &i) {
        while (i < text.size() && isWhiteSpace(text[i].unicode()))
            ++i;
    };

    qsizetype i = 0;
    if (!readNumber(i))
        return false;
    skipWhiteSpace(i);
    if (i >= text.size() || text[i] != u'/')
        return false;
    ++i;
    skipWhiteSpace(i);
    if (!readNumber(i))
        return false;
    // Leftover text makes the signature invalid: "4/4x" stops at index 3 of 4.
    return i == text.size();
}

bool operator==(const ChordProMetadata &a, const ChordProMetadata &b)
{
    const auto &x = a.m_fields;
    const auto &y = b.m_fields;
    // The optional fields compare as optionals, so a missing title differs from an empty one.
    return x.title == y.title && x.subtitle == y.subtitle && x.artist == y.artist && x.composer == y.composer
        && x.lyricist == y.lyricist && x.copyright == y.copyright && x.key == y.key && x.year == y.year
        && x.tempoBpm == y.tempoBpm && x.timeSignature == y.timeSignature
        && stringListMapValueEquals(x.rawValues, y.rawValues);
}

size_t qHash(const ChordProMetadata &metadata, size_t seed) noexcept
{
    const auto &f = metadata.fields();
    size_t h = seed;
    // Each hash seeds the next, so the position of a text matters: the same name as artist or as
    // composer normally gives different results.
    for (const auto *text : {&f.title, &f.subtitle, &f.artist, &f.composer, &f.lyricist, &f.copyright, &f.key,
                             &f.timeSignature})
        h = hashOptional(*text, h);
    // A year is not range-checked here, so has_value() is hashed too, to tell a missing year from
    // -1. The tempo needs no such flag, being positive whenever it is set.
    h = qHashMulti(h, f.year.value_or(-1), f.year.has_value(), f.tempoBpm.value_or(-1));
    return h ^ stringListMapValueHash(f.rawValues);
}

ChordProLine::ChordProLine(QString id, TextSlice source, SourceRange range, ChordProLineKind kind,
                           QList<LyricSpan> lyricSpans, QList<ChordToken> chordTokens)
    : m_id(std::move(id))
    , m_source(std::move(source))
    , m_range(range)
    , m_kind(kind)
    , m_lyricSpans(std::move(lyricSpans))
    , m_chordTokens(std::move(chordTokens))
{
    requireNotBlank(m_id, "id");
    requireContained(m_range, m_lyricSpans, "lyricSpans", "must be contained by the line range");
    requireContained(m_range, m_chordTokens, "chordTokens", "must be contained by the line range");
    // Needs m_lyricSpans to be filled already. It is computed once, before the loop, because
    // lyricLength() walks all spans on each call.
    const qsizetype length = lyricLength();
    for (const ChordToken &chord : m_chordTokens) {
        // An offset equal to the length is valid and puts the chord behind the last character:
        // over "Hello" 5 is accepted, 6 throws.
        if (chord.lyricOffset() > length)
            throw RangeError(QStringLiteral("chordTokens.lyricOffset"));
    }
}

// Joins the spans in list order without separators. Chord offsets refer to this joined text, not
// to a single span.
QString ChordProLine::lyricText() const
{
    QString text;
    text.reserve(lyricLength());
    for (const LyricSpan &span : m_lyricSpans)
        text += span.text();
    return text;
}

// Counts UTF-16 code units, as QString does, so a character outside the basic plane adds 2. Chord
// offsets are checked against this same measure.
qsizetype ChordProLine::lyricLength() const noexcept
{
    qsizetype length = 0;
    for (const LyricSpan &span : m_lyricSpans)
        length += span.text().size();
    return length;
}

// The id and the source range take part, so two lines with the same words at different places in a
// song are not equal.
bool operator==(const ChordProLine &a, const ChordProLine &b)
{
    return a.m_id == b.m_id && a.m_source == b.m_source && a.m_range == b.m_range && a.m_kind == b.m_kind
        && listValueEquals(a.m_lyricSpans, b.m_lyricSpans) && listValueEquals(a.m_chordTokens, b.m_chordTokens);
}

// Hashes the fields that operator== compares; a field added to one must be added to the other, or
// equal lines could get different hashes. The seed enters through qHashMulti, not through the two
// list hashes.
size_t qHash(const ChordProLine &line, size_t seed) noexcept
{
    return qHashMulti(seed, line.id(), line.source(), line.range(), static_cast<int>(line.kind()),
                      qHashRange(line.lyricSpans().cbegin(), line.lyricSpans().cend()),
                      qHashRange(line.chordTokens().cbegin(), line.chordTokens().cend()));
}

// The label may be missing or blank, unlike the id. Only the lines themselves are checked against
// the range, as each line has already checked its own spans and chords.
ChordProSection::ChordProSection(QString id, ChordProSectionType type, std::optional<QString> label,
                                 SourceRange range, QList<ChordProLine> lines)
    : m_id(std::move(id))
    , m_type(type)
    , m_label(std::move(label))
    , m_range(range)
    , m_lines(std::move(lines))
{
    requireNotBlank(m_id, "id");
    requireContained(m_range, m_lines, "lines", "must be contained by the section range");
}

bool operator==(const ChordProSection &a, const ChordProSection &b)
{
    return a.m_id == b.m_id && a.m_type == b.m_type && a.m_label == b.m_label && a.m_range == b.m_range
        && listValueEquals(a.m_lines, b.m_lines);
}

size_t qHash(const ChordProSection &section, size_t seed) noexcept
{
    return qHashMulti(hashOptional(section.label(), seed), section.id(), static_cast<int>(section.type()),
                      section.range(), qHashRange(section.lines().cbegin(), section.lines().cend()));
}

// Both code and message are required, for warnings as well as errors.
ChordProParseError::ChordProParseError(QString code, QString message, SourceRange range,
                                       ChordProParseSeverity severity)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_range(range)
    , m_severity(severity)
{
    requireNotBlank(m_code, "code");
    requireNotBlank(m_message, "message");
}

size_t qHash(const ChordProParseError &e, size_t seed) noexcept
{
    return qHashMulti(seed, e.code(), e.message(), e.range(), static_cast<int>(e.severity()));
}

// The range must run from offset 0 to the length of the source in UTF-16 units: a source of 120
// units needs 0 to 120, an empty one 0 to 0. The child lists may all be empty.
ChordProDocument::ChordProDocument(QString source, SourceRange range, ChordProMetadata metadata,
                                   QString parserVersion, QList<ChordProDirective> directives,
                                   QList<ChordProSection> sections, QList<ChordProParseError> errors)
    : m_source(std::move(source))
    , m_range(range)
    , m_metadata(std::move(metadata))
    , m_parserVersion(std::move(parserVersion))
    , m_directives(std::move(directives))
    , m_sections(std::move(sections))
    , m_errors(std::move(errors))
{
    if (m_range.start().offset() != 0 || m_range.end().offset() != m_source.size())
        throw ArgumentError(QStringLiteral("range"), QStringLiteral("must span the complete source"));
    requireNotBlank(m_parserVersion, "parserVersion");
    requireContained(m_range, m_directives, "directives", "must be contained by the document range");
    requireContained(m_range, m_sections, "sections", "must be contained by the document range");
    requireContained(m_range, m_errors, "errors", "must be contained by the document range");
}

// Warnings do not count, so a document can have entries in its error list and still return false.
bool ChordProDocument::hasErrors() const noexcept
{
    for (const ChordProParseError &error : m_errors) {
        if (error.severity() == ChordProParseSeverity::error)
            return true;
    }
    return false;
}

bool operator==(const ChordProDocument &a, const ChordProDocument &b)
{
    return a.m_source == b.m_source && a.m_range == b.m_range && a.m_metadata == b.m_metadata
        && a.m_parserVersion == b.m_parserVersion && listValueEquals(a.m_directives, b.m_directives)
        && listValueEquals(a.m_sections, b.m_sections) && listValueEquals(a.m_errors, b.m_errors);
}

// Covers the same members as operator==, down through sections and lines, so the cost grows with
// the size of the song.
size_t qHash(const ChordProDocument &d, size_t seed) noexcept
{
    return qHashMulti(seed, d.source(), d.range(), d.metadata(), d.parserVersion(),
                      qHashRange(d.directives().cbegin(), d.directives().cend()),
                      qHashRange(d.sections().cbegin(), d.sections().cend()),
                      qHashRange(d.errors().cbegin(), d.errors().cend()));
}

} // namespace marvola
