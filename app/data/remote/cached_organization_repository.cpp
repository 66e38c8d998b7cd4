/*
 * Wraps another OrganizationRepository and keeps the last membership list of each account in the
 * preferences. refreshMemberships() asks the backend and stores what it answers; listMemberships()
 * goes through it and falls back to the stored list on failure. readCachedMemberships() reads the
 * stored list alone, and leaveOrganization() removes the workspace from it once the backend has
 * agreed. save() and load() share one JSON format and one key per account. The other calls go
 * straight to the backend and leave the stored list as it is.
 */
#include "app/data/remote/cached_organization_repository.h"

#include "app/core/platform/preferences_store.h"
#include "core/base/errors.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

namespace marvola {

namespace {

using Json = nlohmann::json;

// A missing key and a value of another type both give nothing; an empty string counts as present.
std::optional<QString> textMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string &>());
}

// Reads the four keys that save() writes. The id, name and role are required, and one missing or
// non-text value rejects the entry.
OrganizationMembership readCachedMembership(const Json &object)
{
    const QString invalid = QStringLiteral("Cached membership is invalid.");
    const auto id = textMember(object, "organization_id");
    const auto name = textMember(object, "organization_name");
    const auto role = textMember(object, "role");
    if (!id || !name || !role)
        throw FormatError(invalid);
    // Entries written before workspaces had kinds hold shared workspaces only.
    QString kind = QStringLiteral("shared");
    // A null kind counts as missing: {"kind": null} keeps "shared", while {"kind": 3} throws.
    const auto found = object.find("kind");
    if (found != object.end() && !found->is_null()) {
        if (!found->is_string())
            throw FormatError(invalid);
        kind = QString::fromStdString(found->get_ref<const std::string &>());
    }
    return {*id, *name, organizationRoleFromDatabase(*role), organizationKindFromDatabase(kind)};
}

} // namespace

// Holds only a pointer, so copies of the cache work on the same store, which must outlive them
// all.
OrganizationMembershipCache::OrganizationMembershipCache(PreferencesStore &store)
    : m_store(&store)
{
}

std::optional<QString> OrganizationMembershipCache::read(const QString &key) const
{
    return m_store->getString(key);
}

void OrganizationMembershipCache::write(const QString &key, const QString &text)
{
    m_store->setString(key, text);
}

CachedOrganizationRepository::CachedOrganizationRepository(OrganizationRepository &backend,
                                                           AccountIdProvider currentAccountId,
                                                           OrganizationMembershipCache cache)
    : m_backend(backend)
    , m_currentAccountId(std::move(currentAccountId))
    , m_cache(cache)
{
}

// Account "u1" gets "account-memberships-v1-u1". Reading and writing both build the key here;
// changing the prefix would leave the lists already stored unread.
QString CachedOrganizationRepository::cacheKey(const QString &accountId)
{
    return QStringLiteral("account-memberships-v1-") + accountId;
}

// Asks the provider anew on each call, so a change of account is noticed; an empty provider counts
// as having no account.
std::optional<QString> CachedOrganizationRepository::currentAccountId() const
{
    return m_currentAccountId ? m_currentAccountId() : std::nullopt;
}

// Gives nothing when no text is stored or the JSON is not an array, and throws FormatError for
// text that is not JSON or for a malformed entry. An empty list is a valid result, distinct from
// nothing.
std::optional<QList<OrganizationMembership>> CachedOrganizationRepository::load(const QString &accountId) const
{
    const std::optional<QString> text = m_cache.read(cacheKey(accountId));
    if (!text)
        return std::nullopt;
    // With exceptions turned off, a parse error comes back as a discarded value, which is turned
    // into a FormatError below.
    const Json value = Json::parse(text->toStdString(), nullptr, false);
    if (value.is_discarded())
        throw FormatError(QStringLiteral("Cached memberships are not valid JSON."));
    if (!value.is_array())
        return std::nullopt;
    QList<OrganizationMembership> memberships;
    // Elements that are not objects are skipped, but one bad object fails the whole list: for [1,
    // {}] the 1 is passed over and the {} throws.
    for (const Json &element : value) {
        if (element.is_object())
            memberships.append(readCachedMembership(element));
    }
    return memberships;
}

