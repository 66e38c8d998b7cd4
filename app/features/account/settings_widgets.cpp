/*
 * Paints clickable list rows, wraps items onto lines, and builds the header and outlined button of
 * the account pages. The setters of a ListTile only store state and ask for a repaint, and
 * paintEvent works out the whole look from that state, so a new visual property needs both a field
 * and an update() call. FlowLayout measures and places with the same arrange() loop, which keeps
 * the height it reports in step with the lines it lays out. The two free functions return widgets
 * without a parent, so the caller has to put them into a layout or own them.
 */
#include "app/features/account/settings_widgets.h"

#include "app/features/account/account_widgets.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWidget>

namespace marvola {

namespace {

// The least content height of a row; sizeHint() does not look at the pictures, so a taller one
// does not make the row grow.
constexpr int tileLeading = 28;
constexpr int tilePadding = 12;

} // namespace

ListTile::ListTile(const QPixmap &leading, const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent)
    , m_leading(leading)
    , m_subtitle(subtitle)
    , m_titleColor(palette().color(QPalette::WindowText))
{
    // The title has no field of its own: it is kept as the button text, where title() and
    // paintEvent read it back.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // With the Fixed vertical policy the height from sizeHint() is the row's real height, while
    // the width follows the layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ListTile::setTrailing(const QPixmap &trailing)
{
    m_trailing = trailing;
    update();
}

void ListTile::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void ListTile::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    update();
}

QSize ListTile::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int lines = m_subtitle.isEmpty() ? 1 : 2;
    // With a font height of 16, a title alone gives max(28, 16) + 24 = 52, and a title with a
    // subtitle gives max(28, 34) + 24 = 58.
    const int height = qMax(tileLeading, lines * metrics.height() + (lines - 1) * 2) + 2 * tilePadding;
    return QSize(320, height);
}

QSize ListTile::minimumSizeHint() const
{
    return QSize(160, sizeHint().height());
}

void ListTile::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ListTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ListTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 8, 8);
    // The highlight wins over the hover tint, and a disabled row gets no hover tint whatever
    // m_hovered says.
    if (m_highlighted)
        painter.fillPath(shape, QColor(0xe3, 0xef, 0xf1));
    else if (m_hovered && isEnabled())
        painter.fillPath(shape, QColor(0xf4, 0xf6, 0xf6));
    if (hasFocus()) {
        painter.setPen(QPen(accountAccentColor, 1.5));
        painter.drawPath(shape);
    }
    const bool enabled = isEnabled();
    // Set after the background and the focus outline, so that only the pictures and texts of a
    // disabled row fade.
    painter.setOpacity(enabled ? 1.0 : 0.45);

    int left = tilePadding;
    if (!m_leading.isNull()) {
        // Layout works in device-independent units: a pixmap 48 pixels wide with a ratio of 2
        // takes up 24.
        const QSize size = m_leading.deviceIndependentSize().toSize();
        painter.drawPixmap(left, (height() - size.height()) / 2, m_leading);
        left += size.width() + 14;
    }
    int right = width() - tilePadding;
    if (!m_trailing.isNull()) {
        const QSize size = m_trailing.deviceIndependentSize().toSize();
        right -= size.width();
        painter.drawPixmap(right, (height() - size.height()) / 2, m_trailing);
        right -= 10;
    }
    // For a row 320 wide with 24 wide pictures at both ends, left is 12 + 24 + 14 = 50 and right
    // is 320 - 12 - 24 - 10 = 274, which leaves 224. In a very narrow row the difference can go
    // negative, hence the zero.
    const int textWidth = qMax(0, right - left);
    QFont titleFont = font();
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(font());
    const int total = titleMetrics.height() + (m_subtitle.isEmpty() ? 0 : 2 + subtitleMetrics.height());
    int y = (height() - total) / 2;
    painter.setFont(titleFont);
    painter.setPen(m_titleColor);
    painter.drawText(QRect(left, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, textWidth));
    if (!m_subtitle.isEmpty()) {
        y += titleMetrics.height() + 2;
        painter.setFont(font());
        painter.setPen(accountSubtleColor);
        painter.drawText(QRect(left, y, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
    }
}

FlowLayout::FlowLayout(int spacing)
    : m_spacing(spacing)
{
    // arrange() makes no allowance for margins, so they are kept at zero.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // A QLayout subclass has to delete its own items. This frees the layout items, not the widgets
    // they manage.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which is how Qt's loops over a layout find the
    // end.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // QList::takeAt() needs a valid index, so the range is checked first. The caller owns the item
    // it gets.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Walks the items once and returns the height used; with `apply` false nothing moves. At width 200
// and spacing 8, three items of 80 x 30 start at x 0 and 88, and the third would end at 256, so it
// wraps to y 38 and the result is 68.
int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // right() is the last column inside the rectangle, so one is added to get the edge. The
        // first test keeps an item that is wider than the whole line from wrapping again and
        // leaving an empty line.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        lineHeight = qMax(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

QWidget *pageHeader(const QString &title, const QString &backObjectName, QPushButton **back, QLabel **titleLabel)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("page-header"));
    bar->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    if (!backObjectName.isEmpty()) {
        QPushButton *button = accountTextButton(QStringLiteral("Back"), backObjectName);
        button->setText(QStringLiteral("\u2190 Back"));
        row->addWidget(button);
        // Without a back button `*back` is left untouched, so a caller that passes an empty name
        // must have initialised its pointer.
        if (back)
            *back = button;
    }
    QLabel *label = accountLabel(title, QStringLiteral("account-title"));
    setPixelFont(label, 20, QFont::Bold);
    row->addWidget(label, 1);
    if (titleLabel)
        *titleLabel = label;
    return bar;
}

QPushButton *outlinedButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: #1e5b65; border: 1px solid #b9c6c8; border-radius: 8px;"
        " padding: 7px 14px; }"
        "QPushButton:hover { background: #eaf2f3; }"
        "QPushButton:focus { border-color: #1e5b65; }"
        "QPushButton:disabled { color: #9aa0a6; border-color: #dcdfe1; }"));
    return button;
}

} // namespace marvola
