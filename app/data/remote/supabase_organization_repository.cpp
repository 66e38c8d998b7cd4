/*
 * Carries out workspace, membership and invitation operations by sending table queries, RPC calls
 * and one function call through m_client, then turning the JSON answers into typed values. A
 * typical method checks its arguments, builds a Json object, awaits the call, maps known database
 * codes to messages for the user, and passes the answer to one of the strict readers in the
 * anonymous namespace. Bad input and refused operations become UserFacingException, answers of the
 * wrong shape become FormatError, and a missing account becomes StateError. The methods share no
 * state beyond the client and the account id provider, so they need no particular call order.
 */
#include "app/data/remote/supabase_organization_repository.h"

#include "app/core/errors/backend_errors.h"
#include "core/base/white_space.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <utility>

namespace marvola {

namespace {

// These texts are named objects rather than inline literals because several methods share them and
// because CodeMessage keeps a reference to its message, which must still exist while throwMapped
// runs.
const QString accountRequired = QStringLiteral("An authenticated account is required.");
const QString validEmailRequired = QStringLiteral("A valid email address is required.");
const QString noOwnershipByInvitation = QStringLiteral("Ownership cannot be granted by invitation.");
const QString workspaceNameLength = QStringLiteral("Workspace names must be between 1 and 120 characters.");
const QString ownersRename = QStringLiteral("Only workspace owners can rename this workspace.");
const QString ownersManageMembers = QStringLiteral("Only workspace owners can manage members.");
const QString memberGone = QStringLiteral("This member is no longer part of the workspace.");
const QString chooseAccess = QStringLiteral("Choose active or suspended access for this member.");
const QString tooManyLinks = QStringLiteral("Too many invitation links were created recently. Try again later.");
const QString invitationServiceUnreachable = QStringLiteral("Could not reach the invitation service. Try again.");
// Serves both as the name of the function to invoke and as the prefix of the error texts in
// readEmailAnswer.
const QString emailFunction = QStringLiteral("send-workspace-invitation");
// Compared with QString::size(), which counts UTF-16 units, not visible characters. A name of 60
// emoji outside the basic plane has size 120 and passes, while 61 of them give 122 and are
// refused.
constexpr int maximumWorkspaceNameLength = 120;
constexpr int maximumEmailLength = 320;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// --- Readers of answers: total over any JSON value --------------------------

// The member, or null when it is missing (an absent key reads like null).
const Json &member(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// Accepts JSON strings only. Numbers and booleans are not converted, so a field holding 5 instead
// of "5" counts as having no text.
std::optional<QString> textOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// Gives a value only for whole numbers that fit an int. 2147483647 is returned, 2147483648 is not,
// and a number parsed as floating point, such as 5.0, is refused as well. Negative numbers pass,
// so a caller that needs a positive count must check that itself.
std::optional<int> integerOf(const Json &value)
{
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // values. Read as int64_t, 18446744073709551615 would turn into -1 and slip through the range
    // check below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<int>::max()))
            return int(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return int(number);
    }
    return std::nullopt;
}

// Missing key, null and wrong type all end in the same FormatError with the caller's text. An
// empty string is accepted here; requireNonEmptyText is the stricter form.
QString requireText(const Json &object, const char *key, const QString &failure)
{
    auto text = textOf(member(object, key));
    if (!text)
        throw FormatError(failure);
    return *text;
}

// Used for values that are useless when blank, such as an invitation id or token. The text is not
// trimmed, so a string of spaces still counts as non-empty.
QString requireNonEmptyText(const Json &object, const char *key, const QString &failure)
{
    auto text = requireText(object, key, failure);
    if (text.isEmpty())
        throw FormatError(failure);
    return text;
}

// Text or null; any other type fails.
std::optional<QString> nullableText(const Json &object, const char *key, const QString &failure)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    auto text = textOf(value);
    if (!text)
        throw FormatError(failure);
    return text;
}

int requireInteger(const Json &object, const char *key, const QString &failure)
{
    const auto number = integerOf(member(object, key));
    if (!number)
        throw FormatError(failure);
    return *number;
}

// Null or absent gives nullopt, but a present value that is not an int-sized whole number throws.
// An out-of-range count therefore fails the answer instead of looking like no count.
std::optional<int> nullableInteger(const Json &object, const char *key, const QString &failure)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    const auto number = integerOf(value);
    if (!number)
        throw FormatError(failure);
    return number;
}

// Checks only that the field is text; reading the text itself is left to Timestamp::parseIso8601.
// The failure message is fixed, so it does not name the RPC the way the readers with a failure
// argument can.
Timestamp requireTimestamp(const Json &object, const char *key)
{
    const auto text = textOf(member(object, key));
    if (!text)
        throw FormatError(QStringLiteral("Invitation timestamp is missing."));
    return Timestamp::parseIso8601(*text);
}

// Also called just for its check, with the result dropped: a non-text value still throws, while
// null or a missing key passes.
std::optional<Timestamp> optionalTimestamp(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    const auto text = textOf(value);
    if (!text)
        throw FormatError(QStringLiteral("Invitation timestamp is invalid."));
    return Timestamp::parseIso8601(*text);
}

// Null means that no role was given and is kept apart from a role of the wrong type, which throws.
// Text goes on to organizationRoleFromDatabase.
std::optional<OrganizationRole> optionalRole(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    const auto text = textOf(value);
    if (!text)
        throw FormatError(QStringLiteral("Invitation role is invalid."));
    return organizationRoleFromDatabase(*text);
}

std::optional<InvitationKind> optionalInvitationKind(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    const auto text = textOf(value);
    if (!text)
        throw FormatError(QStringLiteral("Invitation kind is invalid."));
    return invitationKindFromDatabase(*text);
}

// A list of exactly one object.
const Json &requireSingleRow(const QString &rpcName, const Json &answer)
{
    if (!answer.is_array() || answer.size() != 1)
        throw FormatError(rpcName + QStringLiteral(" returned an invalid row."));
    const Json &row = answer.front();
    if (!row.is_object())
        throw FormatError(rpcName + QStringLiteral(" returned an invalid object."));
    return row;
}

// Reads the row of both the create and the regenerate call, which share one shape; rpcName only
// makes the error text name the right call. The id and the token must be non-empty, since a link
// without either could not be used or managed.
WorkspaceInvitationLink readInvitationLink(const QString &rpcName, const Json &row)
{
    const QString invalid = rpcName + QStringLiteral(" returned an invalid invitation.");
    WorkspaceInvitationLink link;
    link.invitationId = requireNonEmptyText(row, "invitation_id", invalid);
    link.rawToken = requireNonEmptyText(row, "raw_token", invalid);
    // Only the presence of the role text is checked here. It is converted at the end, so a missing
    // field elsewhere in the row is reported before a role value is interpreted.
    const QString role = requireText(row, "granted_role", invalid);
    link.allowedUses = requireInteger(row, "allowed_uses", invalid);
    link.expiresAt = requireTimestamp(row, "invitation_expires_at");
    link.grantedRole = organizationRoleFromDatabase(role);
    return link;
}

// For RPCs whose whole answer is a bare JSON string. An object or a list holding the id is
// refused.
QString requireId(const QString &rpcName, const Json &answer)
{
    auto id = textOf(answer);
    if (!id || id->isEmpty())
        throw FormatError(rpcName + QStringLiteral(" returned an invalid id."));
    return *id;
}

// Expects the nested organizations object that listMemberships asks for in its select. A row
// without it fails the whole list instead of producing a membership with no name.
OrganizationMembership readMembership(const Json &row)
{
    const QString invalid = QStringLiteral("Membership is invalid.");
    if (!row.is_object())
        throw FormatError(invalid);
    OrganizationMembership membership;
    membership.organizationId = requireText(row, "organization_id", invalid);
    const QString role = requireText(row, "role", invalid);
    const Json &organization = member(row, "organizations");
    if (!organization.is_object())
        throw FormatError(QStringLiteral("Membership organization is missing."));
    const QString invalidOrganization = QStringLiteral("Membership organization is invalid.");
    membership.organizationName = requireText(organization, "name", invalidOrganization);
    const QString kind = requireText(organization, "kind", invalidOrganization);
    membership.role = organizationRoleFromDatabase(role);
    membership.kind = organizationKindFromDatabase(kind);
    return membership;
}

// Only the e-mail may be null; the other fields must be present. One bad element throws, and so
// fails the entire member list.
OrganizationMember readMember(const Json &element)
{
    const QString invalid = QStringLiteral("Organization member is invalid.");
    if (!element.is_object())
        throw FormatError(invalid);
    OrganizationMember result;
    result.userId = requireText(element, "user_id", invalid);
    result.displayName = requireText(element, "display_name", invalid);
    result.email = nullableText(element, "email", invalid);
    result.role = organizationRoleFromDatabase(requireText(element, "member_role", invalid));
    result.status = memberStatusFromDatabase(requireText(element, "member_status", invalid));
    // Read through requireText, not requireTimestamp, so that a missing date gives the member
    // error text and not the one about invitations.
    result.joinedAt = Timestamp::parseIso8601(requireText(element, "joined_at", invalid));
    return result;
}

// Builds one entry of the invitation list. Unlike readInvitationLink it reads no raw token, so an
// entry cannot be used to rebuild a link. The three use counts are taken as sent, without checking
// that they add up.
ManagedInvitation readManagedInvitation(const QString &rpcName, const Json &element)
{
    if (!element.is_object())
        throw FormatError(rpcName + QStringLiteral(" returned an invalid object."));
    const QString invalid = rpcName + QStringLiteral(" returned an invalid invitation.");
    ManagedInvitation invitation;
    invitation.invitationId = requireText(element, "invitation_id", invalid);
    invitation.invitationKind = invitationKindFromDatabase(requireText(element, "invitation_kind", invalid));
    invitation.inviteeEmail = nullableText(element, "invitee_email", invalid);
    invitation.grantedRole = organizationRoleFromDatabase(requireText(element, "granted_role", invalid));
    invitation.maxUses = requireInteger(element, "max_uses", invalid);
    invitation.useCount = requireInteger(element, "use_count", invalid);
    invitation.remainingUses = requireInteger(element, "remaining_uses", invalid);
    invitation.status = invitationStatusFromDatabase(requireText(element, "status", invalid));
    invitation.expiresAt = requireTimestamp(element, "invitation_expires_at");
    // Checked so that a malformed row fails the list, not kept.
    optionalTimestamp(element, "revoked_at");
    optionalTimestamp(element, "email_delivered_at");
    // These two must be present, whereas revoked_at and email_delivered_at above may be null for
    // an invitation that was not revoked or mailed.
    requireTimestamp(element, "created_at");
    requireTimestamp(element, "updated_at");
    return invitation;
}

// --- Arguments ---------------------------------------------------------------

const QRegularExpression &invitationTokenPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));
    return pattern;
}

