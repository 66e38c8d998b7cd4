#pragma once

// What the reader shows of a song, as plain data: chord-over-lyric segments,
// headings, header texts and the key labels. The widgets draw from these.

#include "app/features/reader/reader_preferences.h"
#include "core/chordpro/chordpro_document.h"
#include "core/music_theory/musical_key.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace marvola {

// One chord-over-lyric piece of a line; chords are shown joined by a space.
struct ChordSegment {
    QStringList chords;
    QString lyric;
    friend bool operator==(const ChordSegment &, const ChordSegment &) = default;
};

struct SongFact {
    QString label;
    QString value;
    friend bool operator==(const SongFact &, const SongFact &) = default;
};

// Present and not empty after trimming, else nothing.
std::optional<QString> nonBlank(const std::optional<QString> &text);

// The label, else a default for the type ("Verse", "Pre-chorus", ...); a
// custom section without a label has none.
std::optional<QString> sectionHeading(const ChordProSection &section);

// The line cut where its chords stand; chords at one offset share a segment.
QList<ChordSegment> segmentsFor(const ChordProLine &line);

// The source line that holds `offset` (clamped), without its line break.
QString lineContaining(const QString &source, qsizetype offset);

QString headerTitle(const ChordProDocument &document, const std::optional<QString> &title);
std::optional<QString> headerArtist(const ChordProDocument &document, const std::optional<QString> &artist);
// "Tempo" "<n> BPM", then "Time" with the signature.
QList<SongFact> songFacts(const ChordProDocument &document);

// "Original", "+2", "-3".
QString signedSemitones(int semitones);
std::optional<QString> transposedKeyName(const std::optional<QString> &keyText, int semitones,
                                         AccidentalPreference preference);
// "Transpose to A (+2)" or "Transpose +2".
QString transposeStatusLabel(const std::optional<QString> &keyText, int semitones, AccidentalPreference preference,
                             int baseOffset);
// "Key of G", "Key of A (Original G)", "Key of H" for a text that is no key; nothing for a blank text.
std::optional<QString> songKeyLabel(const std::optional<QString> &keyText, const ReaderPreferences &preferences,
                                    int baseOffset);

// The key a song's chords are numbered in: the song's resolved key (its own
// key, else `originalKey`, else the detected one), moved by `semitones`, the
// transposition of the chords as shown. None when the song has no key at all.
std::optional<MusicalKey> numeralKeyFor(const ChordProDocument &untransposed, const std::optional<QString> &originalKey,
                                        int semitones, AccidentalPreference preference);

// The quiet line under the key when chords are not shown by name:
// "Nashville numbers in G major", or why the names stay ("Chord names shown:
// the song has no key to number from"). None for chord names.
std::optional<QString> chordNotationNote(ChordNotation notation, const std::optional<MusicalKey> &key);

// Many parse notes shrink to one line that opens on demand; a few keep the full box.
constexpr qsizetype compactParseNotesFrom = 4;
// "12 notes in this file — Show" ("— Hide" when open).
QString parseNotesSummary(qsizetype count, bool expanded);

} // namespace marvola
