#pragma once

// Invites one person by e-mail: the backend sends a single-use link. Each
// attempt carries an idempotency key; retrying the same attempt reuses it so
// that the person gets one mail, and any change of address or role starts a
// new attempt with a new key.

#include "app/data/remote/organization_repository.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marvola {

class ButtonProgress;
class InvitationRoleField;

class EmailInvitationForm : public QWidget {
    Q_OBJECT

public:
    EmailInvitationForm(OrganizationMembership membership, CachingOrganizationRepository &repository,
                        QWidget *parent = nullptr);

    bool isBusy() const noexcept { return m_busy; }
    const std::optional<QString> &idempotencyKey() const noexcept { return m_key; }
    const std::optional<EmailInvitationResult> &result() const noexcept { return m_result; }
    const QString &errorMessage() const noexcept { return m_error; }

    void send();

signals:
    // An invitation went out: the list of invitations changed.
    void invitationSent();
    // "Done" on the sent card.
    void doneRequested();

private:
    static QCoro::Task<void> deliver(QPointer<EmailInvitationForm> self, CachingOrganizationRepository *repository,
                                     QString email, QString key, QString organizationId, OrganizationRole role);
    void applyResult(const EmailInvitationResult &result);
    void requestChanged();
    void inviteAnother();
    void setBusy(bool busy);
    void setError(const QString &message);
    void render();

    OrganizationMembership m_membership;
    CachingOrganizationRepository &m_repository;
    std::optional<EmailInvitationResult> m_result;
    std::optional<QString> m_key;
    QString m_error;
    bool m_busy = false;
    bool m_focusReturns = false;

    QWidget *m_formCard;
    QWidget *m_sentCard;
    QPushButton *m_done;
    QLineEdit *m_email;
    InvitationRoleField *m_role;
    QLabel *m_errorLabel;
    QPushButton *m_submit;
    ButtonProgress *m_submitProgress;
    QLabel *m_sentLine;
    QLabel *m_expiryLine;
    QPushButton *m_another;
};

} // namespace marvola
