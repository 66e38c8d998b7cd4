/*
 * Fills a drop-down with the offered roles and paints each open item as a bold label over its
 * wrapped description. Every item carries its description and the role's number as item data: the
 * delegate reads the first, role() the second. The delegate's paint and sizeHint both wrap through
 * elidedLines, so the height reserved follows the lines drawn.
 */
#include "app/features/account/invitation_role_field.h"

#include "app/data/remote/organization_records.h"
#include "app/features/account/account_widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Qt keeps the numbers below Qt::UserRole for itself, so the item data added here starts above it.
constexpr int descriptionRole = Qt::UserRole + 1;
constexpr int roleValueRole = Qt::UserRole + 2;
constexpr int itemPadding = 8;

// An open list item: the label in bold, the description under it in at most
// two lines. The closed field shows the item's display text, the label alone.
class RoleItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // initStyleOption has copied the item's text from the model. Without clearing it, the
        // style would draw the label as well, beneath the text painted by hand; the style is left
        // with background and selection.
        base.text.clear();
        base.icon = QIcon();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor subtle = selected ? text : accountSubtleColor;
        // Takes 12 pixels on the left and 8 on the right, so an item 340 wide leaves 320 for text.
        // sizeHint subtracts the same 20.
        const QRect area = option.rect.adjusted(itemPadding + 4, itemPadding, -itemPadding, -itemPadding);

        // The view paints its other items with the same painter, so font and pen are put back at
        // the end.
        painter->save();
        QFont bold = option.font;
        bold.setWeight(QFont::Bold);
        const QFontMetrics boldMetrics(bold);
        painter->setFont(bold);
        painter->setPen(text);
        painter->drawText(QRect(area.left(), area.top(), area.width(), boldMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          boldMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
        const QFontMetrics metrics(option.font);
        painter->setFont(option.font);
        painter->setPen(subtle);
        int y = area.top() + boldMetrics.height() + 2;
        for (const QString &line : elidedLines(index.data(descriptionRole).toString(), metrics, area.width(), 2)) {
            painter->drawText(QRect(area.left(), y, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            y += metrics.height();
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QFont bold = option.font;
        bold.setWeight(QFont::Bold);
        const QFontMetrics metrics(option.font);
        // The rectangle in the option may be empty or narrow when sizes are asked for; the floor
        // of 200 keeps the description from being measured against next to nothing.
        const int width = qMax(200, option.rect.width() - 2 * itemPadding - 4);
        const int lines = int(elidedLines(index.data(descriptionRole).toString(), metrics, width, 2).size());
        // With a bold line of 16 pixels and two description lines of 15, the height is 16 + 16 + 2
        // + 30 = 64.
        return {320, 2 * itemPadding + QFontMetrics(bold).height() + 2 + lines * metrics.height()};
    }
};

} // namespace

// Fills each line with as many words as fit. If two words fit per line and two lines are allowed,
// "a b c d e" gives "a b" and then "c d e" cut to the width. Blank text or a maximum below 1 gives
// no lines.
QStringList elidedLines(const QString &text, const QFontMetrics &metrics, int width, int maximumLines)
{
    QStringList lines;
    const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || maximumLines < 1)
        return lines;
    QString current;
    qsizetype next = 0;
    while (next < words.size()) {
        const QString candidate = current.isEmpty() ? words[next] : current + u' ' + words[next];
        // An empty line takes its first word whatever the width; otherwise a word wider than the
        // line would never be consumed and the loop would not end. Such a word is shortened by
        // elidedText when its line is stored.
        if (current.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
            current = candidate;
            ++next;
            continue;
        }
        if (lines.size() + 1 == maximumLines)
            break; // the current line is the last one there is room for
        lines << metrics.elidedText(current, Qt::ElideRight, width);
        current.clear();
    }
    // What did not fit goes on the last line, cut with an ellipsis.
    const QString last = next < words.size() ? current + u' ' + words.mid(next).join(u' ') : current;
    lines << metrics.elidedText(last, Qt::ElideRight, width);
    return lines;
}

// The constructor adds the items in this order, and setRole uses a position in this list as the
// drop-down's index, so the two must stay in step.
QList<OrganizationRole> InvitationRoleField::offeredRoles()
{
    return {OrganizationRole::member, OrganizationRole::editor, OrganizationRole::musicDirector};
}

InvitationRoleField::InvitationRoleField(OrganizationRole role, const QString &fieldName, QWidget *parent)
    : QWidget(parent)
    , m_combo(new QComboBox)
    , m_description(accountLabel(QString(), QStringLiteral("selected-role-description")))
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    QLabel *caption = accountLabel(QStringLiteral("Role"));
    caption->setBuddy(m_combo);
    rows->addWidget(caption);

    m_combo->setObjectName(fieldName);
    m_combo->setAccessibleName(QStringLiteral("Role"));
    m_combo->setMinimumHeight(34);
    m_combo->setItemDelegate(new RoleItemDelegate(m_combo));
    for (OrganizationRole offered : offeredRoles()) {
        m_combo->addItem(roleLabel(offered));
        const int index = m_combo->count() - 1;
        m_combo->setItemData(index, roleDescription(offered), descriptionRole);
        m_combo->setItemData(index, int(offered), roleValueRole);
        m_combo->setItemData(index, roleDescription(offered), Qt::ToolTipRole);
    }
    m_combo->view()->setMinimumWidth(340);
    m_combo->view()->setTextElideMode(Qt::ElideRight);
    rows->addWidget(m_combo);

    QPalette subtle = m_description->palette();
    subtle.setColor(QPalette::WindowText, accountSubtleColor);
    m_description->setPalette(subtle);
    rows->addWidget(m_description);

    // Done before the connection below, so that building the field does not emit roleChanged.
    setRole(role);
    // This signal also follows changes made in code: a later setRole that moves the index emits
    // roleChanged, while one that keeps it does not.
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this] {
        const OrganizationRole chosen = this->role();
        m_description->setText(roleDescription(chosen));
        emit roleChanged(chosen);
    });
}

OrganizationRole InvitationRoleField::role() const
{
    const QVariant value = m_combo->currentData(roleValueRole);
    // With no current item the data is an invalid QVariant, and the field answers member.
    return value.isValid() ? OrganizationRole(value.toInt()) : OrganizationRole::member;
}

// A role that is not offered, such as owner, selects the first item, so role() can differ from
// what was passed in.
void InvitationRoleField::setRole(OrganizationRole role)
{
    const int index = int(offeredRoles().indexOf(role));
    m_combo->setCurrentIndex(index < 0 ? 0 : index);
    // Set here as well as in the slot, because the index may not change: the drop-down already
    // selects its first item when it is filled. The text comes from role(), which reflects the
    // fallback.
    m_description->setText(roleDescription(this->role()));
}

} // namespace marvola
