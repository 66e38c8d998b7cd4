/*
 * Lays a song out block by block into lists of drawing operations, then paints those lists.
 * layout() picks the method for the kind of block and keeps the result with the width it was made
 * for. Heights, regions, line boxes, the editor's place and the position lookups read that same
 * result, so they agree with what paint() draws. Coordinates count from the block's own top left
 * corner. Operations are painted in list order, so a background must stand before its text even
 * where its size is known only afterwards.
 */
#include "app/features/reader/song_block_renderer.h"

#include "app/features/reader/annotation_icons.h"
#include "app/features/reader/song_layout.h"
#include "core/music_theory/chord_numerals.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace marvola {

namespace {

constexpr double chordPixels = 14;
constexpr double chordLineHeight = 1.2;
constexpr double lyricPixels = 18;
constexpr double lyricLineHeight = 1.35;
constexpr double chordlessGap = 16.8; // the chord row at zoom 1; does not follow the zoom
constexpr double rowSpacing = 5;
constexpr double linePaddingX = 6;
constexpr double linePaddingY = 3;

// A piece of a line that flows as one unit: the first word of a segment
// carries the segment's chords, so chords stay over the syllable they were
// written on when the line wraps.
struct FlowPiece {
    QString chords;
    QString lyric;
    // Start and length count characters in the lyric text of the whole line, not of the segment.
    qsizetype start = 0;
    qsizetype length = 0;
    // Includes the gap that keeps the next chord away; 0 for a piece without chords.
    double chordWidth = 0;
    double lyricWidth = 0;
    // The room the piece needs when testing for a wrap. The next piece may still start after
    // lyricWidth alone, under an overhanging chord.
    double width() const { return std::max(chordWidth, lyricWidth); }
};

// Cuts after each run of spaces, so the pieces joined together give the text back exactly;
// layoutLine() counts its offsets on that. "Oh  my love" gives "Oh  ", "my " and "love". Leading
// spaces form a piece of their own, and an empty text gives an empty list.
QStringList wordsKeepingSpaces(const QString &text)
{
    QStringList words;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool endOfWord = text[i].isSpace() && (i + 1 == text.size() || !text[i + 1].isSpace());
        if (endOfWord) {
            words << text.mid(start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < text.size())
        words << text.mid(start);
    return words;
}

} // namespace

// m_blocks is built from m_input, so m_input must be declared before it in the class. The blocks
// refer to sections and lines by index and are made before the chords are numbered, so numbering
// must keep the same sections and lines in the same order.
SongBlockRenderer::SongBlockRenderer(SongViewInput input, ReaderTheme theme)
    : m_input(std::move(input))
    , m_theme(std::move(theme))
    , m_blocks(horizontalBlocks(m_input.document))
{
    // Numbers replace names in the layout itself, so every view of it (screen,
    // image, paper) shows the same chords.
    if (m_input.preferences.chordNotation() != ChordNotation::names && m_input.numeralKey) {
        // Created on first use and shared by all renderers.
        static const ChordNumberer numberer;
        m_input.document =
            numberer.numberDocument(m_input.document, *m_input.numeralKey, m_input.preferences.chordNotation());
    }
}

// Chooses the one-line form of the notes box in layoutNotes(): from compactParseNotesFrom entries
// on, or at any count in stage mode.
bool SongBlockRenderer::parseNotesCompact() const
{
    // On stage even a few notes stay out of the way.
    return m_input.document.errors().size() >= compactParseNotesFrom || m_input.preferences.stageMode();
}

QFont SongBlockRenderer::font(double pixelSize, QFont::Weight weight, bool italic) const
{
    // Noto Sans covers most scripts a band sings in; the system fills any gaps.
    QFont f(QStringLiteral("Noto Sans"));
    // setPixelSize() takes whole pixels greater than 0, hence the rounding and the floor of 1. At
    // a text scale of 1.1 the 18 pixel lyric comes to 19.8 and is set at 20.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize * m_input.textScale))));
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

double SongBlockRenderer::height(qsizetype block, double width)
{
    return layout(block, width).height;
}

// Returns the stored layout of a block, making it first when there is none for this width. One
// width is kept per block, so asking for two widths in turn lays the block out again each time.
SongBlockRenderer::Laid &SongBlockRenderer::layout(qsizetype index, double width)
{
    Laid &laid = m_laid[index];
    // Only the width is compared, so a stored layout is right only as long as m_input and m_theme
    // stay as they were when it was made.
    if (laid.width == width)
        return laid;
    // The layout methods append to these lists, so a new width must start from empty ones or the
    // old operations would be painted as well.
    laid = Laid{width, 0, {}};
    const ReaderBlock &block = m_blocks[index];
    const QList<ChordProSection> &sections = m_input.document.sections();
    switch (block.kind) {
    case ReaderBlockKind::header:
        laid.height = layoutHeader(laid, width);
        break;
    case ReaderBlockKind::parserNotes:
        laid.height = layoutNotes(laid, width);
        break;
    // Keeps a section's heading and first line in one block. The 14 pixel gap is added only when
    // there is a heading, and front() needs a section with at least one line.
    case ReaderBlockKind::sectionLead: {
        const ChordProSection &section = sections[block.sectionIndex];
        double y = 0;
        if (const auto heading = sectionHeading(section))
            y = layoutHeading(laid.ops, *heading, 0, width) + 14;
        laid.height = layoutLine(laid, section.lines().front(), y, width);
        break;
    }
    case ReaderBlockKind::sectionLine:
        laid.height = layoutLine(laid, sections[block.sectionIndex].lines()[block.lineIndex], 0, width);
        break;
    case ReaderBlockKind::sectionHeading:
        laid.height = layoutHeading(laid.ops, sectionHeading(sections[block.sectionIndex]).value_or(QString()), 0, width);
        break;
    }
    return laid;
}

// Stacks the title, key, notation note, artist and facts in a card and returns its height. y runs
// down the card, and each optional part adds its own gap first, so a part that is absent leaves no
// space.
double SongBlockRenderer::layoutHeader(Laid &laid, double width) const
{
    QList<Op> &ops = laid.ops;
    const bool compact = m_input.windowWidth < 600;
    const double padding = compact ? 16 : 32;
    const double radius = compact ? 12 : 20;
    // Never below 1, so a width smaller than the two paddings still leaves a box to wrap in.
    const double inner = std::max(width - 2 * padding, 1.0);
    const int wrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    double y = padding;

    // Adds one wrapped text at y, records the same rectangle as a region and moves y below it. The
    // height of 1e6 lets boundingRect() measure as many rows as the wrapping needs.
    auto addText = [&](const QString &text, const QFont &f, const QColor &color, double lineHeight,
                       const QString &identifier) {
        const QFontMetricsF metrics(f);
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, inner, 1e6), wrap, text);
        // The given line height, but never less than the font needs from the
        // top of its tallest letter to the bottom of its descenders.
        const double h = std::max(bounds.height(), f.pixelSize() * lineHeight);
        ops.append({Op::drawText, QRectF(padding, y, inner, h), text, f, color, 0, wrap});
        laid.regions.append({identifier, QRectF(padding, y, inner, h), text, text});
        y += h;
    };

