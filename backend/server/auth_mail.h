#pragma once

// The server sends no mail: each message becomes one RFC 5322 file in a
// folder (the mail sink), for the operator or a test to read.

#include <QString>
#include <QtGlobal>

namespace marvola::server::auth {

struct MailMessage {
    QString to;      // a validated address
    QString subject;
    QString body;    // plain text
};

class MailSink {
public:
    MailSink(QString directory, QString senderDomain);
    // Writes the message (mode 0600, the folder 0700); its file path.
    // Throws StateError when the file cannot be written.
    QString deliver(const MailMessage &message) const;

private:
    QString m_directory;
    QString m_senderDomain;
    mutable quint64 m_sequence = 0;
};

} // namespace marvola::server::auth
