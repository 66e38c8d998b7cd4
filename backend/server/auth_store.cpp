/*
 * Keeps the rows behind sign-in (users, sessions, refresh tokens, flow states and one-time tokens)
 * through one PgConnection. Apart from refresh, the methods that touch the database take an
 * OwnerTransaction, which the caller opens and must commit, so several steps take effect together
 * or not at all. refresh opens its own, because it must commit a revocation before it throws. Rows
 * arrive as JSON and become records through text, object and userFrom, which turn null columns
 * into empty values. Random tokens and codes are returned in plain form once and stored as hashes,
 * so a look-up hashes what the client presents and compares.
 */
#include "backend/server/auth_store.h"

#include "backend/server/auth_crypto.h"
#include "backend/server/auth_errors.h"

namespace marvola::server::auth {

namespace {

// The cast to UTC comes first, so that the literal Z at the end is true; T and Z stand in double
// quotes because to_char would otherwise read them as pattern letters. A result looks like
// 2024-05-01T09:30:00.123456Z, and a null column stays null. The column is pasted in as SQL, so it
// must be a name from the code, not a value.
QString isoTime(const QString &column)
{
    return QStringLiteral("to_char(%1 at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')").arg(column);
}

// Shared by the selects and by createUser's returning clause, so that userFrom finds the same
// names in each; a column added here needs its line there. A null banned_until compares to null,
// which the coalesce makes false, and a ban that has run out is false as well.
QString userColumns()
{
    return QStringLiteral("id::text as id, email, encrypted_password, email_change, raw_app_meta_data, raw_user_meta_data, ")
        + isoTime(QStringLiteral("email_confirmed_at")) + QStringLiteral(" as email_confirmed_at, ")
        + isoTime(QStringLiteral("confirmation_sent_at")) + QStringLiteral(" as confirmation_sent_at, ")
        + isoTime(QStringLiteral("recovery_sent_at")) + QStringLiteral(" as recovery_sent_at, ")
        + isoTime(QStringLiteral("last_sign_in_at")) + QStringLiteral(" as last_sign_in_at, ")
        + isoTime(QStringLiteral("created_at")) + QStringLiteral(" as created_at, ")
        + isoTime(QStringLiteral("updated_at")) + QStringLiteral(" as updated_at, ")
        + QStringLiteral("coalesce(banned_until > now(), false) as banned");
}

// Missing, null and non-text members all become an empty QString. A number would be lost the same
// way, which is why the queries cast the ids read through here to text.
QString text(const nlohmann::json &row, const char *name)
{
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

nlohmann::json object(const nlohmann::json &row, const char *name)
{
    const auto it = row.find(name);
    return it != row.end() && it->is_object() ? *it : nlohmann::json::object();
}

UserRecord userFrom(const nlohmann::json &row)
{
    UserRecord user;
    user.id = text(row, "id");
    user.email = text(row, "email");
    user.encryptedPassword = text(row, "encrypted_password");
    user.emailChange = text(row, "email_change");
    user.appMetadata = object(row, "raw_app_meta_data");
    user.userMetadata = object(row, "raw_user_meta_data");
    user.emailConfirmedAt = text(row, "email_confirmed_at");
    user.confirmationSentAt = text(row, "confirmation_sent_at");
    user.recoverySentAt = text(row, "recovery_sent_at");
    user.lastSignInAt = text(row, "last_sign_in_at");
    user.createdAt = text(row, "created_at");
    user.updatedAt = text(row, "updated_at");
    // The fallback of value covers a missing key only; a JSON null would throw. The coalesce in
    // userColumns keeps the column a plain boolean.
    user.banned = row.value("banned", false);
    return user;
}

std::string str(const QString &value)
{
    return value.toStdString();
}

// Six digits repeat between users, so the user's id goes into the hash: code 042917 of user a1 is
// hashed as a1:042917 and differs from the same code of user b2. Issuing and redeeming must spell
// the id alike, since another letter case would still match as a uuid but give a different hash.
QString codeHash(const QString &userId, const QString &code)
{
    return tokenHash(userId + u':' + code);
}

} // namespace

// Built from the record alone, without a query. The password hash is not copied in, and the same
// confirmation time is given under two keys, email_confirmed_at and confirmed_at.
nlohmann::json userBody(const UserRecord &user)
{
    nlohmann::json body{{"id", str(user.id)},
                        {"aud", "authenticated"},
                        {"role", "authenticated"},
                        {"email", str(user.email)},
                        {"phone", ""},
                        {"app_metadata", user.appMetadata},
                        {"user_metadata", user.userMetadata},
                        {"created_at", str(user.createdAt)},
                        {"updated_at", str(user.updatedAt)},
                        {"is_anonymous", false}};
    // An unset time or address leaves its key out, so the client sees a missing member rather than
    // an empty text in the place of a time.
    const auto optional = [&body](const char *name, const QString &value) {
        if (!value.isEmpty())
            body[name] = str(value);
    };
    optional("email_confirmed_at", user.emailConfirmedAt);
    optional("confirmed_at", user.emailConfirmedAt);
    optional("confirmation_sent_at", user.confirmationSentAt);
    optional("recovery_sent_at", user.recoverySentAt);
    optional("last_sign_in_at", user.lastSignInAt);
    optional("new_email", user.emailChange);
    // The one e-mail identity is derived from the user row, and the user's id serves as
    // identity_id, id and user_id alike.
    nlohmann::json identity{{"identity_id", str(user.id)},
                            {"id", str(user.id)},
                            {"user_id", str(user.id)},
                            {"identity_data", {{"email", str(user.email)},
                                               {"email_verified", user.confirmed()},
                                               {"phone_verified", false},
                                               {"sub", str(user.id)}}},
                            {"provider", "email"},
                            {"email", str(user.email)},
                            {"created_at", str(user.createdAt)},
                            {"updated_at", str(user.updatedAt)}};
    if (!user.lastSignInAt.isEmpty())
        identity["last_sign_in_at"] = str(user.lastSignInAt);
    // json::array is spelled out because plain braces around a single json value may be taken as a
    // copy of it, which would give an object instead of a list of one.
    body["identities"] = nlohmann::json::array({identity});
    return body;
}

OwnerTransaction::OwnerTransaction(PgConnection &connection)
    : m_connection(connection)
{
    // If BEGIN throws, the object was never constructed and its destructor does not run, so no
    // ROLLBACK follows. PostgreSQL does not nest BEGIN: a second OwnerTransaction on the same
    // connection would join the first, and its COMMIT would end both. So refresh, which opens its
    // own, must not be called while the caller holds one.
    m_connection.query(QStringLiteral("BEGIN"));
    m_open = true;
}

OwnerTransaction::~OwnerTransaction()
{
    if (!m_open)
        return;
    // The destructor may run while another exception unwinds the stack, and an exception leaving
    // it would end the program, so an Error from ROLLBACK stops here.
    try {
        m_connection.query(QStringLiteral("ROLLBACK"));
    } catch (const Error &) {
        // The connection is gone; so is the transaction.
    }
}

nlohmann::json OwnerTransaction::query(const QString &sql, const SqlParameters &parameters)
{
    return m_connection.query(sql, parameters);
}

void OwnerTransaction::commit()
{
    // m_open is cleared only once COMMIT has returned; if it throws, the destructor still tries a
    // ROLLBACK.
    m_connection.query(QStringLiteral("COMMIT"));
    m_open = false;
}

AuthStore::AuthStore(PgConnection &connection)
    : m_connection(connection)
{
}

std::optional<UserRecord> AuthStore::userByEmail(OwnerTransaction &tx, const QString &email)
{
    const nlohmann::json rows = tx.query(QStringLiteral("select ") + userColumns()
                                             + QStringLiteral(" from auth.users where lower(email) = lower($1) limit 1"),
                                         {email});
    // The check must come before rows[0], as indexing a const json array past its end is
    // undefined.
    if (rows.empty())
        return std::nullopt;
    return userFrom(rows[0]);
}

// With forUpdate the row stays locked until the transaction ends, so a caller can read, decide and
// write without another writer coming between. An unknown id gives nullopt, but a text that is no
// uuid fails in the cast and throws.
std::optional<UserRecord> AuthStore::userById(OwnerTransaction &tx, const QString &id, bool forUpdate)
{
    const nlohmann::json rows = tx.query(QStringLiteral("select ") + userColumns()
                                             + QStringLiteral(" from auth.users where id = $1::uuid")
                                             + (forUpdate ? QStringLiteral(" for update") : QString()),
                                         {id});
    if (rows.empty())
        return std::nullopt;
    return userFrom(rows[0]);
}

// The case has no else, so an unconfirmed user gets a null email_confirmed_at, which confirmed()
// reads as false. The returning clause brings back the id and times the database filled in, which
// saves a second query.
UserRecord AuthStore::createUser(OwnerTransaction &tx, const QString &email, const QString &passwordHash,
                                 const nlohmann::json &userMetadata, bool confirmed)
{
    const nlohmann::json rows = tx.query(
        QStringLiteral("insert into auth.users (email, encrypted_password, raw_app_meta_data, raw_user_meta_data, "
                       "email_confirmed_at) values ($1, $2, '{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb, "
                       "$3::jsonb, case when $4::boolean then now() end) returning ")
            + userColumns(),
        {email, passwordHash, QString::fromStdString(userMetadata.dump()), confirmed ? QStringLiteral("true") : QStringLiteral("false")});
    return userFrom(rows[0]);
}

// Repeating this keeps the first confirmation time, though updated_at moves each time. An unknown
// id changes no row and raises no error, as in the setters below.
void AuthStore::confirmEmail(OwnerTransaction &tx, const QString &userId)
{
    tx.query(QStringLiteral("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                            "updated_at = now() where id = $1::uuid"),
             {userId});
}

// Takes the finished hash, not the password. Sessions stay as they are; a caller that wants them
// ended calls revokeSessions in the same transaction.
void AuthStore::setPassword(OwnerTransaction &tx, const QString &userId, const QString &passwordHash)
{
    tx.query(QStringLiteral("update auth.users set encrypted_password = $2, updated_at = now() where id = $1::uuid"),
             {userId, passwordHash});
}

// Replaces the whole document and merges nothing: storing {"a":1} over {"b":2} leaves only a. A
// caller that changes one member must pass the others along.
void AuthStore::setUserMetadata(OwnerTransaction &tx, const QString &userId, const nlohmann::json &metadata)
{
    tx.query(QStringLiteral("update auth.users set raw_user_meta_data = $2::jsonb, updated_at = now() where id = $1::uuid"),
             {userId, QString::fromStdString(metadata.dump())});
}

// Completes a change of address: the pending one is cleared in the same statement, and a user who
// was not yet confirmed becomes so.
void AuthStore::setEmail(OwnerTransaction &tx, const QString &userId, const QString &email)
{
    tx.query(QStringLiteral("update auth.users set email = $2, email_change = null, "
                            "email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now() where id = $1::uuid"),
             {userId, email});
}

// An empty address is stored as null, so passing one withdraws a pending change.
void AuthStore::setPendingEmail(OwnerTransaction &tx, const QString &userId, const QString &email)
{
    tx.query(QStringLiteral("update auth.users set email_change = nullif($2, ''), updated_at = now() where id = $1::uuid"),
             {userId, email});
}

// The clean-up below covers the rows of all users and runs inside the caller's transaction, so it
// is undone together with the sign-in if the caller does not commit.
SessionGrant AuthStore::createSession(OwnerTransaction &tx, const QString &userId, const QString &method)
{
    // Revoked sessions are kept a day, so that their tokens answer
    // session_not_found rather than not found; then they go.
    tx.query(QStringLiteral("delete from auth.sessions where revoked_at < now() - interval '1 day'"));
    // Mails never followed and flows never finished go the same way.
    tx.query(QStringLiteral("delete from auth.one_time_tokens where expires_at < now() - interval '1 day'"));
    tx.query(QStringLiteral("delete from auth.flow_state where created_at < now() - interval '1 day'"));
    // The amr value is a list of one, such as [{"method":"password","timestamp":1700000000}].
    // floor is needed because the cast to bigint rounds, and 1700000000.7 would become a second
    // that has not come yet. $2 needs its cast, as jsonb_build_object accepts any type and
    // PostgreSQL could not infer one. The row is copied out, since [0] points into a temporary.
    const nlohmann::json session = tx.query(
        QStringLiteral("insert into auth.sessions (user_id, amr) values ($1::uuid, "
                       "jsonb_build_array(jsonb_build_object('method', $2::text, 'timestamp', "
                       "floor(extract(epoch from now()))::bigint))) returning id::text as id, amr"),
        {userId, method})[0];
    const QString refreshToken = randomToken();
    tx.query(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2::uuid)"),
             {tokenHash(refreshToken), text(session, "id")});
    // Must run before userById, so that the user in the grant already shows this sign-in.
    tx.query(QStringLiteral("update auth.users set last_sign_in_at = now() where id = $1::uuid"), {userId});
    SessionGrant grant;
    grant.user = *userById(tx, userId);
    grant.sessionId = text(session, "id");
    grant.refreshToken = refreshToken;
    grant.amr = session["amr"];
    return grant;
}

// A live token rotates: it is revoked and a child issued. A revoked token
// used again within the reuse interval (a client that lost the answer, or two
// requests racing) gets a child of its own. Later, it is a stolen or replayed
// token: the whole session and its token family are revoked.
SessionGrant AuthStore::refresh(const QString &refreshToken, const SessionLimits &limits)
{
    // A throw below leaves through the destructor's ROLLBACK and undoes what was written, except
    // for a detected reuse, which commits first.
    OwnerTransaction tx(m_connection);
    // Locking token and session makes two refreshes with one token take turns: at PostgreSQL's
    // default isolation the second waits, then sees the token revoked and falls under the reuse
    // interval. since_revoked can then be slightly negative, as now() is the start of the
    // transaction, and still passes. A limit of 0 switches its check off, while not_after applies
    // regardless. Before the first refresh, inactivity counts from created_at: with a limit of
    // 3600, a session made at 10:00 and never refreshed is inactive just after 11:00.
    const nlohmann::json rows = tx.query(
        QStringLiteral("select t.id, t.session_id::text as session_id, t.revoked, "
                       "coalesce(extract(epoch from now() - t.revoked_at), 0)::float8 as since_revoked, "
                       "s.user_id::text as user_id, s.revoked_at is not null as session_revoked, s.amr, "
                       "coalesce(s.not_after < now(), false) "
                       "or ($2::int > 0 and s.created_at + make_interval(secs => $2::int) < now()) as past_timebox, "
                       "$3::int > 0 and coalesce(s.refreshed_at, s.created_at) + make_interval(secs => $3::int) < now() as inactive "
                       "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
                       "where t.token_hash = $1 for update of t, s"),
        {tokenHash(refreshToken), QString::number(limits.timeboxSeconds), QString::number(limits.inactivitySeconds)});
    if (rows.empty())
        throw AuthError(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    const nlohmann::json &row = rows[0];
    const QString sessionId = text(row, "session_id");
    // The session is judged before the token. Once a detected reuse has revoked the session, its
    // tokens are answered here and do not reach the reuse branch again.
    if (row["session_revoked"].get<bool>())
        throw AuthError(400, QStringLiteral("session_not_found"), QStringLiteral("Invalid Refresh Token: No Valid Session Found"));
    if (row["past_timebox"].get<bool>())
        throw AuthError(400, QStringLiteral("session_expired"), QStringLiteral("Invalid Refresh Token: Session Expired"));
    if (row["inactive"].get<bool>())
        throw AuthError(400, QStringLiteral("session_expired"), QStringLiteral("Invalid Refresh Token: Session Expired (Inactivity)"));
    // With reuseSeconds at 10, a token that comes back after 4 seconds, or exactly 10, goes on and
    // gets a child; after 12 seconds the session ends.
    if (row["revoked"].get<bool>() && row["since_revoked"].get<double>() > limits.reuseSeconds) {
        tx.query(QStringLiteral("update auth.sessions set revoked_at = now() where id = $1::uuid"), {sessionId});
        // The coalesce keeps the time at which already rotated tokens were first revoked.
        tx.query(QStringLiteral("update auth.refresh_tokens set revoked = true, revoked_at = coalesce(revoked_at, now()) "
                                "where session_id = $1::uuid"),
                 {sessionId});
        // Without this commit the throw would roll both updates back, and the session would live
        // on.
        tx.commit();
        throw AuthError(400, QStringLiteral("refresh_token_already_used"), QStringLiteral("Invalid Refresh Token: Already Used"));
    }
    // This id is selected without a cast to text and arrives as a number; text() would return it
    // empty.
    const qint64 tokenId = row["id"].get<qint64>();
    // A token used again keeps its first revoked_at, so the interval does not slide: revoked at
    // second 0 and reused at second 8, it is still too late at second 12.
    if (!row["revoked"].get<bool>())
        tx.query(QStringLiteral("update auth.refresh_tokens set revoked = true, revoked_at = now() where id = $1"),
                 {QString::number(tokenId)});
    const QString child = randomToken();
    // A token repeated within the interval ends up with several children under one parent_id, each
    // live and rotating on its own.
    tx.query(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id, parent_id) values ($1, $2::uuid, $3)"),
             {tokenHash(child), sessionId, QString::number(tokenId)});
    // Restarts the inactivity limit but not the timebox, which counts from created_at.
    tx.query(QStringLiteral("update auth.sessions set refreshed_at = now() where id = $1::uuid"), {sessionId});
    const auto user = userById(tx, text(row, "user_id"));
    if (!user)
        throw AuthError(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    // The rotation is already written by now, but the throw rolls it back, so the presented token
    // keeps its earlier state and can be used again once the ban has ended.
    if (user->banned)
        throw AuthError(400, QStringLiteral("user_banned"), QStringLiteral("Invalid Refresh Token: User Banned"));
    // The child leaves this method only after it is stored for good; a failing COMMIT throws
    // before any grant is built.
    tx.commit();
    SessionGrant grant;
    grant.user = *user;
    grant.sessionId = sessionId;
    grant.refreshToken = child;
    // Carried over from the session, so it still tells how and when the user signed in, not when
    // they refreshed.
    grant.amr = row["amr"];
    return grant;
}

// Looks at revocation alone; the time limits are applied in refresh.
bool AuthStore::sessionIsLive(OwnerTransaction &tx, const QString &sessionId)
{
    return !tx.query(QStringLiteral("select 1 from auth.sessions where id = $1::uuid and revoked_at is null"), {sessionId}).empty();
}

// The first update returns the ids it has just revoked, and the second ends their tokens. The
// second must read them from revoked, because both parts see the same snapshot and the new
// revoked_at would not show in auth.sessions yet. Sessions revoked earlier keep their time.
void AuthStore::revokeSessions(OwnerTransaction &tx, const QString &userId, const QString &sessionId, const QString &scope)
{
    // Any scope other than local and others means all sessions. That last condition is true even
    // for null and is there to mention $2, since PostgreSQL rejects a statement that is given more
    // parameters than it uses. An empty sessionId is sent as null, which matches no row under
    // local or others, so those two need a real id.
    QString condition;
    if (scope == u"local")
        condition = QStringLiteral("id = $2::uuid");
    else if (scope == u"others")
        condition = QStringLiteral("id <> $2::uuid");
    else
        condition = QStringLiteral("$2::uuid is not distinct from $2::uuid"); // every session of the user
    tx.query(QStringLiteral("with revoked as (update auth.sessions set revoked_at = now() where user_id = $1::uuid "
                            "and revoked_at is null and ")
                 + condition
                 + QStringLiteral(" returning id) update auth.refresh_tokens set revoked = true, "
                                  "revoked_at = coalesce(revoked_at, now()) where session_id in (select id from revoked)"),
             {userId, sessionId.isEmpty() ? std::optional<QString>() : std::optional<QString>(sessionId)});
}

// The state starts without an auth code; flowStateByAuthCode can find it only after issueAuthCode
// has run with the returned id. The challenge is stored as given and not checked here.
QString AuthStore::createFlowState(OwnerTransaction &tx, const QString &userId, const QString &challenge,
                                   const QString &method, const QString &authenticationMethod)
{
    return text(tx.query(QStringLiteral("insert into auth.flow_state (user_id, code_challenge, code_challenge_method, "
                                        "authentication_method) values ($1::uuid, $2, $3, $4) returning id::text as id"),
                         {userId, challenge, method, authenticationMethod})[0],
                "id");
}

// A second call overwrites the hash, so the earlier code stops working and the age starts anew.
QString AuthStore::issueAuthCode(OwnerTransaction &tx, const QString &flowStateId)
{
    const QString code = randomToken();
    tx.query(QStringLiteral("update auth.flow_state set auth_code_hash = $2, auth_code_issued_at = now() where id = $1::uuid"),
             {flowStateId, tokenHash(code)});
    return code;
}

// The lock makes two exchanges of one code take turns; if the first deletes the state and commits,
// the second finds nothing. Age is not judged here: the caller must compare ageSeconds with its
// own limit.
std::optional<FlowStateRecord> AuthStore::flowStateByAuthCode(OwnerTransaction &tx, const QString &authCode)
{
    const nlohmann::json rows = tx.query(
        QStringLiteral("select id::text as id, user_id::text as user_id, code_challenge, code_challenge_method, "
                       "authentication_method, extract(epoch from now() - coalesce(auth_code_issued_at, created_at))::float8 as age "
                       "from auth.flow_state where auth_code_hash = $1 for update"),
        {tokenHash(authCode)});
    if (rows.empty())
        return std::nullopt;
    FlowStateRecord record;
    record.id = text(rows[0], "id");
    record.userId = text(rows[0], "user_id");
    record.codeChallenge = text(rows[0], "code_challenge");
    record.codeChallengeMethod = text(rows[0], "code_challenge_method");
    record.authenticationMethod = text(rows[0], "authentication_method");
    record.ageSeconds = rows[0]["age"].get<double>();
    return record;
}

// This is what makes an auth code single use, since looking it up leaves the row in place.
void AuthStore::deleteFlowState(OwnerTransaction &tx, const QString &flowStateId)
{
    tx.query(QStringLiteral("delete from auth.flow_state where id = $1::uuid"), {flowStateId});
}

// Link and code share one row, so redeeming either uses up both. A new mail overwrites every
// detail of the earlier one, null values included, so an old flow state or address cannot linger.
// A token issued at 10:00 expires at 11:00.
OneTimeToken AuthStore::issueOneTimeToken(OwnerTransaction &tx, const QString &userId, const QString &type,
                                          const QString &flowStateId, const QString &redirectTo, const QString &newEmail)
{
    OneTimeToken token{randomToken(), randomCode()};
    // An empty text is no valid uuid and would fail in the cast, so it goes in as null; text()
    // turns that back into an empty value on redeeming.
    const auto orNull = [](const QString &value) {
        return value.isEmpty() ? std::optional<QString>() : std::optional<QString>(value);
    };
    tx.query(QStringLiteral("insert into auth.one_time_tokens (user_id, token_type, link_hash, code_hash, flow_state_id, "
                            "redirect_to, new_email, expires_at) values ($1::uuid, $2, $3, $4, $5::uuid, $6, $7, "
                            "now() + make_interval(secs => $8::int)) on conflict (user_id, token_type) do update set "
                            "link_hash = excluded.link_hash, code_hash = excluded.code_hash, flow_state_id = excluded.flow_state_id, "
                            "redirect_to = excluded.redirect_to, new_email = excluded.new_email, created_at = now(), "
                            "expires_at = excluded.expires_at"),
             {userId, type, tokenHash(token.linkToken), codeHash(userId, token.code), orNull(flowStateId), orNull(redirectTo),
              orNull(newEmail), QString::number(oneTimeTokenLifetimeSeconds)});
    // Every type but recovery stamps confirmation_sent_at. A column name cannot be a parameter, so
    // it is chosen from two fixed texts.
    const QString column = type == u"recovery" ? QStringLiteral("recovery_sent_at") : QStringLiteral("confirmation_sent_at");
    tx.query(QStringLiteral("update auth.users set %1 = now() where id = $1::uuid").arg(column), {userId});
    return token;
}

namespace {

// Deleting and reading in one statement means that only one of two racing requests gets the row.
// An expired match is deleted as well but answers nullopt, just like no match. If the caller rolls
// back, the token is there again. The condition is pasted in as SQL and must come from the code,
// with its values in the parameters.
std::optional<RedeemedToken> redeem(OwnerTransaction &tx, const QString &condition, const SqlParameters &parameters)
{
    const nlohmann::json rows = tx.query(
        QStringLiteral("delete from auth.one_time_tokens where ") + condition
            + QStringLiteral(" returning user_id::text as user_id, token_type, flow_state_id::text as flow_state_id, "
                             "redirect_to, new_email, expires_at > now() as live"),
        parameters);
    if (rows.empty() || !rows[0]["live"].get<bool>())
        return std::nullopt;
    RedeemedToken token;
    token.userId = text(rows[0], "user_id");
    token.type = text(rows[0], "token_type");
    token.flowStateId = text(rows[0], "flow_state_id");
    token.redirectTo = text(rows[0], "redirect_to");
    token.newEmail = text(rows[0], "new_email");
    return token;
}

} // namespace

// The types travel as one text, such as signup,recovery, and are split again in SQL, so a type
// name must not contain a comma. A token of another type is neither returned nor deleted.
std::optional<RedeemedToken> AuthStore::redeemLink(OwnerTransaction &tx, const QString &linkToken, const QStringList &types)
{
    return redeem(tx, QStringLiteral("link_hash = $1 and token_type = any(string_to_array($2, ','))"),
                  {tokenHash(linkToken), types.join(u',')});
}

// The user must be known beforehand: the id narrows the rows and is also part of the stored hash.
std::optional<RedeemedToken> AuthStore::redeemCode(OwnerTransaction &tx, const QString &userId, const QString &code,
                                                   const QStringList &types)
{
    return redeem(tx, QStringLiteral("user_id = $1::uuid and code_hash = $2 and token_type = any(string_to_array($3, ','))"),
                  {userId, codeHash(userId, code), types.join(u',')});
}

} // namespace marvola::server::auth
