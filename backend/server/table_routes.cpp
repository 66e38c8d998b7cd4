/*
 * Turns an HTTP call on a table into SQL, runs it and shapes the reply. The handle method settles
 * the caller, method, schema, accepted type and body size first, then parses the query string and
 * preferences and looks the table up in the catalogue. From there reads and writes part ways:
 * buildRead or buildWrite supplies the SQL, a RequestTransaction runs it, and the counts in its
 * one result row decide status and headers. Refusals are thrown as exceptions and become error
 * bodies in the catch clauses at the end of handle. The catalogue is the state kept between calls.
 */
#include "backend/server/table_routes.h"

#include "backend/server/api_routes.h"
#include "backend/server/table_query.h"
#include "backend/server/table_sql.h"

#include <QHttpServer>
#include <QHttpServerRequest>

namespace marvola::server {

namespace {

using Status = QHttpServerResponse::StatusCode;
using Method = QHttpServerRequest::Method;

const QByteArray jsonType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray objectType = QByteArrayLiteral("application/vnd.pgrst.object+json; charset=utf-8");

// Collects the values in the order they arrived, since a header such as Prefer may be sent on
// several lines. HTTP header names ignore case, hence the comparison.
QList<QByteArray> headerValues(const QHttpServerRequest &request, const QByteArray &name)
{
    QList<QByteArray> values;
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values << value;
    }
    return values;
}

QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    // Just the first occurrence counts here. A missing header gives an empty array, so callers
    // treat missing and blank alike.
    const QList<QByteArray> values = headerValues(request, name);
    return values.isEmpty() ? QByteArray() : values.first().trimmed();
}

// Whether the caller asked for one object instead of an array, and without
// nulls; the first media type offered wins, those the platform does not
// offer are refused.
AnswerShape answerShape(const QByteArray &accept)
{
    if (accept.isEmpty())
        return {};
    for (const QByteArray &entry : accept.split(',')) {
        const QList<QByteArray> parts = entry.split(';');
        const QByteArray type = parts.first().trimmed().toLower();
        // Parameters other than nulls=stripped are ignored, so a q weight does not change the
        // order of preference. For example application/vnd.pgrst.array+json;nulls=stripped gives
        // an array without nulls.
        bool stripNulls = false;
        for (qsizetype i = 1; i < parts.size(); ++i)
            stripNulls = stripNulls || parts[i].trimmed().toLower() == "nulls=stripped";
        if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
            return {true, stripNulls};
        if (type == "application/vnd.pgrst.array+json" || type == "application/vnd.pgrst.array")
            return {false, stripNulls};
        // Plain JSON and the wildcards take the default shape, and a nulls=stripped parameter on
        // them has no effect.
        if (type == "application/json" || type == "*/*" || type == "application/*")
            return {};
    }
    // Reached when no entry matched: an unknown type is skipped as long as a later one fits, so
    // text/csv, application/json is still answered.
    throw RequestError(Status::NotAcceptable, QStringLiteral("PGRST107"),
                       QStringLiteral("None of these media types are available: ") + QString::fromUtf8(accept));
}

// `lower-upper/total` as the platform writes it; the total is -1 when not counted.
QByteArray contentRange(qint64 lower, qint64 upper, qint64 total)
{
    const bool showRange = total != 0 && lower <= upper;
    return ((showRange ? QStringLiteral("%1-%2").arg(lower).arg(upper) : QStringLiteral("*")) + u'/'
            + (total >= 0 ? QString::number(total) : QStringLiteral("*")))
        .toUtf8();
}

// Gives 0 for a null, a missing column (callers pass a null default) or anything that is not an
// integer.
qint64 integer(const nlohmann::json &value)
{
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

// Yields a null array, not an empty one, when the value is not a string; answer() treats the two
// differently.
QByteArray text(const nlohmann::json &value)
{
    return value.is_string() ? QByteArray::fromStdString(value.get<std::string>()) : QByteArray();
}

QString methodName(Method method)
{
    switch (method) {
    case Method::Get: return QStringLiteral("GET");
    case Method::Head: return QStringLiteral("HEAD");
    case Method::Post: return QStringLiteral("POST");
    case Method::Patch: return QStringLiteral("PATCH");
    case Method::Delete: return QStringLiteral("DELETE");
    case Method::Put: return QStringLiteral("PUT");
    case Method::Options: return QStringLiteral("OPTIONS");
    default: return QStringLiteral("UNKNOWN");
    }
}

// A null body gives a bare status without a content type, while an empty but non-null body keeps
// the type header.
QHttpServerResponse answer(Status status, const QByteArray &type, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QHttpServerResponse response = body.isNull() ? QHttpServerResponse(status) : QHttpServerResponse(type, body, status);
    for (const auto &[name, value] : headers)
        response.addHeader(name, value);
    return response;
}

} // namespace

// Both references are kept, so the connection and the ApiRoutes must outlive this object.
TableRoutes::TableRoutes(PgConnection &database, const ApiRoutes &api, int maxRows)
    : m_database(database)
    , m_api(api)
    , m_maxRows(maxRows)
{
}

