/*
 * Binds a key sequence to a button and adds it to the tooltip, as in "Save (Ctrl+S)".
 */
#include "app/features/common/shortcuts.h"

#include <QAbstractButton>

namespace marvola {

void setButtonShortcut(QAbstractButton *button, const QKeySequence &keys)
{
    button->setShortcut(keys);
    // Without a tooltip the button's text is used.
    const QString tip = button->toolTip().isEmpty() ? button->text() : button->toolTip();
    button->setToolTip(QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
}

} // namespace marvola
