/*
 * Maps a route name and an untyped argument to one of the typed route structs, turning the role
 * into the flags the screen needs. The two edit routes are refused outright without the
 * permission, whereas the library and setlist lists open for any role with their flags lowered.
 * Names are compared exactly, and no match gives nullopt.
 */
#include "app/features/navigation/workspace_routes.h"

namespace marvola {

std::optional<WorkspaceRoute> resolveWorkspaceRoute(const QString &name, const std::any &argument,
                                                    const WorkspaceContext &context)
{
    const auto role = context.role;
    if (name == u"/splash")
        return routes::Splash{};
    if (name == u"/library")
        return routes::Library{RolePermissions::canEditSongs(role)};
    if (name == u"/setlists")
        return routes::Setlists{RolePermissions::canEditSetlists(role), RolePermissions::canTriggerSetlistPublication(role)};
    if (name == u"/setlists/editor") {
        // The pointer form of any_cast returns null for an empty argument or another type instead
        // of throwing. The type must match exactly: a string literal is not a QString.
        const auto *id = std::any_cast<QString>(&argument);
        if (!id || !RolePermissions::canEditSetlists(role))
            return std::nullopt;
        return routes::SetlistEditor{*id};
    }
    if (name == u"/setlists/performance") {
        // A bare id starts at the first song: "s1" becomes {"s1", 0}. A full request keeps its own
        // startIndex, which is not checked here.
        SetlistPerformanceRequest request;
        if (const auto *id = std::any_cast<QString>(&argument))
            request = {*id, 0};
        else if (const auto *given = std::any_cast<SetlistPerformanceRequest>(&argument))
            request = *given;
        else
            return std::nullopt;
        return routes::SetlistPerformance{request, RolePermissions::isNonMember(role),
                                          RolePermissions::canPublishSharedSettings(role, context.accountId.has_value())};
    }
    if (name == u"/reader") {
        const auto *record = std::any_cast<LocalSongRecord>(&argument);
        if (!record)
            return std::nullopt;
        return routes::Reader{*record, RolePermissions::isNonMember(role), 2000};
    }
    if (name == u"/editor") {
        if (!RolePermissions::canEditSongs(role))
            return std::nullopt;
        // Three arguments are accepted: a record to edit, a text to start from, or none for a
        // blank song. Anything else is refused.
        std::optional<LocalSongRecord> record;
        QString text;
        if (const auto *given = std::any_cast<LocalSongRecord>(&argument))
            record = *given;
        else if (const auto *source = std::any_cast<QString>(&argument))
            text = *source; // a new song from a file opened outside the library
        else if (argument.has_value())
            return std::nullopt;
        // A record without a current revision opens with empty text.
        if (record && record->currentRevision())
            text = record->currentRevision()->chordProContent();
        return routes::Editor{record, text, context.syncAccountId.value_or(QStringLiteral("local-profile"))};
    }
    return std::nullopt;
}

QString setlistOpenRoute(std::optional<OrganizationRole> role)
{
    // An absent role does not equal member, so the local library goes to the editor.
    return role == OrganizationRole::member ? QStringLiteral("/setlists/performance")
                                            : QStringLiteral("/setlists/editor");
}

} // namespace marvola
