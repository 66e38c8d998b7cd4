/*
 * Works out names and numbers for a setlist item's key: the account id for its reader preferences,
 * the starting transposition and the key name to show. The functions keep no state, and missing or
 * unreadable keys lead to a plain fallback.
 */
#include "app/features/setlists/performance_keys.h"

#include "core/base/white_space.h"
#include "core/music_theory/musical_key.h"

namespace marvola {

namespace {

// A blank text counts as missing, so a performance key of spaces falls through to the revision's
// keys.
std::optional<QString> present(const std::optional<QString> &text)
{
    if (!text || isBlank(*text))
        return std::nullopt;
    return trimmedText(*text);
}

} // namespace

QString setlistItemReaderAccountId(const QString &setlistId, const QString &itemLocalId)
{
    return QStringLiteral("local-profile:setlist:") + setlistId + QStringLiteral(":item:") + itemLocalId;
}

int transposeToKey(const std::optional<QString> &originalKey, const std::optional<QString> &performanceKey)
{
    const auto from = MusicalKey::tryParse(originalKey);
    const auto to = MusicalKey::tryParse(performanceKey);
    if (!from || !to)
        return 0;
    // Only the tonics count, not major or minor. The result is folded to the shorter way round: C
    // to G is 7 and becomes -5, B to C is -11 and becomes 1.
    int difference = to->tonic().pitchClass().value() - from->tonic().pitchClass().value();
    if (difference > 6)
        difference -= 12;
    else if (difference < -6)
        difference += 12;
    return difference;
}

std::optional<QString> performedKeyName(const SongRevision &revision, const std::optional<QString> &performanceKey,
                                        const std::optional<ReaderPreferences> &stored)
{
    std::optional<QString> key = present(performanceKey);
    if (!key)
        key = present(revision.originalKey());
    if (!key)
        key = present(revision.detectedKey());
    const int semitones = stored ? stored->transposeSemitones() : 0;
    // Without a transposition the key keeps its written spelling, and the stored accidental
    // preference is not applied.
    if (!key || semitones == 0)
        return key;
    const auto parsed = MusicalKey::tryParse(key);
    if (!parsed)
        return key;
    const AccidentalPreference spelling = stored ? stored->accidentalPreference() : AccidentalPreference::automatic;
    return parsed->transpose(semitones, spelling).storageName();
}

} // namespace marvola
