/*
 * Holds the workspace roles, their names and the pure checks of what each may do. An absent role
 * stands for the local library, so each check settles that case before it dereferences the
 * optional. The order of the enum carries no rank here, since the checks compare with named roles.
 */
#pragma once

#include <QLatin1String>
#include <QStringView>

#include <optional>

namespace marvola {

// A member's role in a workspace. The local library has none.
enum class OrganizationRole { member, editor, musicDirector, owner };

inline QLatin1String toName(OrganizationRole role) noexcept
{
    switch (role) {
    case OrganizationRole::member: return QLatin1String("member");
    case OrganizationRole::editor: return QLatin1String("editor");
    case OrganizationRole::musicDirector: return QLatin1String("musicDirector");
    case OrganizationRole::owner: return QLatin1String("owner");
    }
    // Reached only by a value outside the enum; it falls to the role with the fewest rights.
    return QLatin1String("member");
}

// What a role may do. The local library (no role) may edit everything.
struct RolePermissions {
    static bool canEditSongs(std::optional<OrganizationRole> role) noexcept
    {
        // Not a ladder: a musicDirector may edit setlists but not songs, an editor both.
        return !role || *role == OrganizationRole::editor || *role == OrganizationRole::owner;
    }
    static bool canEditSetlists(std::optional<OrganizationRole> role) noexcept
    {
        return !role || *role != OrganizationRole::member;
    }
    static bool canTriggerSetlistPublication(std::optional<OrganizationRole> role) noexcept
    {
        // No role means false here, unlike in canEditSetlists.
        return role && *role != OrganizationRole::member;
    }
    static bool canPublishSharedSettings(std::optional<OrganizationRole> role, bool signedIn) noexcept
    {
        return signedIn && role && (*role == OrganizationRole::musicDirector || *role == OrganizationRole::owner);
    }
    static bool isNonMember(std::optional<OrganizationRole> role) noexcept
    {
        return !role || *role != OrganizationRole::member;
    }
};

} // namespace marvola