    // The card is painted first but its height is known last, so an empty fill holds its place in
    // the list until the end.
    const QList<Op>::size_type cardIndex = ops.size();
    ops.append({Op::fill, {}, {}, {}, m_theme.surface, radius, 0});
    addText(headerTitle(m_input.document, m_input.title), font(compact ? 24 : 42, QFont::ExtraBold), m_theme.text, 1.05,
            QStringLiteral("song-title"));
    if (const auto key = songKeyLabel(m_input.keyText, m_input.preferences, m_input.baseOffset)) {
        y += 8;
        addText(*key, font(16, QFont::DemiBold), m_theme.primary, 1.3, QStringLiteral("reader-song-key"));
    }
    const std::optional<MusicalKey> soundingKey =
        m_input.numeralKey ? std::optional(m_input.numeralKey->transpose(m_input.numeralCapoShift,
                                                                          m_input.preferences.accidentalPreference()))
                           : std::nullopt;
    if (const auto note = chordNotationNote(m_input.preferences.chordNotation(), soundingKey)) {
        y += 4;
        addText(*note, font(13, QFont::Normal, true), m_theme.mutedText, 1.3,
                QStringLiteral("reader-chord-notation-note"));
    }
    if (const auto artist = headerArtist(m_input.document, m_input.artist)) {
        y += 4;
        addText(*artist, font(18, QFont::Medium), m_theme.mutedText, 1.3, QStringLiteral("song-artist"));
    }
    const QList<SongFact> facts = songFacts(m_input.document);
    if (!facts.isEmpty()) {
        y += 22;
        const QFont labelFont = font(13, QFont::Normal);
        const QFont valueFont = font(13, QFont::Black);
        // One row of 13 pixel text at line height 1.3, with 6 pixels above and below: 28.9 at text
        // scale 1.
        const double chipHeight = 13 * m_input.textScale * 1.3 + 12;
        double x = 0;
        for (const SongFact &fact : facts) {
            const QString label = fact.label + QStringLiteral("  ");
            const double labelWidth = QFontMetricsF(labelFont).horizontalAdvance(label);
            // The 24 is 12 pixels of padding at each end; the texts below start 12 in to match.
            const double chipWidth = labelWidth + QFontMetricsF(valueFont).horizontalAdvance(fact.value) + 24;
            // A chip that would pass the right edge starts a new row, unless it is the first of
            // its row. With 300 pixels inside and chips 120 wide, the second ends at 128 + 120 =
            // 248 and fits, while the third would end at 256 + 120 = 376 and wraps.
            if (x > 0 && x + chipWidth > inner) {
                x = 0;
                y += chipHeight + 8;
            }
            const QRectF chip(padding + x, y, chipWidth, chipHeight);
            ops.append({Op::fill, chip, {}, {}, m_theme.dark ? m_theme.primaryContainer : m_theme.background,
                        chipHeight / 2, 0});
            ops.append({Op::drawText, chip.adjusted(12, 0, 0, 0), label, labelFont, m_theme.mutedText, 0,
                        Qt::AlignLeft | Qt::AlignVCenter});
            ops.append({Op::drawText, chip.adjusted(12 + labelWidth, 0, 0, 0), fact.value, valueFont, m_theme.text, 0,
                        Qt::AlignLeft | Qt::AlignVCenter});
            x += chipWidth + 8;
        }
        y += chipHeight;
    }
    y += padding;
    // Half a pixel in on each side, because a 1 pixel pen is centred on the edge. At width 400 the
    // frame then covers exactly 0 to 400 and does not spill out of the block.
    ops[cardIndex].rect = QRectF(0.5, 0.5, width - 1, y - 1);
    // Placed straight after the fill and so under the texts. The insert moves the later operations
    // up by one, which does no harm here because no other index is held.
    ops.insert(cardIndex + 1, {Op::frame, ops[cardIndex].rect, {}, {}, m_theme.outline, radius, 0});
    return y;
}

