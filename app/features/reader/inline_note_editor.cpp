/*
 * A framed text field with cancel and save buttons that grows with its text up to a line limit. It
 * stores no note itself: saving trims the text, locks the buttons and emits the text, and
 * cancelling only emits a request, so the owner acts on both. Keys reach the same two paths
 * through an event filter on the field. Each change of height is announced so that the owner can
 * make room.
 */
#include "app/features/reader/inline_note_editor.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QAbstractTextDocumentLayout>

#include <algorithm>
#include <cmath>

namespace marvola {

namespace {

constexpr int padding = 8;
constexpr int spacing = 6;
constexpr int buttonHeight = 32;
int textFieldHeight(int lines)
{
    // Lines of the application font, plus the field's frame and margins.
    return QFontMetrics(QApplication::font()).lineSpacing() * lines + 14;
}

// The pixmap has 32 by 32 pixels at ratio 2, so the points are given on a 16-unit square.
QIcon checkIcon(const QColor &color)
{
    QPixmap pixmap(QSize(16, 16) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
    painter.end();
    return QIcon(pixmap);
}

QIcon busyIcon(const QColor &color)
{
    QPixmap pixmap(QSize(16, 16) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree: the arc starts at the top and runs 270 degrees
    // counter-clockwise, leaving the upper right quarter open.
    painter.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

InlineNoteEditor::InlineNoteEditor(QWidget *parent)
    : QFrame(parent)
    , m_text(new QPlainTextEdit)
    , m_cancel(new QPushButton(tr("Cancel note")))
    , m_save(new QPushButton(tr("Save note")))
{
    setObjectName(QStringLiteral("inline-note-editor"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFixedHeight(editorHeight(m_lines));

    m_text->setObjectName(QStringLiteral("annotation-text"));
    m_text->setPlaceholderText(tr("Write a note on this line\u2026"));
    // Tab leads on to the buttons instead of typing a tab character.
    m_text->setTabChangesFocus(true);
    m_text->setFixedHeight(textFieldHeight(m_lines));
    m_text->setAccessibleName(tr("Note"));
    m_text->installEventFilter(this);
    // A plain text layout measures its document in lines, wrapped ones included.
    connect(m_text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &size) {
                // An empty note still counts as one line, and beyond maxLines the field stops
                // growing and scrolls.
                const int lines = std::clamp(int(std::ceil(size.height())), 1, maxLines);
                if (lines == m_lines)
                    return;
                // The count is stored before the heights change, so a size change raised by the
                // resizing finds it up to date and ends at the check above.
                m_lines = lines;
                m_text->setFixedHeight(textFieldHeight(lines));
                setFixedHeight(editorHeight(lines));
                emit heightChanged(height());
            });

    m_cancel->setObjectName(QStringLiteral("cancel-inline-note"));
    m_save->setObjectName(QStringLiteral("save-inline-note"));
    m_save->setDefault(true);
    m_save->setIcon(checkIcon(palette().color(QPalette::ButtonText)));
    for (QPushButton *button : {m_cancel, m_save})
        button->setFixedHeight(buttonHeight);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addWidget(m_text);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &InlineNoteEditor::cancelRequested);
    connect(m_save, &QPushButton::clicked, this, &InlineNoteEditor::save);
}

// Adds up the same margins, spacing and button height that the constructor gives its layout, so
// the two must change together. One line of text needs its field plus 16 + 6 + 32 = 54 pixels.
int InlineNoteEditor::editorHeight(int lines)
{
    return padding * 2 + textFieldHeight(std::clamp(lines, 1, maxLines)) + spacing + buttonHeight;
}

void InlineNoteEditor::save()
{
    const QString text = m_text->toPlainText().trimmed();
    // A note of blanks alone is not saved. The saving flag is checked as well because Enter in the
    // field calls this directly, past the disabled button.
    if (text.isEmpty() || m_saving)
        return;
    m_saving = true;
    m_cancel->setEnabled(false);
    m_save->setEnabled(false);
    m_save->setIcon(busyIcon(palette().color(QPalette::ButtonText)));
    emit saveRequested(text);
}

bool InlineNoteEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Shift with Enter falls through to the field and breaks the line there.
        if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
            save();
            // The key is used up even when save() declined, so Enter never adds a line break to an
            // empty note.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            emit cancelRequested();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// The colours are read here rather than in the constructor, so the button follows the palette the
// editor has when it appears.
void InlineNoteEditor::showEvent(QShowEvent *event)
{
    // "Save note" is filled with the reader's primary colour (light or stage).
    QPalette filled = m_save->palette();
    filled.setColor(QPalette::Button, palette().color(QPalette::Highlight));
    filled.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    m_save->setPalette(filled);
    // A save under way keeps its busy icon when the editor is shown again.
    if (!m_saving)
        m_save->setIcon(checkIcon(filled.color(QPalette::ButtonText)));
    QFrame::showEvent(event);
    // Only the first show takes the focus; a later one, such as after the window was minimised,
    // leaves it where the user had it.
    if (!m_focused) {
        m_focused = true;
        m_text->setFocus();
    }
}

} // namespace marvola
