#pragma once

#include "core/chordpro/chordpro_document.h"
#include "core/music_theory/chord_symbol_parser.h"
#include "core/music_theory/musical_key.h"

#include <array>

namespace marvola {

// Estimates a song's key from its chords by scoring all 24 major and minor
// keys, and decides which key a song is in. Stateless; share one instance.
class ChordKeyDetector {
public:
    ChordKeyDetector() noexcept {}

    struct ScoredKey {
        MusicalKey key;
        double score;
    };

    // Nothing when the document has no recognised chord.
    std::optional<KeyDetectionResult> detect(const ChordProDocument &document) const;
    // Every candidate with its score, best first; empty without recognised chords.
    QList<ScoredKey> scoreCandidates(const ChordProDocument &document) const;

    // The song's own key, else the manual key, else the detected one.
    std::optional<ResolvedSongKey> resolve(const ChordProDocument &document,
                                           const std::optional<QString> &manualKey) const;

    // The 24 candidates in their fixed order: the major keys, then the minor keys.
    static const std::array<MusicalKey, 24> &candidateKeys();

private:
    struct Chord {
        int root;
        ChordQuality quality;
    };
    QList<Chord> recognizedChords(const ChordProDocument &document) const;
    static QList<ScoredKey> rank(const QList<Chord> &chords);
    static std::optional<KeyDetectionResult> summarize(const QList<ScoredKey> &ranked, qsizetype chordCount);

    ChordSymbolParser m_parser;
};

} // namespace marvola
