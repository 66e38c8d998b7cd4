/*
 * Runs the organization repository and its caching wrapper against a scripted backend and checks
 * what is sent, how answers and failures are turned into results, and what the membership cache
 * holds afterwards. A test passes a call, often wrapped by capture to keep its value, to run,
 * which waits for it and reduces the ending to one text: ok, or the error's type and message.
 * Tests compare that text and then look at the recorded calls. init rebuilds the client, both
 * repositories and the store, so a test scripts its answers after that and before the call.
 */
#include "app/core/errors/backend_errors.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/random_source.h"
#include "app/data/remote/cached_organization_repository.h"
#include "app/data/remote/scripted_backend_client.h"
#include "app/data/remote/supabase_organization_repository.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <functional>

using namespace marvola;

namespace {

using Action = std::function<QCoro::Task<void>(OrganizationRepository &)>;

const QString organization = QStringLiteral("org-1");
// 43 characters: 26 small letters, 10 capitals, an underscore, a hyphen and 5 digits. The length
// lies between the 42 and 44 that refusedWithoutACall sees rejected, and the two signs are those
// of URL-safe base64, so it passes the token check.
const QString token43 = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234");
// 14 characters, well between the refused lengths of 7 and 129.
const QString validKey = QStringLiteral("key-0123456789");

// The auth half of the backend, unused by the organization repository.
class StubAuthClient final : public AuthClient {
public:
    std::optional<AuthSession> currentSession() const override { return std::nullopt; }
    bool isExpired(const AuthSession &) const override { return false; }
    QCoro::Task<AuthAnswer> signInWithPassword(QString, QString) override { co_return AuthAnswer{}; }
    QCoro::Task<AuthAnswer> signUp(QString, QString, Json, QString) override { co_return AuthAnswer{}; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<void> resetPasswordForEmail(QString, QString) override { co_return; }
    QCoro::Task<std::optional<AuthUser>> updateUser(Json) override { co_return std::nullopt; }
    // Not a coroutine, as its body has no co_ keyword: the error is thrown by the call itself and
    // not when the result is awaited.
    QCoro::Task<AuthSession> refreshSession() override { throw AuthSessionMissingError(); }
    QCoro::Task<std::optional<AuthUser>> getUser() override { co_return std::nullopt; }
};

// Hands out the same byte over and over, so that a key made from random bytes has a text that can
// be worked out by hand. It also keeps the count last asked for, which lets a test check how much
// randomness went into the key.
class FixedRandomSource final : public RandomSource {
public:
    explicit FixedRandomSource(char byte) : m_byte(byte) {}
    QByteArray bytes(int count) override
    {
        requested = count;
        return QByteArray(count, m_byte);
    }
    int requested = 0;

private:
    char m_byte;
};

// Throws on malformed text, so a slip in a test's own literal stops that test and is not mistaken
// for an answer of the backend.
Json json(const char *text)
{
    return Json::parse(text);
}

// "ok", or the error's type name and message.
QCoro::Task<QString> describe(Action action, OrganizationRepository &repository)
{
    // Suspend first so that waitFor never meets a task that already finished.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The action is taken by value on purpose. A lambda coroutine reads its captures from the
    // closure object, so the closure has to live as long as the call runs; here it lives in this
    // coroutine's frame.
    QString outcome = QStringLiteral("ok");
    try {
        // The errors of the application end as type and message, the form used by the outcome
        // columns.
        co_await action(repository);
    } catch (const Error &error) {
        outcome = QString(error.typeName()) + QStringLiteral(": ") + error.message();
    } catch (const std::exception &error) {
        // A standard exception outside the Error family, such as one from the JSON library, gets a
        // prefix of its own. arbitraryAnswersFailCleanly looks for this prefix to tell a proper
        // refusal from an exception that slipped through.
        outcome = QStringLiteral("unexpected: ") + QString::fromUtf8(error.what());
    }
    co_return outcome;
}

// Blocks the test while an event loop runs, until the call has ended. The repository is passed by
// reference and must outlive the call, which holds because the wait ends first.
QString run(const Action &action, OrganizationRepository &repository)
{
    return QCoro::waitFor(describe(action, repository));
}

// Runs `task` to its end and keeps its value in `out`.
template <typename T>
Action capture(std::function<QCoro::Task<T>(OrganizationRepository &)> call, std::optional<T> &out)
{
    // Turns a call with a result into an Action, so one run serves both kinds. The value is
    // written through a reference: `out` has to outlive the run, and it keeps its former content
    // if the call throws. With a lambda, T must be spelled out, as in capture<bool>(...); it is
    // deduced only when the argument already is a std::function of the right type.
    return [call, &out](OrganizationRepository &repository) -> QCoro::Task<void> {
        out = co_await call(repository);
    };
}

// One row as the membership query answers it, with the name and kind of the organization nested
// under organizations. The cache uses a flat form with organization_name instead, so the two
// shapes cannot be exchanged.
Json membershipRow(const char *id, const char *role, const char *name, const char *kind)
{
    Json row = Json::object();
    row["organization_id"] = id;
    row["role"] = role;
    row["organizations"] = Json{{"name", name}, {"kind", kind}};
    return row;
}

// A full answer to creating or renewing a link. Its role and its 25 uses differ from what the
// tests ask for, so a result that merely echoed the request would be noticed.
Json linkRow()
{
    return json(R"({"invitation_id": "inv-1", "raw_token": "secret-token", "granted_role": "music_director",
                    "allowed_uses": 25, "invitation_expires_at": "2026-12-22T10:00:00Z"})");
}

// A full row of the invitation list. revoked_at is null while email_delivered_at has a value, so
// both forms of an optional timestamp are read. Tests change single members of it to get their
// broken rows.
Json managedRow()
{
    return json(R"({"invitation_id": "inv-1", "invitation_kind": "email", "invitee_email": "a@b.org",
                    "granted_role": "editor", "max_uses": 1, "use_count": 0, "remaining_uses": 1,
                    "status": "active", "invitation_expires_at": "2026-12-22T10:00:00Z", "revoked_at": null,
                    "email_delivered_at": "2026-12-15T10:00:00Z", "created_at": "2026-12-15T09:00:00Z",
                    "updated_at": "2026-12-15T09:00:00Z"})");
}

// Flattens a list to one line, for example "Band/owner/shared, Choir/member/shared". One
// comparison then covers order, names, roles and kinds, and an empty list gives an empty text.
QString names(const QList<OrganizationMembership> &memberships)
{
    QStringList parts;
    for (const OrganizationMembership &membership : memberships)
        parts << membership.organizationName + u'/' + databaseValue(membership.role) + u'/'
                     + databaseValue(membership.kind);
    return parts.join(u", ");
}

// Every backend call the repository makes, by its table or function name.
const QStringList allRpcs{
    QStringLiteral("list_organization_members"), QStringLiteral("create_organization"),
    QStringLiteral("delete_organization"), QStringLiteral("leave_organization"),
    QStringLiteral("invite_organization_member"), QStringLiteral("accept_organization_invitation"),
    QStringLiteral("update_organization_member"), QStringLiteral("remove_organization_member"),
    QStringLiteral("create_workspace_invitation"), QStringLiteral("regenerate_workspace_invitation"),
    QStringLiteral("revoke_workspace_invitation"), QStringLiteral("list_workspace_invitations"),
    QStringLiteral("preview_workspace_invitation"), QStringLiteral("accept_workspace_invitation"),
};

// One valid call of each operation but listMemberships, named by what it reaches.
QList<std::pair<QString, Action>> everyForwardedOperation()
{
    // leaveOrganization is not listed either, because the caching repository does more than pass
    // it on; databaseErrorsAreMapped builds that call itself. The text of a pair is the table or
    // function the call must reach, and it is used both to find an action and to check the
    // recorded call. The arguments have to be valid, as a refused call would record nothing. None
    // of the lambdas captures anything, so the pairs may be copied and kept freely.
    return {
        {"list_organization_members",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listOrganizationMembers("org-1"); }},
        {"create_organization",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.createOrganization("Band"); }},
        {"organizations",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.renameOrganization("org-1", "Band"); }},
        {"delete_organization",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.deleteOrganization("org-1"); }},
        {"invite_organization_member",
         [](OrganizationRepository &r) -> QCoro::Task<void> {
             co_await r.inviteMember("a@b.org", "org-1", OrganizationRole::editor);
         }},
        {"accept_organization_invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.acceptInvitation("code"); }},
        {"update_organization_member",
         [](OrganizationRepository &r) -> QCoro::Task<void> {
             co_await r.updateOrganizationMember("org-1", OrganizationRole::editor, OrganizationMemberStatus::active,
                                                 "user-2");
         }},
        {"remove_organization_member",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.removeOrganizationMember("org-1", "user-2"); }},
        {"create_workspace_invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> {
             co_await r.createWorkspaceInvitationLink(5, "org-1", OrganizationRole::member);
         }},
        {"regenerate_workspace_invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.regenerateWorkspaceInvitation("inv-1"); }},
        {"revoke_workspace_invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.revokeWorkspaceInvitation("inv-1"); }},
        {"list_workspace_invitations",
         [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listWorkspaceInvitations("org-1"); }},
        {"preview_workspace_invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> {
             co_await r.previewWorkspaceInvitation("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234");
         }},
        {"accept_workspace_invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> {
             co_await r.acceptWorkspaceInvitation("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234");
         }},
        {"send-workspace-invitation",
         [](OrganizationRepository &r) -> QCoro::Task<void> {
             co_await r.sendEmailInvitation("a@b.org", "key-0123456789", "org-1", OrganizationRole::editor);
         }},
    };
}

// Any JSON value, nested a little.
Json randomJson(QRandomGenerator &random, int depth = 0)
{
    // The last two cases are the containers. At depth 0 to 2 the draw is from 8 cases, deeper from
    // 6, so a value at depth 3 is a scalar and the recursion ends there.
    switch (random.bounded(depth > 2 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return random.bounded(2) == 1;
    // Shifting a 64-bit number by 0 to 63 places spreads the sizes: without it nearly all integers
    // would be far beyond int, and small ones that pass a range check would hardly occur.
    case 2: return qint64(random.generate64()) >> random.bounded(64);
    // Between -500000 and 500000 and as a rule with a fraction, which a reader of whole numbers
    // has to refuse.
    case 3: return random.generateDouble() * 1e6 - 5e5;
    case 4: {
        // Mostly texts that are right somewhere: roles, kinds, a timestamp, statuses and outcomes.
        // Put in the wrong place, they get past a check for text and reach the parsers behind it.
        static const char *texts[] = {"", "owner", "shared", "music_director", "2026-12-22T10:00:00Z", "x", "sent",
                                      "in_progress", "workspace_link", "available", "joined", "\u0000"};
        return texts[random.bounded(int(std::size(texts)))];
    }
    // One letter repeated 0 to 49 times.
    case 5: return std::string(size_t(random.bounded(50)), char('a' + random.bounded(26)));
    case 6: {
        Json list = Json::array();
        // Up to three elements, one level deeper. bounded is asked once, for the start value, so
        // the length is fixed before the elements draw from the same generator.
        for (int i = random.bounded(4); i > 0; --i)
            list.push_back(randomJson(random, depth + 1));
        return list;
    }
    default: {
        // Up to three members with one-letter names. A letter drawn twice overwrites its earlier
        // value, so the object may end up smaller than the count drawn.
        Json object = Json::object();
        for (int i = random.bounded(4); i > 0; --i)
            object[std::string(1, char('a' + random.bounded(26)))] = randomJson(random, depth + 1);
        return object;
    }
    }
}

// A valid answer with some members dropped or replaced by anything.
Json mutated(const Json &valid, QRandomGenerator &random)
{
    // One time in twelve the value is replaced outright. The recursion repeats this draw at each
    // level, so the whole answer, a row or a single member may be the one that is swapped.
    if (random.bounded(12) == 0)
        return randomJson(random);
    if (valid.is_object()) {
        Json copy = Json::object();
        for (auto it = valid.begin(); it != valid.end(); ++it) {
            // Of ten rolls, 0 drops the member, 1 puts a random value in its place and the other
            // eight descend into it. A row with seven members thus tends to lose or change about
            // one of them, while enough rows stay whole to be accepted.
            const int roll = random.bounded(10);
            if (roll == 0)
                continue;
            copy[it.key()] = roll == 1 ? randomJson(random) : mutated(it.value(), random);
        }
        return copy;
    }
    if (valid.is_array()) {
        Json copy = Json::array();
        for (const Json &element : valid)
            copy.push_back(mutated(element, random));
        // Now and then a foreign element follows the good ones, which a reader checking just the
        // first element or the number of rows would miss.
        if (random.bounded(8) == 0)
            copy.push_back(randomJson(random));
        return copy;
    }
    // A scalar that was not replaced above stays as it is.
    return valid;
}

} // namespace

// Makes the alias known to Qt's meta-type system, through which the data tables store whole calls
// and QFETCH reads them back. The macro belongs outside any namespace, hence its place behind the
// anonymous one.
Q_DECLARE_METATYPE(Action)

class TestOrganizationRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enumerationsRoundTrip();
    void unknownDatabaseValuesFail_data();
    void unknownDatabaseValuesFail();
    void roleTexts_data();
    void roleTexts();
    void invitationUri();
    void idempotencyKeys();

    void listMembershipsQueriesActiveMembershipsOfTheAccount();
    void listMembershipsSortsPersonalFirstThenByLowerCaseName();
    void listMembershipsNeedsAnAccount();
    void malformedMembershipAnswersFailWhole_data();
    void malformedMembershipAnswersFailWhole();
    void listOrganizationMembers();
    void malformedMemberAnswers_data();
    void malformedMemberAnswers();

    void refusedWithoutACall_data();
    void refusedWithoutACall();
    void databaseErrorsAreMapped_data();
    void databaseErrorsAreMapped();

    void createAndAcceptAnswerIds_data();
    void createAndAcceptAnswerIds();
    void renameSendsTrimmedNameAndNeedsARow_data();
    void renameSendsTrimmedNameAndNeedsARow();
    void updateAndRemoveMemberParameters();
    void invitationLinkUses_data();
    void invitationLinkUses();
    void invitationLinkAnswers_data();
    void invitationLinkAnswers();
    void revokeAnswer_data();
    void revokeAnswer();
    void listWorkspaceInvitations_data();
    void listWorkspaceInvitations();
    void previewWorkspaceInvitation_data();
    void previewWorkspaceInvitation();
    void acceptWorkspaceInvitation_data();
    void acceptWorkspaceInvitation();

    void emailInvitationSendsNormalisedBody();
    void emailInvitationAnswers_data();
    void emailInvitationAnswers();
    void emailInvitationFailures_data();
    void emailInvitationFailures();
    void emailAddressLength_data();
    void emailAddressLength();

    void refreshMembershipsSavesTheCache();
    void refreshWithoutAccountSavesNothing();
    void failedRefreshLeavesTheCacheUntouched();
    void offlineFallback_data();
    void offlineFallback();
    void readCachedMemberships_data();
    void readCachedMemberships();
    void leaveOrganizationFiltersTheCache();
    void failedLeaveKeepsTheCache();
    void leaveWithoutCacheWritesNothing();
    void cachedRepositoryForwardsEveryOtherCall_data();
    void cachedRepositoryForwardsEveryOtherCall();
    void scriptedClientHoldsAnswersAndDeliversChanges();
    void arbitraryAnswersFailCleanly();

private:
    // From here on the members stand in the order they depend on each other: an object declared
    // later may refer to an earlier one, and C++ destroys them in reverse.
    std::unique_ptr<StubAuthClient> m_auth;
    std::unique_ptr<ScriptedBackendClient> m_client;
    // Read by the plain repository through a lambda at the time of a call, so a test may change or
    // clear it after init.
    std::optional<QString> m_account;
    // The account the cache goes by, kept apart from m_account. A test can thus let the query
    // succeed while the cache knows no account.
    std::optional<QString> m_cacheAccount;
    std::unique_ptr<SupabaseOrganizationRepository> m_repository;
    // A value and not a pointer: the cache built in init works on this very object, and tests
    // reach into its values to plant or inspect entries.
    InMemoryPreferencesStore m_store;
    std::unique_ptr<CachedOrganizationRepository> m_cached;

    // Scripts four memberships in an order that is wrong on purpose, for the tests of sorting and
    // saving.
    void answerMemberships();
    QString cacheKey(const QString &account) const { return CachedOrganizationRepository::cacheKey(account); }
    // The stored entry as JSON, so that spacing and the order of members in the text do not
    // matter. A missing entry yields an empty text, on which the parser throws; use it just where
    // an entry is expected.
    Json cachedJson(const QString &account) const
    {
        return Json::parse(m_store.values.value(cacheKey(account)).toStdString());
    }
};

// Qt Test calls this before a test function and again before each of its data rows, so scripted
// answers, recorded calls and cache entries do not leak from one row to the next.
void TestOrganizationRepository::init()
{
    m_auth = std::make_unique<StubAuthClient>();
    m_client = std::make_unique<ScriptedBackendClient>(*m_auth);
    m_account = QStringLiteral("user-1");
    m_cacheAccount = QStringLiteral("user-1");
    // Both repositories get a function that returns the account, not the account itself. That is
    // why later changes to m_account and m_cacheAccount take effect without building anything
    // again.
    m_repository = std::make_unique<SupabaseOrganizationRepository>(*m_client, [this] { return m_account; });
    // Emptied by assignment, so the object stays where it is and the cache made in the next
    // statement refers to a clean store.
    m_store = InMemoryPreferencesStore();
    // The caching repository wraps the plain one, so its calls end at the same scripted client and
    // show up in the same list of calls.
    m_cached = std::make_unique<CachedOrganizationRepository>(*m_repository, [this] { return m_cacheAccount; },
                                                              OrganizationMembershipCache(m_store));
}

// Takes things down against the order of init, since the wrapper refers to the plain repository,
// that one to the client, and the client to the auth client.
void TestOrganizationRepository::cleanup()
{
    m_cached.reset();
    m_repository.reset();
    m_client.reset();
    m_auth.reset();
}

void TestOrganizationRepository::answerMemberships()
{
    // The order tells the sorting rules apart. The personal library begins with Z and must still
    // come first. "beta" is written small: compared by character code it would follow "Charlie",
    // compared in lower case it stands between "Alpha" and "Charlie".
    Json rows = Json::array();
    rows.push_back(membershipRow("s-b", "editor", "beta", "shared"));
    rows.push_back(membershipRow("p-1", "owner", "Zed's library", "personal"));
    rows.push_back(membershipRow("s-c", "music_director", "Charlie", "shared"));
    rows.push_back(membershipRow("s-a", "member", "Alpha", "shared"));
    m_client->answerTable(QStringLiteral("organization_members"), rows);
}

// --- Records -----------------------------------------------------------------

void TestOrganizationRepository::enumerationsRoundTrip()
{
    // Going out and back shows that the two directions agree with each other, but not that the
    // text is the one the database uses: a spelling wrong in both would pass. The literals below
    // pin the names made of two words, where the C++ spelling and the stored one differ.
    for (auto role : {OrganizationRole::member, OrganizationRole::editor, OrganizationRole::musicDirector,
                      OrganizationRole::owner})
        QCOMPARE(organizationRoleFromDatabase(databaseValue(role)), role);
    QCOMPARE(databaseValue(OrganizationRole::musicDirector), QStringLiteral("music_director"));
    QCOMPARE(databaseValue(InvitationKind::workspaceLink), QStringLiteral("workspace_link"));
    QCOMPARE(databaseValue(InvitationAvailability::rateLimited), QStringLiteral("rate_limited"));
    QCOMPARE(databaseValue(InvitationAcceptanceOutcome::alreadyMember), QStringLiteral("already_member"));
    QCOMPARE(databaseValue(InvitationAcceptanceOutcome::emailMismatch), QStringLiteral("email_mismatch"));
    for (auto kind : {OrganizationKind::personal, OrganizationKind::shared})
        QCOMPARE(organizationKindFromDatabase(databaseValue(kind)), kind);
    for (auto status : {OrganizationMemberStatus::invited, OrganizationMemberStatus::active,
                        OrganizationMemberStatus::suspended})
        QCOMPARE(memberStatusFromDatabase(databaseValue(status)), status);
    // A new enumerator has to be added to these lists by hand; the loops do not notice one that is
    // missing.
    for (auto status : {ManagedInvitationStatus::active, ManagedInvitationStatus::expired,
                        ManagedInvitationStatus::revoked, ManagedInvitationStatus::exhausted})
        QCOMPARE(invitationStatusFromDatabase(databaseValue(status)), status);
    for (auto value : {InvitationAvailability::available, InvitationAvailability::invalid,
                       InvitationAvailability::expired, InvitationAvailability::revoked,
                       InvitationAvailability::exhausted, InvitationAvailability::rateLimited})
        QCOMPARE(invitationAvailabilityFromDatabase(databaseValue(value)), value);
    for (auto value : {InvitationAcceptanceOutcome::joined, InvitationAcceptanceOutcome::alreadyMember,
                       InvitationAcceptanceOutcome::expired, InvitationAcceptanceOutcome::revoked,
                       InvitationAcceptanceOutcome::exhausted, InvitationAcceptanceOutcome::emailMismatch,
                       InvitationAcceptanceOutcome::invalid, InvitationAcceptanceOutcome::rateLimited})
        QCOMPARE(acceptanceOutcomeFromDatabase(databaseValue(value)), value);
    for (auto kind : {InvitationKind::email, InvitationKind::workspaceLink})
        QCOMPARE(invitationKindFromDatabase(databaseValue(kind)), kind);
}

void TestOrganizationRepository::unknownDatabaseValuesFail_data()
{
    // The parsers return different types, so they are wrapped into one signature that drops the
    // result. The cast to std::function is needed, because a data row accepts exactly the type its
    // column was declared with and would not take a bare lambda.
    QTest::addColumn<std::function<void(const QString &)>>("parse");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The enumerator's own name is not accepted, as the stored text is music_director. The next
    // row shows that upper and lower case count too.
    QTest::newRow("role in Dart spelling")
        << std::function<void(const QString &)>([](const QString &t) { organizationRoleFromDatabase(t); })
        << "musicDirector" << "Unknown organization role: musicDirector";
    QTest::newRow("role in upper case")
        << std::function<void(const QString &)>([](const QString &t) { organizationRoleFromDatabase(t); })
        << "Owner" << "Unknown organization role: Owner";
    QTest::newRow("kind") << std::function<void(const QString &)>(
        [](const QString &t) { organizationKindFromDatabase(t); })
                          << "team" << "Unknown organization kind: team";
    // An empty text is an unknown value like any other and not a default; the message then ends
    // behind the colon and its blank.
    QTest::newRow("member status") << std::function<void(const QString &)>(
        [](const QString &t) { memberStatusFromDatabase(t); })
                                   << "" << "Unknown membership status: ";
    QTest::newRow("invitation kind") << std::function<void(const QString &)>(
        [](const QString &t) { invitationKindFromDatabase(t); })
                                     << "workspaceLink" << "Unknown invitation kind: workspaceLink";
    QTest::newRow("invitation status") << std::function<void(const QString &)>(
        [](const QString &t) { invitationStatusFromDatabase(t); })
                                       << "used" << "Unknown invitation status: used";
    QTest::newRow("availability") << std::function<void(const QString &)>(
        [](const QString &t) { invitationAvailabilityFromDatabase(t); })
                                  << "rateLimited" << "Unknown invitation availability: rateLimited";
    QTest::newRow("acceptance") << std::function<void(const QString &)>(
        [](const QString &t) { acceptanceOutcomeFromDatabase(t); })
                                << "accepted" << "Unknown invitation acceptance outcome: accepted";
}

void TestOrganizationRepository::unknownDatabaseValuesFail()
{
    // QFETCH finds a column by the variable's name and type, so both have to match the addColumn
    // calls.
    QFETCH(std::function<void(const QString &)>, parse);
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        parse(text);
        // Reached only if the parser accepted the text. QFAIL leaves the function, so without it a
        // parser that returns some default would let the row pass unnoticed.
        QFAIL("parsed an unknown value");
    } catch (const FormatError &error) {
        // Just FormatError is caught, so an error of another type fails the test. The message must
        // repeat the refused text as it was given.
        QCOMPARE(error.message(), message);
    }
}

void TestOrganizationRepository::roleTexts_data()
{
    // These texts are shown to people and are compared word for word, so a change to the wording
    // in the code has to be made here as well.
    QTest::addColumn<OrganizationRole>("role");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("description");
    QTest::newRow("member") << OrganizationRole::member << "Member"
                            << "Can view songs and setlists; cannot edit workspace content.";
    QTest::newRow("editor") << OrganizationRole::editor << "Editor"
                            << "Can edit songs and manage setlists; cannot lead performances.";
    QTest::newRow("music director") << OrganizationRole::musicDirector << "Music director"
                                    << "Can manage setlists and lead performances; cannot edit songs.";
    QTest::newRow("owner") << OrganizationRole::owner << "Owner"
                           << "Full access to songs, setlists, performances, and member management.";
}

void TestOrganizationRepository::roleTexts()
{
    QFETCH(OrganizationRole, role);
    QFETCH(QString, label);
    QFETCH(QString, description);
    QCOMPARE(roleLabel(role), label);
    QCOMPARE(roleDescription(role), description);
}

void TestOrganizationRepository::invitationUri()
{
    // The token consists of characters that need no escaping in a path, so it appears unchanged in
    // the address.
    const QUrl uri = workspaceInvitationUri(token43);
    QCOMPARE(uri.scheme(), QStringLiteral("https"));
    // Checked before the comparison below, which two empty hosts would pass.
    QVERIFY(!productWebSiteHost().isEmpty());
    QCOMPARE(uri.host(), productWebSiteHost());
    QCOMPARE(uri.toString(), QStringLiteral("https://") + productWebSiteHost() + QStringLiteral("/invite/") + token43);
    // Whatever a token holds, it stays one path segment.
    const QUrl odd = workspaceInvitationUri(QStringLiteral("a/b?c"));
    // The slash and the question mark must arrive escaped, as %2F and %3F. The fully encoded path
    // is asked for because a decoded one would show a plain slash and hide the difference between
    // one segment and two.
    QCOMPARE(odd.path(QUrl::FullyEncoded), QStringLiteral("/invite/a%2Fb%3Fc"));
    // An unescaped question mark would have cut the path at a/b and turned the c into a query.
    QVERIFY(!odd.hasQuery());
}

void TestOrganizationRepository::idempotencyKeys()
{
    // 18 bytes are 144 bits, and at 6 bits a character that makes 24 characters with no padding.
    // With all bits set, each group is 63, which URL-safe base64 writes as an underscore.
    FixedRandomSource ones('\xFF');
    QCOMPARE(createInvitationIdempotencyKey(ones), QString(24, u'_'));
    QCOMPARE(ones.requested, 18);
    FixedRandomSource mixed('\xFB');
    // Three bytes of 0xFB are the bits 111110 111111 101111 111011, or 62, 63, 47 and 59, written
    // as - _ v 7. Eighteen bytes hold six such triples. The hyphen and the underscore show that
    // the URL-safe alphabet is used and not the one with + and /.
    QCOMPARE(createInvitationIdempotencyKey(mixed), QStringLiteral("-_v7").repeated(6));

    // Without an argument the function uses a random source of its own. Nothing can be said about
    // the exact text, so its length and alphabet are checked, and that two keys in a row differ.
    const QString first = createInvitationIdempotencyKey();
    const QString second = createInvitationIdempotencyKey();
    QCOMPARE(first.size(), 24);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{24}$")).match(first).hasMatch());
    QVERIFY(first != second);
}

// --- Memberships -------------------------------------------------------------