// Replaces the account's whole stored list. An empty list is written as [], which load() returns
// as an empty list.
void CachedOrganizationRepository::save(const QString &accountId, const QList<OrganizationMembership> &memberships)
{
    Json entries = Json::array();
    for (const OrganizationMembership &membership : memberships) {
        Json entry = Json::object();
        entry["organization_id"] = membership.organizationId.toStdString();
        entry["organization_name"] = membership.organizationName.toStdString();
        entry["role"] = databaseValue(membership.role).toStdString();
        entry["kind"] = databaseValue(membership.kind).toStdString();
        entries.push_back(std::move(entry));
    }
    // Writes compact JSON; the replace handler substitutes invalid UTF-8, where the default one
    // would throw.
    m_cache.write(cacheKey(accountId),
                  QString::fromStdString(entries.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

QCoro::Task<QList<OrganizationMembership>> CachedOrganizationRepository::listMemberships()
{
    // Taken before the backend is awaited, so that a fallback comes from the account that asked,
    // even if another one signs in meanwhile.
    const std::optional<QString> accountId = currentAccountId();
    std::exception_ptr failure;
    try {
        co_return co_await refreshMemberships();
    } catch (...) {
        // Kept so that the backend's own error can still be thrown after the cache has been tried.
        failure = std::current_exception();
    }
    if (!accountId)
        std::rethrow_exception(failure);
    std::optional<QList<OrganizationMembership>> cached;
    try {
        cached = load(*accountId);
    } catch (...) {
        // An unreadable entry is no fallback; the backend's failure is what the user should see.
    }
    // Only a missing list rethrows; a stored empty list is returned as the answer.
    if (!cached)
        std::rethrow_exception(failure);
    co_return *cached;
}

QCoro::Task<void> CachedOrganizationRepository::leaveOrganization(QString organizationId)
{
    // The backend goes first: if it throws, the stored list stays untouched.
    co_await m_backend.leaveOrganization(organizationId);
    const std::optional<QString> accountId = currentAccountId();
    if (!accountId)
        co_return;
    std::optional<QList<OrganizationMembership>> cached;
    try {
        cached = load(*accountId);
    } catch (const Error &) {
        // Nothing usable is cached, so there is nothing to filter; the leave itself succeeded.
    }
    // Without a stored list none is written, since an empty one would later pass for an account
    // with no workspaces.
    if (!cached)
        co_return;
    // With a, b and c stored, leaving b saves a and c in their old order.
    cached->removeIf([&](const OrganizationMembership &membership) {
        return membership.organizationId == organizationId;
    });
    save(*accountId, *cached);
}

QCoro::Task<QList<OrganizationMembership>> CachedOrganizationRepository::refreshMemberships()
{
    // Read before the wait, so the list is saved under the account that asked for it. A backend
    // failure leaves before save(), which keeps the older list for the fallback.
    const std::optional<QString> accountId = currentAccountId();
    QList<OrganizationMembership> memberships = co_await m_backend.listMemberships();
    if (accountId)
        save(*accountId, memberships);
    co_return memberships;
}

// Makes no backend call. Unlike listMemberships(), it lets the FormatError of an unreadable entry
// reach the caller.
QCoro::Task<std::optional<QList<OrganizationMembership>>> CachedOrganizationRepository::readCachedMemberships()
{
    const std::optional<QString> accountId = currentAccountId();
    if (!accountId)
        co_return std::nullopt;
    co_return load(*accountId);
}

QCoro::Task<QList<OrganizationMember>> CachedOrganizationRepository::listOrganizationMembers(QString organizationId)
{
    return m_backend.listOrganizationMembers(std::move(organizationId));
}

// The new workspace enters the stored list with the next successful refresh, not here.
QCoro::Task<QString> CachedOrganizationRepository::createOrganization(QString name)
{
    return m_backend.createOrganization(std::move(name));
}

// A fallback list shows the old name until a refresh succeeds.
QCoro::Task<void> CachedOrganizationRepository::renameOrganization(QString organizationId, QString name)
{
    return m_backend.renameOrganization(std::move(organizationId), std::move(name));
}

QCoro::Task<void> CachedOrganizationRepository::deleteOrganization(QString organizationId)
{
    return m_backend.deleteOrganization(std::move(organizationId));
}

QCoro::Task<QString> CachedOrganizationRepository::inviteMember(QString email, QString organizationId,
                                                               OrganizationRole role)
{
    return m_backend.inviteMember(std::move(email), std::move(organizationId), role);
}

QCoro::Task<QString> CachedOrganizationRepository::acceptInvitation(QString code)
{
    return m_backend.acceptInvitation(std::move(code));
}

// Stored roles are not adjusted here, even when the change concerns the current account; a refresh
// brings them up to date.
QCoro::Task<void> CachedOrganizationRepository::updateOrganizationMember(QString organizationId, OrganizationRole role,
                                                                        OrganizationMemberStatus status,
                                                                        QString userId)
{
    return m_backend.updateOrganizationMember(std::move(organizationId), role, status, std::move(userId));
}

QCoro::Task<void> CachedOrganizationRepository::removeOrganizationMember(QString organizationId, QString userId)
{
    return m_backend.removeOrganizationMember(std::move(organizationId), std::move(userId));
}

QCoro::Task<WorkspaceInvitationLink>
CachedOrganizationRepository::createWorkspaceInvitationLink(int maxUses, QString organizationId, OrganizationRole role)
{
    return m_backend.createWorkspaceInvitationLink(maxUses, std::move(organizationId), role);
}

QCoro::Task<WorkspaceInvitationLink> CachedOrganizationRepository::regenerateWorkspaceInvitation(QString invitationId)
{
    return m_backend.regenerateWorkspaceInvitation(std::move(invitationId));
}

QCoro::Task<bool> CachedOrganizationRepository::revokeWorkspaceInvitation(QString invitationId)
{
    return m_backend.revokeWorkspaceInvitation(std::move(invitationId));
}

QCoro::Task<QList<ManagedInvitation>> CachedOrganizationRepository::listWorkspaceInvitations(QString organizationId)
{
    return m_backend.listWorkspaceInvitations(std::move(organizationId));
}

QCoro::Task<InvitationPreview> CachedOrganizationRepository::previewWorkspaceInvitation(QString token)
{
    return m_backend.previewWorkspaceInvitation(std::move(token));
}

// As with acceptInvitation(), the joined workspace is stored only by a later refresh.
QCoro::Task<InvitationAcceptanceResult> CachedOrganizationRepository::acceptWorkspaceInvitation(QString token)
{
    return m_backend.acceptWorkspaceInvitation(std::move(token));
}

// The idempotency key is passed on as given; none is generated here, so a caller repeating a send
// has to supply the same key again.
QCoro::Task<EmailInvitationResult> CachedOrganizationRepository::sendEmailInvitation(QString email,
                                                                                    QString idempotencyKey,
                                                                                    QString organizationId,
                                                                                    OrganizationRole role)
{
    return m_backend.sendEmailInvitation(std::move(email), std::move(idempotencyKey), std::move(organizationId),
                                         role);
}

} // namespace marvola
