/*
 * Estimates a song's key from its chords. The document's chords are reduced to root and quality,
 * scored against 24 major and minor keys, sorted, and condensed into a best key, a few
 * alternatives and a confidence. The steps feed one another in that order, and an empty chord list
 * passes through as an empty ranking and then as no result. Resolving a song's key puts a key
 * written in the document first, then the manual one, then the detected one.
 */
#include "core/music_theory/chord_key_detector.h"

#include <algorithm>
#include <utility>

namespace marvola {

namespace {

using Q = ChordQuality;

// The seven scale steps in semitones above the tonic, and the triad quality expected on each; the
// two arrays share their index.
struct ModeProfile {
    int intervals[7];
    ChordQuality expected[7];
};

// In C major, G lies 7 semitones up, which is index 4, where a major chord is expected.
constexpr ModeProfile majorProfile = {{0, 2, 4, 5, 7, 9, 11},
                                      {Q::major, Q::minor, Q::minor, Q::major, Q::major, Q::minor, Q::diminished}};
constexpr ModeProfile minorProfile = {{0, 2, 3, 5, 7, 8, 10},
                                      {Q::minor, Q::diminished, Q::major, Q::minor, Q::minor, Q::major, Q::major}};

int degreeIndex(const ModeProfile &profile, int interval) noexcept
{
    for (int j = 0; j < 7; ++j) {
        if (profile.intervals[j] == interval)
            return j;
    }
    // The interval lies outside the scale.
    return -1;
}

bool qualityMatches(ChordQuality actual, ChordQuality expected, KeyMode mode, int degree) noexcept
{
    if (actual == expected)
        return true;
    if (actual == Q::minorMajor && expected == Q::minor)
        return true;
    // Minor keys also accept a major chord on the fifth degree, so E major counts as a full match
    // in A minor although the profile lists minor there.
    return mode == KeyMode::minor && degree == 4 && actual == Q::major;
}

template <typename Chords>
double scoreKey(const MusicalKey &key, const Chords &chords) noexcept
{
    const int tonic = key.tonic().pitchClass().value();
    const ModeProfile &profile = key.mode() == KeyMode::major ? majorProfile : minorProfile;
    const qsizetype n = chords.size();
    double score = 0;
    double total = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // The first and last chords say more about the key: weights are 1.35 for the first, 1.75
        // for the last and 1.0 between. A lone chord is both and gets 2.10.
        double weight = i == 0 ? 1.35 : 1.0;
        if (i == n - 1)
            weight += 0.75;
        // Relies on PitchClass to wrap negative differences: root 0 against tonic 7 gives -7,
        // which has to become 5 to be found in the profile.
        const int interval = PitchClass(chords[i].root - tonic).value();
        const int degree = degreeIndex(profile, interval);
        if (degree < 0) {
            score -= 0.6 * weight;
        } else {
            // A chord inside the scale always earns something: most for the expected quality, less
            // for suspended or power chords, least for a quality that conflicts.
            if (qualityMatches(chords[i].quality, profile.expected[degree], key.mode(), degree))
                score += 1.55 * weight;
            else if (chords[i].quality == Q::suspended || chords[i].quality == Q::power)
                score += 1.15 * weight;
            else
                score += 0.8 * weight;
            if (degree == 0)
                score += 0.5 * weight;
            else if (degree == 4)
                score += 0.25 * weight;
        }
        // The most a chord can earn is 1.55 for its quality plus 0.5 for being the tonic. A
        // matching chord on another degree stays below that, so keys whose tonic is actually
        // played score higher.
        total += 2.05 * weight;
    }
    const int dominant = PitchClass(tonic + 7).value();
    // Each direct step from dominant to tonic adds the same amount to both sums, which pulls the
    // ratio towards 1. C F G C in C major earns 9.705 of 10.455, and the G to C step makes it
    // 11.205 of 11.955, about 0.94.
    for (qsizetype i = 1; i < n; ++i) {
        if (PitchClass(chords[i - 1].root).value() == dominant && PitchClass(chords[i].root).value() == tonic) {
            score += 1.5;
            total += 1.5;
        }
    }
    if (total == 0)
        return 0;
    // Chords outside the scale can push the sum below zero, hence the lower bound.
    return std::clamp(score / total, 0.0, 1.0);
}

} // namespace

namespace {

// Major: C Db D Eb E F F# G Ab A Bb B; minor: C C# D Eb E F F# G G# A Bb B.
MusicalKey candidateAt(std::size_t index)
{
    using L = NoteLetter;
    struct Spelling {
        NoteLetter letter;
        int accidental;
    };
    static constexpr Spelling majors[12] = {{L::c, 0},  {L::d, -1}, {L::d, 0}, {L::e, -1}, {L::e, 0},  {L::f, 0},
                                            {L::f, 1},  {L::g, 0},  {L::a, -1}, {L::a, 0}, {L::b, -1}, {L::b, 0}};
    static constexpr Spelling minors[12] = {{L::c, 0}, {L::c, 1}, {L::d, 0}, {L::e, -1}, {L::e, 0},  {L::f, 0},
                                            {L::f, 1}, {L::g, 0}, {L::g, 1}, {L::a, 0},  {L::b, -1}, {L::b, 0}};
    // Indexes 0 to 11 are major and 12 to 23 minor, so 13 picks minors[1], C sharp minor.
    const Spelling &spelling = index < 12 ? majors[index] : minors[index - 12];
    return MusicalKey(PitchSpelling(spelling.letter, spelling.accidental), index < 12 ? KeyMode::major : KeyMode::minor);
}

template <std::size_t... I>
std::array<MusicalKey, sizeof...(I)> buildCandidates(std::index_sequence<I...>)
{
    // Expanding the pack builds the array elements directly, so MusicalKey needs no default
    // constructor.
    return {candidateAt(I)...};
}

} // namespace