void TestOrganizationRepository::listMembershipsQueriesActiveMembershipsOfTheAccount()
{
    // The rows have to be scripted before the call, since a table without an answer fails like a
    // refusal of the database.
    answerMemberships();
    std::optional<QList<OrganizationMembership>> result;
    QCOMPARE(run(capture<QList<OrganizationMembership>>(
                     [](OrganizationRepository &r) { return r.listMemberships(); }, result),
                 *m_repository),
             QStringLiteral("ok"));
    QCOMPARE(m_client->calls().size(), 1);
    const TableRequest request = m_client->calls().front().request;
    QCOMPARE(request.table, QStringLiteral("organization_members"));
    QCOMPARE(request.method, TableRequest::Method::select);
    // In the query language of PostgREST, !inner joins the organization and leaves out memberships
    // that have none to show. The nested name and kind arrive in the form membershipRow imitates.
    QCOMPARE(request.columns, QStringLiteral("organization_id, role, organizations!inner(name, kind)"));
    QCOMPARE(request.filters.size(), 2);
    // The filters are compared by position, so their order in the request is part of what this
    // test holds fixed: first the status, then the account.
    QCOMPARE(request.filters[0].column, QStringLiteral("status"));
    QCOMPARE(request.filters[0].op, QStringLiteral("eq"));
    QCOMPARE(request.filters[0].values, QStringList{QStringLiteral("active")});
    QCOMPARE(request.filters[1].column, QStringLiteral("user_id"));
    QCOMPARE(request.filters[1].values, QStringList{QStringLiteral("user-1")});

    // The account is asked anew for every call.
    m_account = QStringLiteral("user-2");
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listMemberships(); }, *m_repository),
             QStringLiteral("ok"));
    // back is the second call. An account remembered from the first one would still send user-1
    // here.
    QCOMPARE(m_client->calls().back().request.filters[1].values, QStringList{QStringLiteral("user-2")});
}

void TestOrganizationRepository::listMembershipsSortsPersonalFirstThenByLowerCaseName()
{
    answerMemberships();
    std::optional<QList<OrganizationMembership>> result;
    QCOMPARE(run(capture<QList<OrganizationMembership>>(
                     [](OrganizationRepository &r) { return r.listMemberships(); }, result),
                 *m_repository),
             QStringLiteral("ok"));
    // Personal comes first, then the shared ones by name without regard to case. The names keep
    // their own spelling: beta is not shown as Beta.
    QCOMPARE(names(*result), QStringLiteral("Zed's library/owner/personal, Alpha/member/shared, beta/editor/shared, "
                                            "Charlie/music_director/shared"));
    QCOMPARE(result->front().organizationId, QStringLiteral("p-1"));
    // Being an owner is not enough to invite, the organization has to be shared as well. The
    // second entry is shared but the role is just member, and the owned, shared band further down
    // is the case in which both hold.
    QVERIFY(!result->at(0).canInviteMembers()); // personal, even as owner
    QVERIFY(!result->at(1).canInviteMembers());

    Json owned = Json::array();
    owned.push_back(membershipRow("s-1", "owner", "Band", "shared"));
    // Scripting a table again replaces its earlier answer, so the second query sees this one row.
    // The optional is used again and overwritten, as the call succeeds.
    m_client->answerTable(QStringLiteral("organization_members"), owned);
    QCOMPARE(run(capture<QList<OrganizationMembership>>(
                     [](OrganizationRepository &r) { return r.listMemberships(); }, result),
                 *m_repository),
             QStringLiteral("ok"));
    QVERIFY(result->front().canInviteMembers());
}

void TestOrganizationRepository::listMembershipsNeedsAnAccount()
{
    // The rows are scripted all the same. If the account were not checked first, the query would
    // succeed, so the expected error can come from nothing but the check.
    m_account.reset();
    answerMemberships();
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listMemberships(); }, *m_repository),
             QStringLiteral("StateError: An authenticated account is required."));
    QVERIFY(m_client->calls().isEmpty());
}

// One bad row spoils the whole answer. Several cases put a good row in front of it, and a
// repository that skipped what it cannot read would end with ok there. The messages also tell how
// far the reading got: list, row, nested organization, then role or kind.
void TestOrganizationRepository::malformedMembershipAnswersFailWhole_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    const QString good = QStringLiteral(
        R"({"organization_id": "s-1", "role": "owner", "organizations": {"name": "Band", "kind": "shared"}})");
    QTest::newRow("an object") << R"({"rows": []})"
                               << "FormatError: organization_members returned an invalid list.";
    QTest::newRow("null") << "null" << "FormatError: organization_members returned an invalid list.";
    // Missing, null and list all count as a missing organization; the message about an invalid one
    // is kept for an object whose members are wrong.
    QTest::newRow("organization missing")
        << "[" + good + R"(, {"organization_id": "s-2", "role": "owner"}])"
        << "FormatError: Membership organization is missing.";
    QTest::newRow("organization null")
        << R"([{"organization_id": "s-2", "role": "owner", "organizations": null}])"
        << "FormatError: Membership organization is missing.";
    QTest::newRow("organization a list")
        << R"([{"organization_id": "s-2", "role": "owner", "organizations": [{"name": "B", "kind": "shared"}]}])"
        << "FormatError: Membership organization is missing.";
    QTest::newRow("row not an object") << "[" + good + R"(, "s-2"])" << "FormatError: Membership is invalid.";
    // A number is not turned into text, although "7" would look like a usable id.
    QTest::newRow("id a number")
        << R"([{"organization_id": 7, "role": "owner", "organizations": {"name": "B", "kind": "shared"}}])"
        << "FormatError: Membership is invalid.";
    QTest::newRow("name missing")
        << R"([{"organization_id": "s-2", "role": "owner", "organizations": {"kind": "shared"}}])"
        << "FormatError: Membership organization is invalid.";
    QTest::newRow("unknown role")
        << "[" + good + R"(, {"organization_id": "s-2", "role": "admin", "organizations": {"name": "B", "kind": "shared"}}])"
        << "FormatError: Unknown organization role: admin";
    QTest::newRow("unknown kind")
        << R"([{"organization_id": "s-2", "role": "owner", "organizations": {"name": "B", "kind": "team"}}])"
        << "FormatError: Unknown organization kind: team";
    // An account without memberships is a proper result and not a fault in the answer.
    QTest::newRow("empty list") << "[]" << "ok";
}

void TestOrganizationRepository::malformedMembershipAnswersFailWhole()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerTable(QStringLiteral("organization_members"), Json::parse(answer.toStdString()));
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listMemberships(); }, *m_repository),
             outcome);
}

void TestOrganizationRepository::listOrganizationMembers()
{
    // The rows are out of order by id and by name, so that sorting of either kind would be seen:
    // unlike the memberships, members keep the order in which the database returned them.
    m_client->answerRpc(QStringLiteral("list_organization_members"), json(R"([
        {"user_id": "u-2", "display_name": "Zoe", "email": null, "member_role": "music_director",
         "member_status": "suspended", "joined_at": "2026-12-01T08:30:00.123456+01:00"},
        {"user_id": "u-1", "display_name": "Adam", "email": "adam@example.org", "member_role": "owner",
         "member_status": "active", "joined_at": "2026-11-30T10:00:00Z"}])"));
    std::optional<QList<OrganizationMember>> members;
    QCOMPARE(run(capture<QList<OrganizationMember>>(
                     [](OrganizationRepository &r) { return r.listOrganizationMembers("org-1"); }, members),
                 *m_repository),
             QStringLiteral("ok"));
    // The organization is sent under the parameter name of the database function; Json compares by
    // content, not by text.
    QCOMPARE(m_client->calls().front().payload, json(R"({"target_organization_id": "org-1"})"));
    QCOMPARE(members->size(), 2);
    // Order as returned.
    QCOMPARE(members->at(0).userId, QStringLiteral("u-2"));
    // A null address is an absent value, not an empty text.
    QCOMPARE(members->at(0).email, std::nullopt);
    QCOMPARE(members->at(0).role, OrganizationRole::musicDirector);
    QCOMPARE(members->at(0).status, OrganizationMemberStatus::suspended);
    // The offset is taken into account: 08:30 at +01:00 is 07:30 in UTC. The six digits of the
    // fraction survive, which a type with milliseconds would cut to .123.
    QCOMPARE(members->at(0).joinedAt.toIso8601(), QStringLiteral("2026-12-01T07:30:00.123456Z"));
    QCOMPARE(members->at(1).displayName, QStringLiteral("Adam"));
    QCOMPARE(members->at(1).email, std::optional<QString>(QStringLiteral("adam@example.org")));
}

// Wrong types and missing members give the general message about the member, while a well-typed
// text that cannot be understood gives the message of the parser it was handed to, as for
// yesterday and gone.
void TestOrganizationRepository::malformedMemberAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("an object") << "{}"
                               << "FormatError: list_organization_members returned an invalid member list.";
    // Even a lone id in place of a row is refused; an element has to be an object.
    QTest::newRow("element a text") << R"(["u-1"])" << "FormatError: Organization member is invalid.";
    QTest::newRow("email a number")
        << R"([{"user_id": "u", "display_name": "D", "email": 5, "member_role": "owner",
               "member_status": "active", "joined_at": "2026-12-01T00:00:00Z"}])"
        << "FormatError: Organization member is invalid.";
    QTest::newRow("joined_at missing")
        << R"([{"user_id": "u", "display_name": "D", "email": null, "member_role": "owner",
               "member_status": "active"}])"
        << "FormatError: Organization member is invalid.";
    QTest::newRow("joined_at not a date")
        << R"([{"user_id": "u", "display_name": "D", "email": null, "member_role": "owner",
               "member_status": "active", "joined_at": "yesterday"}])"
        << "FormatError: Invalid date-time text.";
    QTest::newRow("unknown status")
        << R"([{"user_id": "u", "display_name": "D", "email": null, "member_role": "owner",
               "member_status": "gone", "joined_at": "2026-12-01T00:00:00Z"}])"
        << "FormatError: Unknown membership status: gone";
}

void TestOrganizationRepository::malformedMemberAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(QStringLiteral("list_organization_members"), Json::parse(answer.toStdString()));
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listOrganizationMembers("o"); },
                 *m_repository),
             outcome);
}

// --- Arguments and error mapping ---------------------------------------------

void TestOrganizationRepository::refusedWithoutACall_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("outcome");
    const QString nameLength = QStringLiteral("UserFacingException: Workspace names must be between 1 and 120 characters.");
    const QString email = QStringLiteral("UserFacingException: A valid email address is required.");
    const QString ownership = QStringLiteral("UserFacingException: Ownership cannot be granted by invitation.");
    const QString link = QStringLiteral("UserFacingException: A valid invitation link is required.");
    const QString uses = QStringLiteral("UserFacingException: Maximum uses must be between 1 and 100.");
    const QString key = QStringLiteral("UserFacingException: Start a new invitation request and try again.");

    // Blank, tab and no-break space: nothing is left after trimming.
    QTest::newRow("create blank name")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.createOrganization(" \t\u00a0"); })
        << "UserFacingException: Organization name is required.";
    // One above the limit of 120. renameSendsTrimmedNameAndNeedsARow holds the matching case with
    // exactly 120, which is accepted.
    QTest::newRow("rename 121 characters")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.renameOrganization("org-1", QString(121, u'n'));
           })
        << nameLength;
    QTest::newRow("rename blanks")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.renameOrganization("org-1", "   "); })
        << nameLength;
    QTest::newRow("invite empty e-mail")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.inviteMember("  ", "org-1", OrganizationRole::member);
           })
        << email;
    QTest::newRow("invite e-mail without @")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.inviteMember("someone.example.org", "org-1", OrganizationRole::member);
           })
        << email;
    // The address is fine here, so the refusal is about the role. Both ways to invite by mail and
    // the shared link refuse the owner role with the same sentence.
    QTest::newRow("invite an owner")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.inviteMember("a@b.org", "org-1", OrganizationRole::owner);
           })
        << ownership;
    QTest::newRow("accept blank code")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.acceptInvitation(" "); })
        << "UserFacingException: Invitation code is required.";
    // The status invited exists and is read from the database, but it is not one an owner can set;
    // active and suspended remain.
    QTest::newRow("member status invited")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.updateOrganizationMember("org-1", OrganizationRole::editor, OrganizationMemberStatus::invited,
                                                   "u-2");
           })
        << "UserFacingException: Choose active or suspended access for this member.";
    // 0 and 101 lie just outside the range; invitationLinkUses sends 1 and 100.
    QTest::newRow("link with 0 uses")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.createWorkspaceInvitationLink(0, "org-1", OrganizationRole::member);
           })
        << uses;
    QTest::newRow("link with 101 uses")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.createWorkspaceInvitationLink(101, "org-1", OrganizationRole::member);
           })
        << uses;
    QTest::newRow("link for an owner")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.createWorkspaceInvitationLink(5, "org-1", OrganizationRole::owner);
           })
        << ownership;
    // One character too few, and in the next row one too many. The letters themselves are allowed,
    // so the length is what fails.
    QTest::newRow("preview token of 42")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.previewWorkspaceInvitation(QString(42, u'a'));
           })
        << link;
    QTest::newRow("preview token of 44")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.previewWorkspaceInvitation(QString(44, u'a'));
           })
        << link;
    // 42 letters and the sign make 43, the right length, so it is the character that is refused.
    // Plus and slash belong to ordinary base64, while a token uses the hyphen and the underscore.
    QTest::newRow("preview token with +")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.previewWorkspaceInvitation(QString(42, u'a') + u'+');
           })
        << link;
    QTest::newRow("preview token with /")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.previewWorkspaceInvitation(u'/' + QString(42, u'a'));
           })
        << link;
    // 21 letters, the break and 21 letters again make 43. Trimming takes blanks off the ends and
    // does not help inside, so the break has to fail the check of the characters.
    QTest::newRow("preview token with a line break inside")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.previewWorkspaceInvitation(QString(21, u'a') + u'\n' + QString(21, u'a'));
           })
        << link;
    // Accepting checks the token by itself and does not rely on a preview before it, so the same
    // faults are tried again here.
    QTest::newRow("accept token of 44")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.acceptWorkspaceInvitation(QString(44, u'a'));
           })
        << link;
    QTest::newRow("accept token with +")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.acceptWorkspaceInvitation(QString(42, u'a') + u'+');
           })
        << link;
    QTest::newRow("accept token of 42")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.acceptWorkspaceInvitation(QString(42, u'a'));
           })
        << link;
    // Having an @ is not enough for this operation: the part behind it needs a dot too.
    QTest::newRow("e-mail invitation without a dot in the domain")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.sendEmailInvitation("a@localhost", "key-0123456789", "org-1", OrganizationRole::member);
           })
        << email;
    QTest::newRow("e-mail invitation with a blank inside")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.sendEmailInvitation("a b@example.org", "key-0123456789", "org-1", OrganizationRole::member);
           })
        << email;
    QTest::newRow("e-mail invitation for an owner")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.sendEmailInvitation("a@b.org", "key-0123456789", "org-1", OrganizationRole::owner);
           })
        << ownership;
    // Too short by this check, and the next row too long. A caller cannot repair the key by hand,
    // so the sentence asks for a fresh start.
    QTest::newRow("idempotency key of 7")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.sendEmailInvitation("a@b.org", "1234567", "org-1", OrganizationRole::member);
           })
        << key;
    QTest::newRow("idempotency key of 129")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.sendEmailInvitation("a@b.org", QString(129, u'k'), "org-1", OrganizationRole::member);
           })
        << key;
    // The key is not trimmed but refused. A pattern that ends in $ would let this one through, as
    // $ also matches in front of a final line break.
    QTest::newRow("idempotency key with a trailing line break")
        << Action([](OrganizationRepository &r) -> QCoro::Task<void> {
               co_await r.sendEmailInvitation("a@b.org", "key-0123456789\n", "org-1", OrganizationRole::member);
           })
        << key;
}

