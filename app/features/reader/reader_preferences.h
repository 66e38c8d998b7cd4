#pragma once

// The personal reading settings of one reading context: presentation, where
// the reader was and at what zoom, personal transposition, capo, chord
// spelling and stage mode. They never change the song.

#include "core/music_theory/chord_numerals.h"
#include "core/music_theory/pitch.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace marvola {

enum class ReaderNavigationMode { horizontalPages, verticalScroll };

QLatin1String toName(ReaderNavigationMode mode) noexcept;

class ReaderModePreferences {
public:
    static constexpr double minZoom = 0.75;
    static constexpr double maxZoom = 1.75;

    ReaderModePreferences() = default;
    // Position clamped into 0..1, zoom into 0.75..1.75.
    ReaderModePreferences(double semanticPosition, double zoom);

    double semanticPosition() const noexcept { return m_semanticPosition; }
    double zoom() const noexcept { return m_zoom; }

    ReaderModePreferences copyWith(std::optional<double> semanticPosition = std::nullopt,
                                   std::optional<double> zoom = std::nullopt) const;

    friend bool operator==(const ReaderModePreferences &, const ReaderModePreferences &) = default;

private:
    double m_semanticPosition = 0.0;
    double m_zoom = 1.0;
};

inline size_t qHash(const ReaderModePreferences &p, size_t seed = 0) noexcept
{
    return qHashMulti(seed, p.semanticPosition(), p.zoom());
}

class ReaderPreferences {
public:
    static constexpr int minTranspose = -11;
    static constexpr int maxTranspose = 11;
    static constexpr int maxCapo = 12;
    // Auto-scroll runs at this factor of the song's own pace.
    static constexpr double minAutoScrollSpeed = 0.25;
    static constexpr double maxAutoScrollSpeed = 4.0;

    struct Changes {
        std::optional<ReaderNavigationMode> navigationMode;
        std::optional<ReaderModePreferences> horizontal;
        std::optional<ReaderModePreferences> vertical;
        std::optional<int> transposeSemitones;
        std::optional<int> capo;
        std::optional<AccidentalPreference> accidentalPreference;
        std::optional<bool> stageMode;
        std::optional<ChordNotation> chordNotation;
        std::optional<double> autoScrollSpeed;
    };

    ReaderPreferences() = default; // the default preferences

    ReaderNavigationMode navigationMode() const noexcept { return m_navigationMode; }
    const ReaderModePreferences &horizontal() const noexcept { return m_horizontal; }
    const ReaderModePreferences &vertical() const noexcept { return m_vertical; }
    int transposeSemitones() const noexcept { return m_transposeSemitones; }
    int capo() const noexcept { return m_capo; }
    AccidentalPreference accidentalPreference() const noexcept { return m_accidentalPreference; }
    bool stageMode() const noexcept { return m_stageMode; }
    // Chords by name, as Nashville numbers or as Roman numerals.
    ChordNotation chordNotation() const noexcept { return m_chordNotation; }
    // The auto-scroll pace as a factor of the song's own (1 = as the song's
    // duration or tempo says), kept per song with the other settings.
    double autoScrollSpeed() const noexcept { return m_autoScrollSpeed; }

    // The settings of the current presentation.
    const ReaderModePreferences &currentMode() const noexcept
    {
        return m_navigationMode == ReaderNavigationMode::verticalScroll ? m_vertical : m_horizontal;
    }

    // Fields not given keep their value; transposition, capo and the
    // auto-scroll speed are clamped.
    ReaderPreferences copyWith(const Changes &changes) const;
    ReaderPreferences updateMode(ReaderNavigationMode mode, const ReaderModePreferences &settings) const;

    // {"version": 2, "navigationMode", "horizontal", "vertical", "transposeSemitones", "capo",
    //  "accidentalPreference", "stageMode"}, then "chordNotation" and
    // "autoScrollSpeed" only when they differ from their defaults, so stored
    // texts of readers that never touch them stay as they were.
    QString encode() const;
    // Missing or unreadable values fall back field by field; no text or text
    // that is not JSON gives the defaults.
    static ReaderPreferences decode(const std::optional<QString> &text);

    friend bool operator==(const ReaderPreferences &, const ReaderPreferences &) = default;

private:
    ReaderNavigationMode m_navigationMode = ReaderNavigationMode::verticalScroll;
    ReaderModePreferences m_horizontal;
    ReaderModePreferences m_vertical;
    int m_transposeSemitones = 0;
    int m_capo = 0;
    AccidentalPreference m_accidentalPreference = AccidentalPreference::automatic;
    bool m_stageMode = false;
    ChordNotation m_chordNotation = ChordNotation::names;
    double m_autoScrollSpeed = 1.0;
};

size_t qHash(const ReaderPreferences &preferences, size_t seed = 0) noexcept;

} // namespace marvola
