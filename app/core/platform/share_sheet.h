#pragma once

// Hands a file or a text to another program. The desktop has no share sheet:
// a file is written to the temporary folder and opened with the system's
// handler; a text goes into a new mail (a mailto: address with subject and body).

#include "app/core/platform/url_opener.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QRect>
#include <QString>
#include <QUrl>

namespace marvola {

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // False when the user dismissed the sheet. Throws when the file cannot be written.
    virtual QCoro::Task<bool> shareFile(QString name, QByteArray bytes, QRect anchor) = 0;
    // `anchor` is the global rectangle of the control that asked, for a sheet
    // that points at it. False when nothing could take the text.
    virtual QCoro::Task<bool> shareText(QString text, QString subject, QRect anchor) = 0;
};

class DesktopShareSheet final : public ShareSheet {
public:
    explicit DesktopShareSheet(UrlOpener &opener) : m_opener(opener) {}
    QCoro::Task<bool> shareFile(QString name, QByteArray bytes, QRect anchor) override;
    QCoro::Task<bool> shareText(QString text, QString subject, QRect anchor) override;

    // mailto:?subject=…&body=… with every character outside the unreserved set escaped.
    static QUrl mailAddressFor(const QString &text, const QString &subject);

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
    QCoro::Task<bool> shareText(QString text, QString subject, QRect anchor) override
    {
        sharedTexts.append({text, subject, anchor});
        co_return accepted;
    }

    struct SharedText {
        QString text;
        QString subject;
        QRect anchor;
    };
    QList<std::pair<QString, QByteArray>> shared;
    QList<SharedText> sharedTexts;
    bool accepted = true;
};

} // namespace marvola
