#pragma once

#include <QString>

namespace marvola {

// Mutation ids: the account id, the current UTC time in microseconds and a
// running counter raised before each use, joined by "-" ("acct-1765...-1").
// Annotation ids carry "annotation" after the account id.
class MutationIdGenerator {
public:
    explicit MutationIdGenerator(QString accountId, QString infix = QString());

    QString next();

private:
    QString m_prefix;
    qint64 m_counter = 0;
};

} // namespace marvola
