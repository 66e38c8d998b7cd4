/*
 * Shows an account's workspaces and lets the user pick one, create one or sign out, in two forms
 * chosen by isWorkspaceChooser. Each of these actions goes through runScreenTask with callbacks
 * for the busy state and the error text, and checks m_busy first so that a second one does not
 * start meanwhile. Picking and creating both end in complete(), which hands the workspace id to
 * the callback of the current form. The page may be deleted while a request is pending, so the
 * coroutines for creating and signing out hold it through a QPointer.
 */
#include "app/features/account/workspace_chooser_page.h"

#include "app/features/account/account_widgets.h"
#include "app/features/common/screen_action.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

QString workspaceLine(const OrganizationMembership &membership)
{
    // The role is shown for shared workspaces only; a personal one has the same line whatever its
    // role.
    return membership.kind == OrganizationKind::personal ? QStringLiteral("Personal \u2022 Private")
                                                         : QStringLiteral("Shared \u2022 ") + roleLabel(membership.role);
}

} // namespace

WorkspaceChooserPage::WorkspaceChooserPage(WorkspaceChooserInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    const bool chooser = m_inputs.isWorkspaceChooser;
    setObjectName(chooser ? QStringLiteral("workspace-chooser-page") : QStringLiteral("account-page"));
    setAutoFillBackground(true);
    QVBoxLayout *card = addCenteredCard(this, 520);

    if (!chooser) {
        auto *back = accountTextButton(QStringLiteral("Back"), QStringLiteral("account-back"));
        card->addWidget(back, 0, Qt::AlignLeft);
        connect(back, &QPushButton::clicked, this, [this] {
            // setBusy() does not disable this button, so the busy check here is what keeps the
            // page open during an action.
            if (!m_busy && m_inputs.onClose)
                m_inputs.onClose(std::nullopt);
        });
    }
    QLabel *title = accountLabel(chooser ? QStringLiteral("Choose your workspace") : QStringLiteral("Account"),
                                 QStringLiteral("account-title"));
    setPixelFont(title, 22, QFont::Bold);
    card->addWidget(title);
    QLabel *email = accountLabel(m_inputs.account.email.value_or(QStringLiteral("Signed-in account")),
                                 QStringLiteral("account-email"));
    setPixelFont(email, 14, QFont::DemiBold);
    card->addWidget(email);
    QLabel *secured = accountLabel(QStringLiteral("Session secured by Supabase Auth"));
    QPalette subtle = secured->palette();
    subtle.setColor(QPalette::WindowText, accountSubtleColor);
    secured->setPalette(subtle);
    card->addWidget(secured);
    card->addSpacing(6);

    QLabel *heading = accountLabel(QStringLiteral("Workspaces"));
    setPixelFont(heading, 16, QFont::Bold);
    card->addWidget(heading);
    if (m_inputs.memberships.isEmpty()) {
        QLabel *explanation = accountLabel(
            QStringLiteral("You do not have an active workspace. Create one or join with an invitation code. "
                           "If your membership was suspended, ask an owner to restore access."),
            QStringLiteral("account-no-workspace"));
        explanation->setStyleSheet(
            QStringLiteral("background: #f4f1ea; border-radius: 8px; padding: 10px 12px;"));
        card->addWidget(explanation);
    }
    for (const OrganizationMembership &membership : m_inputs.memberships) {
        auto *row = new QPushButton(membership.organizationName + u'\n' + workspaceLine(membership));
        row->setObjectName(QStringLiteral("account-workspace-") + membership.organizationId);
        row->setAccessibleName(membership.organizationName);
        row->setCheckable(true);
        // With no selected id the comparison is false for each row, and none is checked.
        row->setChecked(membership.organizationId == m_inputs.selectedOrganizationId);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: 1px solid #ddd8cc;"
                                          " border-radius: 8px; background: white; }"
                                          "QPushButton:checked { background: #e3eff1; border-color: #1e5b65; }"));
        // Copied so that the handler does not hold on to the loop's reference.
        const QString id = membership.organizationId;
        connect(row, &QPushButton::clicked, this, [this, id, row] {
            // A click has already toggled the checkable button, so the mark is put back to show
            // the current workspace rather than the last click. With A selected, clicking B checks
            // B and this line unchecks it; clicking A unchecks A and this line checks it again.
            row->setChecked(id == m_inputs.selectedOrganizationId);
            if (!m_busy)
                runScreenTask(this, QStringLiteral("account-action"), [this, id] { return complete(id); },
                              {[this](bool busy) { setBusy(busy); }, [this] { setError(QString()); },
                               [this](const QString &message) { setError(message); }});
        });
        m_workspaceButtons << row;
        card->addWidget(row);
    }

    card->addSpacing(6);
    QLabel *caption = accountLabel(QStringLiteral("Workspace name"));
    card->addWidget(caption);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("workspace-create-input"));
    m_name->setAccessibleName(QStringLiteral("Workspace name"));
    m_name->setMinimumHeight(34);
    m_name->setTextMargins(6, 0, 6, 0);
    caption->setBuddy(m_name);
    card->addWidget(m_name);
    m_create = accountPrimaryButton(QStringLiteral("Create workspace"), QStringLiteral("workspace-create-submit"));
    card->addWidget(m_create);
    m_error = accountErrorLabel(QStringLiteral("account-error"));
    card->addWidget(m_error);
    card->addWidget(accountDivider());
    m_signOut = accountTextButton(QStringLiteral("Sign out"), QStringLiteral("account-sign-out"));
    card->addWidget(m_signOut, 0, Qt::AlignLeft);

    connect(m_create, &QPushButton::clicked, this, &WorkspaceChooserPage::createWorkspace);
    connect(m_name, &QLineEdit::returnPressed, this, &WorkspaceChooserPage::createWorkspace);
    connect(m_signOut, &QPushButton::clicked, this, &WorkspaceChooserPage::signOut);
}

