/*
 * Turns a parsed song and the reader's settings into the plain strings and chord segments that get
 * drawn. Optional texts pass through nonBlank first, so a blank text counts as a missing one. Key
 * texts then go through parseKey, which turns a failed parse into "no key", and the valid ones are
 * transposed and named. What to show without a key is left to each label function: some return
 * nothing, others fall back to a text of their own.
 */
#include "app/features/reader/song_layout.h"

#include "core/music_theory/chord_key_detector.h"

#include "core/base/errors.h"
#include "core/base/white_space.h"
#include "core/music_theory/musical_key.h"

#include <algorithm>

namespace marvola {

// The text comes back untrimmed: " G " is returned with its spaces.
std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (!text || isBlank(*text))
        return std::nullopt;
    return text;
}

std::optional<QString> sectionHeading(const ChordProSection &section)
{
    if (auto label = nonBlank(section.label()))
        return label;
    switch (section.type()) {
    case ChordProSectionType::verse: return QStringLiteral("Verse");
    case ChordProSectionType::chorus: return QStringLiteral("Chorus");
    case ChordProSectionType::preChorus: return QStringLiteral("Pre-chorus");
    case ChordProSectionType::bridge: return QStringLiteral("Bridge");
    case ChordProSectionType::intro: return QStringLiteral("Intro");
    case ChordProSectionType::outro: return QStringLiteral("Outro");
    case ChordProSectionType::instrumental: return QStringLiteral("Instrumental");
    case ChordProSectionType::interlude: return QStringLiteral("Interlude");
    case ChordProSectionType::tag: return QStringLiteral("Tag");
    // Leaves the switch for the empty result below. With no default label, a compiler that warns
    // about switches can point out a type added later.
    case ChordProSectionType::custom: break;
    }
    return std::nullopt;
}

// Joined in order, the segments' lyrics give the whole lyric back, with nothing lost or doubled.
// "Hello world" with G at 0 and C at 6 becomes {G, "Hello "} and {C, "world"}; with C alone, the
// first piece has no chord. A line with neither chords nor lyric gives an empty list.
QList<ChordSegment> segmentsFor(const ChordProLine &line)
{
    const QString lyric = line.lyricText();
    const QList<ChordToken> &tokens = line.chordTokens();
    QList<ChordSegment> segments;
    if (tokens.isEmpty()) {
        if (!lyric.isEmpty())
            segments.append({{}, lyric});
        return segments;
    }
    const qsizetype length = lyric.size();
    qsizetype cursor = 0;
    // The lower bound is the moving cursor, captured by reference, so an offset that runs
    // backwards or past the lyric yields an empty piece instead of a negative length. The cursor
    // takes clamped values alone, so it stays within the length, as std::clamp requires of its
    // bounds.
    auto clampedOffset = [&](qsizetype i) { return std::clamp<qsizetype>(tokens[i].lyricOffset(), cursor, length); };

    qsizetype i = 0;
    while (i < tokens.size()) {
        const qsizetype offset = clampedOffset(i);
        // Text before the first chord. Later groups reach up to the next chord's offset, so they
        // leave no gap here.
        if (cursor < offset) {
            segments.append({{}, lyric.mid(cursor, offset - cursor)});
            cursor = offset;
        }
        ChordSegment group;
        const qsizetype groupOffset = tokens[i].lyricOffset();
        // Compares the raw offsets, not the clamped ones: chords at 12 and 15 over a 10-character
        // lyric stay two segments, both with an empty lyric.
        while (i < tokens.size() && tokens[i].lyricOffset() == groupOffset) {
            group.chords << tokens[i].symbol().toString();
            ++i;
        }
        const qsizetype end = i < tokens.size() ? clampedOffset(i) : length;
        group.lyric = lyric.mid(cursor, end - cursor);
        segments.append(std::move(group));
        cursor = end;
    }
    if (cursor < length)
        segments.append({{}, lyric.mid(cursor)});
    return segments;
}

QString lineContaining(const QString &source, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, source.size());
    qsizetype start = offset;
    // Looks at the character before `start`, so an offset on a line break belongs to the line it
    // ends: in "ab\ncd", offset 2 gives "ab" and offset 3 gives "cd".
    while (start > 0 && source[start - 1] != u'\n' && source[start - 1] != u'\r')
        --start;
    qsizetype end = offset;
    while (end < source.size() && source[end] != u'\n' && source[end] != u'\r')
        ++end;
    return source.mid(start, end - start);
}

// A title handed in wins over the one in the document; a blank one at either step falls through to
// the next.
QString headerTitle(const ChordProDocument &document, const std::optional<QString> &title)
{
    if (auto given = nonBlank(title))
        return *given;
    return nonBlank(document.metadata().title()).value_or(QStringLiteral("Untitled song"));
}

