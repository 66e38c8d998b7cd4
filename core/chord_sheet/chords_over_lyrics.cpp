/*
 * Turns a parsed song into plain text: a title line if there is one, then the sections in document
 * order, each with an optional heading and its lines. renderChordsOverLyrics walks the document
 * and hands one output string down to renderLine, which appends to it. The document itself is only
 * read, as spaces for crowded chords go into a copy of the lyric.
 */
#include "core/chord_sheet/chords_over_lyrics.h"

namespace marvola {

namespace {

QString sectionHeading(const ChordProSection &section)
{
    if (section.label())
        return *section.label();
    switch (section.type()) {
    case ChordProSectionType::verse: return QStringLiteral("Verse");
    case ChordProSectionType::chorus: return QStringLiteral("Chorus");
    case ChordProSectionType::preChorus: return QStringLiteral("Pre-Chorus");
    case ChordProSectionType::bridge: return QStringLiteral("Bridge");
    case ChordProSectionType::intro: return QStringLiteral("Intro");
    case ChordProSectionType::outro: return QStringLiteral("Outro");
    case ChordProSectionType::instrumental: return QStringLiteral("Instrumental");
    case ChordProSectionType::interlude: return QStringLiteral("Interlude");
    case ChordProSectionType::tag: return QStringLiteral("Tag");
    case ChordProSectionType::custom: break;
    }
    // A custom section without a label ends here, and the empty result makes the caller leave out
    // the heading line.
    return {};
}

void renderLine(const ChordProLine &line, QString &out)
{
    QString lyric = line.lyricText();
    if (line.kind() == ChordProLineKind::comment || line.chordTokens().isEmpty()) {
        out += lyric + u'\n';
        return;
    }
    if (lyric.isEmpty()) {
        // Chords alone; a blank line keeps the next lyric from being read as theirs.
        QStringList symbols;
        for (const ChordToken &token : line.chordTokens())
            symbols << token.symbol().toString();
        out += symbols.join(u' ') + QStringLiteral("\n\n");
        return;
    }
    QString chords;
    qsizetype inserted = 0;
    for (const ChordToken &token : line.chordTokens()) {
        // Offsets count in the original lyric, so the spaces inserted so far are added to find the
        // place in the widened one.
        qsizetype column = token.lyricOffset() + inserted;
        const qsizetype earliest = chords.isEmpty() ? 0 : chords.size() + 1;
        // With C and G both at offset 0, G has column 0 but earliest is 2: two spaces enter the
        // lyric and G moves to column 2.
        if (column < earliest) {
            lyric.insert(column, QString(earliest - column, u' '));
            inserted += earliest - column;
            column = earliest;
        }
        chords += QString(column - chords.size(), u' ');
        chords += token.symbol();
    }
    out += chords + u'\n' + lyric + u'\n';
}

} // namespace

QString renderChordsOverLyrics(const ChordProDocument &document)
{
    QString out;
    const ChordProMetadata &metadata = document.metadata();
    if (metadata.title()) {
        out += *metadata.title();
        if (metadata.artist())
            out += QStringLiteral(" - ") + *metadata.artist();
        out += QStringLiteral("\n\n");
    }
    for (const ChordProSection &section : document.sections()) {
        const QString heading = sectionHeading(section);
        if (!heading.isEmpty())
            out += heading + QStringLiteral(":\n");
        for (const ChordProLine &line : section.lines())
            renderLine(line, out);
        out += u'\n';
    }
    return out;
}

} // namespace marvola
