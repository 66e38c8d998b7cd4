/*
 * Builds the two cards of the workspace link screen and runs the requests behind them. Whether
 * m_link holds a value decides which card shows, and render() brings the controls in line with
 * m_link, m_busy, m_error and the limit text, so handlers change that state and then call it.
 * Creating, regenerating and revoking go through runScreenTask, which calls setError and setBusy
 * around a static coroutine; the coroutine sets or clears m_link, renders and emits
 * invitationsChanged. A failed request throws before m_link changes, so the card on show stays and
 * carries the error.
 */
#include "app/features/account/workspace_link_form.h"

#include "app/features/account/account_widgets.h"
#include "app/features/account/invitation_icons.h"
#include "app/features/account/invitation_role_field.h"
#include "app/features/account/invitation_widgets.h"
#include "app/features/common/screen_action.h"
#include "app/features/common/snack_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace marvola {

namespace {

// A limit of 25 gives the object name invite-link-limit-25 and the accessible name "25 joins".
// Being checkable, the chip toggles itself on a click, so its checked state is only a display that
// render() sets again from the limit text.
QPushButton *chipButton(int limit)
{
    auto *chip = new QPushButton(QString::number(limit));
    chip->setObjectName(QStringLiteral("invite-link-limit-") + QString::number(limit));
    chip->setAccessibleName(QStringLiteral("%1 joins").arg(limit));
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMinimumWidth(56);
    chip->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: #1f2426; border: 1px solid #c9d3d5; border-radius: 15px;"
        " padding: 5px 14px; }"
        "QPushButton:checked { background: #d5e8eb; border-color: #1e5b65; color: #0b2f35; font-weight: 600; }"
        "QPushButton:focus { border: 2px solid #1e5b65; }"
        "QPushButton:disabled { color: #9aa0a6; border-color: #e0e3e5; }"));
    return chip;
}

QPushButton *cardButton(const QString &text, const QString &objectName, InvitationIcon icon, const QColor &color)
{
    QPushButton *button = accountTextButton(text, objectName);
    button->setIcon(invitationIcon(icon, color));
    return button;
}

// The limit as a number of joins, or none when the text is not a number from 1 to 100.
std::optional<int> parsedLimit(const QString &text)
{
    // toInt() also fails on empty text and on digits too large for an int, so these give none, as
    // do 0 and 101; 1 and 100 pass.
    bool isNumber = false;
    const int value = text.trimmed().toInt(&isNumber);
    if (!isNumber || value < 1 || value > 100)
        return std::nullopt;
    return value;
}

} // namespace