std::optional<QString> headerArtist(const ChordProDocument &document, const std::optional<QString> &artist)
{
    if (auto given = nonBlank(artist))
        return given;
    return nonBlank(document.metadata().artist());
}

QList<SongFact> songFacts(const ChordProDocument &document)
{
    QList<SongFact> facts;
    if (const auto tempo = document.metadata().tempoBpm())
        facts.append({QStringLiteral("Tempo"), QStringLiteral("%1 BPM").arg(*tempo)});
    if (const auto time = nonBlank(document.metadata().timeSignature()))
        facts.append({QStringLiteral("Time"), *time});
    return facts;
}

QString signedSemitones(int semitones)
{
    if (semitones == 0)
        return QStringLiteral("Original");
    // Negative numbers bring their own minus sign, so the plus is the one sign to add.
    return semitones > 0 ? QStringLiteral("+%1").arg(semitones) : QString::number(semitones);
}

namespace {

// Turns the two errors for unusable key text into an empty result; other exceptions pass through
// to the caller.
std::optional<MusicalKey> parseKey(const QString &text)
{
    try {
        return MusicalKey::parse(text);
    } catch (const FormatError &) {
        return std::nullopt;
    } catch (const ArgumentError &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> transposedKeyName(const std::optional<QString> &keyText, int semitones,
                                         AccidentalPreference preference)
{
    const auto text = nonBlank(keyText);
    if (!text)
        return std::nullopt;
    const auto key = parseKey(*text);
    if (!key)
        return std::nullopt;
    return key->transpose(semitones, preference).storageName();
}

QString transposeStatusLabel(const std::optional<QString> &keyText, int semitones, AccidentalPreference preference,
                             int baseOffset)
{
    // The name counts both shifts, the number in brackets the reader's own. For G with a base
    // offset of 2 and 2 semitones, the key moves by 4: "Transpose to B (+2)".
    if (const auto name = transposedKeyName(keyText, semitones + baseOffset, preference))
        return QStringLiteral("Transpose to %1 (%2)").arg(*name, signedSemitones(semitones));
    return QStringLiteral("Transpose ") + signedSemitones(semitones);
}

std::optional<QString> songKeyLabel(const std::optional<QString> &keyText, const ReaderPreferences &preferences,
                                    int baseOffset)
{
    const auto text = nonBlank(keyText);
    if (!text)
        return std::nullopt;
    const auto key = parseKey(*text);
    // Text that is no key cannot be moved, so it is shown as written, whatever the transposition.
    if (!key)
        return QStringLiteral("Key of ") + *text;
    const AccidentalPreference preference = preferences.accidentalPreference();
    // Moving by 0 still applies the accidental preference, so both names in the label are spelled
    // by the same rule.
    const QString original = key->transpose(0, preference).storageName();
    // The two shifts cancel out: with a base offset of 2 and a transposition of -2 the original
    // key sounds again and needs no second name.
    if (preferences.transposeSemitones() == -baseOffset)
        return QStringLiteral("Key of ") + original;
    const QString shown = key->transpose(baseOffset + preferences.transposeSemitones(), preference).storageName();
    return QStringLiteral("Key of %1 (Original %2)").arg(shown, original);
}

std::optional<MusicalKey> numeralKeyFor(const ChordProDocument &untransposed, const std::optional<QString> &originalKey,
                                        int semitones, AccidentalPreference preference)
{
    static const ChordKeyDetector detector;
    // The key is resolved from the untransposed chords and moved once afterwards. A document
    // already transposed would have a detected key moved twice.
    const auto resolved = detector.resolve(untransposed, originalKey);
    if (!resolved)
        return std::nullopt;
    return resolved->key.transpose(semitones, preference);
}

std::optional<QString> chordNotationNote(ChordNotation notation, const std::optional<MusicalKey> &key)
{
    // Tested before the key, so a song without a key gets no note while names are what was asked
    // for.
    if (notation == ChordNotation::names)
        return std::nullopt;
    if (!key)
        return QStringLiteral("Chord names shown: the song has no key to number from");
    const QString what = notation == ChordNotation::nashville ? QStringLiteral("Nashville numbers")
                                                              : QStringLiteral("Roman numerals");
    return what + QStringLiteral(" in ") + key->displayName();
}

QString parseNotesSummary(qsizetype count, bool expanded)
{
    return QStringLiteral("%1 %2 in this file \u2014 %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("note") : QStringLiteral("notes"))
        .arg(expanded ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

} // namespace marvola
