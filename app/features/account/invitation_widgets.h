#pragma once

// What the tabs of the invitations page share: dates, texts, the
// confirmation dialog, copying and sharing a link, and small pieces of layout.

#include "app/data/remote/organization_records.h"

#include <QDialog>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace marvola {

class ShareSheet;

// The day in local time as "dd-MM-" and the unpadded year, e.g. "07-03-2026".
QString formatInvitationDate(const Timestamp &at);
QString formatInvitationDate(const Timestamp &at, const QTimeZone &zone);

// Good enough to catch a typing slip; the service checks the rest.
bool looksLikeEmail(const QString &text);

// What an e-mail invitation's outcome tells the user; none for `sent`.
std::optional<QString> emailInvitationMessage(EmailInvitationOutcome outcome);
// "Active", "Expired", "Revoked", "Used up".
QString invitationStatusLabel(ManagedInvitationStatus status);

QString invitationShareText(const QString &workspaceName, const QString &url);
QString invitationShareSubject(const QString &workspaceName);

// Puts the address on the clipboard and says so in a transient notice.
void copyInvitationUrl(QWidget *screen, const QString &url);
// Hands the invitation to the share sheet, pointing at `anchor`. Failures are
// recorded and shown as a notice.
void shareInvitationUrl(QWidget *screen, ShareSheet *sheet, const QAbstractButton *anchor, const QString &url,
                        const QString &workspaceName);

// A question with "Cancel" and an action button, opened with open(): `answer`
// gets true for the action and false for Cancel or closing, once, and never
// after `parent` is gone. The dialog deletes itself when it closes.
struct ConfirmRequest {
    QString title;
    QString message;
    QString actionLabel;
    bool destructive = false;
};
QDialog *confirmInvitationAction(QWidget *parent, const ConfirmRequest &request, std::function<void(bool)> answer);

// "New link ready" with the address, "Copy", "Share" (with a share sheet) and "Done".
QDialog *showNewLinkDialog(QWidget *parent, ShareSheet *sheet, const QString &url, const QString &workspaceName);

// A clock and "Invitation links are valid for 7 days.".
QWidget *invitationExpiryNotice();
// The tab's error line ("invitation-error"), hidden while empty.
QLabel *invitationErrorLabel();
QLabel *invitationHeading(const QString &text, int pixels = 18);
QLabel *invitationSubtleLabel(const QString &text, const QString &objectName = QString());

// A scroll area filling `tab` with a top-aligned column at most 840 pixels
// wide; the column's layout is returned.
QVBoxLayout *addInvitationColumn(QWidget *tab, QScrollArea **scrollArea = nullptr);

// A card: white, rounded, with a thin border.
QWidget *invitationCard(const QString &objectName);

} // namespace marvola
