#pragma once

// Hands a file to another program. The desktop has no share sheet: the file
// is written to the temporary folder and opened with the system's handler.

#include "app/core/platform/url_opener.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QRect>
#include <QString>

namespace marvola {

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // False when the user dismissed the sheet. Throws when the file cannot be written.
    virtual QCoro::Task<bool> shareFile(QString name, QByteArray bytes, QRect anchor) = 0;
};

class DesktopShareSheet final : public ShareSheet {
public:
    explicit DesktopShareSheet(UrlOpener &opener) : m_opener(opener) {}
    QCoro::Task<bool> shareFile(QString name, QByteArray bytes, QRect anchor) override;

private:
    UrlOpener &m_opener;
};

class InMemoryShareSheet final : public ShareSheet {
public:
    QCoro::Task<bool> shareFile(QString name, QByteArray bytes, QRect) override
    {
        shared.append({name, bytes});
        co_return accepted;
    }

    QList<std::pair<QString, QByteArray>> shared;
    bool accepted = true;
};

} // namespace marvola