const QRegularExpression &emailPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Keys of 8 to 128 characters match. The key is tested as given, without trimming, so a stray
// space or line break at the end makes it fail.
const QRegularExpression &idempotencyKeyPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._:-]{8,128}")));
    return pattern;
}

// Returns the trimmed token, and callers must send that result, not their original argument,
// because only the trimmed form was matched. A pasted token with spaces around it therefore works.
QString requireInvitationToken(const QString &token)
{
    QString trimmed = trimmedText(token);
    if (!invitationTokenPattern().match(trimmed).hasMatch())
        throw UserFacingException(QStringLiteral("A valid invitation link is required."));
    return trimmed;
}

// Expects an address that has already been through normalizedEmail; spaces around it would make
// the pattern fail. The size test comes first, so the pattern never runs on overlong input.
bool isValidEmail(const QString &email)
{
    return email.size() <= maximumEmailLength && emailPattern().match(email).hasMatch();
}

QString normalizedEmail(const QString &email)
{
    return trimmedText(email).toLower();
}

// --- Errors ------------------------------------------------------------------

struct CodeMessage {
    const char *code;
    // A reference, not a copy: the string given here must outlive the throwMapped call. That is
    // why callers pass namespace constants or function-local statics.
    const QString &message;
};

// Throws the user-facing message for a mapped code; returns otherwise so that
// the caller rethrows the original error.
void throwMapped(const DatabaseError &error, std::initializer_list<CodeMessage> messages)
{
    if (!error.code())
        return;
    for (const CodeMessage &entry : messages) {
        if (*error.code() == QLatin1String(entry.code))
            throw UserFacingException(entry.message);
    }
}

