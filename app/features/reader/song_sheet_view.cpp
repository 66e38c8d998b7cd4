/*
 * Lays blocks of a song out in one centred column, paints them, and turns mouse and key input into
 * selection, copying or signals. Both show calls end in relayout(), which asks the renderer for
 * sizes and rebuilds the block tops, text boxes, markers and note editor rectangle that painting,
 * hit testing and selection then read. Stored rectangles leave out the left margin; it is added at
 * each use, so a resize only moves child widgets. A left press goes to the parse notes toggle
 * first, then to a line if the tool acts on lines, and otherwise starts a selection.
 */
#include "app/features/reader/song_sheet_view.h"

#include "app/features/reader/inline_note_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace marvola {

SongSheetView::SongSheetView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
}

void SongSheetView::showSong(std::shared_ptr<SongBlockRenderer> renderer, double contentWidth)
{
    QList<qsizetype> all;
    // A null renderer gives an empty list. The indices must be gathered before the renderer is
    // moved away below.
    for (qsizetype i = 0; renderer && i < renderer->blocks().size(); ++i)
        all << i;
    showBlocks(std::move(renderer), std::move(all), contentWidth);
}

void SongSheetView::showBlocks(std::shared_ptr<SongBlockRenderer> renderer, QList<qsizetype> blocks,
                               double contentWidth)
{
    m_renderer = std::move(renderer);
    m_blocks = std::move(blocks);
    m_contentWidth = contentWidth;
    // The selection is a pair of indices into m_texts, which relayout() rebuilds, so old values
    // would point at other text or past the end.
    m_anchor = m_focus = -1;
    relayout();
}

void SongSheetView::relayout()
{
    // Painted parts carry their identifiers and labels on transparent child
    // widgets, so tests and assistive technology can find and read them.
    qDeleteAll(m_markers);
    m_markers.clear();
    m_tops.clear();
    m_texts.clear();
    m_height = 0;
    m_editorRect.reset();
    if (!m_renderer) {
        placeNoteEditor();
        updateGeometry();
        update();
        return;
    }
    setCursor(isLineTool(m_renderer->input().tool) ? Qt::PointingHandCursor : Qt::IBeamCursor);
    // k counts positions in this view and block is the index in the whole song; m_tops runs
    // parallel to m_blocks. With heights 100 and 50 and a spacing of 12 after the first, the tops
    // are 0 and 112 and the total is 162, because the last block's spacing is left out.
    for (qsizetype k = 0; k < m_blocks.size(); ++k) {
        const qsizetype block = m_blocks[k];
        m_tops << m_height;
        for (SongBlockRenderer::TextBox box : m_renderer->textBoxes(block, m_contentWidth)) {
            // Only the vertical offset goes in here; paintEvent() and textIndexAt() deal with the
            // left margin, which changes with the widget's width.
            box.rect.translate(0, m_height);
            m_texts.append({box, block});
        }
        for (const SongBlockRenderer::Region &region : m_renderer->regions(block, m_contentWidth)) {
            auto *marker = new QWidget(this);
            marker->setObjectName(region.identifier);
            marker->setAccessibleName(region.label);
            marker->setAccessibleDescription(region.value);
            marker->setAttribute(Qt::WA_TransparentForMouseEvents);
            marker->setProperty("regionRect", region.rect.translated(0, m_height));
            marker->show();
            m_markers.append(marker);
        }
        if (const auto editor = m_renderer->noteEditorRect(block, m_contentWidth))
            m_editorRect = editor->translated(0, m_height);
        m_height += m_renderer->height(block, m_contentWidth);
        if (k + 1 < m_blocks.size())
            m_height += m_renderer->blocks()[block].spacingAfter;
    }
    setMinimumHeight(int(std::ceil(m_height)));
    // The editor comes first: placeMarkers() also gives a newly made editor its geometry.
    placeNoteEditor();
    placeMarkers();
    updateGeometry();
    update();
}

QSize SongSheetView::sizeHint() const
{
    return QSize(int(std::ceil(m_contentWidth)), int(std::ceil(m_height)));
}

double SongSheetView::leftEdge() const
{
    // Centres the column: a width of 1000 with content of 800 leaves 100 on the left. A widget
    // narrower than its content starts at 0 rather than at a negative offset.
    return std::max(0.0, (width() - m_contentWidth) / 2);
}

void SongSheetView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeMarkers();
}

