/*
 * Translates between the workspace enumerations and the text the backend stores, and builds
 * invitation links and retry keys. One constexpr table per enumeration serves both directions:
 * valueOf finds the text for a value, parse the value for a text, so the two cannot drift apart.
 * The databaseValue overloads and the parsers just choose the table and the error prefix. Unknown
 * input is treated unequally: writing falls back to the table's first entry, while reading throws
 * FormatError.
 */
#include "app/data/remote/organization_records.h"

#include "app/core/platform/random_source.h"
#include "core/base/errors.h"

#include <array>
#include <utility>

#ifndef MARVOLA_WEB_HOST
// Used only when the build does not define the macro; a replacement must be a string literal,
// because QStringLiteral needs one.
#define MARVOLA_WEB_HOST "marvola.app"
#endif

namespace marvola {

namespace {

// One table per enumeration: declaration order, database text.
template <typename Enum, std::size_t N>
using ValueTable = std::array<std::pair<Enum, const char *>, N>;

// The first entry doubles as valueOf's fallback, so member, the role with the fewest rights, has
// to stay in front.
constexpr ValueTable<OrganizationRole, 4> roles{{
    {OrganizationRole::member, "member"},
    {OrganizationRole::editor, "editor"},
    {OrganizationRole::musicDirector, "music_director"},
    {OrganizationRole::owner, "owner"},
}};
constexpr ValueTable<OrganizationKind, 2> kinds{{
    {OrganizationKind::personal, "personal"},
    {OrganizationKind::shared, "shared"},
}};
constexpr ValueTable<OrganizationMemberStatus, 3> memberStatuses{{
    {OrganizationMemberStatus::invited, "invited"},
    {OrganizationMemberStatus::active, "active"},
    {OrganizationMemberStatus::suspended, "suspended"},
}};
constexpr ValueTable<InvitationKind, 2> invitationKinds{{
    {InvitationKind::email, "email"},
    {InvitationKind::workspaceLink, "workspace_link"},
}};
constexpr ValueTable<ManagedInvitationStatus, 4> invitationStatuses{{
    {ManagedInvitationStatus::active, "active"},
    {ManagedInvitationStatus::expired, "expired"},
    {ManagedInvitationStatus::revoked, "revoked"},
    {ManagedInvitationStatus::exhausted, "exhausted"},
}};
constexpr ValueTable<InvitationAvailability, 6> availabilities{{
    {InvitationAvailability::available, "available"},
    {InvitationAvailability::invalid, "invalid"},
    {InvitationAvailability::expired, "expired"},
    {InvitationAvailability::revoked, "revoked"},
    {InvitationAvailability::exhausted, "exhausted"},
    {InvitationAvailability::rateLimited, "rate_limited"},
}};
// The size is part of the type. A ninth outcome needs both a size of 9 and its entry: a larger
// size alone would leave a slot with a null text for parse to read.
constexpr ValueTable<InvitationAcceptanceOutcome, 8> acceptanceOutcomes{{
    {InvitationAcceptanceOutcome::joined, "joined"},
    {InvitationAcceptanceOutcome::alreadyMember, "already_member"},
    {InvitationAcceptanceOutcome::expired, "expired"},
    {InvitationAcceptanceOutcome::revoked, "revoked"},
    {InvitationAcceptanceOutcome::exhausted, "exhausted"},
    {InvitationAcceptanceOutcome::emailMismatch, "email_mismatch"},
    {InvitationAcceptanceOutcome::invalid, "invalid"},
    {InvitationAcceptanceOutcome::rateLimited, "rate_limited"},
}};

template <typename Enum, std::size_t N>
QString valueOf(const ValueTable<Enum, N> &table, Enum value)
{
    for (const auto &[candidate, text] : table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return QString::fromLatin1(table.front().second);
}

// Compares the whole text, case included: "editor" gives the editor role, "Editor" throws "Unknown
// organization role: Editor". Empty text throws too, with nothing after the prefix.
template <typename Enum, std::size_t N>
Enum parse(const ValueTable<Enum, N> &table, const QString &text, const char *unknownPrefix)
{
    for (const auto &[value, candidate] : table) {
        if (text == QLatin1String(candidate))
            return value;
    }
    throw FormatError(QString::fromLatin1(unknownPrefix) + text);
}

} // namespace

// The argument type picks the table, which matters because a text such as "expired" belongs to
// three enumerations.
QString databaseValue(OrganizationRole value) { return valueOf(roles, value); }
QString databaseValue(OrganizationKind value) { return valueOf(kinds, value); }
QString databaseValue(OrganizationMemberStatus value) { return valueOf(memberStatuses, value); }
QString databaseValue(InvitationKind value) { return valueOf(invitationKinds, value); }
QString databaseValue(ManagedInvitationStatus value) { return valueOf(invitationStatuses, value); }
QString databaseValue(InvitationAvailability value) { return valueOf(availabilities, value); }
QString databaseValue(InvitationAcceptanceOutcome value) { return valueOf(acceptanceOutcomes, value); }

OrganizationRole organizationRoleFromDatabase(const QString &text)
{
    return parse(roles, text, "Unknown organization role: ");
}

OrganizationKind organizationKindFromDatabase(const QString &text)
{
    return parse(kinds, text, "Unknown organization kind: ");
}

OrganizationMemberStatus memberStatusFromDatabase(const QString &text)
{
    return parse(memberStatuses, text, "Unknown membership status: ");
}

InvitationKind invitationKindFromDatabase(const QString &text)
{
    return parse(invitationKinds, text, "Unknown invitation kind: ");
}

ManagedInvitationStatus invitationStatusFromDatabase(const QString &text)
{
    return parse(invitationStatuses, text, "Unknown invitation status: ");
}

// "rate_limited" is accepted here and by acceptanceOutcomeFromDatabase, but
// invitationStatusFromDatabase throws on it, so choose the parser by the field being read.
InvitationAvailability invitationAvailabilityFromDatabase(const QString &text)
{
    return parse(availabilities, text, "Unknown invitation availability: ");
}

InvitationAcceptanceOutcome acceptanceOutcomeFromDatabase(const QString &text)
{
    return parse(acceptanceOutcomes, text, "Unknown invitation acceptance outcome: ");
}

// Display text, not for storage: musicDirector is "Music director" here and "music_director" in
// the database.
QString roleLabel(OrganizationRole role)
{
    switch (role) {
    case OrganizationRole::member: return QStringLiteral("Member");
    case OrganizationRole::editor: return QStringLiteral("Editor");
    case OrganizationRole::musicDirector: return QStringLiteral("Music director");
    case OrganizationRole::owner: return QStringLiteral("Owner");
    }
    return QStringLiteral("Member");
}

QString roleDescription(OrganizationRole role)
{
    switch (role) {
    case OrganizationRole::member:
        return QStringLiteral("Can view songs and setlists; cannot edit workspace content.");
    case OrganizationRole::editor:
        return QStringLiteral("Can edit songs and manage setlists; cannot lead performances.");
    case OrganizationRole::musicDirector:
        return QStringLiteral("Can manage setlists and lead performances; cannot edit songs.");
    case OrganizationRole::owner:
        return QStringLiteral("Full access to songs, setlists, performances, and member management.");
    }
    // Reached only for a value outside the enumerators; roleLabel answers "Member" there, this an
    // empty string.
    return {};
}

QString productWebSiteHost()
{
    return QStringLiteral(MARVOLA_WEB_HOST);
}

// The token is encoded first and set in StrictMode, which keeps existing percent sequences: "a/b"
// yields /invite/a%2Fb. The default mode would encode the percent sign again and give %252F.
QUrl workspaceInvitationUri(const QString &token)
{
    QUrl uri;
    uri.setScheme(QStringLiteral("https"));
    uri.setHost(productWebSiteHost());
    // One path segment, whatever the token holds.
    uri.setPath(QStringLiteral("/invite/") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
                QUrl::StrictMode);
    return uri;
}

// 18 bytes are 144 bits, or exactly 24 groups of 6, so the length holds without padding. The key
// depends on nothing but the source: the same bytes give the same key.
QString createInvitationIdempotencyKey(RandomSource &random)
{
    return QString::fromLatin1(
        random.bytes(18).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Draws new bytes on each call, so a retry has to pass on the key it already has instead of
// calling this again.
QString createInvitationIdempotencyKey()
{
    SystemRandomSource random;
    return createInvitationIdempotencyKey(random);
}

} // namespace marvola
