/*
 * Builds the PostgreSQL statements for table reads and writes; nothing is executed here. A Planner
 * resolves the requested columns, filters and embeds against the catalogue into a tree of Nodes,
 * one per table, and renders that tree as nested subqueries giving one JSON object per row.
 * Identifiers come quoted from the catalogue, while values and output keys from the request go
 * into a Parameters list shared by the planner and the statement around it. A tree is planned
 * first, then ordered, then rendered. For a write, the INSERT, UPDATE or DELETE becomes a CTE
 * named pgrst_source, and the answer is read from its returned rows.
 */
#include "backend/server/table_sql.h"

#include "backend/server/api_routes.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace marvola::server {

namespace {

using Status = QHttpServerResponse::StatusCode;

// The statement's parameters, numbered as they are added.
class Parameters {
public:
    QString add(const std::optional<QString> &value)
    {
        // Appending before reading the size makes the first placeholder $1. Equal values are not
        // shared: adding one twice gives two numbers.
        m_values.append(value);
        return QStringLiteral("$%1").arg(m_values.size());
    }
    const SqlParameters &values() const { return m_values; }

private:
    SqlParameters m_values;
};

// 42703 is PostgreSQL's own code for an undefined column, so the caller sees the error the
// database would give.
PgError unknownColumn(const CatalogTable &table, const QString &column)
{
    return PgError(QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table.name, column));
}

// The reference points into the catalogue's table, which must outlive its use.
const CatalogColumn &columnOf(const CatalogTable &table, const QString &name)
{
    if (const CatalogColumn *column = table.column(name))
        return *column;
    throw unknownColumn(table, name);
}

// Same lookup as columnOf, but a column named in a written body is reported with a different code.
const CatalogColumn &writableColumnOf(const CatalogTable &table, const QString &name)
{
    if (const CatalogColumn *column = table.column(name))
        return *column;
    throw PgError(QStringLiteral("PGRST204"),
                  QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(name, table.name));
}

// A PostgreSQL array literal of texts, every element quoted.
QString arrayLiteral(const QStringList &values)
{
    QStringList quoted;
    for (QString value : values) {
        // Backslashes must be doubled before quotes are escaped, or the backslashes added for the
        // quotes would be doubled too. The values a,b and c"d become {"a,b","c\"d"}. Quoting also
        // keeps the word NULL a text instead of a null element.
        value.replace(u'\\', QStringLiteral("\\\\"));
        value.replace(u'"', QStringLiteral("\\\""));
        quoted << u'"' + value + u'"';
    }
    return u'{' + quoted.join(u',') + u'}';
}

// Declared ahead because Join and Node refer to each other.
struct Node;

// One embedded table below a Node. It owns the child, so a Join can be moved but not copied.
struct Join {
    std::unique_ptr<Node> child;
    Relationship relationship;
    QString alias; // the lateral subquery's, ours
    // True drops parent rows that have no matching child; false keeps them.
    bool inner = false;
};

// One SELECT level of the answer. The root owns the whole tree through its joins, while the table
// pointer refers to the catalogue and is not owned.
struct Node {
    const CatalogTable *table = nullptr;
    QString alias;                              // ours, e.g. t0
    QString source;                             // what FROM names: the table, or a CTE
    QList<QPair<QString, QString>> outputs;     // key parameter, expression
    std::vector<Join> joins;
    QStringList conditions;
    std::set<QString> usedColumns;              // of this table, for a write's RETURNING
};

// One instance serves one statement: alias numbers run on through the whole tree, and placeholders
// come from the Parameters passed in.
class Planner {
public:
    Planner(const TableCatalog &catalog, Parameters &parameters)
        : m_catalog(catalog)
        , m_parameters(parameters)
    {
    }

