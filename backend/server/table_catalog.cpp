/*
 * Reads the tables and foreign keys of the schema public from PostgreSQL's system catalogue in two
 * queries and answers lookups from memory. Loading fills a hash of tables by name and a list of
 * keys; the other methods only read these, so a schema change shows only in a newly loaded
 * catalogue. Table and column lookups return pointers into this storage, valid while it lives
 * unchanged, whereas relationship lookups return copies.
 */
#include "backend/server/table_catalog.h"

namespace marvola::server {

namespace {

QString text(const nlohmann::json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A null or other non-array gives an empty list; an element that is not a string keeps its place
// as an empty one.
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

const CatalogColumn *CatalogTable::column(const QString &name) const
{
    for (const CatalogColumn &candidate : columns) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

TableCatalog TableCatalog::load(PgConnection &connection)
{
    TableCatalog catalog;
    // Tables, views and partitioned tables of `public`, with their columns in
    // order and their primary key.
    const nlohmann::json tables = connection.query(QStringLiteral(R"SQL(
        SELECT c.relname AS name,
               quote_ident(n.nspname) || '.' || quote_ident(c.relname) AS quoted,
               coalesce((SELECT json_agg(json_build_object('name', a.attname, 'quoted', quote_ident(a.attname),
                                                           'type', format_type(a.atttypid, a.atttypmod))
                                         ORDER BY a.attnum)
                         FROM pg_attribute a
                         WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped), '[]') AS columns,
               coalesce((SELECT json_agg(a.attname ORDER BY k.i)
                         FROM pg_constraint p
                         CROSS JOIN LATERAL unnest(p.conkey) WITH ORDINALITY k(attnum, i)
                         JOIN pg_attribute a ON a.attrelid = p.conrelid AND a.attnum = k.attnum
                         WHERE p.conrelid = c.oid AND p.contype = 'p'), '[]') AS primary_key
        FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
        WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'm', 'f', 'p'))SQL"));
    // The coalesce calls give '[]' rather than null, so a view, which has no primary key, arrives
    // with an empty list. The attnum and attisdropped conditions leave out system and dropped
    // columns, which still have rows in pg_attribute.
    for (const auto &row : tables) {
        CatalogTable table;
        table.name = text(row["name"]);
        table.quoted = text(row["quoted"]);
        for (const auto &column : row["columns"])
            table.columns.append({text(column["name"]), text(column["quoted"]), text(column["type"])});
        table.primaryKey = texts(row["primary_key"]);
        catalog.m_tables.insert(table.name, table);
    }

    // WITH ORDINALITY keeps the constraint's own column order, so from_columns and to_columns pair
    // up by index: FOREIGN KEY (b, a) REFERENCES t (y, x) gives [b, a] and [y, x]. Both ends must
    // be in public.
    const nlohmann::json keys = connection.query(QStringLiteral(R"SQL(
        SELECT f.conname AS name, fc.relname AS from_table, tc.relname AS to_table,
               (SELECT json_agg(a.attname ORDER BY k.i)
                FROM unnest(f.conkey) WITH ORDINALITY k(attnum, i)
                JOIN pg_attribute a ON a.attrelid = f.conrelid AND a.attnum = k.attnum) AS from_columns,
               (SELECT json_agg(a.attname ORDER BY k.i)
                FROM unnest(f.confkey) WITH ORDINALITY k(attnum, i)
                JOIN pg_attribute a ON a.attrelid = f.confrelid AND a.attnum = k.attnum) AS to_columns
        FROM pg_constraint f
        JOIN pg_class fc ON fc.oid = f.conrelid JOIN pg_namespace fn ON fn.oid = fc.relnamespace
        JOIN pg_class tc ON tc.oid = f.confrelid JOIN pg_namespace tn ON tn.oid = tc.relnamespace
        WHERE f.contype = 'f' AND fn.nspname = 'public' AND tn.nspname = 'public'
        ORDER BY f.conname)SQL"));
    for (const auto &row : keys) {
        catalog.m_foreignKeys.append({text(row["name"]), text(row["from_table"]), texts(row["from_columns"]),
                                      text(row["to_table"]), texts(row["to_columns"])});
    }
    return catalog;
}

const CatalogTable *TableCatalog::table(const QString &name) const
{
    const auto found = m_tables.constFind(name);
    return found == m_tables.constEnd() ? nullptr : &found.value();
}

// Tests each key in both directions and returns all matches, so the result can be empty or hold
// several. If author_id and reviewer_id in tasks both point to users, asking for users from tasks
// finds two keys, and the hint author_id leaves one.
QList<Relationship> TableCatalog::relationships(const QString &parent, const QString &name, const QString &hint) const
{
    QList<Relationship> found;
    for (const ForeignKey &key : m_foreignKeys) {
        // Many-to-one: the parent holds the key.
        if (key.fromTable == parent) {
            const bool named = key.toTable == name || key.name == name
                || (key.fromColumns.size() == 1 && key.fromColumns.first() == name);
            const bool hinted = hint.isEmpty() || key.name == hint || key.fromColumns.contains(hint)
                || key.toColumns.contains(hint);
            if (named && hinted)
                found.append({key, true, key.toTable});
        }
        // One-to-many: the embedded table holds the key.
        if (key.toTable == parent) {
            // A key within one table matches in both directions. With nodes.parent_id pointing to
            // nodes, the name nodes finds both, while the name parent_id finds only the
            // many-to-one, since a key column does not count as a name here.
            const bool named = key.fromTable == name || key.name == name;
            const bool hinted = hint.isEmpty() || key.name == hint || key.fromColumns.contains(hint);
            if (named && hinted)
                found.append({key, false, key.fromTable});
        }
    }
    return found;
}

} // namespace marvola::server
