/*
 * Finds a public function by the argument names the caller sent and runs it with one SELECT. The
 * catalogue query yields the overloads, the loop picks one, and its quoted names and types become
 * both the column list that unpacks the JSON arguments and the named-argument call. How the
 * function returns (void, set or single value) then decides the shape of the SELECT and of the
 * answer. Everything runs on the caller's transaction.
 */
#include "backend/server/rpc_call.h"

#include <algorithm>
#include <utility>

namespace marvola::server {

namespace {

QString text(const nlohmann::json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Anything but an array gives an empty list; an element that is not a string makes text() throw.
QStringList texts(const nlohmann::json &array)
{
    QStringList result;
    if (array.is_array()) {
        for (const auto &value : array)
            result << text(value);
    }
    return result;
}

} // namespace

RpcAnswer callRpc(RequestTransaction &request, const QString &name, const nlohmann::json &arguments)
{
    if (!arguments.is_object())
        throw PgError(QStringLiteral("PGRST100"), QStringLiteral("The function's arguments must be a JSON object."));
    QStringList given;
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        given << QString::fromStdString(it.key());
    // Gives the not-found message a fixed order of names; the matching itself does not depend on
    // it.
    given.sort();

    // Every public function of that name with its input arguments, names and
    // types quoted by the database itself.
    const nlohmann::json candidates = request.query(QStringLiteral(R"SQL(
        SELECT quote_ident(p.proname) AS quoted,
               p.provolatile <> 'v' AS read_only,
               p.proretset AS returns_set,
               p.prorettype = 'void'::regtype AS returns_void,
               p.pronargdefaults AS defaults,
               coalesce((SELECT json_agg(a.name ORDER BY a.i) FROM unnest((p.proargnames)[1:p.pronargs]) WITH ORDINALITY a(name, i)), '[]') AS names,
               coalesce((SELECT json_agg(quote_ident(a.name) ORDER BY a.i) FROM unnest((p.proargnames)[1:p.pronargs]) WITH ORDINALITY a(name, i)), '[]') AS quoted_names,
               coalesce((SELECT json_agg(format_type(t.oid, NULL) ORDER BY t.i) FROM unnest(p.proargtypes) WITH ORDINALITY t(oid, i)), '[]') AS types
        FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
        WHERE n.nspname = 'public' AND p.proname = $1 AND p.prokind = 'f')SQL"),
                                                    {name});
    // Arguments with defaults may be left out, as PostgREST allows; of
    // several overloads that fit, the one with the fewest arguments wins.
    const nlohmann::json *match = nullptr;
    for (const auto &candidate : candidates) {
        const QStringList names = texts(candidate["names"]);
        // Without argument names in the catalogue, names is empty while types is not. Such a
        // function cannot be called by name, so it is passed over.
        if (texts(candidate["types"]).size() != names.size())
            continue;
        // PostgreSQL allows defaults only on the trailing arguments, so the first `required` ones
        // must be given. With three names and one default, required is 2 and only the third may be
        // missing.
        const qsizetype required = names.size() - candidate.value("defaults", qint64(0));
        bool fits = true;
        for (qsizetype i = 0; i < names.size() && fits; ++i)
            fits = i >= required || given.contains(names[i]);
        // The reverse check: one name the function does not know rules the candidate out.
        for (const QString &argument : std::as_const(given))
            fits = fits && names.contains(argument);
        // The strict comparison keeps the earlier candidate on a tie. `match` points into
        // `candidates`, which must therefore stay alive and unchanged until the end.
        if (fits && (!match || texts((*match)["names"]).size() > names.size()))
            match = &candidate;
    }
    if (!match) {
        throw PgError(QStringLiteral("PGRST202"),
                      QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                          .arg(name, given.join(QStringLiteral(", "))));
    }

    const QStringList names = texts((*match)["names"]);
    const QStringList quotedNames = texts((*match)["quoted_names"]);
    const QStringList types = texts((*match)["types"]);
    QStringList columns;
    QStringList call;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!given.contains(names[i]))
            continue; // left to its default
        // Only given arguments get a column. Declaring an omitted one would pass NULL in place of
        // its default.
        columns << quotedNames[i] + QLatin1Char(' ') + types[i];
        call << quotedNames[i] + QStringLiteral(" := _args.") + quotedNames[i];
    }
    // For add(a integer, b integer) this gives `public.add(a := _args.a, b := _args.b)`, read from
    // `json_to_record($1::json) AS _args(a integer, b integer)`.
    const QString function = QStringLiteral("public.%1(%2)").arg(text((*match)["quoted"]), call.join(QStringLiteral(", ")));
    // json_to_record needs at least one column, so a call without arguments selects from a one-row
    // subquery instead. That text has no $1, hence the empty parameter list below.
    const QString source = columns.isEmpty() ? QStringLiteral("(SELECT 1) _args")
                                           : QStringLiteral("json_to_record($1::json) AS _args(%1)").arg(columns.join(QStringLiteral(", ")));
    const SqlParameters parameters = columns.isEmpty() ? SqlParameters{} : SqlParameters{QString::fromStdString(arguments.dump())};

    // Must come before the call. The mode lasts until the transaction ends, so later statements in
    // it are bound by it as well.
    if ((*match)["read_only"].get<bool>())
        request.query(QStringLiteral("SET TRANSACTION READ ONLY"));
    if ((*match)["returns_void"].get<bool>()) {
        request.query(QStringLiteral("SELECT %1 FROM %2").arg(function, source), parameters);
        return {true, nullptr};
    }
    // LATERAL lets the function in FROM refer to _args. json_agg over no rows is NULL, which
    // coalesce turns into an empty array; as an aggregate it returns one row, so rows[0] exists.
    if ((*match)["returns_set"].get<bool>()) {
        const nlohmann::json rows = request.query(
            QStringLiteral("SELECT coalesce(json_agg(_r), '[]'::json) AS result FROM %1, LATERAL %2 _r").arg(source, function),
            parameters);
        return {false, rows[0]["result"]};
    }
    // The source has exactly one row, so a function that returns no set gives one result row.
    const nlohmann::json rows = request.query(QStringLiteral("SELECT to_json(%1) AS result FROM %2").arg(function, source), parameters);
    return {false, rows[0]["result"]};
}

} // namespace marvola::server
