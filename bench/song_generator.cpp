/*
 * Builds ChordPro text from a seed, so benchmarks get the same songs on each run. generateSong
 * draws from the fixed lists through one seeded generator, section by section, until the line
 * count is reached. generateCorpus calls it with rising seeds and adds up the sizes from utf8Size.
 * Changing a list, or the order of the random draws, changes the songs that come out.
 */
#include "bench/song_generator.h"

#include <QRandomGenerator>
#include <QStringList>

namespace marvola::bench {

namespace {

const QStringList words = {"love", "light", "river", "morning", "grace", "home", "we", "sing", "the", "and",
                           "of", "night", "heart", "wonder", "crossing", "café", "über", "señor", "road",
                           "ever", "again", "shine", "hold", "open", "sky", "my", "your", "to", "all"};
const QStringList chords = {"G", "D/F#", "Em", "C", "Am7", "Dsus4", "Bm", "F#m7b5", "Cmaj7", "E7", "A", "Bb"};
const QStringList sectionKinds = {"verse", "chorus", "bridge", "verse", "chorus"};

} // namespace

QString generateSong(int lines, unsigned seed)
{
    QRandomGenerator random(seed);
    QString song;
    song += QStringLiteral("{title: Song %1}\n{artist: The Generators}\n{key: G}\n{tempo: 96}\n{time: 4/4}\n\n").arg(seed);
    // The five directives above and the blank line after them.
    int written = 6;
    int section = 0;
    while (written < lines) {
        const QString &kind = sectionKinds[section % sectionKinds.size()];
        song += QStringLiteral("{start_of_%1: %2 %3}\n").arg(kind, kind).arg(section + 1);
        ++written;
        const int sectionLines = 4 + int(random.bounded(4));
        // Stops two lines early to leave room for the closing directive and the blank line. A
        // section opened on the last line still gets both, so a song can run two lines over.
        for (int i = 0; i < sectionLines && written < lines - 2; ++i, ++written) {
            if (random.bounded(12) == 0) {
                song += QStringLiteral("{comment: softly here}\n");
                continue;
            }
            const int wordCount = 5 + int(random.bounded(6));
            for (int w = 0; w < wordCount; ++w) {
                if (random.bounded(3) == 0)
                    song += u'[' + chords[random.bounded(chords.size())] + u']';
                song += words[random.bounded(words.size())];
                if (w + 1 < wordCount)
                    song += u' ';
            }
            song += u'\n';
        }
        song += QStringLiteral("{end_of_%1}\n\n").arg(kind);
        written += 2;
        ++section;
    }
    return song;
}

QStringList generateCorpus(qsizetype bytes, unsigned seed)
{
    QStringList corpus;
    qsizetype total = 0;
    while (total < bytes) {
        // Lengths run from 40 to 119 lines: seed 85 gives 45.
        const QString song = generateSong(40 + int(seed % 80), seed);
        total += utf8Size(song);
        corpus << song;
        ++seed;
    }
    return corpus;
}

qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

} // namespace marvola::bench
