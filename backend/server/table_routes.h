#pragma once

#include "backend/server/table_catalog.h"

#include <QHttpServerResponse>

#include <optional>

class QHttpServer;
class QHttpServerRequest;

namespace marvola::server {

class ApiRoutes;

// `/rest/v1/<table>`: reads (GET, HEAD), inserts and upserts (POST), updates
// (PATCH) and deletes (DELETE) on the tables of `public`, each in one
// transaction under the caller's role and claims, so that row security
// decides, with the platform's statuses, headers and error bodies.
class TableRoutes {
public:
    // Reads answer at most `maxRows` rows (0: no cap), like the platform's
    // "max rows" setting: clients must page.
    TableRoutes(PgConnection &database, const ApiRoutes &api, int maxRows = 0);
    void install(QHttpServer &http);

    QHttpServerResponse handle(const QString &table, const QHttpServerRequest &request);

private:
    // Read once per process, on the first table call.
    const TableCatalog &catalog();

    PgConnection &m_database;
    const ApiRoutes &m_api;
    int m_maxRows = 0;
    std::optional<TableCatalog> m_catalog;
};

} // namespace marvola::server
