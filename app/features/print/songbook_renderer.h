#pragma once

// Lays a songbook out on pages and paints it: an optional contents page, then
// each song from the top of a new page in one or two columns, cut into the
// reader's own blocks (so paper and screen agree) and never split inside a
// block, with "Page N of M" at the foot of every page. The same painting
// goes to a PDF file and to a printer; text stays text.

#include "app/features/print/songbook.h"
#include "core/chordpro/chordpro_document.h"

#include <QList>
#include <QPageLayout>
#include <QPointF>
#include <QSizeF>

#include <memory>

class QPagedPaintDevice;
class QPainter;
class QPrinter;

namespace marvola {

class SongBlockRenderer;

// Paper in portrait with 15 mm margins.
QPageLayout songbookPageLayout(PaperSize paper);

class SongbookRenderer {
public:
    SongbookRenderer(Songbook book, SongbookOptions options);
    ~SongbookRenderer();
    SongbookRenderer(const SongbookRenderer &) = delete;
    SongbookRenderer &operator=(const SongbookRenderer &) = delete;

    const Songbook &book() const noexcept { return m_book; }
    const SongbookOptions &options() const noexcept { return m_options; }

    // One line of the contents: the numbered title, the key the song is
    // played in, and the page the song starts on (1-based).
    struct ContentsRow {
        QString title;
        std::optional<QString> key;
        int page = 0;
    };

    // Lays the book out for a printable area given in 1/96 inch; returns the
    // number of pages.
    int layout(QSizeF area);
    int pageCount() const noexcept { return int(m_pages.size()); }
    const QList<ContentsRow> &contents() const noexcept { return m_contents; }
    // The page each song starts on (1-based), in order.
    QList<int> firstPages() const;

    // Paints every page onto a device whose painter is active; lays out for
    // the device's printable area first.
    void paint(QPainter &painter, QPagedPaintDevice &device);
    // One page (0-based) at 1/96 inch per unit, for previews and checks.
    void paintPage(QPainter &painter, int page);

private:
    struct Placed {
        qsizetype entry = -1;
        qsizetype block = -1; // -1: the entry's preface (number, label, notes)
        QPointF topLeft;
    };
    struct Page {
        qsizetype contentsFrom = -1; // rows of the contents on this page
        qsizetype contentsTo = -1;
        bool contentsHead = false;   // the book's title and notes above the rows
        QList<Placed> placed;
    };
    struct Entry;

    double contentsHeadHeight(double width) const;
    double contentsRowHeight() const;
    std::optional<double> prefaceHeight(qsizetype entry, double width) const;
    void paintContents(QPainter &painter, const Page &page) const;
    void paintPreface(QPainter &painter, qsizetype entry, QPointF topLeft) const;
    void paintFooter(QPainter &painter, int page) const;

    Songbook m_book;
    SongbookOptions m_options;
    std::vector<std::unique_ptr<Entry>> m_entries;
    QSizeF m_area;
    double m_columnWidth = 0;
    QList<Page> m_pages;
    QList<ContentsRow> m_contents;
};

// Writes the book as a PDF file; fails with a user-facing error when the file
// cannot be written. Returns the number of pages.
int writeSongbookPdf(const QString &path, const Songbook &book, const SongbookOptions &options);

// Prints the book on a printer the user has set up (the printer's paper and
// margins win). Returns the number of pages.
int printSongbook(QPrinter &printer, const Songbook &book, const SongbookOptions &options);

// The document without chords: lines left without lyrics and sections left
// without lines go too, so a lyrics sheet has no empty rows.
ChordProDocument withoutChords(const ChordProDocument &document);

} // namespace marvola
