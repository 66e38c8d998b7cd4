#pragma once

// SQL for table calls, built from a parsed request and the catalogue: every
// table and column is looked up first and appears only as the database quoted
// it; every value, JSON key and answer key is a parameter. The JSON of the
// answer is built by the database, so values come out as the platform's REST
// layer gives them.

#include "backend/server/postgres.h"
#include "backend/server/table_catalog.h"
#include "backend/server/table_query.h"

namespace marvola::server {

struct SqlStatement {
    QString sql;
    SqlParameters parameters;
};

// How the answer's JSON is shaped: one object instead of an array, and
// without null members.
struct AnswerShape {
    bool single = false;
    bool stripNulls = false;
};

// A read answers one row: `page_total` (the rows in the answer) and `body`
// (the JSON text: an array, or for a single object the first row). `count` counts
// every matching row, ignoring limit and offset, in `total`.
struct TableRead {
    SqlStatement rows;
    SqlStatement count;
};
TableRead buildRead(const TableCatalog &catalog, const CatalogTable &table, const TableQuery &query, AnswerShape shape);

enum class Mutation { insert, update, remove };

// A write answers one row: `page_total` (the rows written), `body` (the JSON
// text when `representation`, else null) and `inserted` (for merged upserts:
// the rows inserted less the rows updated).
SqlStatement buildWrite(const TableCatalog &catalog, const CatalogTable &table, const TableQuery &query, Mutation mutation,
                        const nlohmann::json &body, const Preferences &preferences, AnswerShape shape);

// The conflict target of an insert: `on_conflict`, else the primary key.
QStringList conflictTarget(const CatalogTable &table, const TableQuery &query);

} // namespace marvola::server