    std::unique_ptr<Node> plan(const CatalogTable &table, const QString &source, const QList<SelectItem> &items,
                               const QList<Filter> &filters)
    {
        auto node = std::make_unique<Node>();
        node->table = &table;
        // Tables and joins draw on the same counter, so names stay distinct at any depth. With one
        // embed the root is t0, the embedded table t1 and its join j2.
        node->alias = QStringLiteral("t%1").arg(m_next++);
        node->source = source;
        // An empty select means all columns, for the root and for an embed without children alike.
        const QList<SelectItem> select = items.isEmpty() ? QList<SelectItem>{starItem()} : items;

        QList<Filter> own;
        QHash<QString, QList<Filter>> nested;
        // Taken by copy because the path is shortened below. A filter on orders.lines is stored
        // under orders with the path lines; planning orders then stores it under lines with an
        // empty path, where it becomes a condition.
        for (Filter filter : filters) {
            if (filter.embedPath.isEmpty()) {
                own.append(filter);
            } else {
                const QString first = filter.embedPath.takeFirst();
                nested[first].append(filter);
            }
        }
        // Without this check, a filter on a table that is not selected would be dropped silently
        // and the caller would get more rows than asked for.
        for (auto it = nested.cbegin(); it != nested.cend(); ++it) {
            const bool embedded = std::any_of(select.cbegin(), select.cend(), [&](const SelectItem &item) {
                return item.kind == SelectItem::Kind::embed && item.key() == it.key();
            });
            if (!embedded) {
                throw RequestError(Status::BadRequest, QStringLiteral("PGRST108"),
                                   QStringLiteral("'%1' is not an embedded resource in this request").arg(it.key()), QString(),
                                   QStringLiteral("Verify that '%1' is included in the 'select' query parameter.").arg(it.key()));
            }
        }

        for (const SelectItem &item : select) {
            switch (item.kind) {
            case SelectItem::Kind::star:
                for (const CatalogColumn &column : table.columns)
                    addColumn(*node, column, column.name);
                break;
            case SelectItem::Kind::column:
                addColumn(*node, columnOf(table, item.name), item.key());
                break;
            case SelectItem::Kind::embed:
                // Hands down the filters that belong to this embed; an empty list if there are
                // none.
                addEmbed(*node, item, nested.value(item.key()));
                break;
            }
        }
        // A column that is filtered on need not be selected, so these are resolved apart from the
        // outputs.
        for (const Filter &filter : own)
            node->conditions << condition(*node, filter);
        return node;
    }

