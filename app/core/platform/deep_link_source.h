#pragma once

// Links handed to the program from outside: invitation links and the sign-in
// callback. On the desktop they arrive on the command line.

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace marvola {

class DeepLinkSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // The link the program was started with, if any.
    virtual std::optional<QUrl> initialLink() const = 0;

signals:
    void linkReceived(const QUrl &link);
};

// Takes the first argument that is a link in one of the given schemes (the
// program's own scheme and https).
class CommandLineDeepLinkSource final : public DeepLinkSource {
    Q_OBJECT

public:
    CommandLineDeepLinkSource(const QStringList &arguments, const QStringList &schemes, QObject *parent = nullptr);
    std::optional<QUrl> initialLink() const override { return m_initial; }
    // A link passed on by a second start of the program.
    void deliver(const QString &argument);

private:
    std::optional<QUrl> parse(const QString &argument) const;

    QStringList m_schemes;
    std::optional<QUrl> m_initial;
};

class InMemoryDeepLinkSource final : public DeepLinkSource {
    Q_OBJECT

public:
    using DeepLinkSource::DeepLinkSource;
    std::optional<QUrl> initialLink() const override { return initial; }
    void send(const QUrl &link) { emit linkReceived(link); }

    std::optional<QUrl> initial;
};

} // namespace marvola