void SongSheetView::placeMarkers()
{
    const double left = leftEdge();
    for (QWidget *marker : std::as_const(m_markers))
        marker->setGeometry(marker->property("regionRect").toRectF().translated(left, 0).toAlignedRect());
    if (m_editor && m_editorRect)
        m_editor->setGeometry(m_editorRect->translated(left, 0).toAlignedRect());
}

void SongSheetView::placeNoteEditor()
{
    // The editor lives across relayouts of its line (a zoom step, a refresh),
    // so what is typed stays; it goes when its line is no longer edited here.
    const std::optional<QString> line = m_renderer && m_editorRect ? m_renderer->input().editingLineId : std::nullopt;
    if (m_editor && (!line || *line != m_editorLine)) {
        // Later: the editor may be the one whose signal led here.
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (!line || m_editor)
        return;
    m_editorLine = *line;
    m_editor = new InlineNoteEditor(this);
    // Captured by value, so a save names the line this editor was opened for, whatever
    // m_editorLine holds by then.
    const QString lineId = *line;
    connect(m_editor, &InlineNoteEditor::saveRequested, this,
            [this, lineId](const QString &text) { emit noteSaveRequested(lineId, text); });
    connect(m_editor, &InlineNoteEditor::cancelRequested, this, &SongSheetView::noteCancelRequested);
    connect(m_editor, &InlineNoteEditor::heightChanged, this, &SongSheetView::noteEditorHeightChanged);
    m_editor->show();
}

void SongSheetView::paintEvent(QPaintEvent *event)
{
    if (!m_renderer)
        return;
    QPainter painter(this);
    const double left = leftEdge();
    if (m_anchor >= 0 && m_focus >= 0) {
        QColor highlight = m_renderer->theme().primary;
        highlight.setAlphaF(0.22);
        // The focus lies before the anchor after a drag upwards. The highlight is filled before
        // the blocks are painted, so it stays behind the text.
        const qsizetype from = std::min(m_anchor, m_focus);
        const qsizetype to = std::max(m_anchor, m_focus);
        for (qsizetype i = from; i <= to; ++i)
            painter.fillRect(m_texts[i].box.rect.translated(left, 0), highlight);
    }
    // Only the blocks that reach the repainted area: ink drawn over a long
    // song repaints many small rectangles.
    const QRect exposed = event->rect().adjusted(0, -8, 0, 8);
    for (qsizetype k = 0; k < m_blocks.size(); ++k) {
        const double top = m_tops[k];
        if (top > exposed.bottom() || top + m_renderer->height(m_blocks[k], m_contentWidth) < exposed.top())
            continue;
        m_renderer->paint(painter, m_blocks[k], QPointF(left, top), m_contentWidth);
    }
}

// Returns the box nearest to the point, so a press in empty space still selects something; -1
// comes back only when there is no text. Inside a box both distances are 0. Vertical distance
// counts four times once squared: a box 10 to the side scores 100 and one 6 above or below scores
// 144, so the one on the same row wins, although it is farther away. On a tie the earlier box is
// kept.
qsizetype SongSheetView::textIndexAt(QPointF point) const
{
    const QPointF local = point - QPointF(leftEdge(), 0);
    qsizetype best = -1;
    double bestDistance = 1e18;
    for (qsizetype i = 0; i < m_texts.size(); ++i) {
        const QRectF &r = m_texts[i].box.rect;
        const double dx = std::max({r.left() - local.x(), 0.0, local.x() - r.right()});
        const double dy = std::max({r.top() - local.y(), 0.0, local.y() - r.bottom()});
        const double distance = dx * dx + dy * dy * 4; // rows matter more than columns
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void SongSheetView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Markers let mouse events through, so the press arrives here and is compared with their
        // geometry. Leaving right after the signal matters: a relayout deletes the markers this
        // loop is walking over.
        for (QWidget *marker : std::as_const(m_markers)) {
            if (marker->objectName() == u"parser-notes-toggle" && marker->geometry().contains(event->pos())) {
                event->accept();
                emit parseNotesToggleRequested(); // this view may be relaid out meanwhile
                return;
            }
        }
    }
    // A press that misses every line falls through and starts a selection, even with a line tool.
    if (event->button() == Qt::LeftButton && m_renderer && isLineTool(m_renderer->input().tool)) {
        for (const SongBlockRenderer::LineBox &line : lineRects()) {
            if (line.view.contains(event->position())) {
                emit linePressed(line.lineId); // this view may be relaid out meanwhile
                event->accept();
                return;
            }
        }
    }
    if (event->button() == Qt::LeftButton) {
        m_anchor = m_focus = textIndexAt(event->position());
        update();
    }
    QWidget::mousePressEvent(event);
}

void SongSheetView::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_anchor >= 0) {
        m_focus = textIndexAt(event->position());
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void SongSheetView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event); // navigation keys go on to the reader
}

