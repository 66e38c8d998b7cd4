#pragma once

// Pieces the account screens share: the error colour, plain labels, and the
// centred, scrollable card that holds a form.

#include <QColor>
#include <QFont>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace marvola {

inline const QColor accountErrorColor{0xb3, 0x26, 0x1e};
inline const QColor accountAccentColor{0x1e, 0x5b, 0x65};
inline const QColor accountSubtleColor{0x5f, 0x63, 0x68};

QLabel *accountLabel(const QString &text = QString(), const QString &objectName = QString());
// A label in the error colour, word-wrapped, hidden while empty.
QLabel *accountErrorLabel(const QString &objectName);
void setAccountErrorText(QLabel *label, const QString &text);
void setPixelFont(QWidget *widget, int pixels, QFont::Weight weight = QFont::Normal);

// The emphasised button of a form, and a borderless one for secondary actions.
QPushButton *accountPrimaryButton(const QString &text, const QString &objectName);
QPushButton *accountTextButton(const QString &text, const QString &objectName);
QFrame *accountDivider();

// A white rounded card at most `maximumWidth` pixels wide, centred in a
// scroll area that fills `page`. The card's layout is returned for content.
QVBoxLayout *addCenteredCard(QWidget *page, int maximumWidth, QScrollArea **scrollArea = nullptr);

} // namespace marvola
