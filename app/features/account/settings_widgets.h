#pragma once

// Pieces of the account settings and members pages: list rows with an icon,
// a title and a subtitle, a layout that wraps a row of buttons, and the page
// header with its back button.

#include <QAbstractButton>
#include <QLayout>
#include <QPixmap>

class QLabel;
class QPushButton;

namespace marvola {

// A clickable row: leading picture, title over an optional subtitle, optional
// trailing picture; a highlighted row has a tinted background.
class ListTile : public QAbstractButton {
    Q_OBJECT

public:
    ListTile(const QPixmap &leading, const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    void setTrailing(const QPixmap &trailing);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const noexcept { return m_highlighted; }
    void setTitleColor(const QColor &color);
    QString title() const { return text(); }
    const QString &subtitle() const noexcept { return m_subtitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPixmap m_leading;
    QPixmap m_trailing;
    QString m_subtitle;
    QColor m_titleColor;
    bool m_highlighted = false;
    bool m_hovered = false;
};

// Lays its items out left to right and wraps them onto further lines.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
};

// The bar at the top of a pushed page: an optional "Back" button and the title.
QWidget *pageHeader(const QString &title, const QString &backObjectName, QPushButton **back = nullptr,
                    QLabel **titleLabel = nullptr);

// A plain outlined button of the settings pages.
QPushButton *outlinedButton(const QString &text, const QString &objectName);

} // namespace marvola
