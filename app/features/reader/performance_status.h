#pragma once

#include "app/features/reader/reader_preferences.h"

#include <optional>

namespace marvola {

struct SharedPerformanceSettings {
    std::optional<QString> performanceKey; // the music director's key
    std::optional<int> sharedCapo;
    std::optional<QString> sharedNote;
};

// Semitones by which the shown chords move: base + personal − shared capo − capo.
int displayedTranspose(const ReaderPreferences &preferences, const SharedPerformanceSettings &shared, int baseOffset);

// The status line, or nothing when no performance setting is active:
// "MD key …", "MD capo …", the note, "Transpose to …", "Capo …", "Displayed chords …", joined by " · ".
std::optional<QString> performanceStatusLine(const ReaderPreferences &preferences, const std::optional<QString> &keyText,
                                             const SharedPerformanceSettings &shared, int baseOffset);

// The value of the Transpose row: "A (+2)", "Original", "+3" without a key.
QString transposeSettingValue(const std::optional<QString> &keyText, int baseOffset, int transpose,
                              AccidentalPreference preference);

} // namespace marvola
