/*
 * Turns a songbook into numbered pages and paints them on a PDF, a printer or another painter. The
 * constructor parses and transposes each song and gives it a block renderer; layout() then assigns
 * the blocks to pages and columns, and paintPage() draws what was assigned. The page list,
 * contents rows, area and column width are shared state set by layout(), so it must run before a
 * page is painted; paint() does this itself from the size of the device. Heights are measured in
 * one place and drawn in another, and the two must agree.
 */
#include "app/features/print/songbook_renderer.h"

#include "app/features/reader/song_block_renderer.h"
#include "app/features/reader/song_layout.h"
#include "app/core/errors/backend_errors.h"
#include "core/base/errors.h"
#include "core/chordpro/chordpro_parser.h"
#include "core/music_theory/chord_transposer.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace marvola {

namespace {

// Layout coordinates are 1/96 inch whatever the device; paint() scales them up, by 6.25 at 600
// dpi.
constexpr double unitsPerInch = 96;
// Kept free at the bottom of the page for the page number. It can be a constant because the footer
// text ignores the font scale.
constexpr double footerHeight = 30;
constexpr double columnGap = 28;
constexpr double prefaceSpacing = 14;

QFont textFont(double pixels, double scale, QFont::Weight weight, bool italic = false)
{
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(std::max(1, int(std::lround(pixels * scale))));
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

// The huge rectangle height leaves the width as the only limit. Callers must pass the width they
// later draw with, or the text wraps into a different number of lines than was reserved.
double wrappedHeight(const QFont &font, double width, const QString &text)
{
    return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWordWrap, text).height();
}

} // namespace

