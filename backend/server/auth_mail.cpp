/*
 * Writes each mail as one text file instead of sending it. deliver prepares the folder, builds the
 * headers and body with CRLF line ends, and saves them under a name that sorts by time. The sink's
 * only changing state is a counter that grows with each message and goes into the file name.
 */
#include "backend/server/auth_mail.h"

#include "backend/server/auth_crypto.h"
#include "core/base/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

namespace marvola::server::auth {

namespace {

// Header values come from this server, but never let a line break through.
QString headerValue(QString text)
{
    // Each character becomes a space, so a CRLF pair leaves two.
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString rfc5322Date(const QDateTime &time)
{
    // The C locale keeps day and month names English whatever the system's language; the fixed
    // offset is right because the time is converted to UTC first.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace

MailSink::MailSink(QString directory, QString senderDomain)
    : m_directory(std::move(directory))
    , m_senderDomain(std::move(senderDomain))
{
}

QString MailSink::deliver(const MailMessage &message) const
{
    QDir directory(m_directory);
    if (!directory.mkpath(QStringLiteral(".")))
        throw StateError(QStringLiteral("Cannot create the mail folder %1.").arg(m_directory));
    // Applied on every delivery, so a folder that already existed is narrowed to its owner too.
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Used in both the Message-ID and the file name, so a file can be matched to its message.
    const QString id = randomToken().left(22);
    QString text;
    text += QStringLiteral("Date: ") + rfc5322Date(now) + QStringLiteral("\r\n");
    text += QStringLiteral("From: Marvola <noreply@%1>\r\n").arg(headerValue(m_senderDomain));
    text += QStringLiteral("To: <%1>\r\n").arg(headerValue(message.to));
    text += QStringLiteral("Subject: ") + headerValue(message.subject) + QStringLiteral("\r\n");
    text += QStringLiteral("Message-ID: <%1@%2>\r\n").arg(id, headerValue(m_senderDomain));
    text += QStringLiteral("MIME-Version: 1.0\r\n");
    text += QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n");
    text += QStringLiteral("Content-Transfer-Encoding: 8bit\r\n\r\n");
    QString body = message.body;
    // CRLF is first reduced to LF; otherwise the next step would turn "\r\n" into "\r\r\n".
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\n', QStringLiteral("\r\n"));
    text += body;
    if (!text.endsWith(QStringLiteral("\r\n")))
        text += QStringLiteral("\r\n");

    // Names sort in the order of writing: by time, then by a counter for
    // mails of one millisecond; the random part keeps two servers apart.
    const QString path = directory.filePath(now.toString(QStringLiteral("yyyyMMdd-HHmmsszzz"))
                                            + QStringLiteral("-%1-").arg(++m_sequence, 6, 10, QLatin1Char('0')) + id
                                            + QStringLiteral(".eml"));
    // QSaveFile writes to a temporary file and renames it on commit, so a reader of the folder
    // does not meet a half-written .eml.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StateError(QStringLiteral("Cannot write the mail %1: %2").arg(path, file.errorString()));
    // Set before the text is written, so the content is not readable by others in between.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.toUtf8());
    // Also fails when the write before it failed, which is why that result is not tested
    // separately.
    if (!file.commit())
        throw StateError(QStringLiteral("Cannot write the mail %1: %2").arg(path, file.errorString()));
    return path;
}

} // namespace marvola::server::auth