// Draws the notes box either in full or as one summary line that opens into the entries, and
// returns its height. When hasErrors() is true, the title and colours of the whole box are those
// for errors, whatever single entries are.
double SongBlockRenderer::layoutNotes(Laid &laid, double width) const
{
    QList<Op> &ops = laid.ops;
    const QList<ChordProParseError> &errors = m_input.document.errors();
    const bool anyError = m_input.document.hasErrors();
    const QColor foreground = anyError ? m_theme.errorText : m_theme.warningText;
    const QColor background = anyError ? m_theme.errorContainer : m_theme.warningContainer;
    const double padding = 16;
    const double inner = std::max(width - 2 * padding, 1.0);
    const int wrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    const qsizetype boxIndex = ops.size();
    ops.append({Op::fill, {}, {}, {}, background, 12, 0});

    double y = padding;
    const QFont titleFont = font(16, QFont::Bold);
    const QString title = (anyError ? QStringLiteral("\u26A0  Parser issues") : QStringLiteral("\u2139  Parser notes"));
    const double titleHeight = 16 * m_input.textScale * 1.4;
    if (parseNotesCompact()) {
        // One line: the box title, then the count and the word that opens or
        // closes the list; the whole line is the toggle.
        const bool expanded = m_input.parseNotesExpanded;
        const QString summary = parseNotesSummary(errors.size(), expanded);
        const double compactPadding = 10;
        // Takes the place of the 16 pixel padding for the summary line only; the bottom edge of an
        // opened box still uses 16.
        y = compactPadding;
        const QString line = title + QStringLiteral("  \u00B7  ") + summary;
        ops.append({Op::drawText, QRectF(padding, y, inner, titleHeight), line, titleFont, foreground, 0,
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine});
        // Covers the full width and 10 pixels above and below the text. The strip is the same in
        // both states, so the list closes where it was opened.
        laid.regions.append({QStringLiteral("parser-notes-toggle"), QRectF(0, 0, width, y + titleHeight + compactPadding),
                             summary, expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed")});
        y += titleHeight;
        if (!expanded) {
            y += compactPadding;
            // The fill was added without a size, so this early return has to set it just as the
            // end of the method does.
            ops[boxIndex].rect = QRectF(0, 0, width, y);
            // mid(3) drops the symbol and the two spaces after it, leaving the plain title.
            laid.regions.append({QStringLiteral("parser-notes"), ops[boxIndex].rect, title.mid(3), summary});
            return y;
        }
        y += 8;
    } else {
        ops.append({Op::drawText, QRectF(padding, y, inner, titleHeight), title, titleFont, foreground, 0, wrap});
        y += titleHeight + 8;
    }

    const QFont entryFont = font(14, QFont::Medium);
    QFont mono = font(13, QFont::Normal);
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    for (qsizetype i = 0; i < errors.size(); ++i) {
        if (i > 0) {
            // The separator takes 9 pixels: 4 free, a rule of 1, then 4 free.
            ops.append({Op::fill, QRectF(padding, y + 4, inner, 1), {}, {}, foreground.lighter(160), 0, 0});
            y += 9;
        }
        const ChordProParseError &error = errors[i];
        const QString entry = QStringLiteral("Line %1, column %2 \u00B7 %3")
                                  .arg(error.range().start().line())
                                  .arg(error.range().start().column())
                                  .arg(error.message());
        const QRectF entryBounds = QFontMetricsF(entryFont).boundingRect(QRectF(0, 0, inner, 1e6), wrap, entry);
        ops.append({Op::drawText, QRectF(padding, y, inner, entryBounds.height()), entry, entryFont, foreground, 0, wrap});
        y += entryBounds.height();
        const QString source = lineContaining(m_input.document.source(), error.range().start().offset());
        if (!source.isEmpty()) {
            // Breaks at any character, because a long source line without spaces would otherwise
            // run out of the box. The same flags are used for painting, or the measured height
            // would not fit.
            const QRectF sourceBounds = QFontMetricsF(mono).boundingRect(QRectF(0, 0, inner, 1e6),
                                                                          Qt::TextWrapAnywhere | Qt::AlignLeft, source);
            ops.append({Op::drawText, QRectF(padding, y + 2, inner, sourceBounds.height()), source, mono, m_theme.text, 0,
                        Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop});
            y += sourceBounds.height() + 2;
        }
    }
    y += padding;
    ops[boxIndex].rect = QRectF(0, 0, width, y);
    laid.regions.append({QStringLiteral("parser-notes"), ops[boxIndex].rect, title.mid(3), QString()});
    return y;
}

// Adds the heading as a single row that does not wrap and returns the y below it. The caller adds
// the gap to whatever follows.
double SongBlockRenderer::layoutHeading(QList<Op> &ops, const QString &heading, double y, double width) const
{
    QFont f = font(12, QFont::Black);
    if (m_input.spacedHeadings)
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    const double h = std::ceil(QFontMetricsF(f).height());
    ops.append({Op::drawText, QRectF(0, y, width, h), heading.toUpper(), f, m_theme.primary, 0,
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine});
    return y + h;
}

// Lays out one song line, either a comment or chords over lyrics, and returns the y below the line
// and its extras. y is where the line starts in the block, which is not 0 when a heading stands
// above it. Both kinds end in finishLine(), once the line's rectangle is final.
double SongBlockRenderer::layoutLine(Laid &laid, const ChordProLine &line, double y, double width) const
{
    QList<Op> &ops = laid.ops;
    const QList<PerformanceAnnotation> marks = annotationsOfLine(m_input.annotations, line.id());
    const bool highlighted = std::any_of(marks.begin(), marks.end(), [](const PerformanceAnnotation &mark) {
        return mark.kind() == AnnotationKind::highlight;
    });
    // The background goes under the text once the line's extent is known.
    const qsizetype backgroundIndex = ops.size();
    // Adds the background, the line's region, its notes and editor space, and last its line box.
    // The extras must come before the line box, whose second rectangle needs their bottom edge.
    auto finishLine = [&](const QRectF &lineRect) {
        std::optional<QColor> background;
        // A highlight wins over the faint tint that lines get while a line tool is chosen.
        if (highlighted) {
            background = QColor(0xFFFFE082);
            background->setAlphaF(0.52);
        } else if (isLineTool(m_input.tool)) {
            background = m_theme.primaryContainer;
            background->setAlphaF(0.18);
        }
        if (background)
            ops.insert(backgroundIndex, {Op::fill, lineRect, {}, {}, *background, 6, 0});
        laid.regions.append({QStringLiteral("annotation-line-") + line.id(), lineRect, line.lyricText(),
                             highlighted ? QStringLiteral("Highlighted") : QString()});
        const double bottom = layoutLineExtras(laid, line, marks, lineRect.bottom(), width);
        // The first rectangle covers the line itself; the second also takes in the saved notes
        // below it.
        laid.lines.append({line.id(), lineRect, QRectF(lineRect.left(), lineRect.top(), lineRect.width(),
                                                       std::max(lineRect.height(), bottom - lineRect.top()))});
        // With the editor open under this line, the second rectangle ends where the editor begins.
        if (laid.editor)
            laid.lines.back().view.setBottom(std::min(laid.lines.back().view.bottom(), laid.editor->top()));
        return bottom;
    };
    if (line.kind() == ChordProLineKind::comment) {
        const QFont f = font(14, QFont::Normal, true);
        // 3 pixels for the bar and 12 of padding on each side, so the text starts at 15.
        const double inner = std::max(width - 3 - 24, 1.0);
        // Wrapped here rather than by drawText, so each painted row knows
        // which part of the text it holds.
        const QString text = line.lyricText();
        QTextLayout textLayout(text, f);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        textLayout.setTextOption(option);
        struct Row {
            qsizetype start, length;
            double top, height;
        };
        QList<Row> rows;
        double textHeight = 0;
        textLayout.beginLayout();
        // createLine() returns an invalid line once the text is used up. The width must be set
        // before the length and height are read, since it decides where the row breaks.
        for (QTextLine row = textLayout.createLine(); row.isValid(); row = textLayout.createLine()) {
            row.setLineWidth(inner);
            row.setPosition(QPointF(0, textHeight));
            rows.append({row.textStart(), row.textLength(), textHeight, row.height()});
            textHeight += row.height();
        }
        textLayout.endLayout();
        const double h = textHeight + 16;
        QColor tint = m_theme.primary;
        tint.setAlphaF(0.10);
        ops.append({Op::fill, QRectF(0, y, width, h), {}, {}, tint, 6, 0});
        ops.append({Op::bar, QRectF(0, y, 3, h), {}, {}, m_theme.primary, 0, 0});
        double right = width; // an unbreakable word may stand out to the right
        for (const Row &row : rows) {
            const QString part = text.mid(row.start, row.length);
            Op op{Op::drawText, QRectF(15, y + 8 + row.top, inner, row.height), part, f, m_theme.text, 0,
                  Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip};
            op.textWidth = QFontMetricsF(f).horizontalAdvance(part);
            // Line, start, length and row top let positionAt() and positionRect() treat comment
            // rows just like lyric pieces.
            op.lineId = line.id();
            op.start = row.start;
            op.length = row.length;
            op.rowTop = op.rect.top();
            ops.append(op);
            right = std::max(right, op.rect.left() + op.textWidth + 12);
        }
        laid.regions.append({QStringLiteral("chordpro-comment-") + line.id(), QRectF(0, y, right, h),
                             QStringLiteral("ChordPro comment"), text});
        return finishLine(QRectF(0, y, right, h));
    }

    const QList<ChordSegment> segments = segmentsFor(line);
    // A line without segments takes no height and leaves no region or line box.
    if (segments.isEmpty())
        return y;

    const QFont chordFont = font(chordPixels, QFont::Black);
    const QFont lyricFont = font(lyricPixels, QFont::Medium);
    const QFontMetricsF chordMetrics(chordFont);
    const QFontMetricsF lyricMetrics(lyricFont);
    // Row heights come from the nominal sizes and not from font metrics, so they do not depend on
    // which characters a row holds.
    const double chordRow = chordPixels * chordLineHeight * m_input.textScale;
    const double lyricRow = lyricPixels * lyricLineHeight * m_input.textScale;
    const double chordGap = 8 * m_input.textScale; // keeps neighbouring chords apart
    // The stage's amber chords would vanish on the amber highlight.
    const QColor chordColor = highlighted && m_theme.dark ? m_theme.text : m_theme.primary;

    QList<FlowPiece> pieces;
    qsizetype offset = 0; // the segments' lyrics follow each other through the line's lyric text
    for (const ChordSegment &segment : segments) {
        // A chord without lyric gets a single space to stand on. That space is not part of the
        // line's lyric text, so its length is 0 and the offsets after it do not shift.
        const QStringList words = segment.lyric.isEmpty() ? QStringList{QStringLiteral(" ")}
                                                          : wordsKeepingSpaces(segment.lyric);
        for (qsizetype w = 0; w < words.size(); ++w) {
            FlowPiece piece;
            piece.lyric = words[w];
            piece.start = offset;
            piece.length = segment.lyric.isEmpty() ? 0 : words[w].size();
            offset += piece.length;
            piece.lyricWidth = lyricMetrics.horizontalAdvance(piece.lyric);
            if (w == 0 && !segment.chords.isEmpty()) {
                // Several chords on one segment become one text, so they wrap together.
                piece.chords = segment.chords.join(u' ');
                piece.chordWidth = chordMetrics.horizontalAdvance(piece.chords) + chordGap;
            }
            pieces.append(piece);
        }
    }

    // Flow into rows, columns bottom-aligned so lyric baselines stay level. A
    // chord may reach over the next words, but the next chord starts only after
    // it ends, so chords never overlap; the lyric opens up where it must.
    const double available = std::max(width - 2 * linePaddingX, 1.0);
    struct Placed {
        qsizetype piece;
        double x;
    };
    QList<QList<Placed>> rows(1);
    double x = 0;
    double chordEnd = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const FlowPiece &piece = pieces[i];
        // A piece with chords waits for the previous chord to end; one without follows the lyric
        // at once. After a chord 58 wide over a word 14 wide, a chordless word goes to 14, but the
        // next chord goes to 58 or beyond.
        double at = piece.chords.isEmpty() ? x : std::max(x, chordEnd);
        // x > 0 means the row already holds something. A piece wider than the column therefore
        // stays first in its row and does not leave an empty row above it.
        if (x > 0 && at + piece.width() > available) {
            rows.append(QList<Placed>());
            x = 0;
            chordEnd = 0;
            at = 0;
        }
        rows.back().append({i, at});
        x = at + piece.lyricWidth;
        if (!piece.chords.isEmpty())
            chordEnd = at + piece.chordWidth;
    }

    double rowTop = y + linePaddingY;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        bool anyChord = false;
        for (const Placed &placed : rows[r])
            anyChord = anyChord || !pieces[placed.piece].chords.isEmpty();
        // At text scale 0.75 the chord row is 12.6, so the fixed 16.8 wins; at scale 2 the chord
        // row of 33.6 does. Chords are placed upwards from the lyric, so spare space falls above
        // them and not between chord and word.
        const double top = anyChord ? std::max(chordRow, chordlessGap) : chordlessGap;
        const double rowHeight = top + lyricRow;
        for (const Placed &placed : rows[r]) {
            const FlowPiece &piece = pieces[placed.piece];
            const double left = linePaddingX + placed.x;
            if (!piece.chords.isEmpty()) {
                // The rectangle is 40 pixels wider than the text and clipping is off, so no glyph
                // is cut at its measured edge. The last value keeps the true width, without the
                // chord gap, for textBoxes() and the line's right edge.
                ops.append({Op::drawText, QRectF(left, rowTop + top - chordRow, piece.chordWidth + 40, chordRow),
                            piece.chords, chordFont, chordColor, 0,
                            Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine | Qt::TextDontClip, TextRole::chord,
                            piece.chordWidth - chordGap});
            }
            Op lyric{Op::drawText, QRectF(left, rowTop + top, piece.lyricWidth + 40, lyricRow), piece.lyric, lyricFont,
                     m_theme.text, 0, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     TextRole::lyric, piece.lyricWidth};
            lyric.lineId = line.id();
            lyric.start = piece.start;
            lyric.length = piece.length;
            // The top of the whole row, chord space included, so that positionAt() counts a point
            // on a chord as lying in this row.
            lyric.rowTop = rowTop;
            ops.append(lyric);
        }
        rowTop += rowHeight + (r + 1 < rows.size() ? rowSpacing : 0);
    }
    const double bottom = rowTop + linePaddingY;
    // A word wider than the column stands out to the right; the line's
    // rectangle reaches over it so marks on the line cover all its text.
    double right = width;
    for (const Op &op : ops) {
        // The test against y leaves out operations from higher up in the block, such as a section
        // heading.
        if (op.textWidth >= 0 && op.rect.top() >= y)
            right = std::max(right, op.rect.left() + op.textWidth + linePaddingX);
    }
    return finishLine(QRectF(0, y, right, bottom - y));
}

