#pragma once

// What the song editor computes from its fields: the draft, the key panel,
// the preview, section pairs, export names and the record it publishes.

#include "app/data/local/local_song_record.h"
#include "core/chordpro/chordpro_document.h"
#include "core/music_theory/chord_key_detector.h"

#include <QStringList>

#include <optional>
#include <variant>

namespace marvola {

struct EditorDraft {
    QString source;
    QString title;
    QString artist;
    QString changeSummary;
    std::optional<QString> manuallyConfirmedKey;
    // The song's current revision when the editing began; none for a new song.
    std::optional<QString> baseRevisionId;

    QString encode() const;
    // Nothing for an entry that is not a JSON object; `invalidJson` tells when it should be removed.
    static std::optional<EditorDraft> decode(const QString &text, bool *invalidJson = nullptr);
    friend bool operator==(const EditorDraft &, const EditorDraft &) = default;
};

// "song-editor-draft-" + the song id, or "new".
QString editorDraftKey(const std::optional<QString> &songId);

// The 24 keys of the key selector, as storage names (C, Db, …, Bm).
QStringList editorKeyOptions();

enum class KeyPanelKind { undetected, explicitKey, manual, suggestion };

struct KeyPanel {
    KeyPanelKind kind = KeyPanelKind::undetected;
    QStringList lines;     // the panel's texts, in order
    bool showsSelector = true;
    std::optional<QString> confirmKey; // storage name for "Confirm …"
    QString confirmLabel;
};
KeyPanel keyPanelFor(const std::optional<ResolvedSongKey> &resolved);

struct PreviewLine {
    QString text;
    bool comment = false;
    QString lineId;
};
struct PreviewContent {
    std::optional<QString> title; // when not blank
    QList<PreviewLine> lines;      // the song's first two lines
};
PreviewContent previewContent(const ChordProDocument &document);

// The title (when not blank) and the first two lines of the song, as shown.
QStringList previewLines(const ChordProDocument &document);

// "Line 3, column 1: message" for each note.
QStringList parseNoteLines(const ChordProDocument &document);

struct SectionPairInsertion {
    QString text;
    qsizetype cursor;
};
// Wraps the selection (or an empty line) in "{start_of_<name>[: label]}" … "{end_of_<name>}".
SectionPairInsertion insertSectionPair(const QString &source, qsizetype selectionStart, qsizetype selectionEnd,
                                       const QString &directiveName, const QString &label);

// "Amazing Grace (Live)" → "Amazing_Grace_Live"; nothing left → "song".
QString safeFileName(const QString &title);

struct PublicationInput {
    QString source;
    QString title;
    QString artist;
    QString changeSummary;
    std::optional<QString> manuallyConfirmedKey;
    QString organizationId;
    QString authorId;
    std::optional<LocalSongRecord> record; // the song being edited
    Timestamp now;
    // The highest revision number stored for the song (0 when none); the record's
    // own revision may be older or absent (not yet downloaded).
    int highestStoredRevisionNumber = 0;
};
// The record to publish, or the message that stops the publication. The song
// keeps its creator; the new revision names the author.
std::variant<LocalSongRecord, QString> buildPublication(const PublicationInput &input);

} // namespace marvola
