#pragma once

// The tables of the schema `public` as the database's catalogue describes
// them: their columns with types, primary keys and the foreign keys between
// them. Names reach SQL only in the forms the database quoted itself.

#include "backend/server/postgres.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace marvola::server {

struct CatalogColumn {
    QString name;
    QString quoted; // quote_ident(name)
    QString type;   // format_type of the column, for reading JSON into it
};

struct CatalogTable {
    QString name;
    QString quoted; // "public".name, quoted by the database
    QList<CatalogColumn> columns;
    QStringList primaryKey;

    const CatalogColumn *column(const QString &name) const;
};

struct ForeignKey {
    QString name;
    QString fromTable;
    QStringList fromColumns;
    QString toTable;
    QStringList toColumns;
};

// How an embedded table relates to the table it is embedded in.
struct Relationship {
    ForeignKey key;
    bool manyToOne = true; // the parent holds the key: one object; otherwise an array of children
    QString target;        // the embedded table
};

class TableCatalog {
public:
    // Reads the catalogue over `connection` (outside any request's transaction).
    static TableCatalog load(PgConnection &connection);

    const CatalogTable *table(const QString &name) const;
    QStringList tableNames() const { return m_tables.keys(); }

    // The relationships from `parent` that `name` (a table, a foreign key's
    // name, or a key column) and `hint` (a foreign key's name or a column)
    // select, as the platform resolves embeds.
    QList<Relationship> relationships(const QString &parent, const QString &name, const QString &hint) const;

private:
    QHash<QString, CatalogTable> m_tables;
    QList<ForeignKey> m_foreignKeys;
};

} // namespace marvola::server
