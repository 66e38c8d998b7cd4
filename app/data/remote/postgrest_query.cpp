/*
 * Turns a TableRequest into the method, encoded URL, headers and body of one REST call, without
 * sending anything. postgrestCall() checks the request first, then gathers query pairs whose
 * values are already percent-encoded and joins them at the end. Any syntax the table API reads,
 * such as commas, quotes and parentheses, therefore has to be in the text before encoded() sees
 * it.
 */
#include "app/data/remote/postgrest_query.h"

#include "core/base/errors.h"

#include <QUrl>

#include <set>

namespace marvola {

namespace {

QByteArray encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// The select list without blanks outside quoted names, as the platform's client sends it.
QString cleanedColumns(const QString &columns)
{
    // A blank survives only between double quotes: `"full name", id` becomes `"full name",id`.
    // Text with nothing left after cleaning selects every column.
    QString cleaned;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !quoted)
            continue;
        if (c == u'"')
            quoted = !quoted;
        cleaned.append(c);
    }
    return cleaned.isEmpty() ? QStringLiteral("*") : cleaned;
}

// Bulk writes name their columns so that rows with different keys are accepted.
QString columnsOf(const Json &rows)
{
    // The set merges the keys of all rows and sorts them, so `[{"b":1},{"a":2}]` gives `"a","b"`
    // whatever the row order.
    std::set<std::string> names;
    for (const Json &row : rows) {
        if (row.is_object())
            for (const auto &item : row.items())
                names.insert(item.key());
    }
    QStringList quoted;
    for (const std::string &name : names)
        quoted << u'"' + QString::fromStdString(name) + u'"';
    return quoted.join(u',');
}

} // namespace

QString postgrestListValue(const QString &value)
{
    static const QString reserved = QStringLiteral(",.:()\"\\");
    // An empty value needs quotes too, as `""`, or it would leave nothing between two commas of
    // the list.
    bool needsQuotes = value.isEmpty();
    for (const QChar c : value) {
        if (reserved.contains(c) || c.isSpace()) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return value;
    QString escaped = value;
    // Backslashes go first; the other way round, the ones added before quotes would be doubled
    // again. `a"b` ends as `"a\"b"`.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

PostgrestCall postgrestCall(const TableRequest &request)
{
    if (request.table.trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("table"), QStringLiteral("A table call needs a table name."));
    using Method = TableRequest::Method;
    // A delete is not counted here, so it passes without a body and is sent without one.
    const bool writes = request.method == Method::insert || request.method == Method::update || request.method == Method::upsert;
    if (writes && !(request.body.is_object() || request.body.is_array()))
        throw ArgumentError(QStringLiteral("body"), QStringLiteral("A table write needs an object or a list of objects."));

    QList<std::pair<QByteArray, QByteArray>> query;
    // A write that returns no rows has no use for a column list and goes out without `select`.
    if (request.method == Method::select || request.returnRows)
        query.append({"select", encoded(cleanedColumns(request.columns))});
    if ((request.method == Method::insert || request.method == Method::upsert) && request.body.is_array())
        query.append({"columns", encoded(columnsOf(request.body))});
    if (request.method == Method::upsert && !request.onConflict.trimmed().isEmpty())
        query.append({"on_conflict", encoded(cleanedColumns(request.onConflict))});
    for (const TableRequest::Filter &filter : request.filters) {
        QString condition;
        if (filter.op == u"in") {
            QStringList values;
            for (const QString &value : filter.values)
                values << postgrestListValue(value);
            condition = QStringLiteral("in.(") + values.join(u',') + u')';
        } else {
            // Operators other than `in` use the first value only and leave it unquoted, so `eq`
            // with 5 gives `eq.5`.
            condition = filter.op + u'.' + (filter.values.isEmpty() ? QString() : filter.values.front());
        }
        query.append({encoded(filter.column), encoded(condition)});
    }
    if (!request.orders.isEmpty()) {
        QStringList terms;
        for (const TableRequest::Order &order : request.orders) {
            QString term = order.column + (order.ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
            // With nullsFirst unset no suffix is added and the database's own placement of nulls
            // applies.
            if (order.nullsFirst)
                term += *order.nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
            terms << term;
        }
        query.append({"order", encoded(terms.join(u','))});
    }
    if (request.method == Method::select) {
        if (request.limit)
            query.append({"limit", QByteArray::number(*request.limit)});
        if (request.offset > 0)
            query.append({"offset", QByteArray::number(request.offset)});
    }

    PostgrestCall call;
    call.pathAndQuery = "/rest/v1/" + encoded(request.table);
    // For table `notes`, empty columns and `id` equal to 5 this yields
    // `/rest/v1/notes?select=%2A&id=eq.5`.
    for (qsizetype i = 0; i < query.size(); ++i)
        call.pathAndQuery += (i == 0 ? "?" : "&") + query[i].first + '=' + query[i].second;

    QByteArrayList prefer;
    switch (request.method) {
    case Method::select:
        call.method = "GET";
        break;
    case Method::insert:
        call.method = "POST";
        break;
    case Method::update:
        call.method = "PATCH";
        break;
    case Method::upsert:
        call.method = "POST";
        prefer << (request.ignoreDuplicates ? "resolution=ignore-duplicates" : "resolution=merge-duplicates");
        break;
    case Method::remove:
        call.method = "DELETE";
        break;
    }
    // An upsert has two preferences, which share one header:
    // `resolution=merge-duplicates,return=minimal`.
    if (request.method != Method::select)
        prefer << (request.returnRows ? "return=representation" : "return=minimal");
    if (!prefer.isEmpty())
        call.headers.append({QByteArray("Prefer"), prefer.join(',')});
    // Asks for one bare object instead of an array; the service answers with an error unless
    // exactly one row matches.
    if (request.single)
        call.headers.append({QByteArray("Accept"), QByteArray("application/vnd.pgrst.object+json")});
    // The replace handler swaps malformed UTF-8 for U+FFFD, where the default handler would throw.
    if (writes)
        call.body = QByteArray::fromStdString(request.body.dump(-1, ' ', false, Json::error_handler_t::replace));
    return call;
}

} // namespace marvola
