/*
 * Declares the plain values that the organization repositories hand around, with their text
 * conversions and link helpers. Backend text is parsed into an enumeration when read, and
 * databaseValue turns it back when written. The structs own their data, compare field by field and
 * check nothing themselves, so whoever fills them must set the plain enumeration fields, which
 * have no default.
 */
#pragma once

// Workspaces (backend organizations), their members and invitations.

#include "app/core/organization_role.h"
#include "core/base/timestamp.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace marvola {

enum class OrganizationKind { personal, shared };
enum class OrganizationMemberStatus { invited, active, suspended };
enum class InvitationKind { email, workspaceLink };
enum class ManagedInvitationStatus { active, expired, revoked, exhausted };
// Shares three names with ManagedInvitationStatus but has its own order, so do not cast between
// them: expired is 2 here and 1 there.
enum class InvitationAvailability { available, invalid, expired, revoked, exhausted, rateLimited };
enum class InvitationAcceptanceOutcome { joined, alreadyMember, expired, revoked, exhausted, emailMismatch, invalid,
                                         rateLimited };
// Has no databaseValue overload or parser here, unlike the enumerations above.
enum class EmailInvitationOutcome { sent, inProgress, retryLater, rateLimited, retryLimitReached, invalidRequest,
                                    notAuthorized, deliveryFailed };

// Database values ("music_director", "workspace_link", ...). The parsers accept
// exactly those and throw FormatError "<Unknown ... prefix><text>".
QString databaseValue(OrganizationRole value);
QString databaseValue(OrganizationKind value);
QString databaseValue(OrganizationMemberStatus value);
QString databaseValue(InvitationKind value);
QString databaseValue(ManagedInvitationStatus value);
QString databaseValue(InvitationAvailability value);
QString databaseValue(InvitationAcceptanceOutcome value);
OrganizationRole organizationRoleFromDatabase(const QString &text);
OrganizationKind organizationKindFromDatabase(const QString &text);
OrganizationMemberStatus memberStatusFromDatabase(const QString &text);
InvitationKind invitationKindFromDatabase(const QString &text);
ManagedInvitationStatus invitationStatusFromDatabase(const QString &text);
InvitationAvailability invitationAvailabilityFromDatabase(const QString &text);
InvitationAcceptanceOutcome acceptanceOutcomeFromDatabase(const QString &text);

// "Member", "Editor", "Music director", "Owner" and their one-line descriptions.
QString roleLabel(OrganizationRole role);
QString roleDescription(OrganizationRole role);

struct OrganizationMembership {
    QString organizationId;
    QString organizationName;
    OrganizationRole role;
    OrganizationKind kind;

    // Needs both conditions: the owner of a personal workspace gets false, as does a music
    // director in a shared one.
    bool canInviteMembers() const noexcept
    {
        return kind == OrganizationKind::shared && role == OrganizationRole::owner;
    }
    // Compares every field, so a renamed workspace or a changed role makes two memberships unequal
    // although the id is the same.
    friend bool operator==(const OrganizationMembership &, const OrganizationMembership &) = default;
};

struct OrganizationMember {
    QString userId;
    QString displayName;
    // No address is distinct from an empty one, and equality tells them apart.
    std::optional<QString> email;
    OrganizationRole role;
    OrganizationMemberStatus status;
    Timestamp joinedAt;

    friend bool operator==(const OrganizationMember &, const OrganizationMember &) = default;
};

// Everything but the availability may be absent, and the type does not tie the two together, so
// test each field before use.
struct InvitationPreview {
    InvitationAvailability availability;
    std::optional<QString> workspaceName;
    std::optional<OrganizationRole> offeredRole;
    std::optional<InvitationKind> invitationKind;
    // Absent is not the same as 0, which is a stated count.
    std::optional<int> remainingUses;

    friend bool operator==(const InvitationPreview &, const InvitationPreview &) = default;
};

struct InvitationAcceptanceResult {
    InvitationAcceptanceOutcome outcome;
    // Not tied to an outcome by the type, so check it even after joined.
    std::optional<QString> workspaceId;

    friend bool operator==(const InvitationAcceptanceResult &, const InvitationAcceptanceResult &) = default;
};

struct ManagedInvitation {
    QString invitationId;
    InvitationKind invitationKind;
    std::optional<QString> inviteeEmail;
    OrganizationRole grantedRole;
    int maxUses = 0;
    int useCount = 0;
    // Stored as given, not computed from the two counts above; code that changes useCount has to
    // set this as well.
    int remainingUses = 0;
    ManagedInvitationStatus status;
    Timestamp expiresAt;

    friend bool operator==(const ManagedInvitation &, const ManagedInvitation &) = default;
};

struct WorkspaceInvitationLink {
    QString invitationId;
    QString rawToken;
    Timestamp expiresAt;
    OrganizationRole grantedRole;
    int allowedUses = 0;

    friend bool operator==(const WorkspaceInvitationLink &, const WorkspaceInvitationLink &) = default;
};

struct EmailInvitationResult {
    EmailInvitationOutcome outcome;
    std::optional<Timestamp> expiresAt;

    friend bool operator==(const EmailInvitationResult &, const EmailInvitationResult &) = default;
};

} // namespace marvola

namespace marvola {

// A forward declaration is enough for the reference below; a caller that creates its own source
// needs the full header.
class RandomSource;

// The product's web site host, a setting of the build.
QString productWebSiteHost();

// https://<web site>/invite/<token>
QUrl workspaceInvitationUri(const QString &token);

// 18 random bytes as unpadded base64url (24 characters): one key per
// invitation attempt, reused when that attempt is retried.
QString createInvitationIdempotencyKey();
QString createInvitationIdempotencyKey(RandomSource &random);

} // namespace marvola
