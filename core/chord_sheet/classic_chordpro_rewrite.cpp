// Newer ChordPro syntax into the classic form the parser reads. Only lines
// that hold one directive are looked at; everything else is copied as is.

#include "core/chord_sheet/song_text_conversion.h"

#include "core/base/white_space.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace marvola {

namespace {

// Brings the spellings of a name together, so the tables need one entry for each: " Start-of
// Chorus" becomes "start_of_chorus".
QString normalisedName(QStringView name)
{
    QString out = trimmedView(name).toString().toLower();
    out.replace(u'-', u'_');
    out.replace(u' ', u'_');
    return out;
}

// The section types the parser knows, by every start and end name it accepts.
const QHash<QString, QString> &sectionStarts()
{
    // The values are canonical type names. They are put behind "start_of_" in the output and
    // compared with the types in sectionEnds(), so both tables must spell a type the same way.
    static const QHash<QString, QString> table = {
        {"start_of_section", "section"}, {"start_of_verse", "verse"}, {"sov", "verse"},
        {"start_of_chorus", "chorus"}, {"soc", "chorus"}, {"start_of_bridge", "bridge"}, {"sob", "bridge"},
        {"start_of_pre_chorus", "pre_chorus"}, {"start_of_prechorus", "pre_chorus"}, {"start_of_intro", "intro"},
        {"start_of_outro", "outro"}, {"start_of_instrumental", "instrumental"}, {"start_of_interlude", "interlude"},
        {"start_of_tag", "tag"},
    };
    return table;
}

const QHash<QString, QString> &sectionEnds()
{
    static const QHash<QString, QString> table = {
        {"end_of_section", "section"}, {"end_of_verse", "verse"}, {"eov", "verse"},
        {"end_of_chorus", "chorus"}, {"eoc", "chorus"}, {"end_of_bridge", "bridge"}, {"eob", "bridge"},
        {"end_of_pre_chorus", "pre_chorus"}, {"end_of_prechorus", "pre_chorus"}, {"end_of_intro", "intro"},
        {"end_of_outro", "outro"}, {"end_of_instrumental", "instrumental"}, {"end_of_interlude", "interlude"},
        {"end_of_tag", "tag"},
    };
    return table;
}

const QSet<QString> &metadataNames()
{
    static const QSet<QString> names = {"title", "t", "subtitle", "st", "artist", "composer", "lyricist",
                                        "copyright", "year", "key", "k", "tempo", "time"};
    return names;
}

// Expects a name that went through normalisedName. A name missing here but containing a hyphen is
// taken by rewriteDirective for one with an instrument selector, so a name the parser learns has
// to be added to these tables too.
bool knownToParser(const QString &name)
{
    return sectionStarts().contains(name) || sectionEnds().contains(name) || metadataNames().contains(name)
        || name == u"comment" || name == u"c";
}

// Sections of the newer syntax without a type of their own here: a custom
// section labelled with the type ("Tab", "Grid").
const QHash<QString, QString> &shortCustomSections()
{
    static const QHash<QString, QString> table = {{"sot", "tab"}, {"eot", "tab"}, {"sog", "grid"}, {"eog", "grid"}};
    return table;
}

// `key="value" key2=value2`, the whole text; nothing when it is not that.
std::optional<QHash<QString, QString>> attributesOf(QStringView text)
{
    // Groups 2, 3 and 4 hold the double-quoted, single-quoted and bare value; one of them takes
    // part in a match.
    static const QRegularExpression pair(QStringLiteral(R"re(\s*([A-Za-z_][\w-]*)=(?:"([^"]*)"|'([^']*)'|(\S+)))re"));
    QHash<QString, QString> attributes;
    qsizetype position = 0;
    const QString owned = text.toString();
    while (position < owned.size()) {
        if (isBlank(QStringView(owned).sliced(position)))
            break;
        // The match must begin exactly at the current position. A search further on would skip
        // stray words and accept text that is not purely an attribute list.
        const QRegularExpressionMatch match =
            pair.match(owned, position, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch())
            return std::nullopt;
        // An empty quoted value such as label="" leaves all three groups empty, so the attribute
        // is stored with an empty value instead of being rejected.
        QString value = match.captured(2);
        if (match.capturedLength(3) > 0)
            value = match.captured(3);
        if (match.capturedLength(4) > 0)
            value = match.captured(4);
        // Keys are lower-cased, and a key given twice keeps its last value.
        attributes.insert(match.captured(1).toLower(), value);
        position = match.capturedEnd();
    }
    if (attributes.isEmpty())
        return std::nullopt;
    return attributes;
}

QString capitalised(QString word)
{
    word.replace(u'_', u' ');
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

QStringView rightTrimmedDirective(QStringView text)
{
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == QChar(0xFEFF)))
        text.chop(1);
    return text;
}

// What becomes of a directive line: with drop set, the line vanishes together with its line break,
// otherwise text replaces the directive. Functions return no Rewrite at all to have the line
// copied unchanged.
struct Rewrite {
    bool drop = false;
    QString text;
};

// The section type a start or end directive names ("verse", "tab", "whatever"), or nothing.
std::optional<QString> sectionTypeOf(const QString &norm, bool &isStart)
{
    // isStart is also written when nothing is found, so callers must look at the returned type
    // first.
    isStart = true;
    if (sectionStarts().contains(norm))
        return sectionStarts().value(norm);
    // Types the parser does not know are passed on by name: "start_of_tab" gives "tab", the same
    // type the table gives for "sot", so long and short forms can pair up.
    if (norm.startsWith(QLatin1String("start_of_")))
        return norm.mid(9);
    if (shortCustomSections().contains(norm)) {
        isStart = norm.startsWith(u's');
        return shortCustomSections().value(norm);
    }
    isStart = false;
    if (sectionEnds().contains(norm))
        return sectionEnds().value(norm);
    if (norm.startsWith(QLatin1String("end_of_")))
        return norm.mid(7);
    return std::nullopt;
}

// `droppedSections`: the types of section starts dropped for another
// instrument, whose plain end directives go too (their lines stay).
std::optional<Rewrite> rewriteDirective(QStringView inner, int line, QList<ConversionNote> &notes,
                                        QStringList &droppedSections)
{
    // The name runs to the first colon or white space; "start of chorus" is a
    // classic name with spaces and is left alone when the rest is no attribute list.
    qsizetype end = 0;
    // "start_of_verse: Big" gives the name "start_of_verse" and the rest ": Big", while "start of
    // verse: Big" gives just "start" and is sorted out below.
    while (end < inner.size() && inner[end] != u':' && !isWhiteSpace(inner[end].unicode()))
        ++end;
    QString name = inner.first(end).toString();
    if (trimmedView(name).isEmpty())
        return std::nullopt;
    const QStringView rest = trimmedView(inner.sliced(end));
    std::optional<QString> value;
    std::optional<QHash<QString, QString>> attributes;
    if (rest.startsWith(u':')) {
        value = trimmedView(rest.sliced(1)).toString();
        attributes = attributesOf(*value);
    } else if (!rest.isEmpty()) {
        attributes = attributesOf(rest);
        if (!attributes) {
            // For "start of chorus: Big" the text before the colon is a known name, so the line is
            // already classic. For "title My Song" it is not, and "My Song" becomes the value.
            if (knownToParser(normalisedName(inner.toString().section(u':', 0, 0))))
                return std::nullopt;
            value = rest.toString();
        }
    }
    QString norm = normalisedName(name);
    // "{title My Song}": the parser would take the whole text for the name.
    const bool spaced = !rest.isEmpty() && !rest.startsWith(u':') && !attributes;
    bool renamed = false;

    // Instrument selectors: "title-guitar" is for guitars, "define-keyboard!" for all but keyboards.
    if (!knownToParser(norm) && name.contains(u'-') && !norm.startsWith(QLatin1String("x_"))) {
        // Splitting at the last hyphen keeps hyphens within the name: "start-of-verse-guitar"
        // gives "start-of-verse" and "guitar".
        const qsizetype dash = name.lastIndexOf(u'-');
        const QString base = name.left(dash);
        QString selector = name.mid(dash + 1);
        const bool negated = selector.endsWith(u'!');
        if (negated)
            selector.chop(1);
        const bool guitar = selector.compare(QLatin1String("guitar"), Qt::CaseInsensitive) == 0;
        if (base.isEmpty() || selector.isEmpty())
            return std::nullopt;
        // Equal flags mean the directive is not for guitar. "title-guitar" (true, false) and
        // "title-keyboard!" (false, true) stay, "title-guitar!" (true, true) and "title-keyboard"
        // (false, false) go.
        if (guitar == negated) {
            bool isStart = false;
            const auto type = sectionTypeOf(normalisedName(base), isStart);
            // The type is remembered so that a later end directive without a selector can be
            // matched to this start. An end that carries a selector itself takes the entry off
            // again just below.
            if (type && isStart)
                droppedSections.append(*type);
            if (type && !isStart && !droppedSections.isEmpty() && droppedSections.back() == *type)
                droppedSections.removeLast();
            notes.append({line, QStringLiteral("Dropped {%1}: it is meant for another instrument.").arg(name)});
            return Rewrite{true, {}};
        }
        // From here on the directive is handled under its bare name. The renamed flag forces a
        // rewrite even where the bare directive would already be classic, since the selector must
        // not reach the output.
        name = base;
        norm = normalisedName(base);
        renamed = true;
    }

    if (norm == u"image") {
        notes.append({line, QStringLiteral("Dropped an image: songs here are text only.")});
        return Rewrite{true, {}};
    }

    {
        // After "{start_of_verse-keyboard}" is dropped, a plain "{end_of_verse}" would close a
        // section that was never opened. It is removed without a note, as the start has already
        // produced one. Only the most recently dropped type is compared.
        bool isStart = false;
        const auto type = sectionTypeOf(norm, isStart);
        if (type && !isStart && !droppedSections.isEmpty() && droppedSections.back() == *type) {
            droppedSections.removeLast();
            return Rewrite{true, {}};
        }
    }

    // With an attribute list only "label" counts, and it is empty if not given; without one the
    // whole value serves as the label.
    const QString label = attributes ? attributes->value(QStringLiteral("label")) : value.value_or(QString());
    auto start = [](const QString &type, const QString &text) {
        // Type and text go into a single arg call, so a "%1" or "%2" within a label is not
        // replaced in a second pass.
        return text.isEmpty() ? QStringLiteral("{start_of_%1}").arg(type)
                              : QStringLiteral("{start_of_%1: %2}").arg(type, text);
    };
    if (sectionStarts().contains(norm)) {
        // Already classic, so the line stays as it is, short names like "soc" included. Otherwise
        // the long name is written: {sov label="Verse 1"} becomes "{start_of_verse: Verse 1}".
        if (!attributes && !renamed && !spaced)
            return std::nullopt;
        return Rewrite{false, start(sectionStarts().value(norm), label)};
    }
    if (sectionEnds().contains(norm)) {
        if (!attributes && !renamed && !spaced)
            return std::nullopt;
        return Rewrite{false, QStringLiteral("{end_of_%1}").arg(sectionEnds().value(norm))};
    }
    const bool shortCustom = shortCustomSections().contains(norm);
    if (shortCustom || norm.startsWith(QLatin1String("start_of_"))) {
        const QString type = shortCustom ? shortCustomSections().value(norm) : norm.mid(9);
        // "sot" and "start_of_tab" both become "{start_of_section: Tab}" when they bring no label.
        // The short end names fail this test and fall through to the end case below.
        if (!shortCustom || norm.startsWith(u's')) {
            // A grid's value is its shape, not a label.
            QString text = attributes ? label : (type == u"grid" ? QString() : label);
            if (text.isEmpty())
                text = capitalised(type);
            return Rewrite{false, start(QStringLiteral("section"), text)};
        }
    }
    // Their starts were written as "section", so the ends must be too, whatever type they name.
    if (shortCustom || norm.startsWith(QLatin1String("end_of_")))
        return Rewrite{false, QStringLiteral("{end_of_section}")};

    const QString plain = value.value_or(QString());
    if (norm == u"ci" || norm == u"comment_italic" || norm == u"cb" || norm == u"comment_box" || norm == u"highlight") {
        // A blank annotation would become an empty comment, so the line is dropped, without a
        // note.
        if (isBlank(plain))
            return Rewrite{true, {}};
        return Rewrite{false, QStringLiteral("{comment: %1}").arg(plain)};
    }
    if (norm == u"chorus") {
        // The newer syntax repeats the chorus here; a comment says so.
        return Rewrite{false, QStringLiteral("{comment: %1}").arg(label.isEmpty() ? QStringLiteral("Chorus") : label)};
    }
    if (norm == u"meta" && !plain.isEmpty()) {
        // "meta: artist Jane Doe" is split at the first space into "artist" and "Jane Doe", giving
        // "{artist: Jane Doe}". A name outside metadataNames() falls through and the line is
        // usually kept as it stands.
        const QString metaName = plain.section(u' ', 0, 0, QString::SectionSkipEmpty);
        const QString metaValue = plain.section(u' ', 1, -1, QString::SectionSkipEmpty).trimmed();
        if (metadataNames().contains(normalisedName(metaName)))
            return Rewrite{false, QStringLiteral("{%1: %2}").arg(metaName, metaValue)};
    }
    // Covers what only needs its name tidied: "title-guitar: Song" becomes "{title: Song}" and
    // "title My Song" becomes "{title: My Song}". Anything else is returned as not rewritten.
    if (renamed || (spaced && knownToParser(norm)))
        return Rewrite{false, value ? QStringLiteral("{%1: %2}").arg(name, *value) : QStringLiteral("{%1}").arg(name)};
    return std::nullopt;
}

} // namespace

Conversion rewriteToClassicChordPro(QStringView chordPro)
{
    Conversion result;
    QString &out = result.chordPro;
    out.reserve(chordPro.size());
    qsizetype start = 0;
    int line = 0;
    // Kept across lines, because a dropped start and its end directive are on different lines.
    QStringList droppedSections;
    while (start < chordPro.size()) {
        ++line;
        qsizetype end = start;
        while (end < chordPro.size() && chordPro[end] != u'\r' && chordPro[end] != u'\n')
            ++end;
        qsizetype next = end;
        // CR LF counts as one break, a lone CR or LF as one as well, and the last line may have
        // none. Treating CR LF as two would make the line numbers in the notes too high.
        if (next < chordPro.size())
            next += (chordPro[next] == u'\r' && next + 1 < chordPro.size() && chordPro[next + 1] == u'\n') ? 2 : 1;
        const QStringView text = chordPro.sliced(start, end - start);
        // Padding before a directive is what the tokenizer allows: tabs, spaces, U+FEFF.
        qsizetype indent = 0;
        while (indent < text.size() && (text[indent] == u' ' || text[indent] == u'\t' || text[indent] == QChar(0xFEFF)))
            ++indent;
        const QStringView directive = rightTrimmedDirective(text.sliced(indent));
        std::optional<Rewrite> rewrite;
        // The first closing brace must also be the last character, so a line like "{c: a} {c: b}"
        // is not mistaken for one directive.
        if (directive.size() >= 2 && directive.front() == u'{' && directive.back() == u'}'
            && directive.indexOf(u'}') == directive.size() - 1)
            rewrite = rewriteDirective(directive.sliced(1, directive.size() - 2), line, result.notes, droppedSections);
        if (!rewrite) {
            // Copies the line with its padding and its own line break, which keeps an input
            // without rewrites identical. convertSongText relies on that to recognise classic
            // files.
            out += chordPro.sliced(start, next - start);
        } else if (!rewrite->drop) {
            // A rewritten line keeps its indentation and its original line break, but padding
            // after the closing brace is lost.
            out += text.first(indent);
            out += rewrite->text;
            out += chordPro.sliced(end, next - end);
        }
        start = next;
    }
    return result;
}

} // namespace marvola
