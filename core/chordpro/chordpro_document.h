/*
 * Holds the result of a parse as a tree of plain values. A document keeps the whole source text
 * beside three readings of it: typed metadata, a flat list of directives, and sections that own
 * their lines, which in turn own lyric spans and chord tokens. Data goes in through the
 * constructors and comes out through const accessors, so a change means building a new value.
 * Problems found on the way travel with the result as a list of notes. The value classes pair
 * operator== with a qHash overload, and the two must stay in step.
 */
#pragma once

// The parsed form of a song. Every record is an immutable value: its lists are
// implicitly shared Qt containers, so copies are cheap and a record rebuilt
// with nothing changed can hand back the very same storage.

#include "core/chordpro/chordpro_token.h"
#include "core/value_equality/string_list_map.h"

#include <QList>
#include <QString>

#include <optional>

namespace marvola {

// The parser gives unknown to a name with no rule; such a directive still enters the document's
// list, with a warning beside it.
enum class ChordProDirectiveKind { metadata, sectionStart, sectionEnd, comment, unknown };

// The value custom covers both start_of_section and the sections the parser makes for lines that
// stand outside any section directive.
enum class ChordProSectionType {
    verse,
    chorus,
    preChorus,
    bridge,
    intro,
    outro,
    instrumental,
    interlude,
    tag,
    custom,
};

// A comment line comes from a comment directive with a value; the parser makes each other line a
// lyrics line, even one whose chords are malformed.
enum class ChordProLineKind { lyrics, comment };

enum class ChordProParseSeverity { warning, error };

QLatin1String toName(ChordProDirectiveKind kind) noexcept;
QLatin1String toName(ChordProSectionType type) noexcept;
QLatin1String toName(ChordProLineKind kind) noexcept;
QLatin1String toName(ChordProParseSeverity severity) noexcept;

class ChordProDirective {
public:
    // The parser passes name and value trimmed but otherwise as written, and the lexeme with its
    // braces: "{Title: Abc }" gives "Title", "Abc" and the full text.
    ChordProDirective(QString name, QString value, TextSlice lexeme, ChordProDirectiveKind kind, SourceRange range);

    const QString &name() const noexcept { return m_name; }
    const QString &value() const noexcept { return m_value; }
    // The view owns no characters, so it must not be kept longer than the text behind it.
    QStringView lexeme() const noexcept { return m_lexeme; }
    ChordProDirectiveKind kind() const noexcept { return m_kind; }
    const SourceRange &range() const noexcept { return m_range; }

    // The range takes part, so the same directive text at another place in the song is not equal.
    friend bool operator==(const ChordProDirective &, const ChordProDirective &) = default;

private:
    QString m_name;
    QString m_value;
    TextSlice m_lexeme;
    ChordProDirectiveKind m_kind;
    SourceRange m_range;
};

// Values that compare equal must hash alike, so nothing may be hashed here that operator==
// ignores. The same holds for the other overloads below.
size_t qHash(const ChordProDirective &directive, size_t seed = 0) noexcept;

class ChordProMetadata {
public:
    // The mutable stage of the metadata: the parser fills it directive by directive and then moves
    // it into a ChordProMetadata. An empty optional means no accepted value was seen, while
    // "{title:}" leaves a title that is present but empty.
    struct Fields {
        std::optional<QString> title;
        std::optional<QString> subtitle;
        std::optional<QString> artist;
        std::optional<QString> composer;
        std::optional<QString> lyricist;
        std::optional<QString> copyright;
        std::optional<QString> key;
        // The parser accepts 0 and up here, and 1 and up for the tempo, both within the range of
        // int.
        std::optional<int> year;
        std::optional<int> tempoBpm;
        std::optional<QString> timeSignature;
        // Filled before a value is checked, so a year or tempo that the typed fields refuse can
        // still be found here.
        StringListMap rawValues;
    };

    ChordProMetadata() = default;
    explicit ChordProMetadata(Fields fields);

    const std::optional<QString> &title() const noexcept { return m_fields.title; }
    const std::optional<QString> &subtitle() const noexcept { return m_fields.subtitle; }
    const std::optional<QString> &artist() const noexcept { return m_fields.artist; }
    const std::optional<QString> &composer() const noexcept { return m_fields.composer; }
    const std::optional<QString> &lyricist() const noexcept { return m_fields.lyricist; }
    const std::optional<QString> &copyright() const noexcept { return m_fields.copyright; }
    const std::optional<QString> &key() const noexcept { return m_fields.key; }
    std::optional<int> year() const noexcept { return m_fields.year; }
    std::optional<int> tempoBpm() const noexcept { return m_fields.tempoBpm; }
    const std::optional<QString> &timeSignature() const noexcept { return m_fields.timeSignature; }
    // Every metadata directive's values under its name as written, in source order.
    const StringListMap &rawValues() const noexcept { return m_fields.rawValues; }

    const Fields &fields() const noexcept { return m_fields; }

    // Digits, optional white space, "/", optional white space, digits; both numbers at least 1.
    static bool isValidTimeSignature(QStringView text) noexcept;

