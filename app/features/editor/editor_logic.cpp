/*
 * Turns the editor's plain field values into what the page shows or stores, without touching a
 * widget or a store itself. Draft fields go to JSON text and back, a parsed document becomes key
 * texts, preview lines and parser notes, and a complete set of fields becomes either a record or a
 * message saying what is missing. The functions keep no changing state between calls: the caller
 * hands in the resolved key, the time and the highest stored revision number, so the same input
 * gives the same result.
 */
#include "app/features/editor/editor_logic.h"

#include "core/base/white_space.h"
#include "core/chordpro/chordpro_parser.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace marvola {

namespace {

using Json = nlohmann::json;

// Rounds to a whole percent: 0.666 becomes 66.6 and then "67% confidence". Only "%1" is a
// placeholder; the second percent sign stays in the text.
QString confidenceLine(double confidence)
{
    return QStringLiteral("%1% confidence").arg(std::lround(confidence * 100));
}

// Gives an empty string when the member is missing, null or of another type. The type is tested
// first because get<std::string>() throws on a value that is not a string.
QString textMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// Both optional members are written even when unset, as JSON null. decode() reads null through
// textMember() as empty, and so returns them as unset again.
QString EditorDraft::encode() const
{
    Json json = Json::object();
    json["source"] = source.toStdString();
    json["title"] = title.toStdString();
    json["artist"] = artist.toStdString();
    json["changeSummary"] = changeSummary.toStdString();
    json["manuallyConfirmedKey"] = manuallyConfirmedKey ? Json(manuallyConfirmedKey->toStdString()) : Json(nullptr);
    json["baseRevisionId"] = baseRevisionId ? Json(baseRevisionId->toStdString()) : Json(nullptr);
    return QString::fromStdString(json.dump());
}

std::optional<EditorDraft> EditorDraft::decode(const QString &text, bool *invalidJson)
{
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which is tested below.
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    // True only for text that does not parse. Valid JSON of another shape, such as [1], also gives
    // no draft but leaves the flag false.
    if (invalidJson)
        *invalidJson = json.is_discarded();
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    EditorDraft draft{textMember(json, "source"), textMember(json, "title"), textMember(json, "artist"),
                      textMember(json, "changeSummary"), std::nullopt, std::nullopt};
    // An empty string counts as no key, the same as null or a missing member. The base revision
    // below follows the same rule.
    const QString key = textMember(json, "manuallyConfirmedKey");
    if (!key.isEmpty())
        draft.manuallyConfirmedKey = key;
    const QString base = textMember(json, "baseRevisionId");
    if (!base.isEmpty())
        draft.baseRevisionId = base;
    return draft;
}

// Songs without an id share the single "new" entry, so there is room for one new-song draft at a
// time.
QString editorDraftKey(const std::optional<QString> &songId)
{
    return QStringLiteral("song-editor-draft-") + songId.value_or(QStringLiteral("new"));
}

QStringList editorKeyOptions()
{
    // The order is that of the detector's candidate list. The page parses these names back into
    // keys, so they must stay storage names, not display names.
    QStringList options;
    for (const MusicalKey &key : ChordKeyDetector::candidateKeys())
        options << key.storageName();
    return options;
}

// Follows who decided the key. Without a resolved key the panel keeps its defaults: undetected,
// selector shown, nothing to confirm. No branch gives more than three lines, which matches the
// three labels the page has for them.
KeyPanel keyPanelFor(const std::optional<ResolvedSongKey> &resolved)
{
    KeyPanel panel;
    if (!resolved) {
        panel.lines = {QStringLiteral("Key not detected"), QStringLiteral("Select the song key before publishing.")};
        return panel;
    }
    const QString name = resolved->key.displayName();
    switch (resolved->authority) {
    case KeyAuthority::explicitKey:
        panel.kind = KeyPanelKind::explicitKey;
        panel.showsSelector = false;
        panel.lines = {QStringLiteral("Key: ") + name, QStringLiteral("Using the explicit ChordPro key.")};
        break;
    case KeyAuthority::manual:
        panel.kind = KeyPanelKind::manual;
        panel.lines = {QStringLiteral("Confirmed key: ") + name};
        // The percentage is the detector's, not a measure of the manual choice, so it is left out
        // when there was no detection.
        if (resolved->detection)
            panel.lines << confidenceLine(resolved->detection->confidence);
        break;
    case KeyAuthority::detected: {
        panel.kind = KeyPanelKind::suggestion;
        panel.lines = {QStringLiteral("Suggested key: ") + name};
        if (resolved->detection) {
            panel.lines << confidenceLine(resolved->detection->confidence);
            // Alternatives appear only below 0.7 and only if there are some: 0.65 adds the line,
            // 0.7 itself does not.
            if (resolved->detection->confidence < 0.7 && !resolved->detection->alternatives.isEmpty()) {
                QStringList names;
                for (const KeyCandidate &candidate : resolved->detection->alternatives)
                    names << candidate.key.displayName();
                panel.lines << QStringLiteral("Other possibilities: ") + names.join(QStringLiteral(", "));
            }
        }
        // The storage name is what the page stores when the button is pressed; the display name is
        // only for the button's label.
        panel.confirmKey = resolved->key.storageName();
        panel.confirmLabel = QStringLiteral("Confirm ") + name;
        break;
    }
    }
    return panel;
}

PreviewContent previewContent(const ChordProDocument &document)
{
    PreviewContent content;
    if (const auto &title = document.metadata().title(); title && !isBlank(*title))
        content.title = *title;
    for (const ChordProSection &section : document.sections()) {
        for (const ChordProLine &line : section.lines()) {
            // Tested before a line is added and across section borders, so the result never holds
            // more than two lines. Returning here leaves both loops at once.
            if (content.lines.size() == 2)
                return content;
            // A comment takes one of the two places, just as a sung line does.
            if (line.kind() == ChordProLineKind::comment) {
                content.lines.append({QStringLiteral("Comment \u00B7 ") + line.lyricText(), true, line.id()});
                continue;
            }
            QString lyric = line.lyricText();
            // A line without lyrics shows its chords instead: tokens C and G give "C G". With
            // neither, the text stays empty but the line still takes a place.
            if (lyric.isEmpty()) {
                QStringList chords;
                for (const ChordToken &token : line.chordTokens())
                    chords << token.symbol().toString();
                lyric = chords.join(u' ');
            }
            content.lines.append({lyric, false, line.id()});
        }
    }
    return content;
}

// Flattens previewContent() into at most three strings, dropping the comment flags and line ids.
QStringList previewLines(const ChordProDocument &document)
{
    const PreviewContent content = previewContent(document);
    QStringList lines;
    if (content.title)
        lines << *content.title;
    for (const PreviewLine &line : content.lines)
        lines << line.text;
    return lines;
}

QStringList parseNoteLines(const ChordProDocument &document)
{
    QStringList lines;
    for (const ChordProParseError &error : document.errors()) {
        // The message is filled in last, so a "%1" inside it cannot be taken for a placeholder by
        // a later arg().
        lines << QStringLiteral("Line %1, column %2: %3")
                     .arg(error.range().start().line())
                     .arg(error.range().start().column())
                     .arg(error.message());
    }
    return lines;
}

// Joins the text before, the opening tag, the selection, the closing tag and the text after,
// adding a line break only where a neighbour lacks one. For "ab" with the cursor at 1, "verse" and
// no label, the result is "a", {start_of_verse}, an empty line, {end_of_verse}, "b", and the
// cursor is 19, on the empty line.
SectionPairInsertion insertSectionPair(const QString &source, qsizetype selectionStart, qsizetype selectionEnd,
                                       const QString &directiveName, const QString &label)
{
    // The two ends may come in either order. If either falls outside the source, the pair goes to
    // the end of the text and nothing is wrapped.
    qsizetype start = std::min(selectionStart, selectionEnd);
    qsizetype end = std::max(selectionStart, selectionEnd);
    if (start < 0 || end > source.size())
        start = end = source.size();
    const QString before = source.left(start);
    const QString selected = source.mid(start, end - start);
    const QString after = source.mid(end);
    const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r'; };

    // The two-argument arg() fills both places in one pass, so a label that contains "%1" is kept
    // as typed.
    const QString opening = label.isEmpty() ? QStringLiteral("{start_of_%1}").arg(directiveName)
                                            : QStringLiteral("{start_of_%1: %2}").arg(directiveName, label);
    const QString closing = QStringLiteral("{end_of_%1}").arg(directiveName);
    QString text = before;
    if (!before.isEmpty() && !isBreak(before.back()))
        text += u'\n';
    text += opening + u'\n';
    qsizetype cursor;
    if (selected.isEmpty()) {
        cursor = text.size();
        text += u'\n';
    } else {
        text += selected;
        // The cursor lands right after the selected text, before any line break added to it.
        cursor = text.size();
        if (!isBreak(selected.back()))
            text += u'\n';
    }
    text += closing;
    if (!after.isEmpty() && !isBreak(after.front()))
        text += u'\n';
    text += after;
    return {text, cursor};
}

QString safeFileName(const QString &title)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString name = title.trimmed();
    name.replace(unsafe, QStringLiteral("_"));
    while (name.startsWith(u'_'))
        name.remove(0, 1);
    while (name.endsWith(u'_'))
        name.chop(1);
    return name.isEmpty() ? QStringLiteral("song") : name;
}

