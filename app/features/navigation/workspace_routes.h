#pragma once

// Which screen a workspace route opens, with what, for which role. A route
// that is unknown, has an argument of the wrong type or is not allowed for the
// role gives no route.

#include "app/core/organization_role.h"
#include "app/data/local/local_song_record.h"

#include <any>
#include <optional>
#include <variant>

namespace marvola {

struct SetlistPerformanceRequest {
    QString setlistId;
    int startIndex = 0;
    friend bool operator==(const SetlistPerformanceRequest &, const SetlistPerformanceRequest &) = default;
};

struct WorkspaceContext {
    QString organizationId;
    std::optional<OrganizationRole> role; // none in the local library
    std::optional<QString> accountId;     // none in the local library
    std::optional<QString> syncAccountId; // the song sync coordinator's account, if any
};

namespace routes {
struct Splash {};
struct Library {
    bool canEditSongs;
};
struct Setlists {
    bool canEditSetlists;
    bool canTriggerPublication;
};
struct SetlistEditor {
    QString setlistId;
};
struct SetlistPerformance {
    SetlistPerformanceRequest request;
    bool nonMember;
    bool canPublishSharedSettings;
};
struct Reader {
    LocalSongRecord record;
    bool nonMember;
    int refreshIntervalMs = 2000;
};
struct Editor {
    std::optional<LocalSongRecord> record;
    QString initialText;
    QString authorId;
};
} // namespace routes

using WorkspaceRoute = std::variant<routes::Splash, routes::Library, routes::Setlists, routes::SetlistEditor,
                                    routes::SetlistPerformance, routes::Reader, routes::Editor>;

std::optional<WorkspaceRoute> resolveWorkspaceRoute(const QString &name, const std::any &argument,
                                                    const WorkspaceContext &context);

// Where opening a setlist from the setlist library goes: members perform it, others edit it.
QString setlistOpenRoute(std::optional<OrganizationRole> role);

} // namespace marvola
