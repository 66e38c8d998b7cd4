#pragma once

// Fixed pages for the horizontal reader: the song cut into blocks that are
// never split, pages filled from their measured heights, and the reading
// position kept as a fraction of the blocks so it survives zoom and resize.

#include "app/features/reader/reader_preferences.h"
#include "core/chordpro/chordpro_document.h"

#include <QHash>
#include <QList>

#include <optional>

namespace marvola {

enum class ReaderBlockKind {
    header,         // title, key, artist and facts
    parserNotes,    // only when the document has notes
    sectionLead,    // a section's heading (if any) with its first line
    sectionLine,    // each further line
    sectionHeading, // a heading of a section without lines
};

struct ReaderBlock {
    ReaderBlockKind kind;
    qsizetype sectionIndex = -1;
    qsizetype lineIndex = -1;
    double spacingAfter = 0;
    friend bool operator==(const ReaderBlock &, const ReaderBlock &) = default;
};

QList<ReaderBlock> horizontalBlocks(const ChordProDocument &document);

// What a set of measured heights is valid for.
struct PaginationSignature {
    double contentWidth = 0;
    double pageHeight = 0;
    double textScale = 1;
    size_t contentHash = 0;
    friend bool operator==(const PaginationSignature &, const PaginationSignature &) = default;
};

inline size_t qHash(const PaginationSignature &s, size_t seed = 0) noexcept
{
    return qHashMulti(seed, s.contentWidth, s.pageHeight, s.textScale, s.contentHash);
}

struct PageGeometry {
    double sidePadding;
    double contentWidth;
    double pageHeight;
};

// Side padding 48 on windows at least 600 × 500, else 20; content at most 920
// wide; 10 pixels above and below each page.
PageGeometry pageGeometry(double width, double height);

// A hash over everything that can change a block's height: the header texts,
// the key label, the notes and every line with its chords.
size_t horizontalPaginationContentHash(const ChordProDocument &document, const std::optional<QString> &title,
                                       const std::optional<QString> &artist, const std::optional<QString> &keyText,
                                       const ReaderPreferences &preferences, int baseOffset);

using ReaderPages = QList<QList<qsizetype>>;

// Greedy, in order; a block taller than a page stands alone; no blocks give one empty page.
ReaderPages paginateBlocks(const QList<ReaderBlock> &blocks, const QHash<qsizetype, double> &heights,
                           double pageHeight);

// The reading position of a page: 0 on the first, 1 on the last, else the
// page's first block as a fraction of all blocks.
double semanticPositionOfPage(const ReaderPages &pages, qsizetype page);

// The first page that holds the block round(position × (N − 1)), else the last.
qsizetype pageForSemanticPosition(const ReaderPages &pages, double position);

} // namespace marvola
