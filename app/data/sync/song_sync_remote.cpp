/*
 * Carries song sync over two backend RPCs, one that pulls an organization's snapshots and one that
 * applies a single operation. An operation enters through the gateway, which checks its entity
 * type and settles the server id of a removed song. It then goes to the repository, which builds
 * the RPC parameters and sorts the answer into applied or conflict. Answers of the wrong shape end
 * in a FormatError, so callers get either JSON of the expected shape or an exception.
 */
#include "app/data/sync/song_sync_remote.h"

#include "app/data/remote/backend_client.h"
#include "app/data/sync/sync_snapshot_fields.h"
#include "core/base/errors.h"

namespace marvola {

QList<nlohmann::json> objectListAnswer(const nlohmann::json &answer, const QString &name)
{
    if (!answer.is_array())
        throw FormatError(name + QStringLiteral(" returned an invalid list."));
    QList<nlohmann::json> objects;
    objects.reserve(qsizetype(answer.size()));
    for (const nlohmann::json &element : answer) {
        // One bad element fails the whole list; no partial result is returned.
        if (!element.is_object())
            throw FormatError(name + QStringLiteral(" returned an invalid object."));
        objects.append(element);
    }
    return objects;
}

nlohmann::json SupabaseSongSyncRepository::decodeSyncObject(const QString &text)
{
    std::optional<nlohmann::json> object = parseJsonObject(text);
    if (!object)
        throw FormatError(QStringLiteral("Expected a JSON object from song sync."));
    // Moved out because *object is not a plain local name, so a bare return would copy the JSON.
    return std::move(*object);
}

QCoro::Task<QList<nlohmann::json>> SupabaseSongSyncRepository::pullOrganization(QString organizationId)
{
    nlohmann::json parameters = nlohmann::json::object();
    parameters["target_organization_id"] = organizationId.toStdString();
    const nlohmann::json answer = co_await m_client.rpc(QStringLiteral("pull_organization_songs"), std::move(parameters));
    co_return objectListAnswer(answer, QStringLiteral("pull_organization_songs"));
}

QCoro::Task<SyncApplyResult> SupabaseSongSyncRepository::apply(SyncOperation operation)
{
    nlohmann::json parameters = nlohmann::json::object();
    parameters["new_mutation_id"] = operation.mutationId.toStdString();
    parameters["new_entity_type"] = operation.entityType.toStdString();
    parameters["new_mutation_kind"] = QString(toName(operation.mutationKind)).toStdString();
    parameters["new_payload"] = decodeSyncObject(operation.payloadJson);
    // The key is sent even without a base time, then as null.
    parameters["expected_server_updated_at"] = operation.baseServerUpdatedAt
        ? nlohmann::json(operation.baseServerUpdatedAt->toIso8601().toStdString())
        : nlohmann::json(nullptr);
    const nlohmann::json answer = co_await m_client.rpc(QStringLiteral("apply_song_mutation"), std::move(parameters));
    if (!answer.is_object())
        throw FormatError(QStringLiteral("apply_song_mutation returned an invalid object."));
    const auto snapshot = answer.find("snapshot");
    // Needed for both outcomes, since the snapshot becomes the result's payload either way.
    if (snapshot == answer.end() || !snapshot->is_object())
        throw FormatError(QStringLiteral("Song mutation response has no snapshot."));
    const auto outcome = answer.find("outcome");
    // Only the string "conflict" counts; a missing outcome, or one of another type or text, is
    // taken as applied.
    const bool conflict = outcome != answer.end() && outcome->is_string() && outcome->get<std::string>() == "conflict";
    SyncApplyResult result;
    if (conflict)
        result.conflictPayloadJson = jsonText(*snapshot);
    else
        result.appliedPayloadJson = jsonText(*snapshot);
    co_return result;
}

QCoro::Task<SyncApplyResult> SongSyncRemoteGateway::apply(const SyncOperation &operation)
{
    // Copied before the first suspension: the caller's operation may not outlive it.
    SyncOperation sent = operation;
    if (sent.entityType != songEntityType && sent.entityType != songRevisionEntityType)
        throw UnsupportedError(QStringLiteral("Unsupported sync entity: ") + sent.entityType);
    if (sent.entityType == songEntityType && sent.mutationKind == SyncMutationKind::remove) {
        nlohmann::json payload = SupabaseSongSyncRepository::decodeSyncObject(sent.payloadJson);
        const auto serverId = payload.find("server_id");
        if (serverId == payload.end() || serverId->is_null()) {
            // Trashed before its creation was answered: the creation may have
            // reached the server since, and then so must the trash.
            const std::optional<QString> known = m_serverIdOf ? m_serverIdOf(sent.entityLocalId) : std::nullopt;
            // Without a known id the operation's own payload is returned as the applied one, so
            // the engine reconciles it and marks it applied as after a server answer.
            if (!known)
                co_return SyncApplyResult{.appliedPayloadJson = sent.payloadJson, .conflictPayloadJson = std::nullopt};
            // The id goes into the copy alone: the engine's reconcile step still gets the
            // operation with its old payload.
            payload["server_id"] = known->toStdString();
            sent.payloadJson = jsonText(payload);
        }
    }
    co_return co_await m_repository.apply(sent);
}

} // namespace marvola
