/*
 * Turns a reservation's JSON into the text of an invitation mail. Composing first pulls the
 * required values out of the JSON, so a bad reservation throws before any mail is built. The same
 * token then goes into a web link and an app link, and both are placed in the body. Nothing is
 * sent or stored here; the caller gets the finished recipient, subject and body.
 */
#include "backend/server/invitation_mail.h"

#include "core/base/errors.h"

namespace marvola::server {

namespace {

QString field(const nlohmann::json &reservation, const char *name)
{
    const auto it = reservation.find(name);
    // Missing, not a string and empty are refused alike, so a mail never goes out with a gap in a
    // sentence or a link without its token.
    if (it == reservation.end() || !it->is_string() || it->get<std::string>().empty())
        throw FormatError(QStringLiteral("The invitation reservation has no %1.").arg(QLatin1String(name)));
    return QString::fromStdString(it->get<std::string>());
}

QString roleName(const QString &role)
{
    if (role == u"music_director")
        return QStringLiteral("music director");
    return role;
}

} // namespace

QString invitationWebLink(const QString &siteUrl, const QString &token)
{
    QString site = siteUrl;
    // Trailing slashes go so that the join has exactly one: a site ending in "//" still gives
    // "<site>/invite/abc". An empty string ends the loop too.
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site + QStringLiteral("/invite/") + token;
}

QString invitationAppLink(const QString &appScheme, const QString &token)
{
    return appScheme + QStringLiteral("://invite/") + token;
}

InvitationMail composeInvitationMail(const nlohmann::json &reservation, const InvitationLinks &links)
{
    const QString token = field(reservation, "raw_token");
    const QString workspace = field(reservation, "workspace_name");
    const QString inviter = field(reservation, "inviter_display_name");
    const QString role = roleName(field(reservation, "granted_role"));
    const QString email = field(reservation, "invitee_email");
    const QString expires = field(reservation, "expires_at");

    InvitationMail mail;
    mail.to = email;
    mail.subject = QStringLiteral("%1 invited you to %2 on Marvola").arg(inviter, workspace);
    // One arg call with all seven values fills the places in a single pass. With chained calls, a
    // workspace named "%3" would have its own text replaced by the next value.
    mail.body = QStringLiteral("Hello,\n\n"
                               "%1 invited you to join the workspace \"%2\" on Marvola as %3.\n\n"
                               "Open this link to accept the invitation:\n%4\n\n"
                               "Or, with Marvola installed on this computer:\n%5\n\n"
                               "The invitation is for %6 and expires at %7 (UTC). It can be used once.\n"
                               "If you did not expect it, you can ignore this mail.\n")
                    .arg(inviter, workspace, role, invitationWebLink(links.siteUrl, token),
                         invitationAppLink(links.appScheme, token), email, expires);
    return mail;
}

} // namespace marvola::server
