#include "app/core/platform/application_support_directory.h"

#include <QDir>
#include <QStandardPaths>

namespace marvola {

QString StandardApplicationSupportDirectory::path() const
{
    // The generic location plus our own folder, so that the desktop program and
    // marvola-cli, whatever their application names, share one library.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Marvola"));
}

} // namespace marvola