void TestOrganizationRepository::refusedWithoutACall()
{
    QFETCH(Action, action);
    QFETCH(QString, outcome);
    // The plain repository is used, so the refusal comes from it and not from the wrapper.
    QCOMPARE(run(action, *m_repository), outcome);
    // The list of calls is what proves that the input was stopped early; the same sentence could
    // also come from a mapped database error.
    QVERIFY(m_client->calls().isEmpty());
}

// Lists which code becomes which sentence, operation by operation. The codes are the SQLSTATE
// values of PostgreSQL, such as 42501 for a missing privilege and P0001 for an exception raised in
// a function. The same code may have a sentence in one operation and pass unchanged in another, so
// a mapping cannot be moved into a common place without changing rows here.
void TestOrganizationRepository::databaseErrorsAreMapped_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("code"); // "network": the service could not be reached
    QTest::addColumn<QString>("outcome");

    // What an unmapped error looks like: its own type and the message set in the test below.
    const QString passes = QStringLiteral("DatabaseError: raised by the database");
    const QString offline = QStringLiteral("NetworkError: offline");
    auto user = [](const char *message) { return QStringLiteral("UserFacingException: ") + QLatin1String(message); };
    // The row is named after operation and code, for example "renameOrganization 23514", so a
    // failure in the log points to its entry.
    auto add = [](const char *operation, const char *code, const QString &outcome) {
        QTest::addRow("%s %s", operation, code) << QString::fromLatin1(operation) << QString::fromLatin1(code)
                                                 << outcome;
    };

    add("listOrganizationMembers", "42501", user("Only workspace owners can manage members."));
    // P0001 has no sentence for this operation, although it has one for creating a workspace in
    // the next line.
    add("listOrganizationMembers", "P0001", passes);
    add("createOrganization", "P0001", user("Workspace could not be created. Check the name and try again."));
    add("createOrganization", "42501", passes);
    add("renameOrganization", "42501", user("Only workspace owners can rename this workspace."));
    // The database checks the length of the name as well; its refusal ends in the very sentence
    // the repository uses for its own check.
    add("renameOrganization", "23514", user("Workspace names must be between 1 and 120 characters."));
    add("renameOrganization", "P0001", passes);
    add("renameOrganization", "network", offline);
    add("deleteOrganization", "42501", user("Only workspace owners can delete this workspace."));
    add("deleteOrganization", "22023", user("Your personal workspace cannot be deleted."));
    add("deleteOrganization", "P0002", user("This workspace no longer exists."));
    add("deleteOrganization", "P0001", passes);
    // An error without a code cannot be mapped and passes like an unknown one. The invitation
    // operations below treat this case differently.
    add("deleteOrganization", "none", passes);
    // A network failure keeps its type, which is what the caching repository goes by when it falls
    // back to stored memberships.
    add("deleteOrganization", "network", offline);
    add("leaveOrganization", "22023", user("Your personal workspace cannot be left."));
    add("leaveOrganization", "P0001", user("Transfer ownership before leaving this workspace."));
    add("leaveOrganization", "P0002", user("You no longer have access to this workspace."));
    add("leaveOrganization", "42501", passes);
    add("inviteMember", "P0001", user("Invitation could not be created. Check your permissions and details."));
    add("inviteMember", "42501", passes);
    add("acceptInvitation", "P0001", user("This invitation is invalid, expired, or belongs to another account."));
    add("acceptInvitation", "22023", passes);
    add("updateOrganizationMember", "42501", user("Only workspace owners can manage members."));
    add("updateOrganizationMember", "P0001", user("Assign another active owner before changing this owner."));
    add("updateOrganizationMember", "P0002", user("This member is no longer part of the workspace."));
    add("updateOrganizationMember", "22023", user("Choose active or suspended access for this member."));
    add("updateOrganizationMember", "23505", passes);
    add("removeOrganizationMember", "42501", user("Only workspace owners can remove members."));
    add("removeOrganizationMember", "P0001", user("Assign another active owner before removing this owner."));
    add("removeOrganizationMember", "P0002", user("This member is no longer part of the workspace."));
    add("removeOrganizationMember", "22023", passes);
    // The four operations for managing invitations share one mapping. They have a closing sentence
    // for codes without one of their own, so even an error without a code becomes a sentence for
    // the user; just a network failure gets through.
    for (const char *operation : {"createWorkspaceInvitationLink", "regenerateWorkspaceInvitation",
                                  "revokeWorkspaceInvitation", "listWorkspaceInvitations"}) {
        add(operation, "42501", user("Only workspace owners can manage invitations."));
        add(operation, "22023", user("The invitation details are invalid."));
        add(operation, "P0002", user("This invitation no longer exists."));
        add(operation, "P0001", user("The invitation could not be updated. Try again."));
        add(operation, "none", user("The invitation could not be updated. Try again."));
        add(operation, "network", offline);
    }
    add("previewWorkspaceInvitation", "42501", passes);
    add("previewWorkspaceInvitation", "P0001", passes);
    // Becomes the same error as a call without an account, so a caller can treat a rejected
    // session and a missing one alike.
    add("acceptWorkspaceInvitation", "42501", QStringLiteral("StateError: An authenticated account is required."));
    add("acceptWorkspaceInvitation", "P0001", passes);
    add("acceptWorkspaceInvitation", "network", offline);
}

void TestOrganizationRepository::databaseErrorsAreMapped()
{
    QFETCH(QString, operation);
    QFETCH(QString, code);
    QFETCH(QString, outcome);

    // Returns Json in name only, as both paths throw; the type is needed so that it can serve as
    // an answer. The code is captured by value because the handlers keep it.
    auto fail = [code]() -> Json {
        if (code == u"network")
            throw NetworkError(QStringLiteral("offline"));
        throw DatabaseError(QStringLiteral("raised by the database"),
                            code == u"none" ? std::nullopt : std::optional<QString>(code));
    };
    // All functions are made to fail, not just the expected one. If an operation went to the wrong
    // function it would still meet the same error, and the comparison of the recorded name at the
    // end would show it.
    for (const QString &name : allRpcs)
        m_client->onRpc(name, [fail](const Json &) { return fail(); });
    // Renaming is the one operation in this test that works on a table, so the table needs the
    // same treatment.
    m_client->onTable(QStringLiteral("organizations"), [fail](const TableRequest &) { return fail(); });

    const auto operations = everyForwardedOperation();
    // From the name of the method to the name of what it calls in the backend. The data rows use
    // the first, the list of forwarded operations the second.
    const QHash<QString, QString> reaches{
        {"listOrganizationMembers", "list_organization_members"},
        {"createOrganization", "create_organization"},
        {"renameOrganization", "organizations"},
        {"deleteOrganization", "delete_organization"},
        {"leaveOrganization", "leave_organization"},
        {"inviteMember", "invite_organization_member"},
        {"acceptInvitation", "accept_organization_invitation"},
        {"updateOrganizationMember", "update_organization_member"},
        {"removeOrganizationMember", "remove_organization_member"},
        {"createWorkspaceInvitationLink", "create_workspace_invitation"},
        {"regenerateWorkspaceInvitation", "regenerate_workspace_invitation"},
        {"revokeWorkspaceInvitation", "revoke_workspace_invitation"},
        {"listWorkspaceInvitations", "list_workspace_invitations"},
        {"previewWorkspaceInvitation", "preview_workspace_invitation"},
        {"acceptWorkspaceInvitation", "accept_workspace_invitation"},
    };
    const QString target = reaches.value(operation);
    // value gives an empty text for an unknown key, so a misspelt operation in the data stops here
    // with a clear failure.
    QVERIFY(!target.isEmpty());
    Action action;
    // Built by hand, since the list of forwarded operations leaves this one out.
    if (operation == u"leaveOrganization") {
        action = [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.leaveOrganization("org-1"); };
    } else {
        for (const auto &[name, candidate] : operations) {
            if (name == target)
                action = candidate;
        }
    }
    // An empty std::function would throw when called; this check reports the missing action
    // instead.
    QVERIFY(action);
    QCOMPARE(run(action, *m_repository), outcome);
    // One call and no second attempt after the failure, not even for the network.
    QCOMPARE(m_client->calls().size(), 1);
    QCOMPARE(m_client->calls().front().name, target);
}

// --- Single operations -------------------------------------------------------

void TestOrganizationRepository::createAndAcceptAnswerIds_data()
{
    // The last column holds the id for a good answer and the failure text for a bad one. An id
    // must be a text, and the empty id is refused for a new organization, since nothing could be
    // opened with it.
    QTest::addColumn<QString>("rpc");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("create: id") << "create_organization" << R"("org-9")" << "org-9";
    QTest::newRow("create: empty")
        << "create_organization" << R"("")" << "FormatError: create_organization returned an invalid organization id.";
    QTest::newRow("create: number")
        << "create_organization" << "7" << "FormatError: create_organization returned an invalid organization id.";
    QTest::newRow("invite: code") << "invite_organization_member" << R"("code-1")" << "code-1";
    QTest::newRow("invite: null")
        << "invite_organization_member" << "null" << "FormatError: invite_organization_member returned an invalid id.";
    QTest::newRow("accept: id") << "accept_organization_invitation" << R"("org-2")" << "org-2";
    QTest::newRow("accept: list")
        << "accept_organization_invitation" << R"(["org-2"])"
        << "FormatError: accept_organization_invitation returned an invalid id.";
}

void TestOrganizationRepository::createAndAcceptAnswerIds()
{
    QFETCH(QString, rpc);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(rpc, Json::parse(answer.toStdString()));
    std::optional<QString> id;
    // Declared with its full type, because three different lambdas are assigned to it. This also
    // lets capture deduce its T further down.
    std::function<QCoro::Task<QString>(OrganizationRepository &)> call;
    Json expected;
    if (rpc == u"create_organization") {
        // The name is sent without the blanks and the line break around it.
        call = [](OrganizationRepository &r) { return r.createOrganization("  New band \n"); };
        expected = json(R"({"organization_name": "New band"})");
    } else if (rpc == u"invite_organization_member") {
        call = [](OrganizationRepository &r) {
            return r.inviteMember(" Someone@Example.ORG ", "org-1", OrganizationRole::musicDirector);
        };
        expected = json(R"({"target_organization_id": "org-1", "invitee_email": "someone@example.org",
                            "invited_role": "music_director"})");
    } else {
        // A code is trimmed too, as it is likely to be pasted, but its case is left alone.
        call = [](OrganizationRepository &r) { return r.acceptInvitation("  the-code "); };
        expected = json(R"({"invitation_token": "the-code"})");
    }
    const QString result = run(capture(call, id), *m_repository);
    // Puts both endings into one text: the id after a success, else the failure. If a call
    // reported ok without a value, the empty text would match no row.
    QCOMPARE(result == u"ok" ? id.value_or(QString()) : result, outcome);
    QCOMPARE(m_client->calls().size(), 1);
    QCOMPARE(m_client->calls().front().name, rpc);
    // Checked for the broken answers as well, since the request is the same whatever comes back.
    QCOMPARE(m_client->calls().front().payload, expected);
}

void TestOrganizationRepository::renameSendsTrimmedNameAndNeedsARow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    // The limit counts what is left after trimming: the second row passes in 123 characters, two
    // blanks and a tab around the 120, and just the 120 are sent.
    const QString longest(120, u'x');
    QTest::newRow("120 characters") << longest << longest << R"([{"id": "org-1"}])" << "ok";
    QTest::newRow("120 after trimming") << "  " + longest + "\t" << longest << R"([{"id": "org-1"}])" << "ok";
    // An update that finds no row it may change is no error for the database but an empty list.
    // The repository reads that as a missing right, and this is the same sentence it gives for
    // code 42501.
    QTest::newRow("no row: not an owner")
        << "Band" << "Band" << "[]" << "UserFacingException: Only workspace owners can rename this workspace.";
    QTest::newRow("not a list") << "Band" << "Band" << R"({"id": "org-1"})"
                                << "FormatError: organizations returned an invalid list.";
}

void TestOrganizationRepository::renameSendsTrimmedNameAndNeedsARow()
{
    QFETCH(QString, name);
    QFETCH(QString, sent);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerTable(QStringLiteral("organizations"), Json::parse(answer.toStdString()));
    // The name is captured by value. The Action is copied into the coroutine that awaits it, so
    // the capture lives as long as the call.
    const Action action = [name](OrganizationRepository &r) -> QCoro::Task<void> {
        co_await r.renameOrganization(QStringLiteral("org-1"), name);
    };
    QCOMPARE(run(action, *m_repository), outcome);
    QCOMPARE(m_client->calls().size(), 1);
    const TableRequest request = m_client->calls().front().request;
    QCOMPARE(request.table, QStringLiteral("organizations"));
    QCOMPARE(request.method, TableRequest::Method::update);
    // The name is the single member of the body, so renaming cannot touch another column.
    QCOMPARE(request.body, Json({{"name", sent.toStdString()}}));
    // Without the filter on the id the update would apply to every row the account may change.
    QCOMPARE(request.filters.size(), 1);
    QCOMPARE(request.filters[0].column, QStringLiteral("id"));
    QCOMPARE(request.filters[0].values, QStringList{QStringLiteral("org-1")});
    // The changed rows have to be asked for, otherwise the answer could not tell a rename from an
    // update that hit nothing. The id is enough for that.
    QVERIFY(request.returnRows);
    QCOMPARE(request.columns, QStringLiteral("id"));
}

