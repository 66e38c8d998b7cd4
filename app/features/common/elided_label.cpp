/*
 * Shows one line of text that may be cut to fit. setLine() stores the full line in QLabel, and
 * paintEvent() draws a shortened copy itself, so text() is unaffected by the width.
 */
#include "app/features/common/elided_label.h"

#include <QPainter>

namespace marvola {

namespace {

// Measuring a novel on every paint is wasted: a line never shows more.
constexpr int longestShownLine = 1000;

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored lets a layout make the label narrower than its size hint, which is when eliding
    // takes over.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QChar::LineSeparator, QLatin1Char(' ')).replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    // Compared after the replacements, because text() holds the replaced form. Each character
    // becomes one space, so "\r\n" gives two.
    if (line == this->text())
        return;
    setText(line);
    setToolTip(line);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    // The hint stops at 400 pixels, so a long name does not ask for a wide window.
    return QSize(std::min(fontMetrics().horizontalAdvance(text().left(longestShownLine)), 400), fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment() | Qt::AlignVCenter) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text().left(longestShownLine), Qt::ElideRight, area.width()));
}

} // namespace marvola