// Unlike throwMapped this does not return: a code outside the table ends in the general message,
// so the original database error never reaches the caller of managementRpc.
[[noreturn]] void throwInvitationManagement(const DatabaseError &error)
{
    static const QString owners = QStringLiteral("Only workspace owners can manage invitations.");
    static const QString invalidDetails = QStringLiteral("The invitation details are invalid.");
    static const QString gone = QStringLiteral("This invitation no longer exists.");
    throwMapped(error, {{"42501", owners}, {"22023", invalidDetails}, {"P0002", gone}});
    throw UserFacingException(QStringLiteral("The invitation could not be updated. Try again."));
}

// The outcome for a failed e-mail function call; nothing when it must fail.
std::optional<EmailInvitationOutcome> emailFailureOutcome(int status, const QString &detailsJson)
{
    std::optional<QString> code;
    if (!detailsJson.isEmpty()) {
        // Parsing with exceptions turned off yields a discarded value for malformed text. member
        // reads that as null, so a body that is not JSON simply leaves the decision to the status.
        const Json details = Json::parse(detailsJson.toStdString(), nullptr, false);
        code = textOf(member(details, "code"));
    }
    if (code) {
        if (*code == u"retry_later")
            return EmailInvitationOutcome::retryLater;
        if (*code == u"rate_limited")
            return EmailInvitationOutcome::rateLimited;
        if (*code == u"retry_limit_reached")
            return EmailInvitationOutcome::retryLimitReached;
        if (*code == u"invalid_request" || *code == u"method_not_allowed" || *code == u"payload_too_large")
            return EmailInvitationOutcome::invalidRequest;
        if (*code == u"not_authorized")
            return EmailInvitationOutcome::notAuthorized;
        if (*code == u"email_delivery_failed" || *code == u"delivery_record_failed"
            || *code == u"invitation_reservation_failed" || *code == u"configuration_error")
            return EmailInvitationOutcome::deliveryFailed;
    }
    // Reached when there is no code or an unknown one. Status 0 yields nothing, which the caller
    // reports as an unreachable service; a status not listed, such as 500, counts as a failed
    // delivery.
    switch (status) {
    case 0: return std::nullopt;
    case 400:
    case 413: return EmailInvitationOutcome::invalidRequest;
    case 401:
    case 403: return EmailInvitationOutcome::notAuthorized;
    default: return EmailInvitationOutcome::deliveryFailed;
    }
}