void TestOrganizationRepository::updateAndRemoveMemberParameters()
{
    // These functions have no result, so null is the answer of a success.
    m_client->answerRpc(QStringLiteral("update_organization_member"), nullptr);
    m_client->answerRpc(QStringLiteral("remove_organization_member"), nullptr);
    m_client->answerRpc(QStringLiteral("delete_organization"), nullptr);
    // Three calls in one coroutine run strictly one after the other, so their places in the list
    // of calls are fixed. Different ids in each make a mix-up visible.
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> {
                 co_await r.updateOrganizationMember("org-1", OrganizationRole::musicDirector,
                                                     OrganizationMemberStatus::suspended, "u-2");
                 co_await r.removeOrganizationMember("org-1", "u-3");
                 co_await r.deleteOrganization("org-4");
             }, *m_repository),
             QStringLiteral("ok"));
    QCOMPARE(m_client->calls().size(), 3);
    // In the method the role and the status come before the user, and the payload names each
    // value, so an exchange of arguments shows here.
    const Json update = json(R"({"target_organization_id": "org-1", "target_user_id": "u-2",
                                 "updated_role": "music_director", "updated_status": "suspended"})");
    QCOMPARE(m_client->calls()[0].payload, update);
    QCOMPARE(m_client->calls()[1].payload, json(R"({"target_organization_id": "org-1", "target_user_id": "u-3"})"));
    QCOMPARE(m_client->calls()[2].payload, json(R"({"target_organization_id": "org-4"})"));
}

void TestOrganizationRepository::invitationLinkUses_data()
{
    // The two ends of the allowed range, next to the refused 0 and 101 in refusedWithoutACall.
    QTest::addColumn<int>("uses");
    QTest::newRow("1") << 1;
    QTest::newRow("100") << 100;
}

void TestOrganizationRepository::invitationLinkUses()
{
    QFETCH(int, uses);
    m_client->answerRpc(QStringLiteral("create_workspace_invitation"), Json::array({linkRow()}));
    std::optional<WorkspaceInvitationLink> link;
    // A lambda has no std::function type to deduce from, so capture is given its T below.
    const auto call = [uses](OrganizationRepository &r) {
        return r.createWorkspaceInvitationLink(uses, QStringLiteral("org-1"), OrganizationRole::editor);
    };
    QCOMPARE(run(capture<WorkspaceInvitationLink>(call, link), *m_repository), QStringLiteral("ok"));
    QCOMPARE(m_client->calls().size(), 1);
    Json expected = json(R"({"target_organization_id": "org-1", "invited_role": "editor"})");
    expected["requested_max_uses"] = uses;
    QCOMPARE(m_client->calls().front().payload, expected);
    // Checked apart from the payload, because the JSON library takes 1 and 1.0 for equal and the
    // comparison above would not notice a number sent with a fraction.
    QVERIFY(m_client->calls().front().payload["requested_max_uses"].is_number_integer());
    QCOMPARE(link->invitationId, QStringLiteral("inv-1"));
    QCOMPARE(link->rawToken, QStringLiteral("secret-token"));
    // The request asked for an editor and for 1 or 100 uses, while the answer says music director
    // and 25. What is returned is the database's word, not the request.
    QCOMPARE(link->grantedRole, OrganizationRole::musicDirector);
    QCOMPARE(link->allowedUses, 25);
    QCOMPARE(link->expiresAt.toIso8601(), QStringLiteral("2026-12-22T10:00:00.000Z"));
}

// Creating and renewing a link read the same kind of row, so one table of answers covers both,
// with the function's name built into the messages.
void TestOrganizationRepository::invitationLinkAnswers_data()
{
    QTest::addColumn<QString>("rpc");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    const QString tooMany =
        QStringLiteral("UserFacingException: Too many invitation links were created recently. Try again later.");
    // Makes the text of an answer with one changed row. A discarded value is used as a sign to
    // remove the member, since null has to remain available as a value that can be put in.
    auto with = [](const char *key, Json value) {
        Json row = linkRow();
        if (value.is_discarded())
            row.erase(key);
        else
            row[key] = std::move(value);
        return QString::fromStdString(Json::array({row}).dump());
    };
    const Json drop(Json::value_t::discarded);
    for (const char *rpc : {"create_workspace_invitation", "regenerate_workspace_invitation"}) {
        const QString name = QString::fromLatin1(rpc);
        const QString invalid = "FormatError: " + name + " returned an invalid invitation.";
        QTest::addRow("%s: a row", rpc) << name << with("allowed_uses", 3) << "ok";
        // An empty list does not count as malformed here: it is how the limit on new links is
        // reported, and it gets a sentence for the user.
        QTest::addRow("%s: no row", rpc) << name << "[]" << tooMany;
        // Two empty objects would also fail as invitations. The message about the row shows that
        // the number of rows is checked before their content.
        QTest::addRow("%s: two rows", rpc) << name << "[{}, {}]" << "FormatError: " + name + " returned an invalid row.";
        QTest::addRow("%s: an object", rpc) << name << QString::fromStdString(linkRow().dump())
                                            << "FormatError: " + name + " returned an invalid row.";
        // There is one row, but it is a number. The count is right, so the next check, for an
        // object, is the one that fails.
        QTest::addRow("%s: a number row", rpc) << name << "[5]"
                                               << "FormatError: " + name + " returned an invalid object.";
        QTest::addRow("%s: token missing", rpc) << name << with("raw_token", drop) << invalid;
        // Present and of the right type but empty: a link without a token would lead nowhere, so
        // this is refused like a missing one. The same goes for the id in the next row.
        QTest::addRow("%s: token empty", rpc) << name << with("raw_token", "") << invalid;
        QTest::addRow("%s: id empty", rpc) << name << with("invitation_id", "") << invalid;
        QTest::addRow("%s: role a number", rpc) << name << with("granted_role", 2) << invalid;
        QTest::addRow("%s: uses a text", rpc) << name << with("allowed_uses", "25") << invalid;
        // The count has to be a whole number: 2.5 is refused, not rounded.
        QTest::addRow("%s: uses a fraction", rpc) << name << with("allowed_uses", 2.5) << invalid;
        // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0 and look like
        // a valid count, so the range must be checked before the conversion.
        QTest::addRow("%s: uses beyond int", rpc) << name << with("allowed_uses", 4294967296LL) << invalid;
        // Timestamps are read by a step of their own with its own messages: one for a missing
        // value and one for a text that is no date.
        QTest::addRow("%s: expiry missing", rpc) << name << with("invitation_expires_at", drop)
                                                 << "FormatError: Invitation timestamp is missing.";
        QTest::addRow("%s: expiry not a date", rpc) << name << with("invitation_expires_at", "soon")
                                                    << "FormatError: Invalid date-time text.";
        QTest::addRow("%s: unknown role", rpc) << name << with("granted_role", "boss")
                                               << "FormatError: Unknown organization role: boss";
    }
}

void TestOrganizationRepository::invitationLinkAnswers()
{
    QFETCH(QString, rpc);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(rpc, Json::parse(answer.toStdString()));
    std::optional<WorkspaceInvitationLink> link;
    std::function<QCoro::Task<WorkspaceInvitationLink>(OrganizationRepository &)> call;
    // The one test serves both functions; the row tells which method has to be called to reach the
    // scripted answer.
    if (rpc == u"create_workspace_invitation")
        call = [](OrganizationRepository &r) {
            return r.createWorkspaceInvitationLink(10, QStringLiteral("org-1"), OrganizationRole::member);
        };
    else
        call = [](OrganizationRepository &r) { return r.regenerateWorkspaceInvitation(QStringLiteral("inv-1")); };
    QCOMPARE(run(capture(call, link), *m_repository), outcome);
    // 3 is the value put into the good row, in place of the 25 from linkRow.
    if (outcome == u"ok")
        QCOMPARE(link->allowedUses, 3);
    // The payload for creating a link is covered by invitationLinkUses, so this looks at renewing
    // alone.
    if (rpc == u"regenerate_workspace_invitation")
        QCOMPARE(m_client->calls().front().payload, json(R"({"target_invitation_id": "inv-1"})"));
}

void TestOrganizationRepository::revokeAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    const QString invalid = QStringLiteral("FormatError: revoke_workspace_invitation returned an invalid result.");
    // false is a regular answer and is handed on, not turned into an error. A number, a text or
    // null is refused, even where it could be read as true.
    QTest::newRow("true") << "true" << "true";
    QTest::newRow("false") << "false" << "false";
    QTest::newRow("a number") << "1" << invalid;
    QTest::newRow("a text") << R"("true")" << invalid;
    QTest::newRow("null") << "null" << invalid;
}

void TestOrganizationRepository::revokeAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(QStringLiteral("revoke_workspace_invitation"), Json::parse(answer.toStdString()));
    std::optional<bool> revoked;
    const QString result = run(capture<bool>([](OrganizationRepository &r) {
                                   return r.revokeWorkspaceInvitation(QStringLiteral("inv-7"));
                               }, revoked),
                               *m_repository);
    // The boolean is written out as text so that both results and the failures fit the one column.
    QCOMPARE(result == u"ok" ? (*revoked ? QStringLiteral("true") : QStringLiteral("false")) : result, outcome);
    QCOMPARE(m_client->calls().front().payload, json(R"({"target_invitation_id": "inv-7"})"));
}

void TestOrganizationRepository::listWorkspaceInvitations_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    // Builds a list of two: an untouched link invitation, then the changed one. The faults thus
    // sit in the second row, which shows that reading goes on past a good first one and that one
    // bad row fails the list.
    auto with = [](const char *key, Json value) {
        Json row = managedRow();
        if (value.is_discarded())
            row.erase(key);
        else
            row[key] = std::move(value);
        Json link = managedRow();
        link["invitation_kind"] = "workspace_link";
        return QString::fromStdString(Json::array({link, row}).dump());
    };
    const Json drop(Json::value_t::discarded);
    const QString invalid = QStringLiteral("FormatError: list_workspace_invitations returned an invalid invitation.");
    // An invitation by link has no addressee, so null has to be accepted for the address. The next
    // row leaves out a timestamp that may be missing.
    QTest::newRow("two") << with("invitee_email", nullptr) << "ok";
    QTest::newRow("revoked and delivered absent") << with("revoked_at", drop) << "ok";
    QTest::newRow("an object") << "{}" << "FormatError: list_workspace_invitations returned an invalid list.";
    QTest::newRow("element a number") << "[1]" << "FormatError: list_workspace_invitations returned an invalid object.";
    QTest::newRow("kind missing") << with("invitation_kind", drop) << invalid;
    QTest::newRow("e-mail a number") << with("invitee_email", 3) << invalid;
    // Null is good for the address but not for a count.
    QTest::newRow("max uses null") << with("max_uses", nullptr) << invalid;
    QTest::newRow("use count a text") << with("use_count", "0") << invalid;
    QTest::newRow("remaining missing") << with("remaining_uses", drop) << invalid;
    QTest::newRow("unknown status") << with("status", "used") << "FormatError: Unknown invitation status: used";
    QTest::newRow("expiry missing") << with("invitation_expires_at", drop)
                                    << "FormatError: Invitation timestamp is missing.";
    // Three faults of a timestamp are kept apart: absent or null where one is required, a value
    // that is not a text, and a text that is no date. The optional ones accept the first case and
    // still refuse the other two.
    QTest::newRow("revoked_at a number") << with("revoked_at", 5) << "FormatError: Invitation timestamp is invalid.";
    QTest::newRow("delivered not a date") << with("email_delivered_at", "later")
                                          << "FormatError: Invalid date-time text.";
    QTest::newRow("created_at missing") << with("created_at", drop) << "FormatError: Invitation timestamp is missing.";
    QTest::newRow("updated_at null") << with("updated_at", nullptr) << "FormatError: Invitation timestamp is missing.";
}

void TestOrganizationRepository::listWorkspaceInvitations()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(QStringLiteral("list_workspace_invitations"), Json::parse(answer.toStdString()));
    std::optional<QList<ManagedInvitation>> invitations;
    QCOMPARE(run(capture<QList<ManagedInvitation>>([](OrganizationRepository &r) {
                     return r.listWorkspaceInvitations(QStringLiteral("org-1"));
                 }, invitations),
                 *m_repository),
             outcome);
    // The request is compared before the early return, so it is checked for the broken answers
    // too.
    QCOMPARE(m_client->calls().front().payload, json(R"({"target_organization_id": "org-1"})"));
    if (outcome != u"ok")
        return;
    QCOMPARE(invitations->size(), 2);
    QCOMPARE(invitations->at(0).invitationKind, InvitationKind::workspaceLink);
    // The changed row, here with its address set to null or without revoked_at. The remaining
    // members still have the values of managedRow.
    const ManagedInvitation &second = invitations->at(1);
    QCOMPARE(second.invitationKind, InvitationKind::email);
    QCOMPARE(second.invitationId, QStringLiteral("inv-1"));
    QCOMPARE(second.grantedRole, OrganizationRole::editor);
    QCOMPARE(second.maxUses, 1);
    QCOMPARE(second.useCount, 0);
    QCOMPARE(second.remainingUses, 1);
    QCOMPARE(second.status, ManagedInvitationStatus::active);
    QCOMPARE(second.expiresAt.toIso8601(), QStringLiteral("2026-12-22T10:00:00.000Z"));
    // The first row was not changed, so its address must still be there.
    QCOMPARE(invitations->at(0).inviteeEmail, std::optional<QString>(QStringLiteral("a@b.org")));
}

