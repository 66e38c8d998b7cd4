#pragma once

// A TableRequest as the REST table API takes it: the method, the path with its
// percent-encoded query, the headers and the body.

#include "app/data/remote/backend_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace marvola {

struct PostgrestCall {
    QByteArray method;
    QByteArray pathAndQuery; // "/rest/v1/<table>?select=...", encoded
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Throws ArgumentError for a request without a table or a write without a body.
PostgrestCall postgrestCall(const TableRequest &request);

// One value of an `in.(...)` list: quoted (with `"` and `\` escaped) when it
// holds a character the list syntax reserves, as the text before percent-encoding.
QString postgrestListValue(const QString &value);

} // namespace marvola
