#pragma once

// Lays out and paints the blocks of a song (header, parser notes, section
// leads, lines, lone headings) with QPainter and QFontMetricsF. The scroll view
// stacks the blocks, the page view fills pages with them, and marvola-cli
// renders either into an image; all three share this one layout.

#include "app/features/reader/pagination.h"
#include "app/features/reader/reader_annotations.h"
#include "app/features/reader/reader_theme.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>

class QPainter;

namespace marvola {

struct SongViewInput {
    ChordProDocument document = ChordProDocument(QString(), SourceRange(), {}, ChordProDocument::currentParserVersion,
                                                 {}, {}, {}); // already transposed for display
    std::optional<QString> keyText;
    int baseOffset = 0;
    std::optional<QString> title;
    std::optional<QString> artist;
    ReaderPreferences preferences;
    double textScale = 1.0;
    double windowWidth = 1280; // below 600 the header is compact
    // Notes and highlights shown on lines, and how lines react to taps.
    QList<PerformanceAnnotation> annotations;
    ReaderAnnotationTool tool = ReaderAnnotationTool::read;
    // The line whose note editor is open; the editor is a widget placed by the
    // view, so the layout only keeps this much room for it under the line.
    std::optional<QString> editingLineId;
    double noteEditorHeight = 0;
    // With chords as numbers (preferences.chordNotation()): the key of the
    // chords as shown, and the semitones from it to the key that sounds (the
    // capos), for the line that names the key. Without a key, names stay.
    std::optional<MusicalKey> numeralKey;
    int numeralCapoShift = 0;
    // Many parse notes (or any in stage mode) show as one line; this opens the list.
    bool parseNotesExpanded = false;
    // Section headings letter-spaced as on screen.
    bool spacedHeadings = true;
};

class SongBlockRenderer {
public:
    SongBlockRenderer(SongViewInput input, ReaderTheme theme);

    const SongViewInput &input() const noexcept { return m_input; }
    const ReaderTheme &theme() const noexcept { return m_theme; }
    const QList<ReaderBlock> &blocks() const noexcept { return m_blocks; }

    // The block's height at this content width; laid out once per width.
    double height(qsizetype block, double width);
    void paint(QPainter &painter, qsizetype block, QPointF topLeft, double width);

    // The whole song as one column, blocks separated by their spacing.
    double stackedHeight(double width);
    void paintStacked(QPainter &painter, QPointF topLeft, double width);

    enum class TextRole { chord, lyric, other };
    struct TextBox {
        QString text;
        QRectF rect; // the text's own extent, relative to the block
        TextRole role;
        QFont font;
    };
    // Where each piece of text of a block stands (for selection, copying and checks).
    QList<TextBox> textBoxes(qsizetype block, double width);

    // Named parts of a block for identification and assistive technology:
    // "song-title", "reader-song-key", "reader-chord-notation-note", "song-artist",
    // "parser-notes", "parser-notes-toggle" (the summary line of many notes),
    // "annotation-line-<line id>", "chordpro-comment-<line id>".
    struct Region {
        QString identifier;
        QRectF rect;
        QString label; // what assistive technology announces
        QString value;
    };
    QList<Region> regions(qsizetype block, double width);

    // Whether the parse notes show as the one-line summary, and whether its list is open.
    bool parseNotesCompact() const;

    // Geometry of the song's lines for marks drawn over them, in block
    // coordinates and consistent with what paint() draws. A position counts
    // UTF-16 code units into the line's lyric text (a comment's text).
    struct TextPosition {
        QString lineId;
        qsizetype offset = 0;
        friend bool operator==(const TextPosition &, const TextPosition &) = default;
    };
    struct LineBox {
        QString lineId;
        QRectF rect; // the line itself, padding included
        QRectF view; // the line with its saved notes: where a tap on the line lands
    };
    QList<LineBox> lineBoxes(qsizetype block, double width);
    // The character under the point (the nearest one of the row when the
    // point is beside the text, or over a chord); none outside every line.
    std::optional<TextPosition> positionAt(qsizetype block, double width, QPointF point);
    // The painted extent of the character at the offset, zero wide at the end
    // of the text; none when the line is not in this block or the offset is
    // outside its text.
    std::optional<QRectF> positionRect(qsizetype block, double width, const TextPosition &position);
    // The room kept for the note editor, when the edited line is in this block.
    std::optional<QRectF> noteEditorRect(qsizetype block, double width);

private:
    struct Op {
        enum Kind { drawText, fill, frame, bar, glyph } kind;
        QRectF rect;
        QString text;
        QFont font;
        QColor color;
        double radius = 0;
        int flags = 0;
        TextRole role = TextRole::other;
        double textWidth = -1; // set for chords and lyrics
        // Text of a line: where it stands in the line's lyric text (length 0
        // for the space drawn for an empty lyric), and the top of its row,
        // chords included, for hit tests.
        QString lineId;
        qsizetype start = -1;
        qsizetype length = 0;
        double rowTop = 0;
        int glyphName = 0; // an AnnotationGlyph, for glyph ops
    };
    struct Laid {
        double width = -1;
        double height = 0;
        QList<Op> ops;
        QList<Region> regions;
        QList<LineBox> lines;
        std::optional<QRectF> editor;
    };

    Laid &layout(qsizetype block, double width);
    double layoutHeader(Laid &laid, double width) const;
    double layoutNotes(Laid &laid, double width) const;
    double layoutHeading(QList<Op> &ops, const QString &heading, double y, double width) const;
    double layoutLine(Laid &laid, const ChordProLine &line, double y, double width) const;
    // The saved notes and the note editor's room under a line; returns the new bottom.
    double layoutLineExtras(Laid &laid, const ChordProLine &line, const QList<PerformanceAnnotation> &marks, double y,
                            double width) const;
    QFont font(double pixelSize, QFont::Weight weight, bool italic = false) const;

    SongViewInput m_input;
    ReaderTheme m_theme;
    QList<ReaderBlock> m_blocks;
    QHash<qsizetype, Laid> m_laid;
};

} // namespace marvola
