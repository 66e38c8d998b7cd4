#include "app/core/platform/share_sheet.h"
#include "app/core/platform/url_opener.h"

#include "core/base/errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace marvola {

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> DesktopShareSheet::shareFile(QString name, QByteArray bytes, QRect)
{
    // Only the file's own name: a name with folders must not write elsewhere.
    const QString safeName = QFileInfo(name).fileName();
    if (safeName.isEmpty())
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("must not be blank"));
    QSaveFile file(QDir::temp().filePath(safeName));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("The file could not be written for sharing."));
    co_return m_opener.open(QUrl::fromLocalFile(file.fileName()));
}

} // namespace marvola

namespace marvola {

QUrl DesktopShareSheet::mailAddressFor(const QString &text, const QString &subject)
{
    // Escaping everything but the unreserved characters keeps "&", "#", "+"
    // and "%" in a workspace's name from splitting or ending the query.
    const QByteArray encoded = "mailto:?subject=" + QUrl::toPercentEncoding(subject)
                               + "&body=" + QUrl::toPercentEncoding(text);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QCoro::Task<bool> DesktopShareSheet::shareText(QString text, QString subject, QRect)
{
    co_return m_opener.open(mailAddressFor(text, subject));
}

} // namespace marvola
