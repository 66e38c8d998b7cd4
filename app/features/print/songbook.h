#pragma once

// What goes on paper: one song, a selection of songs or a setlist, each song
// with the transposition it is played in, and how the pages look.

#include "core/music_theory/chord_numerals.h"
#include "core/music_theory/pitch.h"

#include <QList>
#include <QString>

#include <optional>

namespace marvola {

class LocalSongRepository;
class SongRevision;

enum class PaperSize { a4, letter };

// How the pages look. New presentation choices (such as how chords are
// spelled out) join here as fields, with defaults that keep today's output.
struct SongbookOptions {
    PaperSize paper = PaperSize::a4;
    int columns = 1;           // 1 or 2
    bool chords = true;        // false: a lyrics sheet for singers
    double fontScale = 1.0;    // text scale of the songs, 0.5 .. 2
    AccidentalPreference accidentals = AccidentalPreference::automatic;
    // Chord names, or numbers counted in each song's key as played.
    ChordNotation chordNotation = ChordNotation::names;

    friend bool operator==(const SongbookOptions &, const SongbookOptions &) = default;
};

struct SongbookEntry {
    QString source; // ChordPro text
    std::optional<QString> title;       // overrides the song's own
    std::optional<QString> artist;
    std::optional<QString> originalKey; // else the song's key directive
    // Semitones to the key it is played in (a setlist item's performance key).
    int baseTransposeSemitones = 0;
    // Further semitones asked for by the user, -11 .. 11.
    int transposeSemitones = 0;
    std::optional<QString> label; // the item's arrangement label
    std::optional<QString> notes; // the item's notes

    friend bool operator==(const SongbookEntry &, const SongbookEntry &) = default;
};

struct Songbook {
    std::optional<QString> title;    // the setlist's name
    std::optional<QString> subtitle; // the event date
    std::optional<QString> notes;    // the setlist's notes
    bool contentsPage = false;       // a first page listing the songs with their pages
    bool numberedItems = false;      // "1. ", "2. " before titles, as items of a setlist
    QList<SongbookEntry> entries;

    friend bool operator==(const Songbook &, const Songbook &) = default;
};

// A song at a revision, in its own key.
SongbookEntry songbookEntry(const SongRevision &revision);

// The library's songs by local id, in the order given, at their current
// revisions; songs without one are left out. A contents page from two songs on.
Songbook songbookForSongs(LocalSongRepository &songs, const QStringList &songIds);

// A file-name-safe stem for the PDF: the songbook's title, else the first
// song's, else "Songbook".
QString songbookFileStem(const Songbook &book);

} // namespace marvola