// Given to runScreenTask as its busy callback. The name field stays enabled, so Enter can still
// reach createWorkspace() during an action, which is why that method tests m_busy itself.
void WorkspaceChooserPage::setBusy(bool busy)
{
    m_busy = busy;
    m_create->setEnabled(!busy);
    m_signOut->setEnabled(!busy);
    for (QPushButton *button : std::as_const(m_workspaceButtons))
        button->setEnabled(!busy);
}

void WorkspaceChooserPage::setError(const QString &message)
{
    setAccountErrorText(m_error, message);
}

void WorkspaceChooserPage::createWorkspace()
{
    // "  Team " is sent as "Team", and a name of blanks only is ignored without an error message.
    const QString name = m_name->text().trimmed();
    if (m_busy || name.isEmpty())
        return;
    // Taken out of m_inputs now, so that the coroutine does not need the page to reach the
    // repository.
    CachingOrganizationRepository *organizations = m_inputs.organizations;
    const QPointer<WorkspaceChooserPage> self(this);
    runScreenTask(
        this, QStringLiteral("account-action"),
        [self, organizations, name]() -> QCoro::Task<void> {
            const QString organizationId = co_await organizations->createOrganization(name);
            // The page may have gone during the request. The workspace exists by then, but there
            // is no field to clear and nothing to open.
            if (!self)
                co_return;
            // Reached only on success: if the request throws, the typed name stays in the field
            // for another try.
            self->m_name->clear();
            co_await self->complete(organizationId);
        },
        {[this](bool busy) { setBusy(busy); }, [this] { setError(QString()); },
         [this](const QString &message) { setError(message); }});
}

void WorkspaceChooserPage::signOut()
{
    if (m_busy)
        return;
    AuthRepository *auth = m_inputs.auth;
    // A copy, because the invitation is cleared after the sign-out even when the page no longer
    // exists.
    const auto clearInvitation = m_inputs.clearInvitation;
    const QPointer<WorkspaceChooserPage> self(this);
    runScreenTask(
        this, QStringLiteral("account-action"),
        [self, auth, clearInvitation]() -> QCoro::Task<void> {
            // The order matters: if signing out throws, the pending invitation is kept and the
            // page stays open.
            co_await auth->signOut();
            if (clearInvitation)
                co_await clearInvitation();
            // Only the account form closes itself, with the same empty answer as Back. The chooser
            // form takes no further step here.
            if (self && !self->m_inputs.isWorkspaceChooser && self->m_inputs.onClose)
                self->m_inputs.onClose(std::nullopt);
        },
        {[this](bool busy) { setBusy(busy); }, [this] { setError(QString()); },
         [this](const QString &message) { setError(message); }});
}

// The parameters are taken by value because a coroutine keeps its own copies, while a reference
// could dangle after the first suspension. Both callers leave `message` empty. If the callback for
// the current form is not set, nothing happens.
QCoro::Task<void> WorkspaceChooserPage::complete(QString organizationId, std::optional<QString> message)
{
    if (m_inputs.isWorkspaceChooser) {
        // The gate reloads and shows the workspace; this page then goes away.
        if (const auto open = m_inputs.onOpenWorkspace)
            co_await open(organizationId);
        co_return;
    }
    // Calls a local copy, so the function object outlives the page if the receiver destroys it
    // during the call.
    if (const auto close = m_inputs.onClose)
        close(AccountAction{organizationId, std::move(message)});
}

} // namespace marvola
