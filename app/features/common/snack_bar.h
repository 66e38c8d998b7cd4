#pragma once

#include <QString>

class QWidget;

namespace marvola {

// A transient message at the bottom of the screen's window ("snack-bar"); a
// newer one replaces the one showing.
void showSnackBar(QWidget *screen, const QString &text, int durationMs = 4000);

} // namespace marvola