// Both cards are built before the final render(), which dereferences widgets of each. The
// repository is kept by reference and must outlive the form; shareSheet may be null, which hides
// the Share button.
WorkspaceLinkForm::WorkspaceLinkForm(OrganizationMembership membership, CachingOrganizationRepository &repository,
                                     ShareSheet *shareSheet, QWidget *parent)
    : QWidget(parent)
    , m_membership(std::move(membership))
    , m_repository(repository)
    , m_shareSheet(shareSheet)
{
    setObjectName(QStringLiteral("invite-link-tab"));
    // The form and the link card take turns in the column.
    QVBoxLayout *column = addInvitationColumn(this);

    // The form.
    m_formCard = invitationCard(QStringLiteral("invite-link-form"));
    QWidget *form = m_formCard;
    auto *rows = new QVBoxLayout(form);
    rows->setContentsMargins(24, 22, 24, 22);
    rows->setSpacing(10);
    rows->addWidget(invitationHeading(QStringLiteral("Create a workspace link")));
    rows->addWidget(invitationSubtleLabel(
        QStringLiteral("Anyone with the link can join until it expires or reaches its usage limit.")));
    rows->addSpacing(4);
    m_role = new InvitationRoleField(OrganizationRole::member, QStringLiteral("invite-link-role"));
    rows->addWidget(m_role);
    rows->addSpacing(4);
    rows->addWidget(accountLabel(QStringLiteral("Maximum successful joins")));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (int limit : chipLimits()) {
        QPushButton *chip = chipButton(limit);
        m_chips.insert(limit, chip);
        chips->addWidget(chip);
        // With "25" in the field, a click on chip 25 first unchecks it and setText() then emits
        // nothing, so only the direct limitEdited() call checks it again. With another number in
        // the field, textChanged has already run limitEdited() once and the second run changes
        // nothing.
        connect(chip, &QPushButton::clicked, this, [this, limit] {
            m_limit->setText(QString::number(limit));
            limitEdited(); // also when the text was already this number
        });
    }
    chips->addStretch(1);
    // The chips get their parent here, when their row joins the layout of the form card, which
    // then owns them.
    rows->addLayout(chips);
    QLabel *caption = accountLabel(QStringLiteral("Custom limit"));
    rows->addWidget(caption);
    m_limit = new QLineEdit(QStringLiteral("10"));
    m_limit->setObjectName(QStringLiteral("invite-link-custom-limit"));
    m_limit->setAccessibleName(QStringLiteral("Custom limit"));
    // The pattern accepts empty text too, so returnPressed still fires on an empty field and
    // create() can answer with its message. The range is left to parsedLimit().
    m_limit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_limit));
    m_limit->setInputMethodHints(Qt::ImhDigitsOnly);
    m_limit->setMaximumWidth(200);
    m_limit->setMinimumHeight(34);
    m_limit->setTextMargins(6, 0, 6, 0);
    caption->setBuddy(m_limit);
    rows->addWidget(m_limit);
    rows->addWidget(invitationSubtleLabel(QStringLiteral("Choose between 1 and 100 successful joins.")));
    rows->addWidget(invitationExpiryNotice());
    m_formError = invitationErrorLabel();
    rows->addWidget(m_formError);
    m_create = accountPrimaryButton(QStringLiteral("Create link"), QStringLiteral("invite-link-create"));
    m_create->setIcon(invitationIcon(InvitationIcon::link, Qt::white));
    m_createProgress = new ButtonProgress(m_create, Qt::white);
    rows->addWidget(m_create);
    column->addWidget(form);

    // The link card.
    m_linkCard = invitationCard(QStringLiteral("invite-link-success"));
    QWidget *card = m_linkCard;
    auto *cardRows = new QVBoxLayout(card);
    cardRows->setContentsMargins(24, 22, 24, 22);
    cardRows->setSpacing(10);
    cardRows->addWidget(invitationIconLabel(InvitationIcon::link, 36, accountAccentColor));
    cardRows->addWidget(invitationHeading(QStringLiteral("Workspace link ready")));
    m_summary = invitationSubtleLabel(QString(), QStringLiteral("invite-link-summary"));
    cardRows->addWidget(m_summary);
    m_url = accountLabel(QString(), QStringLiteral("invite-link-url"));
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab has to reach the label before its text can be selected from the keyboard.
    m_url->setFocusPolicy(Qt::StrongFocus);
    m_url->setStyleSheet(QStringLiteral("background: #f4f1ea; border-radius: 6px; padding: 8px 10px;"));
    cardRows->addWidget(m_url);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    QPushButton *copy = cardButton(QStringLiteral("Copy link"), QStringLiteral("invite-link-copy"), InvitationIcon::copy,
                                   accountAccentColor);
    m_share = cardButton(QStringLiteral("Share"), QStringLiteral("invite-link-share"), InvitationIcon::share,
                         accountAccentColor);
    m_share->setVisible(m_shareSheet != nullptr);
    QPushButton *regenerate = cardButton(QStringLiteral("Regenerate"), QStringLiteral("invite-link-regenerate"),
                                         InvitationIcon::refresh, accountAccentColor);
    QPushButton *revoke = cardButton(QStringLiteral("Revoke"), QStringLiteral("invite-link-revoke"),
                                     InvitationIcon::block, accountErrorColor);
    // Appended because setStyleSheet() replaces the whole sheet, which would drop the styling the
    // button came with.
    revoke->setStyleSheet(revoke->styleSheet() + QStringLiteral("QPushButton { color: #b3261e; }"));
    for (QPushButton *button : {copy, m_share, regenerate, revoke})
        actions->addWidget(button);
    actions->addStretch(1);
    cardRows->addLayout(actions);
    m_cardError = invitationErrorLabel();
    cardRows->addWidget(m_cardError);
    cardRows->addWidget(accountDivider());
    QPushButton *another = accountTextButton(QStringLiteral("Create another link"),
                                             QStringLiteral("invite-link-another"));
    cardRows->addWidget(another, 0, Qt::AlignLeft);
    // The order matters: setBusy() gives the focus to the first entry, the copy button. The Share
    // button is listed even when hidden.
    m_cardButtons = {copy, m_share, regenerate, revoke, another};
    column->addWidget(card);
    column->addStretch(1);

    // Connected after the starting "10" was set, so limitEdited() does not run while the cards are
    // still being built.
    connect(m_limit, &QLineEdit::textChanged, this, &WorkspaceLinkForm::limitEdited);
    connect(m_limit, &QLineEdit::returnPressed, this, &WorkspaceLinkForm::create);
    connect(m_create, &QPushButton::clicked, this, &WorkspaceLinkForm::create);
    connect(copy, &QPushButton::clicked, this, [this] { copyInvitationUrl(this, url()); });
    connect(m_share, &QPushButton::clicked, this, [this] {
        shareInvitationUrl(this, m_shareSheet, m_share, url(), m_membership.organizationName);
    });
    connect(regenerate, &QPushButton::clicked, this, &WorkspaceLinkForm::regenerate);
    connect(revoke, &QPushButton::clicked, this, &WorkspaceLinkForm::revoke);
    connect(another, &QPushButton::clicked, this, &WorkspaceLinkForm::createAnother);
    // Giving the form the focus lands on the role choice, its first input.
    setFocusProxy(m_role->comboBox());
    render();
}

