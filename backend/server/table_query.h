#pragma once

// What a table call asks for, read from its URL and headers the way the
// platform's REST layer reads them: the select list with its embeds, the
// filters, the order, limit and offset, the conflict target and the column
// list of a write, and the Prefer header. Nothing here touches SQL; names are
// checked against the catalogue later. Malformed parts are PgError
// "PGRST100" (or "PGRST122" for preferences under handling=strict).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marvola::server {

struct SelectItem {
    enum class Kind { star, column, embed };
    Kind kind = Kind::column;
    QString name;  // column, or the embedded table (or foreign key, or column) name
    QString alias; // the answer's key when given as `alias:name`
    QString hint;  // `name!hint(...)`
    bool inner = false;
    QList<SelectItem> children; // of an embed

    QString key() const { return alias.isEmpty() ? name : alias; }
};

struct Filter {
    QStringList embedPath; // `organizations.kind=eq.x` filters the embed "organizations"
    QString column;
    bool negated = false;
    QString op;           // eq neq gt gte lt lte like ilike is in
    QString value;        // for every operator but `in`
    QStringList values;   // for `in`
};

struct OrderTerm {
    QString column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

struct TableQuery {
    QList<SelectItem> select; // empty: every column
    bool selectGiven = false;
    QList<Filter> filters;
    QList<OrderTerm> order;
    std::optional<qint64> limit;
    qint64 offset = 0;
    std::optional<QStringList> onConflict;
    std::optional<QStringList> columns;
};

// `query` as sent, percent-encoded, with `+` for spaces as browsers send forms.
TableQuery parseTableQuery(const QByteArray &query);

// The select parameter alone, e.g. "id,organizations!inner(name,kind)".
QList<SelectItem> parseSelect(const QString &select);

// A filter's value part alone, e.g. "not.in.(a,\"b,c\")".
Filter parseFilterValue(const QString &value);

struct Preferences {
    enum class Return { unset, minimal, representation, headersOnly };
    enum class Resolution { unset, mergeDuplicates, ignoreDuplicates };
    Return representation = Return::unset;
    Resolution resolution = Resolution::unset;
    bool countExact = false; // any of count=exact, planned, estimated: all counted exactly
    QString count;           // as asked, for Preference-Applied
    bool strict = false;
    QString handling;        // as asked
    QStringList invalid;
};

// Every `Prefer` header's comma-separated values; the first of each kind wins.
Preferences parsePreferences(const QList<QByteArray> &preferHeaders);

} // namespace marvola::server
