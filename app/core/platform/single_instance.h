#pragma once

// One running Marvola per library. A second start hands its command line (a
// link, a song file) to the running program over a local socket and exits,
// so that a link clicked in the browser or a file opened from the file
// manager lands in the window the user already has.

#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace marvola {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // `key` names the library (its folder): programs sharing one library
    // share one instance; others do not meet.
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name for a key; only this user can connect to it.
    static QString serverName(const QString &key);

    // Gives the arguments to a running instance; true when it took them (then
    // this process should end). Relative file paths are made absolute first,
    // since the running program has another working folder.
    bool handOver(const QStringList &arguments, int timeoutMs = 3000);
    // Becomes the running instance. False when the socket cannot be made
    // (then the program runs on without taking hand-overs).
    bool listen();
    bool isListening() const;

    // Arguments that may be absolute file paths, resolved against `workingDirectory`.
    static QStringList resolveArguments(const QStringList &arguments, const QString &workingDirectory);

    // A message bigger than this is refused: nobody's command line is.
    static constexpr qint64 maximumMessageBytes = 1 << 20;

signals:
    // A later start's arguments (program name excluded).
    void argumentsReceived(const QStringList &arguments);

private:
    void accept();
    void readFrom(QLocalSocket *socket);

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace marvola