// Adds what stands below a line: a box for each text mark, then the room for the note editor if
// this line is being edited. Marks of other kinds are passed over. Returns the new bottom edge, or
// y unchanged when nothing is added.
double SongBlockRenderer::layoutLineExtras(Laid &laid, const ChordProLine &line,
                                           const QList<PerformanceAnnotation> &marks, double y, double width) const
{
    QList<Op> &ops = laid.ops;
    // Saved notes: a tinted box with a bar at its left edge, the lock or group
    // icon and the text, which follows the zoom like the song.
    const QFont noteFont = font(14, QFont::DemiBold);
    const QFontMetricsF metrics(noteFont);
    const double iconSize = 16;
    // Bar 3, space 10, icon 16 and space 8: the text starts at 37.
    const double textLeft = 3 + 10 + iconSize + 8;
    const double inner = std::max(width - textLeft - 10, 1.0);
    const int wrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    for (const PerformanceAnnotation &mark : marks) {
        if (mark.kind() != AnnotationKind::text)
            continue;
        const QString text = noteText(mark);
        // At least one text row high, so a note with empty text still gets a box of normal size.
        const double textHeight = std::max(metrics.boundingRect(QRectF(0, 0, inner, 1e6), wrap, text).height(),
                                           metrics.height());
        y += 6;
        const QRectF box(0, y, width, textHeight + 16);
        QColor tint = m_theme.primary;
        tint.setAlphaF(m_theme.dark ? 0.16 : 0.10);
        ops.append({Op::fill, box, {}, {}, tint, 6, 0});
        ops.append({Op::bar, QRectF(0, y, 3, box.height()), {}, {}, m_theme.primary, 0, 0});
        // Centred on the first text row and not on the box, so the icon stays beside the start of
        // a long note.
        Op icon{Op::glyph, QRectF(13, y + 8 + (metrics.height() - iconSize) / 2, iconSize, iconSize), {}, {},
                m_theme.primary};
        const bool shared = mark.visibility() == AnnotationVisibility::shared;
        // Held as an int in the operation; paint() turns it back into an AnnotationGlyph.
        icon.glyphName = int(shared ? AnnotationGlyph::group : AnnotationGlyph::lock);
        ops.append(icon);
        ops.append({Op::drawText, QRectF(textLeft, y + 8, inner, textHeight), text, noteFont, m_theme.text, 0, wrap});
        laid.regions.append({QStringLiteral("inline-saved-note-") + mark.id(), box,
                             shared ? QStringLiteral("Shared note") : QStringLiteral("Private note"), text});
        y = box.bottom();
    }
    if (m_input.editingLineId == line.id()) {
        y += 6;
        // Only keeps the room free and paints nothing; noteEditorRect() hands out this rectangle.
        laid.editor = QRectF(0, y, width, m_input.noteEditorHeight);
        y += m_input.noteEditorHeight;
    }
    return y;
}

