#pragma once

// The pictures of the account settings, members and feedback pages, drawn in
// a 24 x 24 box like the other account icons.

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QLabel;

namespace marvola {

enum class SettingsIcon { person, group, checked, unchecked, send, error, edit, refresh, bug, diagnostics,
                          logout, web, deleteForever, progress };

QPixmap settingsIconPixmap(SettingsIcon icon, int size, const QColor &color, qreal devicePixelRatio = 2.0);
QIcon settingsIcon(SettingsIcon icon, const QColor &color);
QLabel *settingsIconLabel(SettingsIcon icon, int size, const QColor &color);

} // namespace marvola
