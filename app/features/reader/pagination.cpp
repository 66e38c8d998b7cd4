/*
 * Cuts a song into unbreakable blocks, fills pages with them from measured heights and converts
 * between a page and a reading position. A page holds indexes into the block list, so the heights
 * passed in must be keyed by the same list. The indexes run on from page to page without gaps,
 * which lets the position functions count the blocks by adding up page sizes.
 */
#include "app/features/reader/pagination.h"

#include "app/features/reader/song_layout.h"

#include <algorithm>
#include <cmath>

namespace marvola {

QList<ReaderBlock> horizontalBlocks(const ChordProDocument &document)
{
    QList<ReaderBlock> blocks;
    const bool hasNotes = !document.errors().isEmpty();
    blocks.append({ReaderBlockKind::header, -1, -1, hasNotes ? 20.0 : 32.0});
    if (hasNotes)
        blocks.append({ReaderBlockKind::parserNotes, -1, -1, 32.0});

    const QList<ChordProSection> &sections = document.sections();
    for (qsizetype s = 0; s < sections.size(); ++s) {
        const bool last = s == sections.size() - 1;
        const double afterSection = last ? 0.0 : 30.0;
        const qsizetype lines = sections[s].lines().size();
        if (lines > 0) {
            for (qsizetype l = 0; l < lines; ++l) {
                // A section of two lines gives a lead followed by 10 and a line followed by 30, or
                // by 0 in the last section. A section with neither lines nor a heading adds no
                // block.
                blocks.append({l == 0 ? ReaderBlockKind::sectionLead : ReaderBlockKind::sectionLine, s, l,
                               l + 1 < lines ? 10.0 : afterSection});
            }
        } else if (sectionHeading(sections[s])) {
            blocks.append({ReaderBlockKind::sectionHeading, s, -1, afterSection});
        }
    }
    return blocks;
}

PageGeometry pageGeometry(double width, double height)
{
    const double padding = width >= 600 && height >= 500 ? 48.0 : 20.0;
    // A 700 × 600 window gives 700 − 96 = 604 of content and 580 of height; at 1200 wide, the 1104
    // left over is cut to 920.
    return {padding, std::clamp(width - 2 * padding, 0.0, 920.0), std::max(height - 20.0, 0.0)};
}

size_t horizontalPaginationContentHash(const ChordProDocument &document, const std::optional<QString> &title,
                                       const std::optional<QString> &artist, const std::optional<QString> &keyText,
                                       const ReaderPreferences &preferences, int baseOffset)
{
    const ChordProMetadata &metadata = document.metadata();
    // The marker keeps a missing value apart from an empty one, so a title going from absent to
    // blank changes the hash input.
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("\x01none")); };
    size_t hash = qHashMulti(0, text(title), text(artist), text(metadata.key()), metadata.tempoBpm().value_or(-1),
                             text(metadata.timeSignature()), text(songKeyLabel(keyText, preferences, baseOffset)));
    for (const ChordProParseError &error : document.errors())
        hash = qHashMulti(hash, error.range().start().line(), error.range().start().column(), error.message());
    for (const ChordProSection &section : document.sections()) {
        hash = qHashMulti(hash, static_cast<int>(section.type()), text(section.label()));
        for (const ChordProLine &line : section.lines()) {
            size_t chords = 0;
            for (const ChordToken &token : line.chordTokens())
                chords = qHashMulti(chords, token.symbol(), token.lyricOffset());
            hash = qHashMulti(hash, line.id(), static_cast<int>(line.kind()), line.lyricText(), chords);
        }
    }
    return hash;
}

ReaderPages paginateBlocks(const QList<ReaderBlock> &blocks, const QHash<qsizetype, double> &heights,
                           double pageHeight)
{
    ReaderPages pages;
    if (blocks.isEmpty()) {
        pages.append(QList<qsizetype>());
        return pages;
    }
    QList<qsizetype> open;
    double used = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const double height = heights.value(i, 0.0);
        double gap = open.isEmpty() ? 0.0 : blocks[open.back()].spacingAfter;
        // The gap counts only when a block joins a page, so spacing after a page's last block
        // takes no room. With heights 100, 200 and 150, gaps 32 and 10 and a page of 340, the
        // second block ends at 332 and the third, at 492, opens a new page. The test for an empty
        // page lets an oversized block in without leaving a blank page before it.
        if (!open.isEmpty() && used + gap + height > pageHeight) {
            pages.append(open);
            open.clear();
            used = 0;
            gap = 0;
        }
        open.append(i);
        used += gap + height;
    }
    pages.append(open);
    return pages;
}

double semanticPositionOfPage(const ReaderPages &pages, qsizetype page)
{
    if (pages.size() < 2 || page >= pages.size() - 1)
        return page == 0 ? 0.0 : 1.0;
    qsizetype blocks = 0;
    for (const auto &p : pages)
        blocks += p.size();
    if (blocks <= 1 || pages[page].isEmpty())
        return 0.0;
    return double(pages[page].front()) / double(blocks - 1);
}

qsizetype pageForSemanticPosition(const ReaderPages &pages, double position)
{
    if (pages.isEmpty())
        return 0;
    qsizetype blocks = 0;
    for (const auto &p : pages)
        blocks += p.size();
    // Reverses semanticPositionOfPage: with pages of 2, 2 and 1 blocks, page 1 starts at block 2
    // and gives 2 / 4 = 0.5, and 0.5 × 4 leads back to block 2.
    const qsizetype target = blocks > 1 ? qsizetype(std::llround(position * double(blocks - 1))) : 0;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (!pages[i].isEmpty() && pages[i].back() >= target)
            return i;
    }
    return pages.size() - 1;
}

} // namespace marvola