// Expected results are written as availability, name, role, kind and remaining uses with bars
// between them, and a dash for an absent value. Except for the availability, everything may be
// null or missing, since an unusable invitation tells nothing about its workspace.
void TestOrganizationRepository::previewWorkspaceInvitation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    const QString invalid = QStringLiteral("FormatError: preview_workspace_invitation returned an invalid invitation.");
    QTest::newRow("available")
        << R"([{"availability": "available", "workspace_name": "Band", "offered_role": "music_director",
                "invitation_kind": "workspace_link", "invitation_expires_at": "2026-12-22T10:00:00Z",
                "remaining_uses": 4}])"
        << "available|Band|music_director|workspace_link|4";
    QTest::newRow("invalid with nulls")
        << R"([{"availability": "invalid", "workspace_name": null, "offered_role": null, "invitation_kind": null,
                "invitation_expires_at": null, "remaining_uses": null}])"
        << "invalid|-|-|-|-";
    QTest::newRow("rate limited without optional members") << R"([{"availability": "rate_limited"}])"
                                                            << "rate_limited|-|-|-|-";
    // One row is required here, in contrast to the link functions, where an empty list has a
    // meaning of its own.
    QTest::newRow("no row") << "[]" << "FormatError: preview_workspace_invitation returned an invalid row.";
    QTest::newRow("a text row") << R"(["x"])" << "FormatError: preview_workspace_invitation returned an invalid object.";
    QTest::newRow("availability missing") << R"([{"workspace_name": "Band"}])" << invalid;
    QTest::newRow("unknown availability") << R"([{"availability": "maybe"}])"
                                          << "FormatError: Unknown invitation availability: maybe";
    // A member may be missing, but if it is there it must have the right type. Role, kind and
    // expiry are checked in steps of their own and carry messages of their own.
    QTest::newRow("name a number") << R"([{"availability": "available", "workspace_name": 1}])" << invalid;
    QTest::newRow("role a number") << R"([{"availability": "available", "offered_role": 3}])"
                                   << "FormatError: Invitation role is invalid.";
    QTest::newRow("kind a boolean") << R"([{"availability": "available", "invitation_kind": true}])"
                                    << "FormatError: Invitation kind is invalid.";
    QTest::newRow("expiry a number") << R"([{"availability": "available", "invitation_expires_at": 1}])"
                                     << "FormatError: Invitation timestamp is invalid.";
    QTest::newRow("expiry not a date") << R"([{"availability": "available", "invitation_expires_at": "x"}])"
                                       << "FormatError: Invalid date-time text.";
    QTest::newRow("uses a text") << R"([{"availability": "available", "remaining_uses": "4"}])" << invalid;
}

void TestOrganizationRepository::previewWorkspaceInvitation()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(QStringLiteral("preview_workspace_invitation"), Json::parse(answer.toStdString()));
    std::optional<InvitationPreview> preview;
    // Blanks around a pasted token are dropped.
    const QString result = run(capture<InvitationPreview>([](OrganizationRepository &r) {
                                   // The surrounding blanks bring the text to 46 characters. It
                                   // has to be trimmed before the length is checked, or a valid
                                   // token would be refused.
                                   return r.previewWorkspaceInvitation(QStringLiteral(" \n") + token43 + u' ');
                               }, preview),
                               *m_repository);
    QCOMPARE(m_client->calls().front().payload["invitation_token"].get<std::string>(), token43.toStdString());
    // A failure goes straight to the comparison, as there is no preview to read. A call that
    // succeeds against expectation goes on and fails at the last line, where its parts do not
    // match the failure text.
    if (result != u"ok") {
        QCOMPARE(result, outcome);
        return;
    }
    const QString dash = QStringLiteral("-");
    // The expiry is not among the parts; the rows with a bad one make sure that it is read at all.
    const QStringList parts{
        databaseValue(preview->availability), preview->workspaceName.value_or(dash),
        preview->offeredRole ? databaseValue(*preview->offeredRole) : dash,
        preview->invitationKind ? databaseValue(*preview->invitationKind) : dash,
        preview->remainingUses ? QString::number(*preview->remainingUses) : dash};
    QCOMPARE(parts.join(u'|'), outcome);
}

void TestOrganizationRepository::acceptWorkspaceInvitation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("joined") << R"([{"outcome": "joined", "workspace_id": "org-5", "offered_role": "editor"}])"
                            << "joined|org-5";
    QTest::newRow("already a member") << R"([{"outcome": "already_member", "workspace_id": "org-5"}])"
                                      << "already_member|org-5";
    // An invitation for another address is a result the caller has to handle, not an exception.
    // There is no workspace to open, hence the dash.
    QTest::newRow("mismatch") << R"([{"outcome": "email_mismatch", "workspace_id": null, "offered_role": null}])"
                              << "email_mismatch|-";
    QTest::newRow("unknown outcome") << R"([{"outcome": "welcome"}])"
                                     << "FormatError: Unknown invitation acceptance outcome: welcome";
    // The role does not show up in the expected text, yet a wrong one still fails the answer: it
    // is parsed whenever it is there.
    QTest::newRow("role a number") << R"([{"outcome": "joined", "offered_role": 1}])"
                                   << "FormatError: Invitation role is invalid.";
    QTest::newRow("unknown role") << R"([{"outcome": "joined", "offered_role": "guest"}])"
                                  << "FormatError: Unknown organization role: guest";
    QTest::newRow("workspace a number") << R"([{"outcome": "joined", "workspace_id": 5}])"
                                        << "FormatError: accept_workspace_invitation returned an invalid result.";
    QTest::newRow("two rows") << R"([{"outcome": "joined"}, {"outcome": "joined"}])"
                              << "FormatError: accept_workspace_invitation returned an invalid row.";
}

void TestOrganizationRepository::acceptWorkspaceInvitation()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    m_client->answerRpc(QStringLiteral("accept_workspace_invitation"), Json::parse(answer.toStdString()));
    std::optional<InvitationAcceptanceResult> accepted;
    const QString result = run(capture<InvitationAcceptanceResult>([](OrganizationRepository &r) {
                                   return r.acceptWorkspaceInvitation(token43);
                               }, accepted),
                               *m_repository);
    // The token goes out as it was given, under the same parameter name as for the preview.
    QCOMPARE(m_client->calls().front().payload, Json({{"invitation_token", token43.toStdString()}}));
    QCOMPARE(result == u"ok" ? databaseValue(accepted->outcome) + u'|' + accepted->workspaceId.value_or("-") : result,
             outcome);
}

// --- E-mail invitations ------------------------------------------------------

void TestOrganizationRepository::emailInvitationSendsNormalisedBody()
{
    // Mail is sent by an edge function, not by a database function, so it has a script of its own.
    m_client->onFunction(QStringLiteral("send-workspace-invitation"),
                         [](const Json &) { return json(R"({"status": "in_progress"})"); });
    std::optional<EmailInvitationResult> sent;
    QCOMPARE(run(capture<EmailInvitationResult>([](OrganizationRepository &r) {
                     return r.sendEmailInvitation(QStringLiteral("  Person.Name@Example.COM \t"),
                                                  QStringLiteral("key-0123456789"), QStringLiteral("org-1"),
                                                  OrganizationRole::musicDirector);
                 }, sent),
                 *m_repository),
             QStringLiteral("ok"));
    QCOMPARE(m_client->calls().size(), 1);
    const auto &call = m_client->calls().front();
    QCOMPARE(call.kind, ScriptedBackendClient::Call::Kind::function);
    QCOMPARE(call.name, QStringLiteral("send-workspace-invitation"));
    // The body uses camel case, unlike the parameters of the database functions with their
    // underscores. The role keeps its stored spelling, and the address is trimmed and put into
    // lower case.
    const Json body = json(R"({"organizationId": "org-1", "email": "person.name@example.com",
                               "role": "music_director", "idempotencyKey": "key-0123456789"})");
    QCOMPARE(call.payload, body);
    // In progress is a success of its own kind: the call ends with ok and the outcome says that
    // nothing is finished yet.
    QCOMPARE(sent->outcome, EmailInvitationOutcome::inProgress);
}

// Expected results give the outcome and the expiry, with a dash if there is none.
void TestOrganizationRepository::emailInvitationAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    const QString invalidObject = QStringLiteral("FormatError: send-workspace-invitation returned an invalid object.");
    const QString unknown = QStringLiteral("FormatError: send-workspace-invitation returned an unknown status.");
    QTest::newRow("sent with expiry")
        << R"({"status": "sent", "expiresAt": "2026-12-22T10:00:00Z", "invitationId": "inv-1", "idempotent": false})"
        << "sent 2026-12-22T10:00:00.000Z";
    QTest::newRow("sent without expiry") << R"({"status": "sent", "invitationId": null, "idempotent": null})"
                                         << "sent -";
    // The answer does carry an expiry, but the result has none: it is passed on just for a sent
    // invitation.
    QTest::newRow("in progress") << R"({"status": "in_progress", "expiresAt": "2026-12-22T10:00:00Z"})"
                                 << "inProgress -";
    QTest::newRow("a list") << R"([{"status": "sent"}])" << invalidObject;
    QTest::newRow("null") << "null" << invalidObject;
    // An unknown, missing or numeric status ends in the same message, since none of them tells
    // what happened to the mail.
    QTest::newRow("unknown status") << R"({"status": "queued"})" << unknown;
    QTest::newRow("status missing") << R"({})" << unknown;
    QTest::newRow("status a number") << R"({"status": 200})" << unknown;
    // The invitation id and the idempotent flag do not appear in the expected text, yet their
    // types are checked. Null is fine for both, as the second row shows.
    QTest::newRow("invitation id a number") << R"({"status": "sent", "invitationId": 4})" << invalidObject;
    QTest::newRow("idempotent a text") << R"({"status": "sent", "idempotent": "yes"})" << invalidObject;
    QTest::newRow("expiry a number") << R"({"status": "sent", "expiresAt": 1})"
                                     << "FormatError: Invitation timestamp is invalid.";
    QTest::newRow("expiry not a date") << R"({"status": "sent", "expiresAt": "next week"})"
                                       << "FormatError: Invalid date-time text.";
}

void TestOrganizationRepository::emailInvitationAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    // Parsed before the call and captured by value, so a mistake in the test data cannot be taken
    // for a failure of the repository.
    const Json body = Json::parse(answer.toStdString());
    m_client->onFunction(QStringLiteral("send-workspace-invitation"), [body](const Json &) { return body; });
    std::optional<EmailInvitationResult> sent;
    const QString result = run(capture<EmailInvitationResult>([](OrganizationRepository &r) {
                                   return r.sendEmailInvitation(QStringLiteral("a@b.org"), validKey,
                                                                QStringLiteral("org-1"), OrganizationRole::member);
                               }, sent),
                               *m_repository);
    if (result != u"ok") {
        QCOMPARE(result, outcome);
        return;
    }
    // The third name matches no row, so an outcome of a different kind fails the comparison and is
    // named in the log.
    const QString name = sent->outcome == EmailInvitationOutcome::sent         ? QStringLiteral("sent")
                         : sent->outcome == EmailInvitationOutcome::inProgress ? QStringLiteral("inProgress")
                                                                               : QStringLiteral("other");
    QCOMPARE(name + u' ' + (sent->expiresAt ? sent->expiresAt->toIso8601() : QStringLiteral("-")), outcome);
}

// A failed mail becomes an outcome the caller can act on, not an exception, except when the
// service was not reached. A known code in the details decides first; without one the HTTP status
// does. Several rows pair a code with a status that would say something else, such as
// not_authorized with 500, to prove that order.
void TestOrganizationRepository::emailInvitationFailures_data()
{
    QTest::addColumn<int>("status"); // -1: the client could not reach the service at all
    QTest::addColumn<QString>("details");
    QTest::addColumn<int>("outcome"); // -1: fails
    QTest::addColumn<QString>("message");
    const QString unreachable = QStringLiteral("UserFacingException: Could not reach the invitation service. Try again.");
    // An absent outcome is stored as -1 and means that the call throws the given message.
    // Otherwise the enumerator is kept as a number, as the column is an int.
    auto row = [](const char *name, int status, const char *details, std::optional<EmailInvitationOutcome> outcome,
                  const QString &message = {}) {
        QTest::newRow(name) << status << QString::fromLatin1(details) << (outcome ? int(*outcome) : -1) << message;
    };
    row("502 without details", 502, "", EmailInvitationOutcome::deliveryFailed);
    // Status 0 is no HTTP status: there was no answer, so this is treated like a broken
    // connection.
    row("0 without details", 0, "", std::nullopt, unreachable);
    row("no connection", -1, "", std::nullopt, unreachable);
    row("400", 400, "", EmailInvitationOutcome::invalidRequest);
    row("413", 413, "", EmailInvitationOutcome::invalidRequest);
    row("401", 401, "", EmailInvitationOutcome::notAuthorized);
    row("403", 403, "", EmailInvitationOutcome::notAuthorized);
    // Statuses without a meaning of their own count as a failed delivery.
    row("404", 404, "", EmailInvitationOutcome::deliveryFailed);
    row("500", 500, "", EmailInvitationOutcome::deliveryFailed);
    row("retry_later", 503, R"({"code": "retry_later"})", EmailInvitationOutcome::retryLater);
    row("rate_limited", 429, R"({"code": "rate_limited", "error": "slow down"})", EmailInvitationOutcome::rateLimited);
    row("retry_limit_reached", 409, R"({"code": "retry_limit_reached"})", EmailInvitationOutcome::retryLimitReached);
    row("invalid_request", 422, R"({"code": "invalid_request"})", EmailInvitationOutcome::invalidRequest);
    row("method_not_allowed", 405, R"({"code": "method_not_allowed"})", EmailInvitationOutcome::invalidRequest);
    row("payload_too_large", 413, R"({"code": "payload_too_large"})", EmailInvitationOutcome::invalidRequest);
    row("not_authorized", 500, R"({"code": "not_authorized"})", EmailInvitationOutcome::notAuthorized);
    row("email_delivery_failed", 400, R"({"code": "email_delivery_failed"})", EmailInvitationOutcome::deliveryFailed);
    row("delivery_record_failed", 401, R"({"code": "delivery_record_failed"})", EmailInvitationOutcome::deliveryFailed);
    row("invitation_reservation_failed", 400, R"({"code": "invitation_reservation_failed"})",
        EmailInvitationOutcome::deliveryFailed);
    row("configuration_error", 403, R"({"code": "configuration_error"})", EmailInvitationOutcome::deliveryFailed);
    // A code can only come from the service itself, so it was reached after all, whatever the
    // status says.
    row("a code wins over status 0", 0, R"({"code": "rate_limited"})", EmailInvitationOutcome::rateLimited);
    // A code that is not known is ignored and the status takes over: 403 becomes not authorized,
    // and in the next row 0 becomes unreachable.
    row("unknown code by status", 403, R"({"code": "teapot"})", EmailInvitationOutcome::notAuthorized);
    row("unknown code at status 0", 0, R"({"code": "teapot"})", std::nullopt, unreachable);
    row("code a number", 401, R"({"code": 7})", EmailInvitationOutcome::notAuthorized);
    // The list holds an object with a known code, but details have to be an object themselves. The
    // status 400 decides, not the code inside.
    row("details a list", 400, R"([{"code": "rate_limited"}])", EmailInvitationOutcome::invalidRequest);
    // A gateway may answer with plain text. Reading the details must not throw then, or the
    // outcome for 502 would be lost.
    row("details not JSON", 502, "Bad gateway", EmailInvitationOutcome::deliveryFailed);
}

