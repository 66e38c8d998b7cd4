#pragma once

// Turning song texts from the wild into the ChordPro that the parser reads:
// plain chord sheets (chords on the line above the lyrics) and files in the
// newer ChordPro syntax (section attributes, images, instrument selectors).

#include <QList>
#include <QString>
#include <QStringView>

namespace marvola {

// Something the user should know about a conversion: what was dropped or
// represented differently. `line` is the 1-based input line, 0 for the whole text.
struct ConversionNote {
    int line = 0;
    QString message;

    QString text() const;
    friend bool operator==(const ConversionNote &, const ConversionNote &) = default;
};

struct Conversion {
    QString chordPro;
    QList<ConversionNote> notes;
};

using ChordSheetConversion = Conversion;

// Chords-over-lyrics text into ChordPro. Every non-blank character of the
// input ends up in the result; see the .cpp for the rules.
ChordSheetConversion convertChordSheetToChordPro(QStringView text);

// A ChordPro file in the newer syntax into the classic form: section
// attributes become labels, images and selectors for other instruments are
// dropped with a note. Lyric and chord lines are copied unchanged, and a file
// that needs nothing comes back byte for byte.
Conversion rewriteToClassicChordPro(QStringView chordPro);

enum class SongTextFormat {
    chordSheet,      // chords above lyrics, or plain text
    newerChordPro,   // ChordPro that the rewrite changes
    classicChordPro, // ChordPro as the parser reads it
};

struct SongTextConversion {
    SongTextFormat format = SongTextFormat::chordSheet;
    Conversion conversion;
};

// ChordPro when the text has a directive line or a bracketed chord the chord
// parser reads; otherwise a chord sheet.
bool looksLikeChordPro(QStringView text);

// Detects the format and converts accordingly; classic ChordPro is returned unchanged.
SongTextConversion convertSongText(QStringView text);

} // namespace marvola