// Replays the block's operations at topLeft, laying the block out first if this width is new.
void SongBlockRenderer::paint(QPainter &painter, qsizetype block, QPointF topLeft, double width)
{
    const Laid &laid = layout(block, width);
    // save() and the restore() at the end keep the translation, pen, brush, font and render hints
    // from reaching the caller's later painting.
    painter.save();
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const Op &op : laid.ops) {
        switch (op.kind) {
        case Op::fill:
            // Fill and frame both set pen and brush, because the painter still holds whatever the
            // operation before left there.
            painter.setPen(Qt::NoPen);
            painter.setBrush(op.color);
            painter.drawRoundedRect(op.rect, op.radius, op.radius);
            break;
        case Op::frame:
            painter.setPen(QPen(op.color, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(op.rect, op.radius, op.radius);
            break;
        case Op::bar:
            painter.fillRect(op.rect, op.color);
            break;
        case Op::glyph:
            paintAnnotationGlyph(painter, op.rect, AnnotationGlyph(op.glyphName), op.color);
            break;
        case Op::drawText:
            painter.setPen(op.color);
            painter.setFont(op.font);
            painter.drawText(op.rect, op.flags, op.text);
            break;
        }
    }
    painter.restore();
}

// Height of all blocks with the gaps between them. The gap after the last block is left out, so
// the result ends where the last painted block ends. It must add the same gaps as paintStacked().
double SongBlockRenderer::stackedHeight(double width)
{
    double y = 0;
    for (qsizetype i = 0; i < m_blocks.size(); ++i)
        y += height(i, width) + (i + 1 < m_blocks.size() ? m_blocks[i].spacingAfter : 0);
    return y;
}

void SongBlockRenderer::paintStacked(QPainter &painter, QPointF topLeft, double width)
{
    double y = topLeft.y();
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        paint(painter, i, QPointF(topLeft.x(), y), width);
        // Here the last gap is added too, but nothing is painted after it.
        y += height(i, width) + m_blocks[i].spacingAfter;
    }
}