void TestOrganizationRepository::emailInvitationFailures()
{
    QFETCH(int, status);
    QFETCH(QString, details);
    QFETCH(int, outcome);
    QFETCH(QString, message);
    // Both kinds of failure come from the one handler. The details are passed on as raw text,
    // since reading them is the repository's task.
    m_client->onFunction(QStringLiteral("send-workspace-invitation"), [status, details](const Json &) -> Json {
        if (status < 0)
            throw NetworkError(QStringLiteral("Connection refused"));
        throw EdgeFunctionError(QStringLiteral("function failed"), status, details);
    });
    std::optional<EmailInvitationResult> sent;
    const QString result = run(capture<EmailInvitationResult>([](OrganizationRepository &r) {
                                   return r.sendEmailInvitation(QStringLiteral("a@b.org"), validKey,
                                                                QStringLiteral("org-1"), OrganizationRole::editor);
                               }, sent),
                               *m_repository);
    if (outcome < 0) {
        QCOMPARE(result, message);
        return;
    }
    QCOMPARE(result, QStringLiteral("ok"));
    // Reaching this line needs a call that did not throw; the outcome is compared as a number, the
    // way the row stored it.
    QCOMPARE(int(sent->outcome), outcome);
    QCOMPARE(sent->expiresAt, std::nullopt);
}

void TestOrganizationRepository::emailAddressLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");
    QTest::newRow("320") << 320 << true;
    QTest::newRow("321") << 321 << false;
}

void TestOrganizationRepository::emailAddressLength()
{
    QFETCH(int, length);
    QFETCH(bool, sent);
    const QString domain = QStringLiteral("@example.org");
    // The domain with its @ has 12 characters, so 320 takes 308 letters in front and 321 takes
    // 309. The next line guards this sum.
    const QString address = QString(length - domain.size(), u'a') + domain;
    QCOMPARE(address.size(), length);
    m_client->onFunction(QStringLiteral("send-workspace-invitation"),
                         [](const Json &) { return json(R"({"status": "sent"})"); });
    const Action action = [address](OrganizationRepository &r) -> QCoro::Task<void> {
        // The two blanks at the end make it 322 characters before trimming. The shorter address
        // passes just because the limit is applied to the trimmed text.
        co_await r.sendEmailInvitation(address + QStringLiteral("  "), QStringLiteral("key-0123456789"),
                                       QStringLiteral("org-1"), OrganizationRole::member);
    };
    const QString expected =
        sent ? QStringLiteral("ok") : QStringLiteral("UserFacingException: A valid email address is required.");
    QCOMPARE(run(action, *m_repository), expected);
    QCOMPARE(m_client->calls().size(), sent ? 1 : 0);
}

// --- The membership cache ----------------------------------------------------

void TestOrganizationRepository::refreshMembershipsSavesTheCache()
{
    answerMemberships();
    // An entry of another account, planted to show that saving writes under one key and leaves the
    // others alone.
    m_store.values.insert(cacheKey(QStringLiteral("someone-else")), QStringLiteral("[]"));
    std::optional<QList<OrganizationMembership>> result;
    // refreshMemberships is called on m_cached itself, so the lambda does not use the repository
    // it is given.
    QCOMPARE(run(capture<QList<OrganizationMembership>>([this](OrganizationRepository &) {
                     return m_cached->refreshMemberships();
                 }, result),
                 *m_cached),
             QStringLiteral("ok"));
    QCOMPARE(result->size(), 4);
    // The saved form is flat and already sorted. Since the list is stored in display order, it can
    // be shown later without sorting it again.
    const Json saved = json(R"([
        {"organization_id": "p-1", "organization_name": "Zed's library", "role": "owner", "kind": "personal"},
        {"organization_id": "s-a", "organization_name": "Alpha", "role": "member", "kind": "shared"},
        {"organization_id": "s-b", "organization_name": "beta", "role": "editor", "kind": "shared"},
        {"organization_id": "s-c", "organization_name": "Charlie", "role": "music_director", "kind": "shared"}])");
    QCOMPARE(cachedJson(QStringLiteral("user-1")), saved);
    QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("someone-else"))), QStringLiteral("[]"));
    // The key is pinned as a literal because entries are already stored under it: with another
    // spelling they would no longer be found.
    QCOMPARE(cacheKey(QStringLiteral("user-1")), QStringLiteral("account-memberships-v1-user-1"));

    // What was saved reads back in the saved order.
    std::optional<std::optional<QList<OrganizationMembership>>> cached;
    QCOMPARE(run(capture<std::optional<QList<OrganizationMembership>>>([this](OrganizationRepository &) {
                     return m_cached->readCachedMemberships();
                 }, cached),
                 *m_cached),
             QStringLiteral("ok"));
    // Two optionals are unpacked: the outer one is filled when the call ends, the inner one when
    // there was an entry to read.
    QCOMPARE(**cached, *result);
}

void TestOrganizationRepository::refreshWithoutAccountSavesNothing()
{
    // The backend still knows the account through m_account, so the query succeeds. The cache has
    // no key to write under, and the list must reach the caller all the same.
    answerMemberships();
    m_cacheAccount.reset();
    std::optional<QList<OrganizationMembership>> result;
    QCOMPARE(run(capture<QList<OrganizationMembership>>([](OrganizationRepository &r) {
                     return r.listMemberships();
                 }, result),
                 *m_cached),
             QStringLiteral("ok"));
    QCOMPARE(result->size(), 4);
    QVERIFY(m_store.values.isEmpty());
}

void TestOrganizationRepository::failedRefreshLeavesTheCacheUntouched()
{
    const QString before = QStringLiteral(
        R"([{"organization_id": "s-1", "organization_name": "Band", "role": "owner", "kind": "shared"}])");
    m_store.values.insert(cacheKey(QStringLiteral("user-1")), before);
    // The row has a number as its id, so the query is answered but cannot be read. Writing may
    // happen only after the whole answer was understood, otherwise a good list would be replaced
    // by nothing.
    m_client->answerTable(QStringLiteral("organization_members"), json(R"([{"organization_id": 1}])"));
    QCOMPARE(run([this](OrganizationRepository &) -> QCoro::Task<void> { co_await m_cached->refreshMemberships(); },
                 *m_cached),
             QStringLiteral("FormatError: Membership is invalid."));
    QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("user-1"))), before);
}

// What listMemberships gives when the network is down. A readable entry is returned as the result.
// In all other cases the caller gets the network error itself, not one about the cache, as the
// missing connection is the real cause.
void TestOrganizationRepository::offlineFallback_data()
{
    QTest::addColumn<bool>("accountKnown");
    QTest::addColumn<QString>("cached"); // empty: no entry
    QTest::addColumn<QString>("outcome");
    const QString offline = QStringLiteral("NetworkError: offline");
    // The shared organization stands in front of the personal one and stays there: the fallback
    // returns the stored order and does not sort.
    QTest::newRow("cached list")
        << true
        << R"([{"organization_id": "s-2", "organization_name": "b", "role": "editor", "kind": "shared"},
              {"organization_id": "p-1", "organization_name": "a", "role": "owner", "kind": "personal"}])"
        << "b/editor/shared, a/owner/personal";
    // An entry without a kind, or with null as in the next row, counts as shared. An unknown kind
    // is a different matter and spoils the entry, see the last row.
    QTest::newRow("written before kinds existed")
        << true << R"([{"organization_id": "s-1", "organization_name": "Band", "role": "music_director"}])"
        << "Band/music_director/shared";
    QTest::newRow("kind null") << true
                               << R"([{"organization_id": "s-1", "organization_name": "Band", "role": "member",
                                       "kind": null}])"
                               << "Band/member/shared";
    // Foreign elements are left out, and the good one is kept. This is more lenient than reading
    // the backend, where such a row fails the whole answer.
    QTest::newRow("elements that are not objects are skipped")
        << true << R"([5, "x", null, {"organization_id": "s-1", "organization_name": "Band", "role": "owner"}])"
        << "Band/owner/shared";
    // A stored empty list is an answer and not a gap: the call succeeds, and names makes an empty
    // text of it.
    QTest::newRow("an empty cached list") << true << "[]" << "";
    QTest::newRow("no entry") << true << "" << offline;
    // There is an entry, but without an account it is not known whose list may be shown.
    QTest::newRow("no account") << false
                                << R"([{"organization_id": "s-1", "organization_name": "Band", "role": "owner"}])"
                                << offline;
    QTest::newRow("not an array") << true << R"({"organization_id": "s-1"})" << offline;
    QTest::newRow("a number") << true << "5" << offline;
    QTest::newRow("invalid JSON") << true << "[{" << offline;
    // An object with a member missing is not skipped like a number would be; it makes the entry
    // unusable as a whole.
    QTest::newRow("role missing") << true << R"([{"organization_id": "s-1", "organization_name": "Band"}])" << offline;
    QTest::newRow("unknown kind")
        << true << R"([{"organization_id": "s-1", "organization_name": "Band", "role": "owner", "kind": "team"}])"
        << offline;
}

void TestOrganizationRepository::offlineFallback()
{
    QFETCH(bool, accountKnown);
    QFETCH(QString, cached);
    QFETCH(QString, outcome);
    // An empty text in the data means that no entry exists, so nothing is planted then.
    if (!cached.isEmpty())
        m_store.values.insert(cacheKey(QStringLiteral("user-1")), cached);
    if (!accountKnown)
        m_cacheAccount.reset();
    m_client->onTable(QStringLiteral("organization_members"),
                      [](const TableRequest &) -> Json { throw NetworkError(QStringLiteral("offline")); });
    std::optional<QList<OrganizationMembership>> result;
    // The underscore keeps the name apart from the function: a variable called run would already
    // hide run in its own initializer.
    const QString run_ = run(capture<QList<OrganizationMembership>>([](OrganizationRepository &r) {
                                 return r.listMemberships();
                             }, result),
                             *m_cached);
    QCOMPARE(run_ == u"ok" ? names(*result) : run_, outcome);
    // The backend is asked first even when an entry exists, and it is asked once.
    QCOMPARE(m_client->calls().size(), 1);
    // The fallback never rewrites the entry.
    if (!cached.isEmpty())
        QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("user-1"))), cached);
}

// Read on its own, the cache reports what is wrong with an entry, where the fallback above hides
// it behind the network error. No entry, no account and JSON that is not a list are all told as
// none.
void TestOrganizationRepository::readCachedMemberships_data()
{
    QTest::addColumn<bool>("accountKnown");
    QTest::addColumn<QString>("cached");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a list") << true
                            << R"([{"organization_id": "s-1", "organization_name": "Band", "role": "owner"}])"
                            << "Band/owner/shared";
    QTest::newRow("no entry") << true << "" << "none";
    QTest::newRow("no account") << false
                                << R"([{"organization_id": "s-1", "organization_name": "Band", "role": "owner"}])"
                                << "none";
    QTest::newRow("not an array") << true << R"("text")" << "none";
    // Broken text is an error, in contrast to the valid JSON of another shape in the row before.
    QTest::newRow("invalid JSON") << true << "not json" << "FormatError: Cached memberships are not valid JSON.";
    QTest::newRow("name a number") << true
                                   << R"([{"organization_id": "s-1", "organization_name": 3, "role": "owner"}])"
                                   << "FormatError: Cached membership is invalid.";
    QTest::newRow("unknown role") << true
                                  << R"([{"organization_id": "s-1", "organization_name": "B", "role": "boss"}])"
                                  << "FormatError: Unknown organization role: boss";
}

void TestOrganizationRepository::readCachedMemberships()
{
    QFETCH(bool, accountKnown);
    QFETCH(QString, cached);
    QFETCH(QString, outcome);
    if (!cached.isEmpty())
        m_store.values.insert(cacheKey(QStringLiteral("user-1")), cached);
    if (!accountKnown)
        m_cacheAccount.reset();
    std::optional<std::optional<QList<OrganizationMembership>>> result;
    const QString run_ = run(capture<std::optional<QList<OrganizationMembership>>>([this](OrganizationRepository &) {
                                 return m_cached->readCachedMemberships();
                             }, result),
                             *m_cached);
    // Three endings share the column: the failure text, "none" for an empty inner optional, and
    // otherwise the flattened list.
    QCOMPARE(run_ == u"ok" ? (*result ? names(**result) : QStringLiteral("none")) : run_, outcome);
    // Reading the cache is purely local, so the scripted client must not have seen a call.
    QVERIFY(m_client->calls().isEmpty());
}

