#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace marvola::server {

// Where an invitation's links lead: the web site that opens the program, and
// the program's own URL scheme.
struct InvitationLinks {
    QString siteUrl;
    QString appScheme;
};

struct InvitationMail {
    QString to;
    QString subject;
    QString body;
};

// The invitation mail for a reservation answered "reserved" by
// reserve_workspace_email_invitation (its raw_token, invitee_email,
// workspace_name, granted_role, inviter_display_name and expires_at).
// Throws a FormatError when one of them is missing.
InvitationMail composeInvitationMail(const nlohmann::json &reservation, const InvitationLinks &links);

// "<site>/invite/<token>" and "<scheme>://invite/<token>".
QString invitationWebLink(const QString &siteUrl, const QString &token);
QString invitationAppLink(const QString &appScheme, const QString &token);

} // namespace marvola::server