// Built from the token on each call, so it follows m_link after a regeneration; empty while there
// is no link.
QString WorkspaceLinkForm::url() const
{
    return m_link ? workspaceInvitationUri(m_link->rawToken).toString() : QString();
}

// Reached by the button, by Enter in the limit field and by outside callers, so it checks the
// state itself: nothing happens while a request runs or a link is on show.
void WorkspaceLinkForm::create()
{
    if (m_busy || m_link)
        return;
    // Checked before the task starts, so a limit such as 0 shows its message without a busy phase
    // or a request.
    const std::optional<int> maxUses = parsedLimit(m_limit->text());
    if (!maxUses) {
        setError(QStringLiteral("Maximum uses must be between 1 and 100."));
        return;
    }
    // What the request needs is copied out here, because the form may be deleted while the answer
    // is pending and the work must not read its fields then.
    CachingOrganizationRepository *repository = &m_repository;
    const QString organizationId = m_membership.organizationId;
    const OrganizationRole role = m_role->role();
    const int uses = *maxUses;
    const QPointer<WorkspaceLinkForm> self(this);
    runScreenTask(
        this, QStringLiteral("create-invitation-link"),
        [self, repository, uses, organizationId, role] {
            return createLink(self, repository, uses, organizationId, role);
        },
        {[this](bool busy) { setBusy(busy); }, [this] { setError(QString()); },
         [this](const QString &message) { setError(message); }});
}

// Static with parameters by value: they live in the coroutine's frame, whereas a member coroutine
// would hold a this pointer that dangles once the form is deleted. An exception from the
// repository skips everything after the co_await and is handled in runGuarded().
QCoro::Task<void> WorkspaceLinkForm::createLink(QPointer<WorkspaceLinkForm> self,
                                                CachingOrganizationRepository *repository, int maxUses,
                                                QString organizationId, OrganizationRole role)
{
    const WorkspaceInvitationLink link = co_await repository->createWorkspaceInvitationLink(maxUses, organizationId,
                                                                                            role);
    if (!self)
        co_return;
    // The form is still busy at this point; setBusy(false) follows once this coroutine has ended
    // and finds m_link already set.
    self->m_link = link;
    self->render();
    emit self->invitationsChanged();
}

void WorkspaceLinkForm::regenerate()
{
    if (m_busy || !m_link)
        return;
    // Copied before asking, so the answer applies to the link the user was asked about.
    const QString invitationId = m_link->invitationId;
    const QPointer<WorkspaceLinkForm> self(this);
    confirmInvitationAction(
        this,
        {QStringLiteral("Regenerate this link?"), QStringLiteral("The current link will stop working immediately."),
         QStringLiteral("Regenerate")},
        [self, invitationId](bool confirmed) {
            // The state is checked again because the form may have been deleted, or become busy,
            // between the question and the answer.
            if (!confirmed || !self || self->m_busy)
                return;
            CachingOrganizationRepository *repository = &self->m_repository;
            // The hooks can hold a bare pointer: they run only while the screen, here this form,
            // exists. The work holds the QPointer because it resumes even after the form is gone.
            WorkspaceLinkForm *form = self;
            runScreenTask(
                form, QStringLiteral("regenerate-invitation"),
                [self, repository, invitationId] { return regenerateLink(self, repository, invitationId); },
                {[form](bool busy) { form->setBusy(busy); }, [form] { form->setError(QString()); },
                 [form](const QString &message) { form->setError(message); }});
        });
}

// The whole link is replaced, token and id together, so url() and a later revoke() use the new
// one. If the request fails, the old link stays on the card.
QCoro::Task<void> WorkspaceLinkForm::regenerateLink(QPointer<WorkspaceLinkForm> self,
                                                    CachingOrganizationRepository *repository, QString invitationId)
{
    const WorkspaceInvitationLink link = co_await repository->regenerateWorkspaceInvitation(invitationId);
    if (!self)
        co_return;
    self->m_link = link;
    self->render();
    emit self->invitationsChanged();
}

