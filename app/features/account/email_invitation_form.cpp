/*
 * Switches between an entry card and a confirmation card, both built up front. render() derives
 * what is shown from m_result, m_error and m_busy, so code that changes one of them has to call it
 * afterwards. send() checks the address, settles the idempotency key and gives deliver() to
 * runScreenTask, whose callbacks report the busy state and errors; the answer comes in through
 * applyResult(). Editing the address or role drops key, result and error together, so a stored
 * result belongs to the values still in the fields.
 */
#include "app/features/account/email_invitation_form.h"

#include "app/features/account/account_widgets.h"
#include "app/features/account/invitation_icons.h"
#include "app/features/account/invitation_role_field.h"
#include "app/features/account/invitation_widgets.h"
#include "app/features/common/screen_action.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

// Creates both cards and connects them. The repository is held by reference and must outlive the
// form and any request still running.
EmailInvitationForm::EmailInvitationForm(OrganizationMembership membership, CachingOrganizationRepository &repository,
                                         QWidget *parent)
    : QWidget(parent)
    , m_membership(std::move(membership))
    , m_repository(repository)
{
    setObjectName(QStringLiteral("invite-email-tab"));
    // The form and the sent card take turns in the column (a stack would be
    // as tall as the taller of the two).
    QVBoxLayout *column = addInvitationColumn(this);

    // The form.
    m_formCard = invitationCard(QStringLiteral("invite-email-form"));
    QWidget *form = m_formCard;
    auto *rows = new QVBoxLayout(form);
    rows->setContentsMargins(24, 22, 24, 22);
    rows->setSpacing(10);
    rows->addWidget(invitationHeading(QStringLiteral("Invite by email")));
    rows->addWidget(invitationSubtleLabel(QStringLiteral("We will email a secure, single-use invitation link.")));
    rows->addSpacing(4);
    QLabel *caption = accountLabel(QStringLiteral("Email address"));
    rows->addWidget(caption);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("invite-email-address"));
    m_email->setAccessibleName(QStringLiteral("Email address"));
    m_email->setPlaceholderText(QStringLiteral("name@example.com"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // What an autofill service would look for; the desktop has none of its own.
    m_email->setProperty("autofillHint", QStringLiteral("email"));
    m_email->setMinimumHeight(34);
    m_email->setTextMargins(6, 0, 6, 0);
    // The buddy ties the caption to the field, which was created after it.
    caption->setBuddy(m_email);
    rows->addWidget(m_email);
    m_role = new InvitationRoleField(OrganizationRole::member, QStringLiteral("invite-email-role"));
    rows->addWidget(m_role);
    rows->addWidget(invitationExpiryNotice());
    m_errorLabel = invitationErrorLabel();
    rows->addWidget(m_errorLabel);
    m_submit = accountPrimaryButton(QStringLiteral("Send invitation"), QStringLiteral("invite-email-submit"));
    // The icon has to be in place before the first busy phase, because ButtonProgress saves the
    // button's current icon when it starts and restores that one.
    m_submit->setIcon(invitationIcon(InvitationIcon::send, Qt::white));
    m_submitProgress = new ButtonProgress(m_submit, Qt::white);
    rows->addWidget(m_submit);
    column->addWidget(form);

    // The sent card.
    m_sentCard = invitationCard(QStringLiteral("invite-email-success"));
    QWidget *sent = m_sentCard;
    auto *sentRows = new QVBoxLayout(sent);
    sentRows->setContentsMargins(24, 22, 24, 22);
    sentRows->setSpacing(10);
    sentRows->addWidget(invitationIconLabel(InvitationIcon::envelope, 40, accountAccentColor));
    sentRows->addWidget(invitationHeading(QStringLiteral("Invitation sent")));
    m_sentLine = accountLabel(QString(), QStringLiteral("invite-email-sent-line"));
    sentRows->addWidget(m_sentLine);
    m_expiryLine = invitationSubtleLabel(QString(), QStringLiteral("invite-email-sent-expiry"));
    sentRows->addWidget(m_expiryLine);
    auto *sentButtons = new QHBoxLayout;
    m_another = accountTextButton(QStringLiteral("Invite another person"), QStringLiteral("invite-email-another"));
    m_done = accountPrimaryButton(QStringLiteral("Done"), QStringLiteral("invite-email-done"));
    QPushButton *done = m_done;
    sentButtons->addWidget(m_another);
    sentButtons->addStretch(1);
    sentButtons->addWidget(done);
    sentRows->addLayout(sentButtons);
    column->addWidget(sent);
    // Takes up the spare height, so the visible card stays at the top.
    column->addStretch(1);

    // Connected after the widgets are set up, so building the form does not count as a change of
    // the request.
    connect(m_email, &QLineEdit::textChanged, this, &EmailInvitationForm::requestChanged);
    connect(m_role, &InvitationRoleField::roleChanged, this, &EmailInvitationForm::requestChanged);
    connect(m_email, &QLineEdit::returnPressed, this, &EmailInvitationForm::send);
    connect(m_submit, &QPushButton::clicked, this, &EmailInvitationForm::send);
    connect(m_another, &QPushButton::clicked, this, &EmailInvitationForm::inviteAnother);
    connect(done, &QPushButton::clicked, this, &EmailInvitationForm::doneRequested);
    setTabOrder(m_email, m_role->comboBox());
    setTabOrder(m_role->comboBox(), m_submit);
    // Giving focus to the form as a whole lands in the address field.
    setFocusProxy(m_email);
    // Both cards are in the column by now; this first call hides the sent card.
    render();
}

// Starts an attempt or repeats the last one. An address that fails the check returns before a key
// is made.
void EmailInvitationForm::send()
{
    if (m_busy)
        return;
    const QString email = m_email->text().trimmed();
    if (!looksLikeEmail(email)) {
        setError(QStringLiteral("Enter a valid email address."));
        return;
    }
    if (!m_key)
        m_key = createInvitationIdempotencyKey();
    const QString key = *m_key;
    const QString organizationId = m_membership.organizationId;
    const OrganizationRole role = m_role->role();
    CachingOrganizationRepository *repository = &m_repository;
    // The task gets copies and a QPointer rather than the form itself, since the form may be
    // destroyed before the answer arrives.
    const QPointer<EmailInvitationForm> self(this);
    runScreenTask(
        this, QStringLiteral("send-email-invitation"),
        [self, repository, email, key, organizationId, role] {
            return deliver(self, repository, email, key, organizationId, role);
        },
        {[this](bool busy) { setBusy(busy); }, [this] { setError(QString()); },
         [this](const QString &message) { setError(message); }});
}

// Static, with all parameters by value, so that the coroutine reads no member of a form that may
// be gone. In that case the request still completes, but its result is dropped and
// invitationSent() is not emitted.
QCoro::Task<void> EmailInvitationForm::deliver(QPointer<EmailInvitationForm> self,
                                               CachingOrganizationRepository *repository, QString email, QString key,
                                               QString organizationId, OrganizationRole role)
{
    const EmailInvitationResult result = co_await repository->sendEmailInvitation(email, key, organizationId, role);
    if (self)
        self->applyResult(result);
}

// An answer from the repository can still be a refusal: outcomes with a message show it on the
// form, one without a message clears the error.
void EmailInvitationForm::applyResult(const EmailInvitationResult &result)
{
    m_result = result;
    m_error = emailInvitationMessage(result.outcome).value_or(QString());
    render();
    // Emitted last, when the form already shows the new state to whoever reacts to the signal.
    if (result.outcome == EmailInvitationOutcome::sent)
        emit invitationSent();
}

void EmailInvitationForm::requestChanged()
{
    // Nothing to forget, which is the usual case while typing a first address; this saves a
    // render() for each keystroke.
    if (!m_key && !m_result && m_error.isEmpty())
        return;
    m_key.reset();
    m_result.reset();
    m_error.clear();
    render();
}

// Returns from the sent card to an empty address. The role is left as chosen, so the next
// invitation starts with it.
void EmailInvitationForm::inviteAnother()
{
    m_email->clear();
    // clear() normally triggers requestChanged(), but emits nothing if the field is already empty,
    // so the state is reset here in any case.
    m_key.reset();
    m_result.reset();
    m_error.clear();
    render();
    // Only after render() is the form card visible again and able to take the focus.
    m_email->setFocus();
}

// Called with true when the task starts and with false when it ends. The focus has to be looked up
// before render() disables the fields.
void EmailInvitationForm::setBusy(bool busy)
{
    // Disabling the focused field sends the focus away; bring it back after.
    const bool hadFocus = busy && isAncestorOf(QApplication::focusWidget());
    // Stored at the start only; at the end hadFocus is false and would wipe out what was
    // remembered.
    if (busy)
        m_focusReturns = hadFocus;
    m_busy = busy;
    render();
    if (!busy && m_focusReturns) {
        m_focusReturns = false;
        // isVisibleTo() asks which card is chosen, even if the form itself is hidden at the
        // moment. A failure leads back to the address, a success to the Done button.
        if (m_formCard->isVisibleTo(this))
            m_email->setFocus();
        else
            m_done->setFocus();
    }
}

void EmailInvitationForm::setError(const QString &message)
{
    m_error = message;
    render();
}

// Brings every widget in line with the state; it changes no state itself, so it can be called at
// any time.
void EmailInvitationForm::render()
{
    const bool sent = m_result && m_result->outcome == EmailInvitationOutcome::sent;
    m_formCard->setVisible(!sent);
    m_sentCard->setVisible(sent);
    m_email->setEnabled(!m_busy);
    m_role->setEnabled(!m_busy);
    m_submit->setEnabled(!m_busy);
    // A result while the form card is showing means an attempt that was answered but not sent. An
    // error reported without a result leaves the first wording.
    m_submit->setText(m_result ? QStringLiteral("Try again") : QStringLiteral("Send invitation"));
    m_submit->setAccessibleName(m_submit->text());
    m_submitProgress->setRunning(m_busy);
    setAccountErrorText(m_errorLabel, m_error);
    if (sent) {
        // The fields still hold what was sent, because any edit would have cleared m_result.
        m_sentLine->setText(m_email->text().trimmed() + QStringLiteral(" will join as ") + roleLabel(m_role->role())
                            + u'.');
        m_expiryLine->setText(m_result->expiresAt
                                  ? QStringLiteral("Expires ") + formatInvitationDate(*m_result->expiresAt) + u'.'
                                  : QStringLiteral("The link is valid for 7 days."));
    }
}

} // namespace marvola