void TableRoutes::install(QHttpServer &http)
{
    // All known methods are routed here so that an unsupported one gets the JSON error of handle.
    // The lambda captures this, so the object must stay alive as long as the server can call the
    // route.
    http.route(QStringLiteral("/rest/v1/<arg>"), QHttpServerRequest::Method::AnyKnown,
               [this](const QString &table, const QHttpServerRequest &request) { return handle(table, request); });
}

const TableCatalog &TableRoutes::catalog()
{
    // If loading throws, m_catalog stays empty and the next call tries again. Once loaded it is
    // not refreshed, so a column added to the database later stays unknown to this object.
    if (!m_catalog)
        m_catalog = TableCatalog::load(m_database);
    return *m_catalog;
}

QHttpServerResponse TableRoutes::handle(const QString &tableName, const QHttpServerRequest &request)
{
    // Starts as anon so that the catch clauses have a role to report with even when callerOf
    // itself throws.
    RequestRole role = RequestRole::anon;
    try {
        const Caller caller = m_api.callerOf(request);
        role = caller.role;
        const Method method = request.method();
        const bool reading = method == Method::Get || method == Method::Head;
        if (!reading && method != Method::Post && method != Method::Patch && method != Method::Delete) {
            throw RequestError(Status::MethodNotAllowed, QStringLiteral("PGRST117"),
                               QStringLiteral("Unsupported HTTP method: ") + methodName(method));
        }
        // Reads name their schema in one header and writes in another; without the header, public
        // is assumed.
        const QByteArray profile = headerValue(request, reading ? "Accept-Profile" : "Content-Profile");
        if (!profile.isEmpty() && profile != "public") {
            throw RequestError(Status::NotAcceptable, QStringLiteral("PGRST106"),
                               QStringLiteral("Invalid schema: ") + QString::fromUtf8(profile), QString(),
                               QStringLiteral("Only the following schemas are exposed: public"));
        }
        // Settled before any SQL runs, so an unacceptable Accept header cannot leave a finished
        // write behind.
        const AnswerShape shape = answerShape(headerValue(request, "Accept"));
        const bool single = shape.single;
        const QByteArray requestBody = request.body();
        if (requestBody.size() > ApiRoutes::maximumBodyBytes)
            throw RequestError(Status::PayloadTooLarge, QStringLiteral("PGRST413"), QStringLiteral("The request body is too large."));

        // The fully encoded form keeps percent escapes, so an escaped & inside a value still
        // differs from a separator.
        TableQuery query = parseTableQuery(request.url().query(QUrl::FullyEncoded).toUtf8());
        Preferences preferences = parsePreferences(headerValues(request, "Prefer"));
        const CatalogTable *table = catalog().table(tableName);
        if (!table) {
            throw RequestError(Status::NotFound, QStringLiteral("PGRST205"),
                               QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(tableName));
        }

        if (reading) {
            // With a cap of 1000, a missing limit or limit=5000 becomes 1000 and limit=10 stays.
            // The exact count further down is not capped.
            if (m_maxRows > 0 && (!query.limit || *query.limit > m_maxRows))
                query.limit = m_maxRows;
            const TableRead read = buildRead(catalog(), *table, query, shape);
            RequestTransaction transaction(m_database, caller.role, caller.claims, requestHeadersJson(request),
                                           methodName(method), request.url().path());
            // From here PostgreSQL refuses writes to ordinary tables, even from a function that a
            // view or row policy calls.
            transaction.query(QStringLiteral("SET TRANSACTION READ ONLY"));
            // An aggregate without GROUP BY returns exactly one row, so index 0 exists even when
            // no table row matches.
            const nlohmann::json result = transaction.query(read.rows.sql, read.rows.parameters).at(0);
            qint64 total = -1;
            // Runs in the same transaction, hence under the same role and claims as the page
            // itself.
            if (preferences.countExact)
                total = integer(transaction.query(read.count.sql, read.count.parameters).at(0).value("total", nlohmann::json()));
            transaction.commit();
            const qint64 rows = integer(result.value("page_total", nlohmann::json()));
            if (single && rows != 1) {
                throw RequestError(Status::NotAcceptable, QStringLiteral("PGRST116"),
                                   QStringLiteral("Cannot coerce the result to a single JSON object"),
                                   QStringLiteral("The result contains %1 rows").arg(rows));
            }
            const qint64 lower = query.offset;
            // Offset 20 with 10 rows gives 20 to 29. An empty page gives an upper bound one below
            // the lower, which contentRange writes as *.
            const qint64 upper = lower + rows - 1;
            Status status = Status::Ok;
            // An offset equal to the total is still a valid, empty page: with 57 rows, 57 passes
            // and 58 is refused. Without an exact count the total is -1 and this check does not
            // apply.
            if (total >= 0 && lower > total) {
                throw RequestError(Status::RequestRangeNotSatisfiable, QStringLiteral("PGRST103"),
                                   QStringLiteral("Requested range not satisfiable"),
                                   QStringLiteral("An offset of %1 was requested, but there are only %2 rows.").arg(lower).arg(total));
            }
            // The left side is the number of rows on the page, so 10 rows out of 57 answer 206.
            if (total >= 0 && 1 + upper - lower < total)
                status = Status::PartialContent;
            QList<QPair<QByteArray, QByteArray>> headers{{"Content-Range", contentRange(lower, upper, total)}};
            QStringList applied;
            if (preferences.countExact)
                applied << preferences.count;
            if (!preferences.handling.isEmpty())
                applied << preferences.handling;
            if (!applied.isEmpty())
                headers.append({QByteArrayLiteral("Preference-Applied"), applied.join(QStringLiteral(", ")).toUtf8()});
            // Empty but not null, so that HEAD still carries the content type a GET would have.
            const QByteArray body = method == Method::Head ? QByteArray("") : text(result.value("body", nlohmann::json()));
            return answer(status, single ? objectType : jsonType, body, headers);
        }

        if (query.limit || query.offset > 0) {
            throw RequestError(Status::BadRequest, QStringLiteral("PGRST100"),
                               QStringLiteral("limit and offset are not supported on writes"));
        }
        nlohmann::json body;
        // A body sent with DELETE is not parsed.
        if (method != Method::Delete) {
            body = parseRequestJson(requestBody);
            if (!(body.is_object() || body.is_array()))
                throw RequestError(Status::BadRequest, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        }
        // Other methods were refused above, so the last arm stands for DELETE alone.
        const Mutation mutation = method == Method::Post ? Mutation::insert
            : method == Method::Patch                    ? Mutation::update
                                                         : Mutation::remove;
        // The platform reports a resolution only where there is a conflict target.
        if (mutation != Mutation::insert || conflictTarget(*table, query).isEmpty())
            preferences.resolution = Preferences::Resolution::unset;
        // Built before the transaction opens, so a bad column or filter is reported without one.
        const SqlStatement write = buildWrite(catalog(), *table, query, mutation, body, preferences, shape);
        RequestTransaction transaction(m_database, caller.role, caller.claims, requestHeadersJson(request),
                                       methodName(method), request.url().path());
        const nlohmann::json result = transaction.query(write.sql, write.parameters).at(0);
        const qint64 rows = integer(result.value("page_total", nlohmann::json()));
        if (single && rows != 1) {
            // Rolled back: the caller asked for exactly one row.
            throw RequestError(Status::NotAcceptable, QStringLiteral("PGRST116"),
                               QStringLiteral("Cannot coerce the result to a single JSON object"),
                               QStringLiteral("The result contains %1 rows").arg(rows));
        }
        transaction.commit();

        QStringList applied;
        if (preferences.resolution == Preferences::Resolution::mergeDuplicates)
            applied << QStringLiteral("resolution=merge-duplicates");
        else if (preferences.resolution == Preferences::Resolution::ignoreDuplicates)
            applied << QStringLiteral("resolution=ignore-duplicates");
        const bool representation = preferences.representation == Preferences::Return::representation;
        if (representation)
            applied << QStringLiteral("return=representation");
        else if (preferences.representation == Preferences::Return::minimal)
            applied << QStringLiteral("return=minimal");
        else if (preferences.representation == Preferences::Return::headersOnly)
            applied << QStringLiteral("return=headers-only");
        if (preferences.countExact)
            applied << preferences.count;
        if (!preferences.handling.isEmpty())
            applied << preferences.handling;

        // For a write the exact count is the number of rows written.
        const qint64 total = preferences.countExact ? rows : -1;
        QList<QPair<QByteArray, QByteArray>> headers;
        Status status = representation ? Status::Ok : Status::NoContent;
        if (mutation == Mutation::insert) {
            headers.append({"Content-Range", contentRange(1, 0, total)});
            const bool merged = preferences.resolution == Preferences::Resolution::mergeDuplicates;
            // A merging upsert answers 201 if at least one row was new and 200 if all of them
            // replaced existing rows. Other inserts answer 201, whatever the counter holds.
            status = merged && integer(result.value("inserted", nlohmann::json())) <= 0 ? Status::Ok : Status::Created;
        } else if (mutation == Mutation::update) {
            headers.append({"Content-Range", contentRange(0, rows - 1, total)});
        } else {
            headers.append({"Content-Range", contentRange(1, 0, total)});
        }
        if (!applied.isEmpty())
            headers.append({"Preference-Applied", applied.join(QStringLiteral(", ")).toUtf8()});
        if (!representation)
            return answer(status, jsonType, QByteArray(), headers);
        return answer(status, single ? objectType : jsonType, text(result.value("body", nlohmann::json())), headers);
    } catch (const PgError &error) {
        return errorResponse(error, role);
    } catch (const std::exception &error) {
        // The detail goes to the log alone, and the caller gets a general message.
        qWarning("marvola-server: unexpected failure in a table call: %s", error.what());
        return errorResponse(PgError(QStringLiteral("XX000"), QStringLiteral("Internal error")), role);
    }
}

} // namespace marvola::server