// Reads a successful function call. An empty status compares unequal to both literals, so a
// missing or non-text status ends in the last throw.
EmailInvitationResult readEmailAnswer(const Json &answer)
{
    const QString invalidObject = emailFunction + QStringLiteral(" returned an invalid object.");
    if (!answer.is_object())
        throw FormatError(invalidObject);
    const auto status = textOf(member(answer, "status"));
    if (status == u"sent") {
        // invitationId and idempotent are checked for type but not passed on, so a malformed
        // answer fails even though the result carries only the outcome and the expiry.
        nullableText(answer, "invitationId", invalidObject);
        const Json &idempotent = member(answer, "idempotent");
        if (!idempotent.is_null() && !idempotent.is_boolean())
            throw FormatError(invalidObject);
        return {EmailInvitationOutcome::sent, optionalTimestamp(answer, "expiresAt")};
    }
    // No expiry is read in this case; callers must expect expiresAt to be empty even though the
    // call succeeded.
    if (status == u"in_progress")
        return {EmailInvitationOutcome::inProgress, std::nullopt};
    throw FormatError(emailFunction + QStringLiteral(" returned an unknown status."));
}

} // namespace

// The provider is stored, not called, so listMemberships asks for the account anew on each call
// and follows a change of account.
SupabaseOrganizationRepository::SupabaseOrganizationRepository(BackendClient &client,
                                                               AccountIdProvider currentAccountId)
    : m_client(client)
    , m_currentAccountId(std::move(currentAccountId))
{
}

QCoro::Task<QList<OrganizationMembership>> SupabaseOrganizationRepository::listMemberships()
{
    // An unset provider is treated like one that returns no account; calling an empty
    // std::function would throw a different error.
    const std::optional<QString> accountId = m_currentAccountId ? m_currentAccountId() : std::nullopt;
    if (!accountId)
        throw StateError(accountRequired);
    TableRequest request = TableRequest::from(QStringLiteral("organization_members"));
    // The inner join leaves out memberships whose organization cannot be read, so readMembership
    // can insist on the nested object. The two filters limit the rows to active memberships of the
    // current account.
    request.select(QStringLiteral("organization_id, role, organizations!inner(name, kind)"))
        .eq(QStringLiteral("status"), QStringLiteral("active"))
        .eq(QStringLiteral("user_id"), *accountId);
    const Json answer = co_await m_client.from(std::move(request));
    if (!answer.is_array())
        throw FormatError(QStringLiteral("organization_members returned an invalid list."));
    QList<OrganizationMembership> memberships;
    memberships.reserve(qsizetype(answer.size()));
    for (const Json &row : answer)
        memberships.append(readMembership(row));
    // Orders by the enum order of kind, then by name without regard to case, so "alpha" comes
    // before "Beta" within one kind. Being stable, the sort keeps names that differ only in case
    // in the order of the answer.
    std::stable_sort(memberships.begin(), memberships.end(),
                     [](const OrganizationMembership &a, const OrganizationMembership &b) {
                         if (a.kind != b.kind)
                             return a.kind < b.kind;
                         return a.organizationName.toLower() < b.organizationName.toLower();
                     });
    co_return memberships;
}