void WorkspaceLinkForm::revoke()
{
    if (m_busy || !m_link)
        return;
    // As in regenerate(), the id is fixed before the question and the state is checked again after
    // it.
    const QString invitationId = m_link->invitationId;
    const QPointer<WorkspaceLinkForm> self(this);
    confirmInvitationAction(this,
                            {QStringLiteral("Revoke this link?"),
                             QStringLiteral("Anyone who has this link will no longer be able to use it."),
                             QStringLiteral("Revoke"), true},
                            [self, invitationId](bool confirmed) {
                                if (!confirmed || !self || self->m_busy)
                                    return;
                                CachingOrganizationRepository *repository = &self->m_repository;
                                WorkspaceLinkForm *form = self;
                                runScreenTask(
                                    form, QStringLiteral("revoke-invitation"),
                                    [self, repository, invitationId] { return revokeLink(self, repository, invitationId); },
                                    {[form](bool busy) { form->setBusy(busy); }, [form] { form->setError(QString()); },
                                     [form](const QString &message) { form->setError(message); }});
                            });
}

QCoro::Task<void> WorkspaceLinkForm::revokeLink(QPointer<WorkspaceLinkForm> self,
                                                CachingOrganizationRepository *repository, QString invitationId)
{
    // The answer says whether anything changed; either way the link is gone.
    co_await repository->revokeWorkspaceInvitation(invitationId);
    if (!self)
        co_return;
    // Without a link render() brings the form back, and the setBusy(false) that follows can only
    // send the focus to the create button.
    self->m_link.reset();
    self->render();
    emit self->invitationsChanged();
    // The link card is hidden by now, so the confirmation goes to the window instead.
    showSnackBar(self, QStringLiteral("Invitation link revoked."));
}

// Only forgets the link on this screen: no request is made, so it is not revoked. The role and
// limit fields keep their earlier values.
void WorkspaceLinkForm::createAnother()
{
    if (m_busy)
        return;
    m_link.reset();
    m_error.clear();
    render();
    m_role->comboBox()->setFocus();
}

// An edit removes the earlier message, such as the one about the range, and lets render() match
// the chips to the new text.
void WorkspaceLinkForm::limitEdited()
{
    m_error.clear();
    render();
}

void WorkspaceLinkForm::setBusy(bool busy)
{
    // Disabling the focused control sends the focus away; bring it back after.
    if (busy)
        m_focusReturns = isAncestorOf(QApplication::focusWidget());
    m_busy = busy;
    render();
    if (!busy && m_focusReturns) {
        m_focusReturns = false;
        // The work has finished, so m_link is final: a new or kept link puts the focus on the copy
        // button, a revoked link or a failed creation on the create button.
        if (m_link)
            m_cardButtons.first()->setFocus();
        else
            m_create->setFocus();
    }
}

// Callers need not know which card is showing, as render() picks the label.
void WorkspaceLinkForm::setError(const QString &message)
{
    m_error = message;
    render();
}

// Derives the display from the current state and changes none of it, so it can be called
// repeatedly, as happens several times during one request.
void WorkspaceLinkForm::render()
{
    m_formCard->setVisible(!m_link);
    m_linkCard->setVisible(m_link.has_value());
    m_role->setEnabled(!m_busy);
    // No range check is needed here, since a number like 150 equals no chip's key. Comparing
    // numbers rather than text means "010" still checks chip 10, and none matches no chip, so an
    // empty field unchecks them all.
    const std::optional<int> limit = [this]() -> std::optional<int> {
        bool isNumber = false;
        const int value = m_limit->text().trimmed().toInt(&isNumber);
        return isNumber ? std::optional(value) : std::nullopt;
    }();
    for (auto chip = m_chips.cbegin(); chip != m_chips.cend(); ++chip) {
        chip.value()->setChecked(limit == chip.key());
        chip.value()->setEnabled(!m_busy);
    }
    m_limit->setEnabled(!m_busy);
    m_create->setEnabled(!m_busy);
    m_createProgress->setRunning(m_busy);
    for (QPushButton *button : std::as_const(m_cardButtons))
        button->setEnabled(!m_busy);
    // Both labels are written each time, so a message cannot linger on the card that is being
    // hidden.
    setAccountErrorText(m_formError, m_link ? QString() : m_error);
    setAccountErrorText(m_cardError, m_link ? m_error : QString());
    if (m_link) {
        // The 0 is fixed text, not a count read from the link; with 25 allowed uses the middle
        // part reads "0 of 25 uses".
        m_summary->setText(roleLabel(m_link->grantedRole) + QStringLiteral(" \u2022 0 of ")
                           + QString::number(m_link->allowedUses) + QStringLiteral(" uses \u2022 Expires ")
                           + formatInvitationDate(m_link->expiresAt));
        m_url->setText(url());
    }
}

} // namespace marvola
