/*
 * Puts the shared and the personal performance settings into short texts and works out how far the
 * displayed chords move. Nothing is stored, so each result follows from the arguments alone.
 */
#include "app/features/reader/performance_status.h"

#include "app/features/reader/song_layout.h"

namespace marvola {

int displayedTranspose(const ReaderPreferences &preferences, const SharedPerformanceSettings &shared, int baseOffset)
{
    // A capo raises the pitch, so the chord shapes go down by its fret: base 2, transpose 3,
    // shared capo 2 and own capo 1 give 2 + 3 − 2 − 1 = 2.
    return baseOffset + preferences.transposeSemitones() - shared.sharedCapo.value_or(0) - preferences.capo();
}

std::optional<QString> performanceStatusLine(const ReaderPreferences &preferences, const std::optional<QString> &keyText,
                                             const SharedPerformanceSettings &shared, int baseOffset)
{
    // Shared values count by being present, so a shared capo of 0 is listed while an own capo of 0
    // is not. A base offset alone does not bring up the line.
    const bool active = preferences.transposeSemitones() != 0 || preferences.capo() != 0 || shared.sharedCapo
        || shared.sharedNote || shared.performanceKey;
    if (!active)
        return std::nullopt;
    QStringList parts;
    if (shared.performanceKey)
        parts << QStringLiteral("MD key ") + *shared.performanceKey;
    if (shared.sharedCapo)
        parts << QStringLiteral("MD capo %1").arg(*shared.sharedCapo);
    if (shared.sharedNote)
        parts << *shared.sharedNote;
    if (preferences.transposeSemitones() != 0) {
        parts << transposeStatusLabel(keyText, preferences.transposeSemitones(), preferences.accidentalPreference(),
                                      baseOffset);
    }
    if (preferences.capo() != 0)
        parts << QStringLiteral("Capo %1").arg(preferences.capo());
    parts << QStringLiteral("Displayed chords ") + signedSemitones(displayedTranspose(preferences, shared, baseOffset));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString transposeSettingValue(const std::optional<QString> &keyText, int baseOffset, int transpose,
                              AccidentalPreference preference)
{
    // The name includes the base offset, the brackets only the personal steps: base 1 and
    // transpose 2 name the key 3 semitones up but show +2.
    const auto name = transposedKeyName(keyText, baseOffset + transpose, preference);
    if (!name)
        return signedSemitones(transpose);
    return transpose == 0 ? *name : QStringLiteral("%1 (%2)").arg(*name, signedSemitones(transpose));
}

} // namespace marvola