// Arguments are taken by value, here and in the other coroutines, because a reference could
// outlive its target once the coroutine is suspended at co_await.
QCoro::Task<QList<OrganizationMember>> SupabaseOrganizationRepository::listOrganizationMembers(QString organizationId)
{
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    Json answer;
    try {
        answer = co_await m_client.rpc(QStringLiteral("list_organization_members"), std::move(parameters));
    } catch (const DatabaseError &error) {
        // Only the permission code is translated. For other codes the bare throw passes on the
        // original DatabaseError, with its code, to the caller.
        throwMapped(error, {{"42501", ownersManageMembers}});
        throw;
    }
    if (!answer.is_array())
        throw FormatError(QStringLiteral("list_organization_members returned an invalid member list."));
    QList<OrganizationMember> members;
    members.reserve(qsizetype(answer.size()));
    for (const Json &element : answer)
        members.append(readMember(element));
    co_return members;
}

QCoro::Task<QString> SupabaseOrganizationRepository::createOrganization(QString name)
{
    // The trimmed name is both tested and sent, so a name made only of spaces is refused before a
    // request is made. The 120 limit is not tested here, only in renameOrganization.
    const QString trimmed = trimmedText(name);
    if (trimmed.isEmpty())
        throw UserFacingException(QStringLiteral("Organization name is required."));
    Json parameters = Json::object();
    parameters["organization_name"] = utf8(trimmed);
    Json answer;
    try {
        answer = co_await m_client.rpc(QStringLiteral("create_organization"), std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString refused = QStringLiteral("Workspace could not be created. Check the name and try again.");
        throwMapped(error, {{"P0001", refused}});
        throw;
    }
    // The answer is the id itself as a JSON string. It is read here and not through requireId
    // because the error text speaks of an organization id.
    const auto id = textOf(answer);
    if (!id || id->isEmpty())
        throw FormatError(QStringLiteral("create_organization returned an invalid organization id."));
    co_return *id;
}

QCoro::Task<void> SupabaseOrganizationRepository::renameOrganization(QString organizationId, QString name)
{
    const QString trimmed = trimmedText(name);
    if (trimmed.isEmpty() || trimmed.size() > maximumWorkspaceNameLength)
        throw UserFacingException(workspaceNameLength);
    Json values = Json::object();
    values["name"] = utf8(trimmed);
    TableRequest request = TableRequest::from(QStringLiteral("organizations"));
    // The select asks for the id of the changed row to be sent back. Without it an update that
    // matched no row could not be told from one that worked, and the emptiness test below relies
    // on that difference.
    request.update(std::move(values)).eq(QStringLiteral("id"), organizationId).select(QStringLiteral("id"));
    Json answer;
    try {
        answer = co_await m_client.from(std::move(request));
    } catch (const DatabaseError &error) {
        // 23514 gives the same message as the local length check, so the user sees one text
        // whichever side refuses the name.
        throwMapped(error, {{"42501", ownersRename}, {"23514", workspaceNameLength}});
        throw;
    }
    if (!answer.is_null() && !answer.is_array())
        throw FormatError(QStringLiteral("organizations returned an invalid list."));
    // Row security hides the row from anyone but an owner.
    if (answer.is_null() || answer.empty())
        throw UserFacingException(ownersRename);
}

QCoro::Task<void> SupabaseOrganizationRepository::deleteOrganization(QString organizationId)
{
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    try {
        // The answer is ignored: the call counts as done when nothing is thrown.
        co_await m_client.rpc(QStringLiteral("delete_organization"), std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString owners = QStringLiteral("Only workspace owners can delete this workspace.");
        static const QString personal = QStringLiteral("Your personal workspace cannot be deleted.");
        static const QString gone = QStringLiteral("This workspace no longer exists.");
        throwMapped(error, {{"42501", owners}, {"22023", personal}, {"P0002", gone}});
        throw;
    }
}

QCoro::Task<void> SupabaseOrganizationRepository::leaveOrganization(QString organizationId)
{
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    try {
        co_await m_client.rpc(QStringLiteral("leave_organization"), std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString personal = QStringLiteral("Your personal workspace cannot be left.");
        static const QString transfer = QStringLiteral("Transfer ownership before leaving this workspace.");
        static const QString noAccess = QStringLiteral("You no longer have access to this workspace.");
        // The local tables differ on purpose. 22023 means a personal workspace here and in
        // deleteOrganization, but an access choice in updateOrganizationMember.
        throwMapped(error, {{"22023", personal}, {"P0001", transfer}, {"P0002", noAccess}});
        throw;
    }
}

QCoro::Task<QString> SupabaseOrganizationRepository::inviteMember(QString email, QString organizationId,
                                                                 OrganizationRole role)
{
    const QString normalized = normalizedEmail(email);
    // Asks only for a non-empty address with an @. The fuller pattern and the length limit are
    // applied by sendEmailInvitation.
    if (normalized.isEmpty() || !normalized.contains(u'@'))
        throw UserFacingException(validEmailRequired);
    if (role == OrganizationRole::owner)
        throw UserFacingException(noOwnershipByInvitation);
    const QString name = QStringLiteral("invite_organization_member");
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    parameters["invitee_email"] = utf8(normalized);
    // The owner role has been turned away above, so databaseValue can only send one of the other
    // roles.
    parameters["invited_role"] = utf8(databaseValue(role));
    Json answer;
    try {
        answer = co_await m_client.rpc(name, std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString refused =
            QStringLiteral("Invitation could not be created. Check your permissions and details.");
        throwMapped(error, {{"P0001", refused}});
        throw;
    }
    co_return requireId(name, answer);
}

// Takes a free-form code and requires only that it is not blank; the 43-character form is demanded
// by acceptWorkspaceInvitation, which calls a different RPC. Returns the non-empty id that the
// call answers.
QCoro::Task<QString> SupabaseOrganizationRepository::acceptInvitation(QString code)
{
    const QString trimmed = trimmedText(code);
    if (trimmed.isEmpty())
        throw UserFacingException(QStringLiteral("Invitation code is required."));
    const QString name = QStringLiteral("accept_organization_invitation");
    Json parameters = Json::object();
    parameters["invitation_token"] = utf8(trimmed);
    Json answer;
    try {
        answer = co_await m_client.rpc(name, std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString refused =
            QStringLiteral("This invitation is invalid, expired, or belongs to another account.");
        throwMapped(error, {{"P0001", refused}});
        throw;
    }
    co_return requireId(name, answer);
}

QCoro::Task<void> SupabaseOrganizationRepository::updateOrganizationMember(QString organizationId,
                                                                          OrganizationRole role,
                                                                          OrganizationMemberStatus status,
                                                                          QString userId)
{
    // An update may only set active or suspended. Refusing invited here gives the same message as
    // code 22023 from the database, but without a request.
    if (status == OrganizationMemberStatus::invited)
        throw UserFacingException(chooseAccess);
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    parameters["target_user_id"] = utf8(userId);
    parameters["updated_role"] = utf8(databaseValue(role));
    parameters["updated_status"] = utf8(databaseValue(status));
    try {
        co_await m_client.rpc(QStringLiteral("update_organization_member"), std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString lastOwner = QStringLiteral("Assign another active owner before changing this owner.");
        // P0001 covers the last active owner. That rule depends on the other members, which this
        // method does not know, so it is left to the database.
        throwMapped(error,
                    {{"42501", ownersManageMembers}, {"P0001", lastOwner}, {"P0002", memberGone}, {"22023", chooseAccess}});
        throw;
    }
}

QCoro::Task<void> SupabaseOrganizationRepository::removeOrganizationMember(QString organizationId, QString userId)
{
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    parameters["target_user_id"] = utf8(userId);
    try {
        co_await m_client.rpc(QStringLiteral("remove_organization_member"), std::move(parameters));
    } catch (const DatabaseError &error) {
        static const QString owners = QStringLiteral("Only workspace owners can remove members.");
        static const QString lastOwner = QStringLiteral("Assign another active owner before removing this owner.");
        // 42501 has its own wording here instead of ownersManageMembers, since the user tried to
        // remove someone and not to change them.
        throwMapped(error, {{"42501", owners}, {"P0001", lastOwner}, {"P0002", memberGone}});
        throw;
    }
}

// Shared path of the four invitation management methods. It turns a DatabaseError into a message
// for the user and lets other errors, such as a NetworkError, pass unchanged. The JSON is returned
// unread, so each caller must check its shape.
QCoro::Task<Json> SupabaseOrganizationRepository::managementRpc(QString name, Json parameters)
{
    Json answer;
    try {
        answer = co_await m_client.rpc(std::move(name), std::move(parameters));
    } catch (const DatabaseError &error) {
        throwInvitationManagement(error);
    }
    co_return answer;
}

QCoro::Task<WorkspaceInvitationLink>
SupabaseOrganizationRepository::createWorkspaceInvitationLink(int maxUses, QString organizationId,
                                                              OrganizationRole role)
{
    if (role == OrganizationRole::owner)
        throw UserFacingException(noOwnershipByInvitation);
    // Both ends are allowed: 1 and 100 are sent, 0 and 101 are refused before any request.
    if (maxUses < 1 || maxUses > 100)
        throw UserFacingException(QStringLiteral("Maximum uses must be between 1 and 100."));
    const QString name = QStringLiteral("create_workspace_invitation");
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    parameters["invited_role"] = utf8(databaseValue(role));
    parameters["requested_max_uses"] = maxUses;
    // name is copied into the call, not moved, because the readers below still need it for their
    // error texts.
    const Json answer = co_await managementRpc(name, std::move(parameters));
    // The database answers no row when its rate limit refused a new link.
    if (answer.is_array() && answer.empty())
        throw UserFacingException(tooManyLinks);
    co_return readInvitationLink(name, requireSingleRow(name, answer));
}

// Takes only the invitation id and sends no role or number of uses; both come back in the answer.
// The returned link carries the token to use from now on.
QCoro::Task<WorkspaceInvitationLink> SupabaseOrganizationRepository::regenerateWorkspaceInvitation(QString invitationId)
{
    const QString name = QStringLiteral("regenerate_workspace_invitation");
    Json parameters = Json::object();
    parameters["target_invitation_id"] = utf8(invitationId);
    const Json answer = co_await managementRpc(name, std::move(parameters));
    // Must come before requireSingleRow, which would report the same empty list as a malformed
    // answer instead of telling the user to wait.
    if (answer.is_array() && answer.empty())
        throw UserFacingException(tooManyLinks);
    co_return readInvitationLink(name, requireSingleRow(name, answer));
}

// The returned flag is the database's own answer, so false is a normal result and not an error.
// Callers should look at it and not take a finished call as a revoked invitation.
QCoro::Task<bool> SupabaseOrganizationRepository::revokeWorkspaceInvitation(QString invitationId)
{
    Json parameters = Json::object();
    parameters["target_invitation_id"] = utf8(invitationId);
    const Json answer = co_await managementRpc(QStringLiteral("revoke_workspace_invitation"), std::move(parameters));
    if (!answer.is_boolean())
        throw FormatError(QStringLiteral("revoke_workspace_invitation returned an invalid result."));
    co_return answer.get<bool>();
}

QCoro::Task<QList<ManagedInvitation>> SupabaseOrganizationRepository::listWorkspaceInvitations(QString organizationId)
{
    const QString name = QStringLiteral("list_workspace_invitations");
    Json parameters = Json::object();
    parameters["target_organization_id"] = utf8(organizationId);
    const Json answer = co_await managementRpc(name, std::move(parameters));
    if (!answer.is_array())
        throw FormatError(name + QStringLiteral(" returned an invalid list."));
    QList<ManagedInvitation> invitations;
    invitations.reserve(qsizetype(answer.size()));
    // One malformed element throws and discards those already read, so the caller gets the full
    // list or an error, never a shortened list.
    for (const Json &element : answer)
        invitations.append(readManagedInvitation(name, element));
    co_return invitations;
}

// The token is checked before the request, so a badly formed link fails at once. Database errors
// are not mapped here and reach the caller as they are; an invitation that cannot be used is
// instead described by availability.
QCoro::Task<InvitationPreview> SupabaseOrganizationRepository::previewWorkspaceInvitation(QString token)
{
    const QString checked = requireInvitationToken(token);
    const QString name = QStringLiteral("preview_workspace_invitation");
    Json parameters = Json::object();
    parameters["invitation_token"] = utf8(checked);
    const Json answer = co_await m_client.rpc(name, std::move(parameters));
    // row refers into answer, which must therefore stay alive until preview has been filled.
    const Json &row = requireSingleRow(name, answer);
    const QString invalid = name + QStringLiteral(" returned an invalid invitation.");
    InvitationPreview preview;
    preview.availability = invitationAvailabilityFromDatabase(requireText(row, "availability", invalid));
    // The workspace name, role, kind and remaining uses may each be null, so callers should decide
    // by availability and treat these as optional details.
    preview.workspaceName = nullableText(row, "workspace_name", invalid);
    preview.offeredRole = optionalRole(row, "offered_role");
    preview.invitationKind = optionalInvitationKind(row, "invitation_kind");
    optionalTimestamp(row, "invitation_expires_at");
    preview.remainingUses = nullableInteger(row, "remaining_uses", invalid);
    co_return preview;
}

QCoro::Task<InvitationAcceptanceResult> SupabaseOrganizationRepository::acceptWorkspaceInvitation(QString token)
{
    const QString checked = requireInvitationToken(token);
    const QString name = QStringLiteral("accept_workspace_invitation");
    Json parameters = Json::object();
    parameters["invitation_token"] = utf8(checked);
    Json answer;
    try {
        answer = co_await m_client.rpc(name, std::move(parameters));
    } catch (const DatabaseError &error) {
        // A missing code compares unequal and goes on to the rethrow. The one mapped code becomes
        // the same StateError that listMemberships throws without an account, so callers can
        // handle both alike.
        if (error.code() == u"42501")
            throw StateError(accountRequired);
        throw;
    }
    const Json &row = requireSingleRow(name, answer);
    const QString invalid = name + QStringLiteral(" returned an invalid result.");
    InvitationAcceptanceResult result;
    // A refused invitation is reported through outcome, not by an exception, and workspaceId may
    // then be empty. Callers must look at outcome first.
    result.outcome = acceptanceOutcomeFromDatabase(requireText(row, "outcome", invalid));
    result.workspaceId = nullableText(row, "workspace_id", invalid);
    // Called for its check alone: a role that is not text fails the answer, although the result
    // has no place for it.
    optionalRole(row, "offered_role");
    co_return result;
}

QCoro::Task<EmailInvitationResult> SupabaseOrganizationRepository::sendEmailInvitation(QString email,
                                                                                      QString idempotencyKey,
                                                                                      QString organizationId,
                                                                                      OrganizationRole role)
{
    // Normalizing must come before the check and the request, so that the address tested is
    // exactly the one sent.
    const QString normalized = normalizedEmail(email);
    if (!isValidEmail(normalized))
        throw UserFacingException(validEmailRequired);
    if (role == OrganizationRole::owner)
        throw UserFacingException(noOwnershipByInvitation);
    // The key comes from the caller and is sent unchanged. It is the caller who decides whether a
    // repeated attempt reuses the key or starts a new request.
    if (!idempotencyKeyPattern().match(idempotencyKey).hasMatch())
        throw UserFacingException(QStringLiteral("Start a new invitation request and try again."));
    Json body = Json::object();
    body["organizationId"] = utf8(organizationId);
    body["email"] = utf8(normalized);
    body["role"] = utf8(databaseValue(role));
    body["idempotencyKey"] = utf8(idempotencyKey);
    Json answer;
    std::optional<EmailInvitationOutcome> failure;
    bool unreachable = false;
    try {
        answer = co_await m_client.invokeFunction(emailFunction, std::move(body));
    } catch (const EdgeFunctionError &error) {
        // Failures the function reports become a normal result with an outcome, so the caller can
        // react to rateLimited or retryLater. Only when no outcome can be derived, as with status
        // 0 and no known code, is the service treated as unreachable.
        failure = emailFailureOutcome(error.status(), error.detailsJson());
        unreachable = !failure;
    } catch (const NetworkError &) {
        // No answer at all, as a function status of 0.
        unreachable = true;
    }
    if (unreachable)
        throw UserFacingException(invitationServiceUnreachable);
    // Must be tested before readEmailAnswer: after a failed call answer is still null and would be
    // reported as an invalid object.
    if (failure)
        co_return EmailInvitationResult{*failure, std::nullopt};
    co_return readEmailAnswer(answer);
}

} // namespace marvola