// Checks title and artist, then the source, then the key, and returns the message of the first
// check that fails. Nothing is stored here; the caller publishes the returned record.
std::variant<LocalSongRecord, QString> buildPublication(const PublicationInput &input)
{
    const QString title = input.title.trimmed();
    const QString artist = input.artist.trimmed();
    if (isBlank(title) || isBlank(artist))
        return QStringLiteral("Title and artist are required before publishing.");
    if (isBlank(input.source))
        return QStringLiteral("Write or import the ChordPro source before publishing.");
    static const ChordProParser parser;
    static const ChordKeyDetector detector;
    const ChordProDocument document = parser.parse(input.source);
    const std::optional<ResolvedSongKey> resolved = detector.resolve(document, input.manuallyConfirmedKey);
    // A key that was merely detected does not suffice: it has to stand in the source or be
    // confirmed by hand.
    if (!resolved || resolved->authority == KeyAuthority::detected)
        return QStringLiteral("Select or confirm the song key before publishing.");

    // One time stamp serves both ids. An existing song keeps its id and gets only a new revision
    // id.
    const qint64 micros = input.now.microsecondsSinceEpoch();
    const auto &record = input.record;
    const QString songId = record ? record->song().id() : QStringLiteral("song-%1").arg(micros);
    const QString revisionId = QStringLiteral("revision-%1").arg(micros);
    const int current = record && record->currentRevision() ? record->currentRevision()->revisionNumber() : 0;
    // With a current revision 3 and a stored 5 the new number is 6; a new song has 0 and 0 and
    // gets 1.
    const int number = std::max(current, input.highestStoredRevisionNumber) + 1;
    const QString summary = input.changeSummary.trimmed();
    // An empty summary stays unset, except for revision 1, which gets a standard text.
    std::optional<QString> changeSummary;
    if (!summary.isEmpty())
        changeSummary = summary;
    else if (number == 1)
        changeSummary = QStringLiteral("Initial publication");

    // The source goes in exactly as typed, while title and artist are trimmed. Without a detection
    // both detection fields stay unset.
    SongRevision revision({
        .id = revisionId,
        .songId = songId,
        .revisionNumber = number,
        .title = title,
        .artist = artist,
        .chordProContent = input.source,
        .originalKey = resolved->key.storageName(),
        .detectedKey = resolved->detection ? std::optional(resolved->detection->best.key.storageName()) : std::nullopt,
        .keyDetectionConfidence = resolved->detection ? std::optional(resolved->detection->confidence) : std::nullopt,
        .preferredAccidentals = AccidentalPreference::automatic,
        .changeSummary = changeSummary,
        .createdBy = input.authorId,
        .createdAt = input.now,
    });
    // The song's currentRevisionId must name the revision stored beside it, so both use
    // revisionId. Creator, creation time and the server's id and time are carried over from the
    // old record.
    return LocalSongRecord({
        .song = Song({.id = songId, .organizationId = input.organizationId, .title = title, .artist = artist,
                      .currentRevisionId = revisionId, .status = SongStatus::active,
                      .createdBy = record ? record->song().createdBy() : input.authorId,
                      .createdAt = record ? record->song().createdAt() : input.now}),
        .currentRevision = std::move(revision),
        .serverSongId = record ? record->serverSongId() : std::nullopt,
        .downloadState = LocalDownloadState::downloaded,
        .parserVersion = 1,
        .syncState = LocalSyncState::pendingUpload,
        .serverUpdatedAt = record ? record->serverUpdatedAt() : std::nullopt,
        .localUpdatedAt = input.now,
        .downloadedAt = input.now,
    });
}

} // namespace marvola