QList<SongBlockRenderer::Region> SongBlockRenderer::regions(qsizetype block, double width)
{
    return layout(block, width).regions;
}

// Lists the text operations of a block. Where a measured width is known it replaces the
// rectangle's own, so the 40 spare pixels of chords and lyrics do not show; wrapped texts such as
// the title keep their full box.
QList<SongBlockRenderer::TextBox> SongBlockRenderer::textBoxes(qsizetype block, double width)
{
    QList<TextBox> boxes;
    for (const Op &op : layout(block, width).ops) {
        if (op.kind != Op::drawText)
            continue;
        QRectF rect = op.rect;
        if (op.textWidth >= 0)
            rect.setWidth(op.textWidth);
        boxes.append({op.text, rect, op.role, op.font});
    }
    return boxes;
}

QList<SongBlockRenderer::LineBox> SongBlockRenderer::lineBoxes(qsizetype block, double width)
{
    return layout(block, width).lines;
}

std::optional<QRectF> SongBlockRenderer::noteEditorRect(qsizetype block, double width)
{
    return layout(block, width).editor;
}

namespace {

// One painted row of text laid out as drawText lays it out, for mapping
// between x and the characters of the row.
QTextLine singleLine(QTextLayout &layout)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return line;
}

} // namespace

// Maps a point in block coordinates to a line and a character offset in its text. A point outside
// the lines' own rectangles gives nothing, which includes points on the saved notes below a line.
std::optional<SongBlockRenderer::TextPosition> SongBlockRenderer::positionAt(qsizetype block, double width,
                                                                             QPointF point)
{
    const Laid &laid = layout(block, width);
    const auto line = std::find_if(laid.lines.begin(), laid.lines.end(),
                                   [&](const LineBox &box) { return box.rect.contains(point); });
    if (line == laid.lines.end())
        return std::nullopt;
    // The row under the point (a row reaches up over its chords), else the
    // nearest; within it the text under the point, else the nearest.
    const Op *best = nullptr;
    double bestDistance = 0;
    for (const Op &op : laid.ops) {
        // Leaves other lines out, as well as operations that hold no part of the line's text, such
        // as chords and backgrounds.
        if (op.lineId != line->lineId || op.start < 0)
            continue;
        // Both distances are 0 inside the row or text and otherwise measure to the nearer edge.
        const double dy = std::max({op.rowTop - point.y(), 0.0, point.y() - op.rect.bottom()});
        const double dx = std::max({op.rect.left() - point.x(), 0.0, point.x() - (op.rect.left() + op.textWidth)});
        // The row counts before the place in it. Text 300 pixels along in the row under the point
        // scores 300 and beats text straight above the point in a row 2 pixels away, which scores
        // 2000000.
        const double distance = dy * 1e6 + dx;
        if (!best || distance < bestDistance) {
            best = &op;
            bestDistance = distance;
        }
    }
    if (!best)
        return TextPosition{line->lineId, 0}; // a line without text
    QTextLayout text(best->text, best->font);
    const QTextLine row = singleLine(text);
    // The nearest boundary between characters; the character under the point
    // is the one that starts there, or the one before when the point lies left
    // of it (this also splits ligatures as cursorToX does).
    const double x = point.x() - best->rect.left();
    // With characters 10 pixels wide and x at 17, the nearest boundary is 2, at 20. As 17 lies
    // left of it, the step back gives 1, the character that spans 10 to 20.
    int cursor = row.xToCursor(x, QTextLine::CursorBetweenCharacters);
    if (cursor > 0 && x < row.cursorToX(cursor))
        cursor = text.previousCursorPosition(cursor);
    // The clamp matters for the space under a chord without lyric: its text has one character but
    // its length is 0, so the offset stays at the piece's start.
    return TextPosition{line->lineId, best->start + std::clamp<qsizetype>(cursor, 0, best->length)};
}

