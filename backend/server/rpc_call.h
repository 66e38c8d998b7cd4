#pragma once

#include "backend/server/postgres.h"

namespace marvola::server {

// What `POST /rest/v1/rpc/<name>` answers: the value, or no content for void.
struct RpcAnswer {
    bool noContent = false;
    nlohmann::json body;
};

// Calls public.<name> with named arguments inside the request's transaction,
// as the platform does: the function is found in the catalogue by its name and
// exactly its argument names; every name that reaches the SQL is the
// catalogue's own, quoted by the database, and every value a parameter.
// STABLE and IMMUTABLE functions run read-only. A function not found is
// PgError "PGRST202"; arguments that are not an object, "PGRST100".
RpcAnswer callRpc(RequestTransaction &request, const QString &name, const nlohmann::json &arguments);

} // namespace marvola::server
