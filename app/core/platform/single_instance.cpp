#include "app/core/platform/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

namespace marvola {

namespace {

// Changed when the message changes; an instance of another version ignores it.
const QByteArray messageHeader = QByteArrayLiteral("marvola-arguments-1\n");
constexpr char acknowledgement = '\x06';

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

std::optional<QStringList> argumentsFromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_name(serverName(key))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &key)
{
    // Socket names are short and must not carry a path; the user is in the
    // hash too, since on some systems all users share the socket folder.
    const QByteArray digest =
        QCryptographicHash::hash((userName() + u'\n' + key).toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("marvola-") + QString::fromLatin1(digest);
}

QStringList SingleInstance::resolveArguments(const QStringList &arguments, const QString &workingDirectory)
{
    QStringList resolved;
    resolved.reserve(arguments.size());
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        // Links and options pass as they are; only existing files are made absolute.
        const QFileInfo file(base, argument);
        if (!argument.startsWith(u'-') && !argument.contains(QStringLiteral("://")) && file.exists())
            resolved.append(file.absoluteFilePath());
        else
            resolved.append(argument);
    }
    return resolved;
}

bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // A version line, then the arguments as a JSON array: plain to check
    // before anything is believed of it.
    const QByteArray message =
        messageHeader
        + QJsonDocument(QJsonArray::fromStringList(resolveArguments(arguments, QDir::currentPath())))
              .toJson(QJsonDocument::Compact);
    if (message.size() > maximumMessageBytes)
        return false;
    QByteArray framed;
    {
        QDataStream out(&framed, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << message;
    }
    socket.write(framed);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance answers once it has the message; a dead one does not.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == acknowledgement;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (m_server->listen(m_name))
        return true;
    // A socket left by a program that crashed: nobody answered handOver, so it is stale.
    if (m_server->serverError() == QAbstractSocket::AddressInUseError && QLocalServer::removeServer(m_name)
        && m_server->listen(m_name))
        return true;
    m_server.reset();
    return false;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > maximumMessageBytes + 16) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_4);
    in.startTransaction();
    QByteArray message;
    in >> message;
    if (!in.commitTransaction()) {
        if (in.status() == QDataStream::ReadCorruptData)
            socket->abort();
        return; // otherwise: not all of it yet
    }
    std::optional<QStringList> arguments;
    if (message.startsWith(messageHeader))
        arguments = argumentsFromJson(message.mid(messageHeader.size()));
    if (!arguments) {
        socket->abort();
        return;
    }
    socket->putChar(acknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(*arguments);
}

} // namespace marvola
