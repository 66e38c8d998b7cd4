#pragma once

#include <QKeySequence>

class QAbstractButton;

namespace marvola {

// Gives a button a key sequence, active while its screen shows, and names it
// in the tooltip so that it can be learnt.
void setButtonShortcut(QAbstractButton *button, const QKeySequence &keys);

} // namespace marvola
