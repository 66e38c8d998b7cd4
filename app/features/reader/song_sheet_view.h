#pragma once

#include "app/features/reader/inline_note_editor.h"
#include "app/features/reader/song_block_renderer.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace marvola {


// Paints some blocks of a song in one column of the content width: the whole
// song for the scroll view, one page for the page view. Text can be selected
// with the mouse (or all with Ctrl+A) and copied with Ctrl+C or the menu.
class SongSheetView : public QWidget {
    Q_OBJECT

public:
    explicit SongSheetView(QWidget *parent = nullptr);

    // All blocks, separated by their spacing.
    void showSong(std::shared_ptr<SongBlockRenderer> renderer, double contentWidth);
    // Only these blocks (a page).
    void showBlocks(std::shared_ptr<SongBlockRenderer> renderer, QList<qsizetype> blocks, double contentWidth);

    double contentWidth() const noexcept { return m_contentWidth; }
    QSize sizeHint() const override;
    QString selectedText() const;
    void selectAll();
    void copySelection() const;

    // Where the shown lines are, in this widget's coordinates, as painted;
    // see SongBlockRenderer for positions.
    using TextPosition = SongBlockRenderer::TextPosition;
    QList<SongBlockRenderer::LineBox> lineRects() const;
    std::optional<QRectF> lineRect(const QString &lineId) const;
    std::optional<TextPosition> positionAt(QPointF point) const;
    std::optional<QRectF> positionRect(const TextPosition &position) const;

    // The open note editor, placed under its line, or none.
    InlineNoteEditor *noteEditor() const noexcept { return m_editor; }

signals:
    // A tap on a line while the tool makes lines react (note, highlight, eraser).
    void linePressed(const QString &lineId);
    void noteSaveRequested(const QString &lineId, const QString &text);
    void noteCancelRequested();
    void noteEditorHeightChanged(int height);
    // A click on the summary line of many parse notes: open or close the list.
    void parseNotesToggleRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct PlacedText {
        SongBlockRenderer::TextBox box; // in widget coordinates
        qsizetype block;
    };
    void relayout();
    void placeMarkers();
    void placeNoteEditor();
    qsizetype textIndexAt(QPointF point) const;
    double leftEdge() const;

    std::shared_ptr<SongBlockRenderer> m_renderer;
    QList<qsizetype> m_blocks;
    double m_contentWidth = 0;
    QList<double> m_tops;
    double m_height = 0;
    QList<PlacedText> m_texts;
    qsizetype m_anchor = -1;
    qsizetype m_focus = -1;
    QList<QWidget *> m_markers;
    QPointer<InlineNoteEditor> m_editor;
    QString m_editorLine;
    std::optional<QRectF> m_editorRect;
};

} // namespace marvola