// The preview takes its margin from the width alone, so it depends on all four margins being
// equal.
QPageLayout songbookPageLayout(PaperSize paper)
{
    return QPageLayout(QPageSize(paper == PaperSize::letter ? QPageSize::Letter : QPageSize::A4),
                       QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
}

// Rebuilds the document with the lyric spans of each line but without passing on its chord tokens.
// Source text, ranges and errors are carried over unchanged and still describe the original text.
ChordProDocument withoutChords(const ChordProDocument &document)
{
    QList<ChordProSection> sections;
    for (const ChordProSection &section : document.sections()) {
        QList<ChordProLine> lines;
        for (const ChordProLine &line : section.lines()) {
            // Only a line that has chords and no words is dropped; a blank line without chords
            // stays.
            if (line.kind() == ChordProLineKind::lyrics && line.lyricText().trimmed().isEmpty()
                && !line.chordTokens().isEmpty())
                continue; // a row of chords alone
            lines.append(ChordProLine(line.id(), line.sourceSlice(), line.range(), line.kind(), line.lyricSpans()));
        }
        // A section goes only if it lost all its lines here; one that was empty from the start is
        // kept.
        if (lines.isEmpty() && !section.lines().isEmpty())
            continue; // an instrumental passage
        sections.append(ChordProSection(section.id(), section.type(), section.label(), section.range(), lines));
    }
    return ChordProDocument(document.source(), document.range(), document.metadata(), document.parserVersion(),
                            document.directives(), sections, document.errors());
}

// What is prepared once per song and reused by repeated layouts. m_entries runs parallel to
// m_book.entries, so one index serves both.
struct SongbookRenderer::Entry {
    std::unique_ptr<SongBlockRenderer> blocks;
    QString title;
    std::optional<QString> playedKey;
};

// Options are brought into range first, since everything below and in layout() relies on one or
// two columns and a usable scale.
SongbookRenderer::SongbookRenderer(Songbook book, SongbookOptions options)
    : m_book(std::move(book))
    , m_options(std::move(options))
{
    m_options.columns = std::clamp(m_options.columns, 1, 2);
    // std::clamp would let NaN through, so values that are not finite fall back to 1.0.
    m_options.fontScale = std::isfinite(m_options.fontScale) ? std::clamp(m_options.fontScale, 0.5, 2.0) : 1.0;
    static const ChordProParser parser;
    static const ChordTransposer transposer;
    for (const SongbookEntry &source : m_book.entries) {
        const ChordProDocument parsed = parser.parse(source.source);
        // Only the user's part is limited; the base part counts in full. A base of 3 with 14 asked
        // for gives 3 + 11 = 14 semitones. The sum moves the chords, while the two parts are also
        // handed on separately as baseOffset and as a preference.
        const int transpose = std::clamp(source.transposeSemitones, -11, 11);
        ChordProDocument shown
            = transposer.transposeDocument(parsed, source.baseTransposeSemitones + transpose, m_options.accidentals);
        // Chords are removed from the transposed copy only; parsed keeps them for the key lookup
        // below.
        if (!m_options.chords)
            shown = withoutChords(shown);
        SongViewInput input;
        input.document = std::move(shown);
        // This is the key before transposition, from the entry or else from the song's own
        // directive. It is read from parsed, not from the transposed copy, because
        // transposedKeyName() adds the semitones itself and would otherwise count them twice.
        input.keyText = nonBlank(source.originalKey) ? source.originalKey : nonBlank(parsed.metadata().key());
        input.baseOffset = source.baseTransposeSemitones;
        input.title = source.title;
        input.artist = source.artist;
        input.preferences = ReaderPreferences().copyWith({.transposeSemitones = transpose,
                                                          .accidentalPreference = m_options.accidentals,
                                                          .chordNotation = m_options.chordNotation});
        if (m_options.chordNotation != ChordNotation::names)
            input.numeralKey = numeralKeyFor(parsed, source.originalKey, source.baseTransposeSemitones + transpose,
                                             m_options.accidentals);
        // Plain headings on paper: spaced letters would read as "V E R S E" to a PDF's search.
        input.spacedHeadings = false;
        input.textScale = m_options.fontScale;
        auto entry = std::make_unique<Entry>();
        entry->title = headerTitle(parsed, source.title);
        entry->playedKey = transposedKeyName(input.keyText, source.baseTransposeSemitones + transpose,
                                             m_options.accidentals);
        // The input is moved away here, so playedKey, which reads input.keyText, has to be set
        // earlier.
        entry->blocks = std::make_unique<SongBlockRenderer>(std::move(input), ReaderTheme::light());
        m_entries.push_back(std::move(entry));
    }
}

SongbookRenderer::~SongbookRenderer() = default;

// Walks the pages from last to first so that the earliest page is written last and wins: a song on
// pages 3 and 4 gets 4, then 3. Numbers start at 1; a song with nothing placed keeps 0.
QList<int> SongbookRenderer::firstPages() const
{
    QList<int> pages(m_entries.size(), 0);
    for (qsizetype p = m_pages.size() - 1; p >= 0; --p) {
        for (const Placed &placed : m_pages[p].placed)
            pages[placed.entry] = int(p + 1);
    }
    return pages;
}

// Adds up the same fonts and gaps that paintContents() steps through. A change to one needs the
// same change in the other, or the rows run past the space reserved for them.
double SongbookRenderer::contentsHeadHeight(double width) const
{
    const double scale = m_options.fontScale;
    double y = QFontMetricsF(textFont(30, scale, QFont::ExtraBold)).height();
    if (m_book.subtitle)
        y += 4 + QFontMetricsF(textFont(15, scale, QFont::Medium)).height();
    if (m_book.notes)
        y += 16 + wrappedHeight(textFont(14, scale, QFont::Normal), width, *m_book.notes);
    y += 28 + QFontMetricsF(textFont(15, scale, QFont::Black)).height() + 10;
    return y;
}

// Rounded up to whole units: a font height of 19 gives 27.55 and so a row of 28.
double SongbookRenderer::contentsRowHeight() const
{
    return std::ceil(QFontMetricsF(textFont(14, m_options.fontScale, QFont::Medium)).height() * 1.45);
}

// Unset means the song has no preface and starts at the top of the page. Otherwise the height
// matches paintPreface(): the lead line, then a gap of 4, the wrapped notes and 12 of padding.
std::optional<double> SongbookRenderer::prefaceHeight(qsizetype entry, double width) const
{
    const SongbookEntry &source = m_book.entries[entry];
    if (!m_book.numberedItems && !source.label && !source.notes)
        return std::nullopt;
    double y = QFontMetricsF(textFont(13, m_options.fontScale, QFont::Bold)).height();
    if (source.notes)
        y += 4 + wrappedHeight(textFont(14, m_options.fontScale, QFont::Normal, true), width - 14, *source.notes) + 12;
    return y;
}

// Discards the previous layout and builds contents pages, then songs, then the contents rows.
// Measuring needs no painter, so the page count is available without drawing.
int SongbookRenderer::layout(QSizeF area)
{
    m_area = area;
    m_pages.clear();
    m_contents.clear();
    // The lower limits keep widths and heights positive on a tiny area.
    const double width = std::max(area.width(), 40.0);
    const double body = std::max(area.height() - footerHeight, 40.0);
    // With a width of 700, two columns are (700 - 28) / 2 = 336 wide and the second starts at 364.
    m_columnWidth = m_options.columns == 2 ? (width - columnGap) / 2 : width;

    // Contents pages come first because they push the songs back. How many are needed depends only
    // on the number of songs, so the page numbers can be filled in later.
    if (m_book.contentsPage) {
        const double head = contentsHeadHeight(width);
        const double row = contentsRowHeight();
        qsizetype next = 0;
        bool first = true;
        do {
            Page page;
            page.contentsHead = first;
            const double room = body - (first ? head : 0);
            // At least one row per page, or the loop would never end when a row is taller than the
            // room. With a body of 900, a head of 150 and rows of 28, the first page takes 26 rows
            // and later ones 32.
            const qsizetype fits = std::max<qsizetype>(1, qsizetype(room / row));
            page.contentsFrom = next;
            page.contentsTo = std::min<qsizetype>(m_entries.size(), next + fits);
            next = page.contentsTo;
            m_pages.append(page);
            first = false;
        } while (next < qsizetype(m_entries.size()));
    }

    for (qsizetype e = 0; e < qsizetype(m_entries.size()); ++e) {
        SongBlockRenderer &blocks = *m_entries[e]->blocks;
        // Each song starts on a new page, even if the previous one left room.
        m_pages.append(Page{});
        int column = 0;
        double y = 0;
        double gap = 0;
        if (const auto preface = prefaceHeight(e, m_columnWidth)) {
            // Block -1 stands for the preface; paintPage() tests for a negative block. It takes
            // space in the first column only.
            m_pages.back().placed.append({e, -1, QPointF(0, 0)});
            y = *preface;
            gap = prefaceSpacing;
        }
        for (qsizetype b = 0; b < blocks.blocks().size(); ++b) {
            const ReaderBlock &block = blocks.blocks()[b];
            if (block.kind == ReaderBlockKind::parserNotes)
                continue; // the editor's business, not the band's
            const double h = blocks.height(b, m_columnWidth);
            // The test for y > 0 lets a block taller than the body stay at the top of a column
            // instead of moving on to leave an empty one. With a body of 900, y at 860, a gap of
            // 20 and a height of 50, the sum 930 moves the block on.
            if (y > 0 && y + gap + h > body) {
                // In a two-column layout the first overflow moves to the right column and the
                // second opens a new page.
                if (++column == m_options.columns) {
                    m_pages.append(Page{});
                    column = 0;
                }
                y = 0;
                gap = 0;
            }
            m_pages.back().placed.append({e, b, QPointF(column * (m_columnWidth + columnGap), y + gap)});
            y += gap + h;
            // The gap is held back until the next block is placed, so space after the last block
            // in a column never forces a break.
            gap = block.kind == ReaderBlockKind::header ? 32 : block.spacingAfter;
        }
    }
    // An empty book without a contents page still gets one page, so index 0 can be painted.
    if (m_pages.isEmpty())
        m_pages.append(Page{});

    // Start pages are known only now that all songs are placed.
    const QList<int> starts = firstPages();
    for (qsizetype e = 0; e < qsizetype(m_entries.size()); ++e) {
        QString title = m_entries[e]->title;
        if (m_book.numberedItems)
            title = QStringLiteral("%1. %2").arg(e + 1).arg(title);
        m_contents.append({title, m_entries[e]->playedKey, starts[e]});
    }
    return int(m_pages.size());
}

// Converts the device size into layout units before laying out: 4250 dots at 600 dpi are 4250 /
// 6.25 = 680 units.
void SongbookRenderer::paint(QPainter &painter, QPagedPaintDevice &device)
{
    const double scale = device.logicalDpiX() / unitsPerInch;
    layout(QSizeF(device.width() / scale, device.height() / scale));
    for (int p = 0; p < pageCount(); ++p) {
        // The painter already stands on the first page, so a new one is requested only between
        // pages.
        if (p > 0 && !device.newPage())
            throw UserFacingException(QStringLiteral("The printer stopped before the last page."));
        // Saving and restoring keeps the scale of one page from multiplying into the next.
        painter.save();
        painter.scale(scale, device.logicalDpiY() / unitsPerInch);
        paintPage(painter, p);
        painter.restore();
    }
}

// Needs a valid index counted from 0 and an earlier layout(). A contentsFrom of 0 or more marks a
// contents page.
void SongbookRenderer::paintPage(QPainter &painter, int index)
{
    const Page &page = m_pages[index];
    if (page.contentsFrom >= 0)
        paintContents(painter, page);
    for (const Placed &placed : page.placed) {
        if (placed.block < 0)
            paintPreface(painter, placed.entry, placed.topLeft);
        else
            m_entries[placed.entry]->blocks->paint(painter, placed.block, placed.topLeft, m_columnWidth);
    }
    paintFooter(painter, index);
}

// The steps of y in the head must stay equal to the sums in contentsHeadHeight(), which decided
// how many rows fit.
void SongbookRenderer::paintContents(QPainter &painter, const Page &page) const
{
    const ReaderTheme theme = ReaderTheme::light();
    const double scale = m_options.fontScale;
    const double width = m_area.width();
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    double y = 0;
    if (page.contentsHead) {
        const QFont titleFont = textFont(30, scale, QFont::ExtraBold);
        painter.setFont(titleFont);
        painter.setPen(theme.text);
        const double titleHeight = QFontMetricsF(titleFont).height();
        painter.drawText(QRectF(0, y, width, titleHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         m_book.title.value_or(QStringLiteral("Songbook")));
        y += titleHeight;
        if (m_book.subtitle) {
            const QFont font = textFont(15, scale, QFont::Medium);
            const double h = QFontMetricsF(font).height();
            painter.setFont(font);
            painter.setPen(theme.mutedText);
            painter.drawText(QRectF(0, y + 4, width, h), Qt::AlignLeft | Qt::AlignTop, *m_book.subtitle);
            y += 4 + h;
        }
        if (m_book.notes) {
            const QFont font = textFont(14, scale, QFont::Normal);
            const double h = wrappedHeight(font, width, *m_book.notes);
            painter.setFont(font);
            painter.setPen(theme.text);
            painter.drawText(QRectF(0, y + 16, width, h), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                             *m_book.notes);
            y += 16 + h;
        }
        const QFont headingFont = textFont(15, scale, QFont::Black);
        const double h = QFontMetricsF(headingFont).height();
        painter.setFont(headingFont);
        painter.setPen(theme.primary);
        painter.drawText(QRectF(0, y + 28, width, h), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Contents"));
        y += 28 + h;
        // The line lies within the 10 units added next, so it takes no height of its own.
        painter.fillRect(QRectF(0, y + 4, width, 1), theme.outline);
        y += 10;
    }
    const QFont rowFont = textFont(14, scale, QFont::Medium);
    const QFont keyFont = textFont(13, scale, QFont::Normal);
    const double row = contentsRowHeight();
    // These widths grow with the text. At scale 1 and a width of 680, the title gets 680 - 48 -
    // 110 - 12 = 510 units and is cut with an ellipsis beyond that.
    const double pageColumn = 48 * scale;
    const double keyColumn = 110 * scale;
    const QFontMetricsF metrics(rowFont);
    for (qsizetype r = page.contentsFrom; r < page.contentsTo; ++r) {
        const ContentsRow &entry = m_contents[r];
        const QRectF rect(0, y, width, row);
        painter.setFont(rowFont);
        painter.setPen(theme.text);
        const double titleWidth = width - pageColumn - keyColumn - 12;
        painter.drawText(QRectF(0, y, titleWidth, row), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(entry.title, Qt::ElideRight, titleWidth));
        painter.drawText(QRectF(width - pageColumn, y, pageColumn, row), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(entry.page));
        if (entry.key) {
            painter.setFont(keyFont);
            painter.setPen(theme.primary);
            painter.drawText(QRectF(width - pageColumn - keyColumn, y, keyColumn, row),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Key ") + *entry.key);
        }
        painter.fillRect(QRectF(0, rect.bottom() - 1, width, 0.5), theme.outline);
        y += row;
    }
    painter.restore();
}

// Draws in coordinates relative to topLeft. An item with notes but no number or label has an empty
// lead line, yet its height is still left free because prefaceHeight() counts it.
void SongbookRenderer::paintPreface(QPainter &painter, qsizetype entry, QPointF topLeft) const
{
    const ReaderTheme theme = ReaderTheme::light();
    const SongbookEntry &source = m_book.entries[entry];
    const double scale = m_options.fontScale;
    const double width = m_columnWidth;
    painter.save();
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::Antialiasing);
    QStringList parts;
    if (m_book.numberedItems)
        parts << QStringLiteral("Song %1 of %2").arg(entry + 1).arg(m_entries.size());
    if (source.label)
        parts << *source.label;
    const QFont lead = textFont(13, scale, QFont::Bold);
    const double leadHeight = QFontMetricsF(lead).height();
    painter.setFont(lead);
    painter.setPen(theme.primary);
    painter.drawText(QRectF(0, 0, width, leadHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     parts.join(QStringLiteral(" \u00B7 ")));
    if (source.notes) {
        const QFont font = textFont(14, scale, QFont::Normal, true);
        // The width less 14 must be the one used in prefaceHeight(). The text starts 12 from the
        // left, clear of the 3 unit bar, and the 12 added to the box are split into 6 above and 6
        // below.
        const double h = wrappedHeight(font, width - 14, *source.notes);
        QColor tint = theme.primary;
        tint.setAlphaF(0.10);
        const QRectF box(0, leadHeight + 4, width, h + 12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, 6, 6);
        painter.fillRect(QRectF(0, box.top(), 3, box.height()), theme.primary);
        painter.setFont(font);
        painter.setPen(theme.text);
        painter.drawText(QRectF(12, box.top() + 6, width - 14, h), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         *source.notes);
    }
    painter.restore();
}

// Takes an index from 0 and prints it from 1: index 0 of three pages reads "Page 1 of 3". The text
// sits at the very bottom of the area, inside the strip layout() left free.
void SongbookRenderer::paintFooter(QPainter &painter, int page) const
{
    const QFont font = textFont(11, 1.0, QFont::Normal);
    painter.save();
    painter.setFont(font);
    painter.setPen(ReaderTheme::light().mutedText);
    const double h = QFontMetricsF(font).height();
    painter.drawText(QRectF(0, m_area.height() - h, m_area.width(), h), Qt::AlignHCenter | Qt::AlignBottom,
                     QStringLiteral("Page %1 of %2").arg(page + 1).arg(m_pages.size()));
    painter.restore();
}

namespace {

// The painter must already be active on the device. The page count is read after painting, because
// paint() runs the layout that determines it.
int paintOn(QPagedPaintDevice &device, QPainter &painter, const Songbook &book, const SongbookOptions &options)
{
    SongbookRenderer renderer(book, options);
    renderer.paint(painter, device);
    return renderer.pageCount();
}

} // namespace

int writeSongbookPdf(const QString &path, const Songbook &book, const SongbookOptions &options)
{
    // Written beside the old file and moved over it only when complete, so a
    // failed write leaves nothing half-made behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw UserFacingException(QStringLiteral("Could not write the PDF file. Check that the folder exists and "
                                                 "that you may write there."));
    // File, writer and painter are declared in this order so that they are destroyed in reverse;
    // if painting throws, the painter goes before the writer it draws on.
    QPdfWriter writer(&file);
    writer.setPageLayout(songbookPageLayout(options.paper));
    writer.setResolution(600);
    writer.setCreator(QStringLiteral("Marvola"));
    // The first song's title names the document only when it is the sole song.
    writer.setTitle(book.title ? *book.title
                               : (book.entries.size() == 1 ? book.entries.front().title.value_or(QString()) : QString()));
    QPainter painter;
    if (!painter.begin(&writer))
        throw UserFacingException(QStringLiteral("Could not write the PDF file. Check that the folder exists and "
                                                 "that you may write there."));
    const int pages = paintOn(writer, painter, book, options);
    // The order matters: ending the painter completes the PDF data, and only then may the file be
    // flushed and moved into place. A failing step skips the rest, and without commit() the old
    // file stays as it was.
    if (!painter.end() || !file.flush() || !file.commit())
        throw UserFacingException(QStringLiteral("Could not finish the PDF file. Check that the disk is not full."));
    return pages;
}

// Expects a printer whose settings are already chosen. An exception from paintOn() passes to the
// caller, and the painter's destructor then ends the painting.
int printSongbook(QPrinter &printer, const Songbook &book, const SongbookOptions &options)
{
    QPainter painter;
    if (!painter.begin(&printer))
        throw UserFacingException(QStringLiteral("Could not start printing. Check the printer and try again."));
    const int pages = paintOn(printer, painter, book, options);
    painter.end();
    return pages;
}

} // namespace marvola
