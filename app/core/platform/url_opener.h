#pragma once

#include <QList>
#include <QUrl>

namespace marvola {

// Opens a web page or a file with the system's handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when nothing could open it.
    virtual bool open(const QUrl &url) = 0;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

class InMemoryUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        opened << url;
        return succeeds;
    }

    QList<QUrl> opened;
    bool succeeds = true;
};

} // namespace marvola