void TestOrganizationRepository::leaveOrganizationFiltersTheCache()
{
    // Three entries, of which the middle one is left, so its neighbours on both sides have to
    // survive in their order.
    m_store.values.insert(cacheKey(QStringLiteral("user-1")), QStringLiteral(R"([
        {"organization_id": "p-1", "organization_name": "Mine", "role": "owner", "kind": "personal"},
        {"organization_id": "s-1", "organization_name": "Band", "role": "editor", "kind": "shared"},
        {"organization_id": "s-2", "organization_name": "Choir", "role": "member"}])"));
    // Not valid JSON on purpose: a filter that went over the entries of other accounts would trip
    // over it or change it.
    m_store.values.insert(cacheKey(QStringLiteral("user-2")), QStringLiteral("keep"));
    m_client->answerRpc(QStringLiteral("leave_organization"), nullptr);
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.leaveOrganization("s-1"); },
                 *m_cached),
             QStringLiteral("ok"));
    QCOMPARE(m_client->calls().size(), 1);
    QCOMPARE(m_client->calls().front().payload, json(R"({"target_organization_id": "s-1"})"));
    // The last entry had no kind and now says shared. The list is parsed and written anew, so the
    // default becomes part of the stored text.
    const Json filtered = json(R"([
        {"organization_id": "p-1", "organization_name": "Mine", "role": "owner", "kind": "personal"},
        {"organization_id": "s-2", "organization_name": "Choir", "role": "member", "kind": "shared"}])");
    QCOMPARE(cachedJson(QStringLiteral("user-1")), filtered);
    QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("user-2"))), QStringLiteral("keep"));
}

void TestOrganizationRepository::failedLeaveKeepsTheCache()
{
    const QString before = QStringLiteral(
        R"([{"organization_id": "s-1", "organization_name": "Band", "role": "owner", "kind": "shared"}])");
    m_store.values.insert(cacheKey(QStringLiteral("user-1")), before);
    // P0001 from this function means that the last owner wants to leave. The wrapper has to let
    // the mapped sentence through and may filter the entry only after the backend agreed.
    m_client->onRpc(QStringLiteral("leave_organization"), [](const Json &) -> Json {
        throw DatabaseError(QStringLiteral("last owner"), QStringLiteral("P0001"));
    });
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.leaveOrganization("s-1"); },
                 *m_cached),
             QStringLiteral("UserFacingException: Transfer ownership before leaving this workspace."));
    QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("user-1"))), before);
}

void TestOrganizationRepository::leaveWithoutCacheWritesNothing()
{
    // No entry exists at first. Nothing must be written then, not even an empty list, which the
    // fallback would later take for an account without memberships.
    m_client->answerRpc(QStringLiteral("leave_organization"), nullptr);
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.leaveOrganization("s-1"); },
                 *m_cached),
             QStringLiteral("ok"));
    QVERIFY(m_store.values.isEmpty());

    // An unreadable entry is left as it is: the leave itself succeeded.
    m_store.values.insert(cacheKey(QStringLiteral("user-1")), QStringLiteral("[{"));
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.leaveOrganization("s-1"); },
                 *m_cached),
             QStringLiteral("ok"));
    // The broken text is neither repaired nor removed, and the call still ends with ok, since the
    // caller asked to leave and that worked.
    QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("user-1"))), QStringLiteral("[{"));

    // Without an account nothing is filtered.
    const QString kept = QStringLiteral(R"([{"organization_id": "s-1", "organization_name": "B", "role": "owner"}])");
    m_store.values.insert(cacheKey(QStringLiteral("user-1")), kept);
    m_cacheAccount.reset();
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.leaveOrganization("s-1"); },
                 *m_cached),
             QStringLiteral("ok"));
    // The entry still names s-1, although the backend was told to leave it: without an account the
    // wrapper does not know which entry to filter.
    QCOMPARE(m_store.values.value(cacheKey(QStringLiteral("user-1"))), kept);
}

void TestOrganizationRepository::cachedRepositoryForwardsEveryOtherCall_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Action>("action");
    // The data comes from the shared list, so an operation added there is tested here without
    // further work.
    for (const auto &[target, action] : everyForwardedOperation())
        QTest::newRow(target.toLatin1().constData()) << target << action;
}

void TestOrganizationRepository::cachedRepositoryForwardsEveryOtherCall()
{
    QFETCH(QString, target);
    QFETCH(Action, action);
    // Each call fails at the backend with a code no operation maps, so that
    // what arrives is the backend's own failure.
    for (const QString &name : allRpcs)
        m_client->onRpc(name, [](const Json &) -> Json { throw DatabaseError(QStringLiteral("x"), QStringLiteral("XX000")); });
    m_client->onTable(QStringLiteral("organizations"), [](const TableRequest &) -> Json {
        throw DatabaseError(QStringLiteral("x"), QStringLiteral("XX000"));
    });
    // The mail function answers properly, so this one row compares two successes. What it returned
    // is not looked at; the calls are.
    m_client->onFunction(QStringLiteral("send-workspace-invitation"),
                         [](const Json &) { return json(R"({"status": "in_progress"})"); });
    // The plain repository sets the standard. Whatever it makes of the failure, the wrapper has to
    // give the same, so no message is spelled out here.
    const QString direct = run(action, *m_repository);
    // A copy, because the client's own list is cleared in the next line to count the calls of the
    // wrapper alone.
    const auto directCalls = m_client->calls();
    m_client->clearCalls();
    QCOMPARE(run(action, *m_cached), direct);
    QCOMPARE(m_client->calls().size(), 1);
    QCOMPARE(m_client->calls().front().name, target);
    QCOMPARE(m_client->calls().front().payload, directCalls.front().payload);
    // Passing an operation on must not touch the cache.
    QVERIFY(m_store.values.isEmpty());
}

void TestOrganizationRepository::scriptedClientHoldsAnswersAndDeliversChanges()
{
    // Checks the test client itself, on whose behaviour the other tests and their conclusions
    // rest.
    m_client->answerRpc(QStringLiteral("delete_organization"), nullptr);
    m_client->hold();
    bool finished = false;
    // Client and flag are parameters, not captures. The closure is a temporary that is gone after
    // this statement, while parameters, here two references, are kept in the coroutine's frame
    // until it ends.
    auto task = [](ScriptedBackendClient &client, bool &done) -> QCoro::Task<void> {
        co_await client.rpc(QStringLiteral("delete_organization"));
        done = true;
    }(*m_client, finished);
    // Lets the event loop run for a moment, so that an answer which is not really held would have
    // time to arrive.
    QTest::qWait(20);
    QCOMPARE(m_client->calls().size(), 1); // recorded at once
    QVERIFY(!finished);
    m_client->release();
    // Releasing does not have to resume the coroutine at once, so the condition is polled with the
    // event loop running.
    QTRY_VERIFY(finished);

    // Unscripted calls fail like a database refusal.
    QCOMPARE(run([](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.removeOrganizationMember("o", "u"); },
                 *m_repository),
             QStringLiteral("DatabaseError: not scripted"));

    auto *channel = m_client->channel(QStringLiteral("songs"));
    QObject context;
    QStringList received;
    // Listens for all kinds of change in one table, restricted to rows of one organization. The
    // handler notes just the type, so the list at the end shows which changes got through and in
    // what order.
    channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("songs"),
                               QStringLiteral("organization_id=eq.org-1"), &context,
                               [&](const PostgresChange &change) { received << change.type; });
    auto *scripted = m_client->findChannel(QStringLiteral("songs"));
    QVERIFY(scripted);
    PostgresChange change{QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("songs"), Timestamp(),
                          json(R"({"organization_id": "org-1"})"), Json::object()};
    // push returns the number of handlers reached. Registering one is not enough, the channel has
    // to be subscribed first.
    QCOMPARE(scripted->push(change), 0); // not subscribed yet
    channel->subscribe();
    QCOMPARE(channel->status(), RealtimeStatus::subscribed);
    QCOMPARE(scripted->push(change), 1);
    change.record = json(R"({"organization_id": "org-2"})");
    // The row belongs to another organization and the filter holds it back.
    QCOMPARE(scripted->push(change), 0);
    change.type = QStringLiteral("DELETE");
    change.record = Json::object();
    // A deleted row has no new record, so the filter is applied to the old one. Looking at the
    // empty record would lose the deletion.
    change.oldRecord = json(R"({"organization_id": "org-1"})");
    QCOMPARE(scripted->push(change), 1);
    QCOMPARE(received, (QStringList{QStringLiteral("INSERT"), QStringLiteral("DELETE")}));

    // QPointer turns null when the object is destroyed, so the end of the channel can be seen
    // without touching a dangling pointer.
    QPointer<RealtimeChannel> removed = channel;
    // Suspends once before the real work for the same reason as describe, and takes its arguments
    // as parameters because the closure is a temporary.
    QCoro::waitFor([](ScriptedBackendClient &client, RealtimeChannel *c) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await client.removeChannel(c);
    }(*m_client, channel));
    QVERIFY(m_client->channels().isEmpty());
    // The channel leaves the list first and may be destroyed a little later from the event loop,
    // hence the polling.
    QTRY_VERIFY(!removed);
}

void TestOrganizationRepository::arbitraryAnswersFailCleanly()
{
    // One good answer for each table and function, the starting point for damage. If these were
    // wrong themselves, hardly a call would succeed and the count at the end would tell.
    const QHash<QString, Json> valid{
        {"list_organization_members",
         json(R"([{"user_id": "u", "display_name": "D", "email": null, "member_role": "owner",
                   "member_status": "active", "joined_at": "2026-12-01T00:00:00Z"}])")},
        {"create_organization", "org-9"},
        {"invite_organization_member", "code"},
        {"accept_organization_invitation", "org-9"},
        {"create_workspace_invitation", Json::array({linkRow()})},
        {"regenerate_workspace_invitation", Json::array({linkRow()})},
        {"revoke_workspace_invitation", true},
        {"list_workspace_invitations", Json::array({managedRow()})},
        {"preview_workspace_invitation",
         json(R"([{"availability": "available", "workspace_name": "Band", "offered_role": "editor",
                   "invitation_kind": "email", "invitation_expires_at": "2026-12-22T10:00:00Z",
                   "remaining_uses": 1}])")},
        {"accept_workspace_invitation", json(R"([{"outcome": "joined", "workspace_id": "o", "offered_role": "member"}])")},
        {"send-workspace-invitation", json(R"({"status": "sent", "expiresAt": "2026-12-22T10:00:00Z",
                                               "invitationId": "i", "idempotent": true})")},
        {"organizations", json(R"([{"id": "org-1"}])")},
        {"organization_members", Json::array({membershipRow("s-1", "owner", "Band", "shared")})},
    };
    // A fixed seed gives the same sequence in each run, so a failure found here can be reproduced.
    // Adding a draw or changing the order of the calls changes all answers after it.
    QRandomGenerator random(20261215);
    // The answer is made when the call arrives, not now, so each call gets other damage. The
    // handlers hold references to the locals of this function and must not be used once it has
    // returned.
    for (const QString &name : allRpcs)
        m_client->onRpc(name, [&, name](const Json &) { return mutated(valid.value(name), random); });
    // The name is copied into the handler. The list in the loop is a temporary that is gone after
    // the loop, and a reference into it would dangle by the time of the first call.
    for (const QString &table : {QStringLiteral("organizations"), QStringLiteral("organization_members")})
        m_client->onTable(table, [&, table](const TableRequest &) { return mutated(valid.value(table), random); });
    m_client->onFunction(QStringLiteral("send-workspace-invitation"), [&](const Json &) {
        return mutated(valid.value(QStringLiteral("send-workspace-invitation")), random);
    });
    // With the membership query added, 16 operations run in each round. leaveOrganization is not
    // among them.
    auto operations = everyForwardedOperation();
    operations.append({"organization_members",
                       [](OrganizationRepository &r) -> QCoro::Task<void> { co_await r.listMemberships(); }});

    int succeeded = 0;
    int failed = 0;
    for (int round = 0; round < 150; ++round) {
        // The cache gets arbitrary JSON too, or arbitrary text.
        const Json cached = mutated(json(R"([{"organization_id": "s", "organization_name": "B", "role": "owner",
                                               "kind": "shared"}])"),
                                    random);
        // Every tenth round the entry is cut off in the middle of a name and is not JSON at all.
        // These rounds, 9, 19 and so on, are odd, so the caching repository is the one that meets
        // it.
        m_store.values.insert(cacheKey(QStringLiteral("user-1")),
                              round % 10 == 9 ? QStringLiteral("[{\"organization_id") : QString::fromStdString(cached.dump()));
        // Replaces the handler set above for this table. About half of the queries now fail as
        // offline, which drives the wrapper into its fallback and so into the damaged entry.
        m_client->onTable(QStringLiteral("organization_members"), [&](const TableRequest &) -> Json {
            if (random.bounded(2) == 0)
                throw NetworkError(QStringLiteral("offline"));
            return mutated(valid.value(QStringLiteral("organization_members")), random);
        });
        for (const auto &[name, action] : operations) {
            // Odd rounds go through the wrapper, even ones straight to the plain repository. The
            // casts give both sides of the conditional the same type, which they would not have on
            // their own.
            const QString outcome = run(action, round % 2 ? static_cast<OrganizationRepository &>(*m_cached)
                                                          : static_cast<OrganizationRepository &>(*m_repository));
            // Any ending will do except this one: the prefix means that an exception outside the
            // application's own errors got out, for example from reading a member without checking
            // its type.
            QVERIFY2(!outcome.startsWith(u"unexpected"), qPrintable(name + QStringLiteral(": ") + outcome));
            // The conditional yields one of the two counters itself, so the increment reaches the
            // variable and not a copy.
            ++(outcome == u"ok" ? succeeded : failed);
        }
        // Reads the entry directly as well, since the fallback would hide its failure behind the
        // network error.
        const QString cachedOutcome = run(
            [this](OrganizationRepository &) -> QCoro::Task<void> { co_await m_cached->readCachedMemberships(); },
            *m_cached);
        QVERIFY2(!cachedOutcome.startsWith(u"unexpected"), qPrintable(cachedOutcome));
    }
    // Both kinds of outcome were met, so the answers were neither all valid nor all broken.
    QVERIFY(succeeded > 100);
    // 150 rounds of 16 operations make 2400 endings, so a hundred of each kind is a low bar. It
    // guards against a test that proves nothing, for instance if the mutation stopped working or
    // broke everything.
    QVERIFY(failed > 100);
}

// Needs no display but does set up the application object and thus the event loop that the waits
// and timers above depend on. The include below it brings in the code moc generates for a test
// class declared in a source file.
QTEST_GUILESS_MAIN(TestOrganizationRepository)
#include "tst_organization_repository.moc"
