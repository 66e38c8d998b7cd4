/*
 * Builds the JSON trees for token lists and parsed ChordPro documents. The document converter
 * works downwards through metadata, directives, sections and errors; a section converts its lines,
 * and a line its lyric spans and chords. Source ranges recur throughout and are written as a start
 * and an end position. Json is an ordered type, so keys come out in the order they are assigned
 * here, and moving an assignment changes the output. Values that are absent are written as null,
 * so their keys stay present.
 */
#include "cli/chordpro_json.h"

namespace marvola::cli {

namespace {

using cli::toJson; // the public overloads, next to the helpers below

// Copies the Latin-1 bytes unchanged, which is valid UTF-8 only for ASCII; a name with any other
// character would need converting first.
Json name(QLatin1String text)
{
    return std::string(text.data(), size_t(text.size()));
}

// An absent value becomes null, while a present but empty text stays an empty string, so readers
// can tell the two apart.
Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(toUtf8(*value)) : Json(nullptr);
}

Json optionalInt(const std::optional<int> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json toJson(const SourcePosition &position)
{
    Json json = Json::object();
    json["offset"] = position.offset();
    json["line"] = position.line();
    json["column"] = position.column();
    return json;
}

Json toJson(const ChordProMetadata &metadata)
{
    Json json = Json::object();
    json["title"] = optionalText(metadata.title());
    json["subtitle"] = optionalText(metadata.subtitle());
    json["artist"] = optionalText(metadata.artist());
    json["composer"] = optionalText(metadata.composer());
    json["lyricist"] = optionalText(metadata.lyricist());
    json["copyright"] = optionalText(metadata.copyright());
    json["key"] = optionalText(metadata.key());
    json["year"] = optionalInt(metadata.year());
    json["tempoBpm"] = optionalInt(metadata.tempoBpm());
    json["timeSignature"] = optionalText(metadata.timeSignature());
    Json raw = Json::object();
    // Each key holds an array even when it has a single value, so readers meet one shape and
    // repeated values are all kept.
    for (const auto &[key, values] : metadata.rawValues()) {
        Json list = Json::array();
        for (const QString &value : values)
            list.push_back(toUtf8(value));
        raw[toUtf8(key)] = std::move(list);
    }
    json["rawValues"] = std::move(raw);
    return json;
}

Json toJson(const ChordProLine &line)
{
    Json json = Json::object();
    json["id"] = toUtf8(line.id());
    json["kind"] = name(toName(line.kind()));
    json["source"] = toUtf8(line.source());
    json["range"] = toJson(line.range());
    json["lyricText"] = toUtf8(line.lyricText());
    Json spans = Json::array();
    // Each inner pair starts with a string, which makes the JSON library build an object from the
    // braces and not an array of arrays. The chords, tokens, directives and errors below depend on
    // the same rule.
    for (const LyricSpan &span : line.lyricSpans())
        spans.push_back(Json{{"text", toUtf8(span.text())}, {"range", toJson(span.range())}});
    json["lyricSpans"] = std::move(spans);
    Json chords = Json::array();
    for (const ChordToken &chord : line.chordTokens()) {
        chords.push_back(Json{{"symbol", toUtf8(chord.symbol())},
                              {"lexeme", toUtf8(chord.lexeme())},
                              {"lyricOffset", chord.lyricOffset()},
                              {"range", toJson(chord.range())}});
    }
    json["chordTokens"] = std::move(chords);
    return json;
}

// The label is the optional part of a section and may be null; a section without lines still gets
// an empty array.
Json toJson(const ChordProSection &section)
{
    Json json = Json::object();
    json["id"] = toUtf8(section.id());
    json["type"] = name(toName(section.type()));
    json["label"] = optionalText(section.label());
    json["range"] = toJson(section.range());
    Json lines = Json::array();
    for (const ChordProLine &line : section.lines())
        lines.push_back(toJson(line));
    json["lines"] = std::move(lines);
    return json;
}

} // namespace

// Passes the length explicitly, so text containing a null character is not cut off there.
std::string toUtf8(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// Public because ranges are useful alone; the conversion of each end uses the position overload in
// the unnamed namespace above, which must stay declared before this point.
Json toJson(const SourceRange &range)
{
    Json json = Json::object();
    json["start"] = toJson(range.start());
    json["end"] = toJson(range.end());
    return json;
}

Json toJson(const QList<ChordProToken> &tokens)
{
    // Starts as an array because a default Json is null: an empty token list has to come out as
    // [].
    Json json = Json::array();
    for (const ChordProToken &token : tokens) {
        json.push_back(Json{{"type", name(toName(token.type()))},
                            {"lexeme", toUtf8(token.lexeme())},
                            {"range", toJson(token.range())}});
    }
    return json;
}

Json toJson(const ChordProDocument &document)
{
    Json json = Json::object();
    json["parserVersion"] = toUtf8(document.parserVersion());
    json["range"] = toJson(document.range());
    json["metadata"] = toJson(document.metadata());
    Json directives = Json::array();
    for (const ChordProDirective &directive : document.directives()) {
        directives.push_back(Json{{"name", toUtf8(directive.name())},
                                  {"value", toUtf8(directive.value())},
                                  {"kind", name(toName(directive.kind()))},
                                  {"range", toJson(directive.range())}});
    }
    json["directives"] = std::move(directives);
    Json sections = Json::array();
    for (const ChordProSection &section : document.sections())
        sections.push_back(toJson(section));
    json["sections"] = std::move(sections);
    Json errors = Json::array();
    for (const ChordProParseError &error : document.errors()) {
        errors.push_back(Json{{"code", toUtf8(error.code())},
                              {"message", toUtf8(error.message())},
                              {"severity", name(toName(error.severity()))},
                              {"range", toJson(error.range())}});
    }
    json["errors"] = std::move(errors);
    // Taken from the document and not worked out from the length of the array above, whose entries
    // each carry their own severity.
    json["hasErrors"] = document.hasErrors();
    return json;
}

} // namespace marvola::cli