// The way back from positionAt(): gives the rectangle of the character at an offset, in block
// coordinates. At the end of a line's text there is no character left and the rectangle has no
// width. An offset that no piece of the line holds gives nothing.
std::optional<QRectF> SongBlockRenderer::positionRect(qsizetype block, double width, const TextPosition &position)
{
    const Laid &laid = layout(block, width);
    const Op *found = nullptr;
    for (const Op &op : laid.ops) {
        if (op.lineId != position.lineId || op.start < 0)
            continue;
        // At the boundary of two rows of text the character belongs to the later one.
        if (position.offset >= op.start && position.offset <= op.start + op.length) {
            found = &op;
            if (position.offset < op.start + op.length)
                break;
        }
    }
    if (!found)
        return std::nullopt;
    QTextLayout text(found->text, found->font);
    const QTextLine row = singleLine(text);
    const int cursor = int(position.offset - found->start);
    const double left = row.cursorToX(cursor);
    // nextCursorPosition() steps over a whole visible character, so a letter with a combining mark
    // or a surrogate pair is covered in full.
    const double right = cursor < found->length ? row.cursorToX(text.nextCursorPosition(cursor)) : left;
    // The row's text sits where drawText puts it: top-aligned in a comment,
    // centred in the lyric row.
    const QFontMetricsF metrics(found->font);
    const double textHeight = metrics.height();
    const double top = (found->flags & Qt::AlignVCenter) ? found->rect.center().y() - textHeight / 2 : found->rect.top();
    return QRectF(found->rect.left() + left, top, right - left, textHeight);
}

} // namespace marvola
