#include "backend/server/mail_sink.h"

#include "core/base/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSaveFile>

namespace marvola::server {

namespace {

// Header values never carry a line break: a recipient or subject taken from
// a request cannot add headers of its own.
QString oneLine(const QString &value)
{
    QString line = value;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// RFC 2047 for a subject that is not plain ASCII (a workspace name may not be).
QByteArray headerText(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QByteArray rfc5322Date(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " +0000";
}

} // namespace

QString mailDirectory(const QString &dataDirectory)
{
    return QDir(dataDirectory).filePath(QStringLiteral("mail"));
}

QString writeMail(const QString &dataDirectory, const QString &to, const QString &subject, const QString &body)
{
    const QString recipient = oneLine(to);
    if (recipient.isEmpty() || !isAscii(recipient))
        throw ArgumentError(QStringLiteral("to"), QStringLiteral("A mail needs a plain recipient address."));
    const QString folder = mailDirectory(dataDirectory);
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("Cannot create the mail folder %1.").arg(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Names sort in the order of writing: by time, then by a counter for
    // mails of one millisecond; the random part keeps two servers apart.
    static quint64 sequence = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString unique = QStringLiteral("%1-%2-%3")
                               .arg(now.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")))
                               .arg(++sequence, 6, 10, QLatin1Char('0'))
                               .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));

    QByteArray message;
    message += "From: Marvola <no-reply@marvola.localhost>\r\n";
    message += "To: <" + recipient.toLatin1() + ">\r\n";
    message += "Subject: " + headerText(oneLine(subject)) + "\r\n";
    message += "Date: " + rfc5322Date(now) + "\r\n";
    message += "Message-ID: <" + unique.toLatin1() + "@marvola.localhost>\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=utf-8\r\n";
    message += "Content-Transfer-Encoding: 8bit\r\n";
    message += "\r\n";
    message += text.toUtf8();
    if (!message.endsWith("\r\n"))
        message += "\r\n";

    // Written whole or not at all, readable by the operator only: it holds a
    // secret link.
    const QString path = QDir(folder).filePath(unique + QStringLiteral(".eml"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size()
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || !file.commit())
        throw StateError(QStringLiteral("Cannot write the mail %1: %2").arg(path, file.errorString()));
    return path;
}

} // namespace marvola::server