    // Cannot simply be defaulted: Fields declares no operator==, so the default would be deleted.
    // A new field has to be taken into account in the definition and in qHash.
    friend bool operator==(const ChordProMetadata &a, const ChordProMetadata &b);

private:
    Fields m_fields;
};

size_t qHash(const ChordProMetadata &metadata, size_t seed = 0) noexcept;

class ChordProLine {
public:
    // For a lyrics line the source is the whole line without its break; for a comment line it is
    // just the directive with its braces. Comment lines leave the chord list empty.
    ChordProLine(QString id, TextSlice source, SourceRange range, ChordProLineKind kind,
                 QList<LyricSpan> lyricSpans, QList<ChordToken> chordTokens = {});

    const QString &id() const noexcept { return m_id; }
    QStringView source() const noexcept { return m_source; }
    const TextSlice &sourceSlice() const noexcept { return m_source; }
    const SourceRange &range() const noexcept { return m_range; }
    ChordProLineKind kind() const noexcept { return m_kind; }
    // On a comment line the single span holds the trimmed value, but its range covers the
    // directive: "{c: Slow}" has a text of 4 characters and a range of 9.
    const QList<LyricSpan> &lyricSpans() const noexcept { return m_lyricSpans; }
    const QList<ChordToken> &chordTokens() const noexcept { return m_chordTokens; }

    // The lyric span texts joined; built on each call.
    QString lyricText() const;
    qsizetype lyricLength() const noexcept;

    friend bool operator==(const ChordProLine &a, const ChordProLine &b);

private:
    QString m_id;
    TextSlice m_source;
    SourceRange m_range;
    ChordProLineKind m_kind;
    QList<LyricSpan> m_lyricSpans;
    QList<ChordToken> m_chordTokens;
};

size_t qHash(const ChordProLine &line, size_t seed = 0) noexcept;

// A section opened by a directive has a range that starts at that directive and may hold no lines
// at all, while one made for loose lines has at least one.
class ChordProSection {
public:
    ChordProSection(QString id, ChordProSectionType type, std::optional<QString> label, SourceRange range,
                    QList<ChordProLine> lines);

    const QString &id() const noexcept { return m_id; }
    ChordProSectionType type() const noexcept { return m_type; }
    // Empty for sections made for loose lines and for a start directive without a value; the
    // parser stores no empty label.
    const std::optional<QString> &label() const noexcept { return m_label; }
    const SourceRange &range() const noexcept { return m_range; }
    const QList<ChordProLine> &lines() const noexcept { return m_lines; }

    friend bool operator==(const ChordProSection &a, const ChordProSection &b);

private:
    QString m_id;
    ChordProSectionType m_type;
    std::optional<QString> m_label;
    SourceRange m_range;
    QList<ChordProLine> m_lines;
};

size_t qHash(const ChordProSection &section, size_t seed = 0) noexcept;

// A parse note: a warning or an error at a place in the source.
class ChordProParseError {
public:
    // The parser passes a fixed code such as "unclosed-chord", which suits comparison better than
    // the message. Leaving out the severity makes the note an error.
    ChordProParseError(QString code, QString message, SourceRange range,
                       ChordProParseSeverity severity = ChordProParseSeverity::error);

    const QString &code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    const SourceRange &range() const noexcept { return m_range; }
    ChordProParseSeverity severity() const noexcept { return m_severity; }

    friend bool operator==(const ChordProParseError &, const ChordProParseError &) = default;

private:
    QString m_code;
    QString m_message;
    SourceRange m_range;
    ChordProParseSeverity m_severity;
};

size_t qHash(const ChordProParseError &error, size_t seed = 0) noexcept;

class ChordProDocument {
public:
    static inline const QString currentParserVersion = QStringLiteral("1.0.0");

    ChordProDocument(QString source, SourceRange range, ChordProMetadata metadata, QString parserVersion,
                     QList<ChordProDirective> directives, QList<ChordProSection> sections,
                     QList<ChordProParseError> errors);

    const QString &source() const noexcept { return m_source; }
    const SourceRange &range() const noexcept { return m_range; }
    const ChordProMetadata &metadata() const noexcept { return m_metadata; }
    const QString &parserVersion() const noexcept { return m_parserVersion; }
    const QList<ChordProDirective> &directives() const noexcept { return m_directives; }
    const QList<ChordProSection> &sections() const noexcept { return m_sections; }
    // In the order the parser found them, which is not always source order: the note for a section
    // left open comes last but points at its opening directive.
    const QList<ChordProParseError> &errors() const noexcept { return m_errors; }

    // True when any note is an error; warnings alone do not count.
    bool hasErrors() const noexcept;

    friend bool operator==(const ChordProDocument &a, const ChordProDocument &b);

private:
    QString m_source;
    SourceRange m_range;
    ChordProMetadata m_metadata;
    QString m_parserVersion;
    QList<ChordProDirective> m_directives;
    QList<ChordProSection> m_sections;
    QList<ChordProParseError> m_errors;
};

size_t qHash(const ChordProDocument &document, size_t seed = 0) noexcept;

} // namespace marvola

// Lets QList move elements as raw bytes when it grows. This holds only while no member keeps a
// pointer into its own object, so check that before adding a field. The macro has to stand at
// global scope, after the full type.
Q_DECLARE_TYPEINFO(marvola::ChordProDirective, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(marvola::ChordProLine, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(marvola::ChordProSection, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(marvola::ChordProParseError, Q_RELOCATABLE_TYPE);