const std::array<MusicalKey, 24> &ChordKeyDetector::candidateKeys()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation thread-safe.
    static const std::array<MusicalKey, 24> keys = buildCandidates(std::make_index_sequence<24>());
    return keys;
}

QList<ChordKeyDetector::Chord> ChordKeyDetector::recognizedChords(const ChordProDocument &document) const
{
    QList<Chord> chords;
    for (const ChordProSection &section : document.sections()) {
        for (const ChordProLine &line : section.lines()) {
            for (const ChordToken &token : line.chordTokens()) {
                const ChordSymbol symbol = m_parser.parse(token.symbolSlice());
                // Symbols the parser does not recognise are skipped, so they affect neither the
                // score nor the chord count. Document order is kept because scoring looks at the
                // first, last and neighbouring chords.
                if (const auto *recognized = std::get_if<RecognizedChordSymbol>(&symbol))
                    chords.append({recognized->root().pitchClass().value(), recognized->quality()});
            }
        }
    }
    return chords;
}

QList<ChordKeyDetector::ScoredKey> ChordKeyDetector::rank(const QList<Chord> &chords)
{
    QList<ScoredKey> ranked;
    if (chords.isEmpty())
        return ranked;
    ranked.reserve(24);
    for (const MusicalKey &key : candidateKeys())
        ranked.append({key, scoreKey(key, chords)});
    // Equal scores put major before minor and then the lower pitch class first. No two candidates
    // share both mode and tonic, so the order is fully determined.
    std::stable_sort(ranked.begin(), ranked.end(), [](const ScoredKey &a, const ScoredKey &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.key.mode() != b.key.mode())
            return a.key.mode() == KeyMode::major;
        return a.key.tonic().pitchClass().value() < b.key.tonic().pitchClass().value();
    });
    return ranked;
}

std::optional<KeyDetectionResult> ChordKeyDetector::summarize(const QList<ScoredKey> &ranked, qsizetype chordCount)
{
    if (ranked.isEmpty())
        return std::nullopt;
    const double s1 = ranked[0].score;
    const double s2 = ranked.size() > 1 ? ranked[1].score : 0;
    // Grows with the number of chords and is full from 8 on; 4 chords give 0.5.
    const double coverage = std::min(double(chordCount) / 8.0, 1.0);
    // The lead of the best key over the runner-up, relative to the best; the guard avoids dividing
    // by zero.
    const double margin = s1 > 0 ? std::clamp((s1 - s2) / s1, 0.0, 1.0) : 0.0;
    // With scores 0.9 and 0.72 and 4 chords, the margin is 0.2 and the confidence 0.495 + 0.125 +
    // 0.04 = 0.66.
    KeyDetectionResult result{{ranked[0].key}, {}, std::clamp(0.55 * s1 + 0.25 * coverage + 0.2 * margin, 0.0, 1.0)};
    // Keeps at most three runners-up, each with at least 72 percent of the best score; for 0.9 the
    // limit is 0.648.
    for (qsizetype i = 1; i < ranked.size() && result.alternatives.size() < 3; ++i) {
        if (ranked[i].score >= 0.72 * s1)
            result.alternatives.append({ranked[i].key});
    }
    return result;
}

QList<ChordKeyDetector::ScoredKey> ChordKeyDetector::scoreCandidates(const ChordProDocument &document) const
{
    return rank(recognizedChords(document));
}

std::optional<KeyDetectionResult> ChordKeyDetector::detect(const ChordProDocument &document) const
{
    const QList<Chord> chords = recognizedChords(document);
    return summarize(rank(chords), chords.size());
}

std::optional<ResolvedSongKey> ChordKeyDetector::resolve(const ChordProDocument &document,
                                                         const std::optional<QString> &manualKey) const
{
    // Runs even when a given key wins, because the detection is attached to each result for
    // comparison.
    const std::optional<KeyDetectionResult> detection = detect(document);
    // A key that is missing or cannot be parsed falls through to the next source.
    if (const auto key = MusicalKey::tryParse(document.metadata().key()))
        return ResolvedSongKey{*key, KeyAuthority::explicitKey, detection};
    if (const auto key = MusicalKey::tryParse(manualKey))
        return ResolvedSongKey{*key, KeyAuthority::manual, detection};
    if (detection)
        return ResolvedSongKey{detection->best.key, KeyAuthority::detected, detection};
    return std::nullopt;
}

} // namespace marvola
