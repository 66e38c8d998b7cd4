#pragma once

// The few pictures the account screens need, drawn rather than taken from a
// font so that they look the same on every desktop.

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QLabel;

namespace marvola {

enum class AccountIcon { musicLibrary, cloudOff, eye, eyeOff };

QPixmap accountIconPixmap(AccountIcon icon, int size, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon accountIcon(AccountIcon icon, const QColor &color);
// A label showing the icon at `size` pixels.
QLabel *accountIconLabel(AccountIcon icon, int size, const QColor &color);

} // namespace marvola