void SongSheetView::contextMenuEvent(QContextMenuEvent *event)
{
    // Not exec(): a refresh may replace the song while the menu is open.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(tr("Copy"), this, &SongSheetView::copySelection);
    copy->setEnabled(m_anchor >= 0);
    menu->addAction(tr("Select all"), this, &SongSheetView::selectAll);
    menu->popup(event->globalPos());
}

// Asks the renderer again on each call and moves the boxes from block to widget coordinates, so
// the result fits the present width and goes stale with the next relayout or resize.
QList<SongBlockRenderer::LineBox> SongSheetView::lineRects() const
{
    QList<SongBlockRenderer::LineBox> lines;
    if (!m_renderer)
        return lines;
    const QPointF origin(leftEdge(), 0);
    for (qsizetype k = 0; k < m_blocks.size(); ++k) {
        for (SongBlockRenderer::LineBox line : m_renderer->lineBoxes(m_blocks[k], m_contentWidth)) {
            line.rect.translate(origin + QPointF(0, m_tops[k]));
            line.view.translate(origin + QPointF(0, m_tops[k]));
            lines.append(line);
        }
    }
    return lines;
}

std::optional<QRectF> SongSheetView::lineRect(const QString &lineId) const
{
    for (const SongBlockRenderer::LineBox &line : lineRects()) {
        if (line.lineId == lineId)
            return line.rect;
    }
    return std::nullopt;
}

std::optional<SongSheetView::TextPosition> SongSheetView::positionAt(QPointF point) const
{
    if (!m_renderer)
        return std::nullopt;
    for (qsizetype k = 0; k < m_blocks.size(); ++k) {
        const QPointF origin(leftEdge(), m_tops[k]);
        if (const auto position = m_renderer->positionAt(m_blocks[k], m_contentWidth, point - origin))
            return position;
    }
    return std::nullopt;
}

std::optional<QRectF> SongSheetView::positionRect(const TextPosition &position) const
{
    if (!m_renderer)
        return std::nullopt;
    for (qsizetype k = 0; k < m_blocks.size(); ++k) {
        if (const auto rect = m_renderer->positionRect(m_blocks[k], m_contentWidth, position))
            return rect->translated(leftEdge(), m_tops[k]);
    }
    return std::nullopt;
}

void SongSheetView::selectAll()
{
    if (m_texts.isEmpty())
        return;
    m_anchor = 0;
    m_focus = m_texts.size() - 1;
    update();
}

QString SongSheetView::selectedText() const
{
    if (m_anchor < 0 || m_focus < 0)
        return {};
    const qsizetype from = std::min(m_anchor, m_focus);
    const qsizetype to = std::max(m_anchor, m_focus);
    // Row by row, top to bottom: a chord row (chords apart by a space) above
    // its lyric row, each on a line of its own.
    QList<const PlacedText *> selected;
    for (qsizetype i = from; i <= to; ++i)
        selected << &m_texts[i];
    std::stable_sort(selected.begin(), selected.end(), [](const PlacedText *a, const PlacedText *b) {
        if (a->box.rect.bottom() != b->box.rect.bottom())
            return a->box.rect.bottom() < b->box.rect.bottom();
        return a->box.rect.left() < b->box.rect.left();
    });
    QStringList rows;
    QString row;
    // Rows are told apart by their bottom edge: bottoms of 20, 20 and 38 give two rows, since only
    // a step of more than 0.5 starts a new one. The -1 stands for no row yet, so the first box
    // does not push an empty line.
    double rowBottom = -1;
    for (const PlacedText *placed : selected) {
        const double bottom = placed->box.rect.bottom();
        if (rowBottom >= 0 && std::abs(bottom - rowBottom) > 0.5) {
            rows << row.trimmed();
            row.clear();
        }
        rowBottom = bottom;
        // Only chords get a separating space, and not at the start of a row; other pieces are
        // joined directly, so any space between them must be in their own text.
        if (placed->box.role == SongBlockRenderer::TextRole::chord && !row.isEmpty())
            row += u' ';
        row += placed->box.text;
    }
    rows << row.trimmed();
    return rows.join(u'\n').trimmed();
}

void SongSheetView::copySelection() const
{
    const QString text = selectedText();
    // Without selected text the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace marvola
