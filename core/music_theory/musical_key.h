#pragma once

#include "core/music_theory/pitch.h"

#include <QList>

#include <optional>

namespace marvola {

enum class KeyMode { major, minor };

QLatin1String toName(KeyMode mode) noexcept;

class MusicalKey {
public:
    MusicalKey(PitchSpelling tonic, KeyMode mode) noexcept : m_tonic(tonic), m_mode(mode) {}

    // " f# minor ", "Bb", "Ebm", "C Major"; "CM" is C minor (the mode word
    // ignores case). Throws FormatError "Invalid major or minor key." or, for an
    // accidental written as "B", "Invalid pitch spelling.".
    static MusicalKey parse(QStringView text);
    // The key, or nothing for an absent, blank or unreadable text.
    static std::optional<MusicalKey> tryParse(const std::optional<QString> &text) noexcept;

    const PitchSpelling &tonic() const noexcept { return m_tonic; }
    KeyMode mode() const noexcept { return m_mode; }

    // As written into songs and revisions: "F#m", "Bb".
    QString storageName() const;
    // As shown: "F# minor".
    QString displayName() const;
    QString toString() const { return displayName(); }

    MusicalKey transpose(int semitones, AccidentalPreference preference) const noexcept
    {
        return MusicalKey(m_tonic.transpose(semitones, preference), m_mode);
    }

    // Same pitch class and mode: "C# major" equals "Db major".
    friend bool operator==(const MusicalKey &a, const MusicalKey &b) noexcept
    {
        return a.m_tonic.pitchClass() == b.m_tonic.pitchClass() && a.m_mode == b.m_mode;
    }

private:
    PitchSpelling m_tonic;
    KeyMode m_mode;
};

inline size_t qHash(const MusicalKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.tonic().pitchClass(), static_cast<int>(key.mode()));
}

enum class KeyAuthority { explicitKey, manual, detected };

// "explicit", "manual", "detected"
QLatin1String toName(KeyAuthority authority) noexcept;

struct KeyCandidate {
    MusicalKey key;
    friend bool operator==(const KeyCandidate &, const KeyCandidate &) = default;
};

struct KeyDetectionResult {
    KeyCandidate best;
    QList<KeyCandidate> alternatives; // at most three, best first
    double confidence = 0;            // 0..1
    friend bool operator==(const KeyDetectionResult &, const KeyDetectionResult &) = default;
};

struct ResolvedSongKey {
    MusicalKey key;
    KeyAuthority authority;
    // Present whenever the song has recognised chords, whatever the authority.
    std::optional<KeyDetectionResult> detection;
    friend bool operator==(const ResolvedSongKey &, const ResolvedSongKey &) = default;
};

} // namespace marvola
