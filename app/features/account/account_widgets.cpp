/*
 * Builds the small widgets that account forms are assembled from. The label, button and divider
 * functions return widgets without a parent, so the caller puts each into a layout, which then
 * takes it over. Error lines start empty and hidden, and one setter keeps their text, accessible
 * name and visibility in step. The card builder instead installs the page's own layout and hands
 * back an inner one to fill.
 */
#include "app/features/account/account_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace marvola {

QLabel *accountLabel(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    // Left to itself, QLabel guesses the format and would render a message that looks like HTML as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel *accountErrorLabel(const QString &objectName)
{
    QLabel *label = accountLabel(QString(), objectName);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, accountErrorColor);
    label->setPalette(palette);
    // An explicit hide keeps the label hidden when its parent is shown later.
    label->hide();
    return label;
}

// Give the label a parent first: showing a parentless one would open it as a separate window.
// Empty text hides it, so it takes no room in the form.
void setAccountErrorText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text);
    label->setVisible(!text.isEmpty());
}

void setPixelFont(QWidget *widget, int pixels, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

QPushButton *accountPrimaryButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // The resting border has the fill's colour, so focus only recolours it and the button keeps
    // its size.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1e5b65; color: white; border: 2px solid #1e5b65; border-radius: 8px;"
        " padding: 8px 18px; font-weight: 600; }"
        "QPushButton:hover { background: #256e7a; border-color: #256e7a; }"
        "QPushButton:focus { border-color: #0b2f35; }"
        "QPushButton:disabled { background: #c6cacd; border-color: #c6cacd; color: #f7f7f7; }"));
    return button;
}

QPushButton *accountTextButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #1e5b65; border: 1px solid transparent; border-radius: 6px;"
        " padding: 6px 10px; }"
        "QPushButton:hover { background: #eaf2f3; }"
        "QPushButton:focus { border-color: #1e5b65; }"
        "QPushButton:disabled { color: #9aa0a6; }"));
    return button;
}

QFrame *accountDivider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: #e2ddd2;"));
    return line;
}

// The page needs its object name beforehand, because the inner names derive from it, and must not
// have a layout yet.
QVBoxLayout *addCenteredCard(QWidget *page, int maximumWidth, QScrollArea **scrollArea)
{
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(page->objectName() + QStringLiteral("-scroll"));
    // Lets the canvas fill the viewport, without which the stretches would have no spare room to
    // centre the card in.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(scroll);

    auto *canvas = new QWidget;
    canvas->setObjectName(page->objectName() + QStringLiteral("-canvas"));
    auto *rows = new QVBoxLayout(canvas);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->addStretch(1);
    auto *columns = new QHBoxLayout;
    columns->addStretch(1);
    auto *card = new QFrame;
    card->setObjectName(page->objectName() + QStringLiteral("-card"));
    card->setMaximumWidth(maximumWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    card->setFrameShape(QFrame::StyledPanel);
    // The id selector keeps the border and background off the widgets inside the card.
    card->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #ddd8cc; border-radius: 12px; }")
                            .arg(card->objectName()));
    // The card takes nearly all the width up to its maximum. With a page 1000 wide and a maximum
    // of 440, 952 lies within the margins and the side stretches share the remaining 512.
    columns->addWidget(card, 100);
    columns->addStretch(1);
    rows->addLayout(columns);
    rows->addStretch(1);
    scroll->setWidget(canvas);
    if (scrollArea)
        *scrollArea = scroll;

    auto *content = new QVBoxLayout(card);
    content->setContentsMargins(28, 28, 28, 24);
    content->setSpacing(10);
    return content;
}

} // namespace marvola