    // Returns the clause with a leading space, or nothing without terms, so it can be appended
    // directly. Marking the column as used makes a write return it even if it is sorted on but not
    // selected.
    QString order(Node &node, const QList<OrderTerm> &terms)
    {
        QStringList parts;
        for (const OrderTerm &term : terms) {
            const CatalogColumn &column = columnOf(*node.table, term.column);
            node.usedColumns.insert(column.name);
            QString part = node.alias + u'.' + column.quoted + (term.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
            // When unset, PostgreSQL's default holds: nulls last for ascending, first for
            // descending.
            if (term.nullsFirst)
                part += *term.nullsFirst ? QStringLiteral(" NULLS FIRST") : QStringLiteral(" NULLS LAST");
            parts << part;
        }
        return parts.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
    }

    // Returns one boolean expression and leaves adding it to the node's conditions to the caller.
    // The node's set of used columns does change.
    QString condition(Node &node, const Filter &filter)
    {
        const CatalogColumn &column = columnOf(*node.table, filter.column);
        node.usedColumns.insert(column.name);
        const QString expression = node.alias + u'.' + column.quoted;
        QString sql;
        if (filter.op == u"in") {
            // The list travels as one array parameter, however long it is. An empty list becomes
            // {} and matches no row.
            sql = expression + QStringLiteral(" = ANY(") + m_parameters.add(arrayLiteral(filter.values)) + u')';
        } else if (filter.op == u"is") {
            // IS takes a keyword, not a parameter, so the SQL text is picked from this fixed list.
            static const QHash<QString, QString> tests = {{QStringLiteral("null"), QStringLiteral(" IS NULL")},
                                                          {QStringLiteral("not_null"), QStringLiteral(" IS NOT NULL")},
                                                          {QStringLiteral("true"), QStringLiteral(" IS TRUE")},
                                                          {QStringLiteral("false"), QStringLiteral(" IS FALSE")},
                                                          {QStringLiteral("unknown"), QStringLiteral(" IS UNKNOWN")}};
            sql = expression + tests.value(filter.value);
        } else {
            static const QHash<QString, QString> operators = {
                {QStringLiteral("eq"), QStringLiteral(" = ")},     {QStringLiteral("neq"), QStringLiteral(" <> ")},
                {QStringLiteral("gt"), QStringLiteral(" > ")},     {QStringLiteral("gte"), QStringLiteral(" >= ")},
                {QStringLiteral("lt"), QStringLiteral(" < ")},     {QStringLiteral("lte"), QStringLiteral(" <= ")},
                {QStringLiteral("like"), QStringLiteral(" LIKE ")}, {QStringLiteral("ilike"), QStringLiteral(" ILIKE ")}};
            QString value = filter.value;
            // Callers may write * for the wildcard %, which would need escaping in a URL: Jo*n
            // becomes Jo%n. A literal star can therefore not be searched for.
            if (filter.op == u"like" || filter.op == u"ilike")
                value.replace(u'*', u'%');
            sql = expression + operators.value(filter.op) + m_parameters.add(value);
        }
        // The parentheses make NOT cover the whole test. A null column still fails a negated
        // comparison, because NOT of null is null.
        return filter.negated ? QStringLiteral("NOT (%1)").arg(sql) : sql;
    }

    // The node as a subquery of rows with one JSON object each, `pgrst_row`.
    QString render(const Node &node, const QStringList &extraConditions = {}, const QString &tail = {}) const
    {
        // Placeholders were handed out during planning, so rendering adds none and leaves the tree
        // unchanged.
        QString sql = QStringLiteral("SELECT ") + rowObject(node) + QStringLiteral(" AS pgrst_row FROM ") + node.source
            + QStringLiteral(" AS ") + node.alias;
        for (const Join &join : node.joins) {
            QStringList on;
            const ForeignKey &key = join.relationship.key;
            // The key's from columns lie on the referencing table, which is the parent in a
            // many-to-one embed and the child otherwise. With orders.customer_id pointing to
            // customers.id, embedding customers in orders gives t0.customer_id = t1.id, and
            // embedding orders in customers gives t1.customer_id = t0.id. A key of several columns
            // adds one equality for each.
            for (qsizetype i = 0; i < key.fromColumns.size(); ++i) {
                const CatalogTable &from = join.relationship.manyToOne ? *node.table : *join.child->table;
                const CatalogTable &to = join.relationship.manyToOne ? *join.child->table : *node.table;
                const QString &fromAlias = join.relationship.manyToOne ? node.alias : join.child->alias;
                const QString &toAlias = join.relationship.manyToOne ? join.child->alias : node.alias;
                // Passing the four texts in one arg call replaces them in a single pass, so a
                // percent sign and digit inside a name is not taken for a placeholder.
                on << QStringLiteral("%1.%2 = %3.%4")
                          .arg(fromAlias, columnOf(from, key.fromColumns[i]).quoted, toAlias, columnOf(to, key.toColumns[i]).quoted);
            }
            const QString type = join.inner ? QStringLiteral(" INNER") : QStringLiteral(" LEFT");
            if (join.relationship.manyToOne) {
                // A referenced key is unique, so there is at most one child row and nothing to
                // aggregate. The key condition goes inside the subquery, where LATERAL lets it see
                // the parent's alias. Without a match, a left join leaves the object null and an
                // inner join drops the parent.
                sql += type + QStringLiteral(" JOIN LATERAL (") + render(*join.child, on) + QStringLiteral(") AS ") + join.alias
                    + QStringLiteral(" ON TRUE");
            } else {
                // Aggregating the children gives exactly one row per parent, so parents are not
                // multiplied. That row exists even without children, holding null, so an inner
                // join needs the IS NOT NULL test to drop such parents; ON TRUE would keep them.
                sql += type + QStringLiteral(" JOIN LATERAL (SELECT json_agg(s.pgrst_row) AS pgrst_row FROM (")
                    + render(*join.child, on) + QStringLiteral(") s) AS ") + join.alias + QStringLiteral(" ON ")
                    + (join.inner ? join.alias + QStringLiteral(".pgrst_row IS NOT NULL") : QStringLiteral("TRUE"));
            }
        }
        // Filters on an embedded table end up in its own subquery. They narrow the child rows and
        // affect the parents just through an inner join.
        const QStringList conditions = node.conditions + extraConditions;
        if (!conditions.isEmpty())
            sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        // The tail carries ORDER BY, LIMIT and OFFSET, which SQL wants after WHERE. Embedded
        // children are rendered without one.
        return sql + tail;
    }

private:
    static SelectItem starItem()
    {
        SelectItem star;
        star.kind = SelectItem::Kind::star;
        star.name = QStringLiteral("*");
        return star;
    }

    // The key goes in as a parameter because it may be a name chosen by the caller.
    void addColumn(Node &node, const CatalogColumn &column, const QString &key)
    {
        node.usedColumns.insert(column.name);
        node.outputs.append({m_parameters.add(key), node.alias + u'.' + column.quoted});
    }

    void addEmbed(Node &node, const SelectItem &item, const QList<Filter> &filters)
    {
        const QList<Relationship> found = m_catalog.relationships(node.table->name, item.name, item.hint);
        if (found.isEmpty()) {
            throw RequestError(Status::BadRequest, QStringLiteral("PGRST200"),
                               QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                                   .arg(node.table->name, item.name),
                               QStringLiteral("Searched for a foreign key relationship between '%1' and '%2'%3 in the schema "
                                              "'public', but no matches were found.")
                                   .arg(node.table->name, item.name,
                                        item.hint.isEmpty() ? QString() : QStringLiteral(" using the hint '%1'").arg(item.hint)));
        }
        // Several foreign keys can link the same two tables, and picking one could return the
        // wrong rows. The hint lists each choice as target!key name.
        if (found.size() > 1) {
            QStringList names;
            for (const Relationship &relationship : found)
                names << QStringLiteral("'%1!%2'").arg(relationship.target, relationship.key.name);
            throw RequestError(Status::MultipleChoices, QStringLiteral("PGRST201"),
                               QStringLiteral("Could not embed because more than one relationship was found for '%1' and '%2'")
                                   .arg(node.table->name, item.name),
                               QString(),
                               QStringLiteral("Try changing '%1' to one of the following: %2.").arg(item.name, names.join(u", ")));
        }
        const Relationship &relationship = found.first();
        const CatalogTable *target = m_catalog.table(relationship.target);
        if (!target)
            throw PgError(QStringLiteral("PGRST200"), QStringLiteral("The embedded table is not in the catalogue."));
        // The join needs the parent's key columns even when they are not selected. In a write the
        // parent is pgrst_source, which holds just the returned columns, so they have to be marked
        // as used.
        const QStringList &parentColumns = relationship.manyToOne ? relationship.key.fromColumns : relationship.key.toColumns;
        for (const QString &column : parentColumns)
            node.usedColumns.insert(columnOf(*node.table, column).name);
        Join join;
        join.relationship = relationship;
        join.inner = item.inner;
        // The embedded table itself is the source, also below a write, where just the root reads
        // from pgrst_source. This call recurses for embeds inside embeds.
        join.child = plan(*target, target->quoted, item.children, filters);
        join.alias = QStringLiteral("j%1").arg(m_next++);
        // A to-many embed without rows shows an empty array, while a to-one embed without a match
        // stays null.
        const QString expression = relationship.manyToOne
            ? join.alias + QStringLiteral(".pgrst_row")
            : QStringLiteral("coalesce(%1.pgrst_row, '[]'::json)").arg(join.alias);
        node.outputs.append({m_parameters.add(item.key()), expression});
        // Moved, since the join owns its child through a unique_ptr.
        node.joins.push_back(std::move(join));
    }

    // json_build_object takes at most 100 arguments; wider rows join chunks.
    static QString rowObject(const Node &node)
    {
        QStringList chunks;
        QStringList arguments;
        for (const auto &[key, expression] : node.outputs) {
            // The cast is needed because json_build_object accepts any type, which leaves
            // PostgreSQL nothing to infer a bare placeholder's type from.
            arguments << key + QStringLiteral("::text") << expression;
            // Every output takes two arguments, so a chunk holds 50 of them: 120 outputs become
            // chunks of 50, 50 and 20.
            if (arguments.size() == 100) {
                chunks << QStringLiteral("json_build_object(%1)").arg(arguments.join(QStringLiteral(", ")));
                arguments.clear();
            }
        }
        // The second test covers a node without outputs, which still needs one call and gives an
        // empty object.
        if (!arguments.isEmpty() || chunks.isEmpty())
            chunks << QStringLiteral("json_build_object(%1)").arg(arguments.join(QStringLiteral(", ")));
        if (chunks.size() == 1)
            return chunks.first();
        // The || operator merges jsonb but not json, hence the casts: two chunks give (a::jsonb ||
        // b::jsonb)::json. Passing through jsonb, rows of more than 50 outputs lose the order of
        // their keys.
        return QStringLiteral("(%1)::json").arg(chunks.join(QStringLiteral("::jsonb || ")) + QStringLiteral("::jsonb"));
    }

    const TableCatalog &m_catalog;
    Parameters &m_parameters;
    int m_next = 0;
};

// For a single object the first element is taken without checking the count; handle refuses the
// answer if page_total is not 1. With no rows json_agg is null, which the array form turns into
// [].
QString bodyAggregate(AnswerShape shape)
{
    const QString body = shape.single ? QStringLiteral("(json_agg(_t.pgrst_row) -> 0)")
                                      : QStringLiteral("coalesce(json_agg(_t.pgrst_row), '[]'::json)");
    // json_strip_nulls also removes null fields inside embedded objects. Casting to text lets the
    // server pass on the JSON as PostgreSQL wrote it, without parsing it again.
    return (shape.stripNulls ? QStringLiteral("json_strip_nulls(%1)").arg(body) : body) + QStringLiteral("::text");
}

// The columns a write names: `columns`, else the keys of its objects, which
// must then be the same in every object.
QList<const CatalogColumn *> writtenColumns(const CatalogTable &table, const TableQuery &query, const nlohmann::json &rows)
{
    QStringList names;
    // With an explicit list the objects' keys are not compared: extra keys are ignored, and a
    // missing one is read as null.
    if (query.columns) {
        names = *query.columns;
    } else if (!rows.empty()) {
        // Sets are compared, so the order of keys does not matter. An object with a and one with a
        // and b are refused together, because one column list serves all rows and the missing b
        // would be written as null, not as the column's default.
        std::set<std::string> first;
        for (auto it = rows.front().begin(); it != rows.front().end(); ++it) {
            first.insert(it.key());
            names << QString::fromStdString(it.key());
        }
        for (const auto &row : rows) {
            std::set<std::string> keys;
            for (auto it = row.begin(); it != row.end(); ++it)
                keys.insert(it.key());
            if (keys != first)
                throw PgError(QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
        }
    }
    QList<const CatalogColumn *> columns;
    for (const QString &name : names) {
        const CatalogColumn *column = &writableColumnOf(table, name);
        // Catalogue pointers identify columns, so a name listed twice is kept once; PostgreSQL
        // refuses a column that is assigned twice.
        if (!columns.contains(column))
            columns.append(column);
    }
    return columns;
}

// json_to_record and json_to_recordset need names and types spelled out; by these PostgreSQL
// converts the JSON values to the column types.
QString recordDefinition(const QList<const CatalogColumn *> &columns)
{
    QStringList parts;
    for (const CatalogColumn *column : columns)
        parts << column->quoted + u' ' + column->type;
    return parts.join(QStringLiteral(", "));
}

QString insertedCounter(bool add)
{
    // A condition that always holds and is used for its side effect of moving a counter kept in a
    // transaction-local setting. After adding, the value is at least 1, so it differs from 0;
    // after subtracting it is at least 0, so it differs from -1. The nullif covers a setting that
    // exists but is empty, which could not be cast to int.
    return QStringLiteral("set_config('pgrst.inserted', (coalesce(nullif(current_setting('pgrst.inserted', true), '')::int, 0) %1 1)::text, true) <> '%2'")
        .arg(add ? QStringLiteral("+") : QStringLiteral("-"), add ? QStringLiteral("0") : QStringLiteral("-1"));
}

} // namespace

// An empty result means there is nothing to resolve conflicts on. The handler and buildWrite both
// ask here, so they agree on whether an insert can be an upsert.
QStringList conflictTarget(const CatalogTable &table, const TableQuery &query)
{
    return query.onConflict ? *query.onConflict : table.primaryKey;
}

TableRead buildRead(const TableCatalog &catalog, const CatalogTable &table, const TableQuery &query, AnswerShape shape)
{
    TableRead read;
    {
        // The two statements are sent separately, so each has its own parameter list starting at
        // $1.
        Parameters parameters;
        Planner planner(catalog, parameters);
        const auto node = planner.plan(table, table.quoted, query.select, query.filters);
        QString tail = planner.order(*node, query.order);
        // Limit and offset travel as text parameters, hence the casts.
        if (query.limit)
            tail += QStringLiteral(" LIMIT ") + parameters.add(QString::number(*query.limit)) + QStringLiteral("::bigint");
        if (query.offset > 0)
            tail += QStringLiteral(" OFFSET ") + parameters.add(QString::number(query.offset)) + QStringLiteral("::bigint");
        // The count and the body read the same limited subquery, so page_total is the size of this
        // page.
        read.rows.sql = QStringLiteral("SELECT pg_catalog.count(*) AS page_total, %1 AS body FROM (%2) _t")
                            .arg(bodyAggregate(shape), planner.render(*node, {}, tail));
        read.rows.parameters = parameters.values();
    }
    {
        Parameters parameters;
        Planner planner(catalog, parameters);
        // Planned in full, embeds included, because an inner embed removes parent rows and must do
        // so in the total as well. Limit and offset are left out: a page of 10 can have a total of
        // 57.
        const auto node = planner.plan(table, table.quoted, query.select, query.filters);
        read.count.sql = QStringLiteral("SELECT pg_catalog.count(*) AS total FROM (%1) _t").arg(planner.render(*node));
        read.count.parameters = parameters.values();
    }
    return read;
}

SqlStatement buildWrite(const TableCatalog &catalog, const CatalogTable &table, const TableQuery &query, Mutation mutation,
                        const nlohmann::json &body, const Preferences &preferences, AnswerShape shape)
{
    const bool representation = preferences.representation == Preferences::Return::representation;
    Parameters parameters;
    Planner planner(catalog, parameters);

    // Filters on the written table choose the rows to change, while those on embedded tables shape
    // the answer alone.
    QList<Filter> ownFilters;
    QList<Filter> embedFilters;
    for (const Filter &filter : query.filters)
        (filter.embedPath.isEmpty() ? ownFilters : embedFilters).append(filter);

    // What the answer shows, read from the written rows.
    std::unique_ptr<Node> answer;
    QString answerOrder;
    if (representation) {
        answer = planner.plan(table, QStringLiteral("pgrst_source"), query.select, embedFilters);
        // Must run before the RETURNING list is made below, since it marks the sorted columns as
        // used.
        answerOrder = planner.order(*answer, query.order);
    }
    QStringList returning;
    if (answer) {
        // Going through the table's columns puts each used one in the list once, in table order,
        // however often the answer refers to it.
        for (const CatalogColumn &column : table.columns) {
            if (answer->usedColumns.count(column.name))
                returning << answer->alias + u'.' + column.quoted;
        }
    }
    // The RETURNING list is qualified with the answer's alias, so the written table must carry the
    // same one. Without an answer any name would do.
    const QString alias = answer ? answer->alias : QStringLiteral("t0");
    // The outer query reads from the CTE and counts its rows, so something must be returned even
    // when no column is needed.
    const QString returningSql = QStringLiteral(" RETURNING ")
        + (returning.isEmpty() ? QStringLiteral("1") : returning.join(QStringLiteral(", ")));

    // The filters of an update or delete, on the table itself.
    Node target;
    // A node of its own, so that columns used just for filtering are not added to what the answer
    // needs returned.
    target.table = &table;
    target.alias = alias;
    for (const Filter &filter : ownFilters)
        target.conditions << planner.condition(target, filter);

    QString statement;
    bool counted = false;
    if (mutation == Mutation::insert) {
        // A single object is wrapped in an array, so one row and many take the same path.
        const nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
        for (const auto &row : rows) {
            if (!row.is_object())
                throw PgError(QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
        }
        const QList<const CatalogColumn *> columns = writtenColumns(table, query, rows);
        // All rows travel as one JSON parameter, so a large insert does not need more
        // placeholders.
        const QString payload = parameters.add(QString::fromStdString(rows.dump()));
        QStringList names;
        QStringList values;
        for (const CatalogColumn *column : columns) {
            names << column->quoted;
            values << QStringLiteral("pgrst_body.") + column->quoted;
        }
        const bool merge = preferences.resolution == Preferences::Resolution::mergeDuplicates;
        const bool ignore = preferences.resolution == Preferences::Resolution::ignoreDuplicates;
        const QStringList conflict = conflictTarget(table, query);
        // Without a conflict target this stays a plain insert, and a duplicate key is an error
        // from PostgreSQL.
        const bool upsert = (merge || ignore) && !conflict.isEmpty();
        // Only merging needs the counter, since the response status then depends on whether any
        // row was new.
        counted = upsert && merge;
        // Objects without keys, such as [{},{}], still insert one row of defaults each. An empty
        // array inserts nothing.
        if (columns.isEmpty()) {
            statement = QStringLiteral("INSERT INTO %1 AS %2 SELECT FROM json_array_elements(%3::json) pgrst_body")
                            .arg(table.quoted, alias, payload);
        } else {
            statement = QStringLiteral("INSERT INTO %1 AS %2 (%3) SELECT %4 FROM json_to_recordset(%5::json) AS pgrst_body(%6)")
                            .arg(table.quoted, alias, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")),
                                 payload, recordDefinition(columns));
        }
        // Adds one for each row offered, before its conflict is looked for.
        if (counted)
            statement += QStringLiteral(" WHERE ") + insertedCounter(true);
        if (upsert) {
            QStringList targets;
            for (const QString &name : conflict)
                targets << columnOf(table, name).quoted;
            statement += QStringLiteral(" ON CONFLICT (%1) ").arg(targets.join(QStringLiteral(", ")));
            // Merging with no columns has nothing to assign, so it falls back to DO NOTHING. Rows
            // skipped this way are not returned and so do not count in page_total.
            if (ignore || columns.isEmpty()) {
                statement += QStringLiteral("DO NOTHING");
            } else {
                QStringList assignments;
                for (const CatalogColumn *column : columns)
                    assignments << column->quoted + QStringLiteral(" = EXCLUDED.") + column->quoted;
                // Takes one off for each row that replaced an existing one, leaving the number of
                // new rows. Three rows offered with two already present count up to 3 and back to
                // 1.
                statement += QStringLiteral("DO UPDATE SET ") + assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ")
                    + insertedCounter(false);
            }
        }
        statement += returningSql;
    } else if (mutation == Mutation::update) {
        if (!body.is_object())
            throw PgError(QStringLiteral("PGRST102"), QStringLiteral("The body of an update must be a JSON object"));
        // Would otherwise change every row the caller may update. A filter on an embedded table
        // does not count as a condition here.
        if (target.conditions.isEmpty())
            throw PgError(QStringLiteral("21000"), QStringLiteral("UPDATE requires a WHERE clause"));
        const QList<const CatalogColumn *> columns = writtenColumns(table, query, nlohmann::json::array({body}));
        if (columns.isEmpty()) {
            statement = QStringLiteral("SELECT %1 FROM %2 AS %3 WHERE false")
                            .arg(returning.isEmpty() ? QStringLiteral("1") : returning.join(QStringLiteral(", ")), table.quoted, alias);
        } else {
            QStringList assignments;
            for (const CatalogColumn *column : columns)
                assignments << column->quoted + QStringLiteral(" = pgrst_body.") + column->quoted;
            const QString payload = parameters.add(QString::fromStdString(body.dump()));
            // json_to_record gives exactly one row, so joining it does not repeat the target rows.
            // The pgrst_body prefix tells new values from the columns of the same name.
            statement = QStringLiteral("UPDATE %1 AS %2 SET %3 FROM json_to_record(%4::json) AS pgrst_body(%5) WHERE %6")
                            .arg(table.quoted, alias, assignments.join(QStringLiteral(", ")), payload, recordDefinition(columns),
                                 target.conditions.join(QStringLiteral(" AND ")))
                + returningSql;
        }
    } else {
        // The same rule as for updates: no filter on the table itself, no delete.
        if (target.conditions.isEmpty())
            throw PgError(QStringLiteral("21000"), QStringLiteral("DELETE requires a WHERE clause"));
        // RETURNING gives the values as they were before removal, so the answer can show the
        // deleted rows.
        statement = QStringLiteral("DELETE FROM %1 AS %2 WHERE %3").arg(table.quoted, alias, target.conditions.join(QStringLiteral(" AND ")))
            + returningSql;
    }

    // Without a representation each written row still yields one row, with a null object, so that
    // page_total counts it.
    const QString rows = answer ? planner.render(*answer, {}, answerOrder)
                                : QStringLiteral("SELECT NULL::json AS pgrst_row FROM pgrst_source");
    SqlStatement result;
    // The aggregates read the written rows to the end before the single result row is formed, so
    // inserted shows the counter's final value. For statements that do not count it is null, which
    // the handler reads as 0.
    result.sql = QStringLiteral("WITH pgrst_source AS (%1) SELECT pg_catalog.count(*) AS page_total, %2 AS body, %3 AS inserted FROM (%4) _t")
                     .arg(statement, answer ? bodyAggregate(shape) : QStringLiteral("NULL::text"),
                          counted ? QStringLiteral("nullif(current_setting('pgrst.inserted', true), '')::int") : QStringLiteral("NULL::int"),
                          rows);
    result.parameters = parameters.values();
    return result;
}

} // namespace marvola::server
