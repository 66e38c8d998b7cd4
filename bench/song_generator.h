#pragma once

#include <QString>

namespace marvola::bench {

// A plausible ChordPro song of about `lines` lines: metadata, labelled
// sections, lyric lines with chords every few words, a comment or two.
// Deterministic for a given seed.
QString generateSong(int lines, unsigned seed);

// Songs from generateSong appended until the text reaches `bytes` UTF-8 bytes.
QStringList generateCorpus(qsizetype bytes, unsigned seed);

qsizetype utf8Size(const QString &text);

} // namespace marvola::bench
