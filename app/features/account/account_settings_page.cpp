/*
 * Builds the account screen, which also serves as the workspace chooser, and runs the actions
 * started from it. The widgets are laid out once from m_inputs; a change is shown by closing with
 * an account action or, in the chooser, by asking the owner to open a workspace. A typical click
 * goes from a slot, often through a dialog, to run() and on to a free coroutine that awaits the
 * repository and ends in complete(). run() links that work to the busy state and the error label.
 * The page may be destroyed during a wait, so the coroutines hold a guarded pointer to it.
 */
#include "app/features/account/account_settings_page.h"

#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/backend_errors.h"
#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/url_opener.h"
#include "app/data/remote/feedback_repository.h"
#include "app/features/account/account_dialogs.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/beta_feedback_page.h"
#include "app/features/account/organization_members_page.h"
#include "app/features/account/settings_widgets.h"
#include "app/features/common/screen_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace marvola {

namespace {

using Page = QPointer<AccountSettingsPage>;

QString workspaceSubtitle(const OrganizationMembership &membership)
{
    return membership.kind == OrganizationKind::personal ? QStringLiteral("Personal \u2022 Private")
                                                         : roleLabel(membership.role);
}

// The actions' coroutines: by-value arguments only, the page checked after every wait.
QCoro::Task<void> createAndOpen(Page page, CachingOrganizationRepository *organizations, QString name)
{
    // If the page has gone when the answer arrives, the workspace exists all the same and just its
    // opening is skipped. The repository pointer is not guarded, so the repository must outlive
    // the wait.
    const QString organizationId = co_await organizations->createOrganization(name);
    if (page)
        co_await page->complete(organizationId);
}

QCoro::Task<void> joinAndOpen(Page page, CachingOrganizationRepository *organizations, QString code)
{
    // The user enters a code, not a workspace, so the id to open is known only from the
    // repository's answer.
    const QString organizationId = co_await organizations->acceptInvitation(code);
    if (page)
        co_await page->complete(organizationId);
}

QCoro::Task<void> renameAndClose(Page page, CachingOrganizationRepository *organizations, QString organizationId,
                                 QString name)
{
    // The name is needed again after the wait for the message, by which time the dialog that
    // supplied it may be gone; the coroutine's own copy keeps it valid. If the call throws,
    // complete() is skipped and the page stays open.
    co_await organizations->renameOrganization(organizationId, name);
    if (page)
        co_await page->complete(organizationId,
                                QStringLiteral("Workspace renamed to \u201C") + name + QStringLiteral("\u201D."));
}

QCoro::Task<void> leaveAndClose(Page page, CachingOrganizationRepository *organizations, QString organizationId,
                                QString name)
{
    co_await organizations->leaveOrganization(organizationId);
    if (page)
        co_await page->complete(organizationId, QStringLiteral("You left \u201C") + name + QStringLiteral("\u201D."));
}

QCoro::Task<void> deleteAndClose(Page page, CachingOrganizationRepository *organizations, QString organizationId)
{
    // Passes no text to complete(), unlike renaming and leaving, which report what was done.
    co_await organizations->deleteOrganization(organizationId);
    if (page)
        co_await page->complete(organizationId);
}

QCoro::Task<void> invite(Page page, CachingOrganizationRepository *organizations, InvitationRequest request,
                         QString organizationId)
{
    // Inviting changes no membership of this account, so the page stays open and complete() is not
    // called. The code is shown in a dialog that belongs to the page, hence the check before it is
    // built. open() returns at once, so the action ends while the dialog is still on screen.
    const QString code = co_await organizations->inviteMember(request.email, organizationId, request.role);
    if (!page)
        co_return;
    auto *dialog = new InvitationReadyDialog(request.email, code, page);
    dialog->open();
}

// Ends the session (or the account), then forgets a pending invitation.
QCoro::Task<void> leaveAccount(AuthRepository *auth, bool deleteAccount, std::function<QCoro::Task<void>()> clear,
                               std::function<void()> closed)
{
    // Deleting takes the place of signing out; the two are not combined. The order matters: if
    // either call throws, the invitation is kept and the page is not closed, so the user can try
    // again. This coroutine takes no page, so the invitation is cleared even when the page went
    // away during the wait; the `closed` callback does its own check.
    if (deleteAccount)
        co_await auth->deleteAccount();
    else
        co_await auth->signOut();
    if (clear)
        co_await clear();
    if (closed)
        closed();
}

QCoro::Task<void> openUrl(UrlOpener *opener, QUrl url)
{
    // A missing opener counts as a failed launch. The co_return below makes this function a
    // coroutine although it waits for nothing, so the exception travels in the task and surfaces
    // where run() awaits it, instead of being thrown at the call.
    if (!opener || !opener->open(url))
        throw UserFacingException(QStringLiteral("Could not open the account deletion page. Try again later."));
    co_return;
}

QCoro::Task<void> awaitInvitations(Page page, std::function<QCoro::Task<bool>(OrganizationMembership)> show,
                                   OrganizationMembership membership)
{
    // Started detached rather than through run(), so nobody awaits the result and exceptions have
    // to be caught here; they are recorded and not shown on the page. `show` and `membership` are
    // copies held by the coroutine, so they last for the whole visit to the invitations page, even
    // if the account page does not.
    bool wantsCode = false;
    try {
        wantsCode = co_await show(membership);
    } catch (const std::exception &error) {
        recordHandledError(error, AccountSettingsPage::runOperation);
        co_return;
    }
    if (page && wantsCode)
        page->showInvitationCodeDialog(membership);
}

} // namespace

AccountSettingsPage::AccountSettingsPage(AccountSettingsInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    // The name must be set before build(), which derives the body's name from it, for example
    // "account-settings-page-body".
    setObjectName(m_inputs.isWorkspaceChooser ? QStringLiteral("workspace-chooser-page")
                                              : QStringLiteral("account-settings-page"));
    setAutoFillBackground(true);
    build();
}

// Returns a copy, or nothing when no listed workspace has the selected id. With nothing selected,
// build() leaves out the buttons that act on a workspace, and the slots that need one return
// early.
std::optional<OrganizationMembership> AccountSettingsPage::selected() const
{
    for (const OrganizationMembership &membership : m_inputs.memberships) {
        if (membership.organizationId == m_inputs.selectedOrganizationId)
            return membership;
    }
    return std::nullopt;
}

QUrl AccountSettingsPage::privacyPageUrl()
{
    // Put together from parts so that the scheme is fixed to https and just the host comes from
    // elsewhere. The path needs its leading slash, because a URL with a host and a relative path
    // is invalid.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(productWebSiteHost());
    url.setPath(QStringLiteral("/privacy"));
    return url;
}

// Called once, by the constructor. A widget that starts an action has to be added to
// m_actionControls here, or it stays enabled while another action runs.
void AccountSettingsPage::build()
{
    const bool chooser = m_inputs.isWorkspaceChooser;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPushButton *back = nullptr;
    // The header hands back its button through the last argument. The chooser passes an empty name
    // for it, and the null check below covers a header without a button.
    layout->addWidget(pageHeader(chooser ? QStringLiteral("Choose your workspace") : QStringLiteral("Account"),
                                 chooser ? QString() : QStringLiteral("account-back"), &back));
    if (back) {
        // This button is not among m_actionControls and does not test m_busy, so the user can
        // leave while an action is running. That is one way the page can vanish during a
        // coroutine's wait.
        connect(back, &QPushButton::clicked, this, [this] {
            if (m_inputs.onClose)
                m_inputs.onClose(std::nullopt);
        });
    }
    auto *body = new QWidget;
    body->setObjectName(objectName() + QStringLiteral("-body"));
    layout->addWidget(body, 1);
    QVBoxLayout *card = addCenteredCard(body, 720);

    // The account.
    auto *accountRow = new QHBoxLayout;
    accountRow->setSpacing(14);
    QLabel *avatar = settingsIconLabel(SettingsIcon::person, 40, accountAccentColor);
    // Radius 20 is half of 40, which makes the background a circle. The 26-pixel picture set next
    // replaces the 40-pixel one, so that the circle shows around it.
    avatar->setStyleSheet(QStringLiteral("background: #e3eff1; border-radius: 20px;"));
    avatar->setPixmap(settingsIconPixmap(SettingsIcon::person, 26, accountAccentColor));
    accountRow->addWidget(avatar, 0, Qt::AlignTop);
    auto *accountText = new QVBoxLayout;
    accountText->setSpacing(2);
    QLabel *email = accountLabel(m_inputs.account.email.value_or(QStringLiteral("Signed-in account")),
                                 QStringLiteral("account-email"));
    setPixelFont(email, 15, QFont::DemiBold);
    accountText->addWidget(email);
    QLabel *secured = accountLabel(QStringLiteral("Session secured by Supabase Auth"));
    QPalette subtle = secured->palette();
    subtle.setColor(QPalette::WindowText, accountSubtleColor);
    secured->setPalette(subtle);
    accountText->addWidget(secured);
    accountRow->addLayout(accountText, 1);
    card->addLayout(accountRow);
    card->addSpacing(8);

    // The workspaces.
    QLabel *heading = accountLabel(QStringLiteral("Workspaces"));
    setPixelFont(heading, 16, QFont::Bold);
    card->addWidget(heading);
    if (m_inputs.memberships.isEmpty()) {
        // An empty list is a normal state, as the chooser appears for accounts without a
        // workspace. selected() then finds nothing, and of the workspace buttons only Create and
        // Join remain.
        QLabel *explanation = accountLabel(
            QStringLiteral("You do not have an active workspace. Create one or join with an invitation code. "
                           "If your membership was suspended, ask an owner to restore access."),
            QStringLiteral("account-no-workspace"));
        explanation->setStyleSheet(QStringLiteral("background: #f4f1ea; border-radius: 8px; padding: 12px 14px;"));
        card->addWidget(explanation);
    }
    for (const OrganizationMembership &membership : m_inputs.memberships)
        card->addWidget(workspaceRow(membership));

    // What can be done with them.
    const std::optional<OrganizationMembership> current = selected();
    // Decides which buttons exist. For example, a member of a shared workspace who may not invite
    // gets Create, Join and Leave, while a shared workspace's owner who may invite gets all seven.
    // The flags are taken once, so a changed role shows up only on a newly built page.
    const bool canInvite = current && current->canInviteMembers();
    const bool owner = current && current->role == OrganizationRole::owner;
    const bool shared = current && current->kind == OrganizationKind::shared;
    auto *buttons = new FlowLayout(8);
    // Keeps three steps together: placing the button, registering it for setBusy() and connecting
    // its slot. A button added in another way would miss the busy handling.
    const auto add = [this, buttons](QPushButton *button, void (AccountSettingsPage::*action)()) {
        buttons->addWidget(button);
        m_actionControls << button;
        connect(button, &QPushButton::clicked, this, action);
    };
    add(actionButton(QStringLiteral("Create workspace"), QStringLiteral("workspace-create-open")),
        &AccountSettingsPage::createWorkspace);
    add(actionButton(QStringLiteral("Join with code"), QStringLiteral("invitation-accept-open")),
        &AccountSettingsPage::joinWithCode);
    if (canInvite) {
        add(actionButton(QStringLiteral("Invite member"), QStringLiteral("invitation-create-open"), true),
            &AccountSettingsPage::inviteMember);
        add(actionButton(QStringLiteral("Manage members"), QStringLiteral("members-manage-open")),
            &AccountSettingsPage::manageMembers);
    }
    if (owner)
        add(actionButton(QStringLiteral("Rename workspace"), QStringLiteral("workspace-rename-open")),
            &AccountSettingsPage::renameWorkspace);
    if (shared)
        add(actionButton(QStringLiteral("Leave workspace"), QStringLiteral("workspace-leave-open")),
            &AccountSettingsPage::leaveWorkspace);
    if (shared && owner)
        add(actionButton(QStringLiteral("Delete workspace"), QStringLiteral("workspace-delete-open"), false, true),
            &AccountSettingsPage::deleteWorkspace);
    card->addSpacing(4);
    card->addLayout(buttons);

    // setError() writes to this label without a null check, so it has to exist before the first
    // action runs.
    m_error = accountErrorLabel(QStringLiteral("account-error"));
    card->addWidget(m_error);
    card->addSpacing(4);
    card->addWidget(accountDivider());

    // The account's other entries.
    if (m_inputs.feedback) {
        QWidget *feedback = entryRow(SettingsIcon::bug, QStringLiteral("Send beta feedback"),
                                     QStringLiteral("Report a bug, suggest an idea, or share feedback"),
                                     QStringLiteral("beta-feedback-open"));
        connect(static_cast<ListTile *>(feedback), &ListTile::clicked, this, &AccountSettingsPage::openFeedback);
        m_actionControls << feedback;
        card->addWidget(feedback);
    }
    QWidget *diagnostics = entryRow(SettingsIcon::diagnostics, QStringLiteral("Beta diagnostics"),
                                    QStringLiteral("Privacy-safe crash and sync status for tester reports"),
                                    QStringLiteral("beta-diagnostics-open"));
    connect(static_cast<ListTile *>(diagnostics), &ListTile::clicked, this, &AccountSettingsPage::openDiagnostics);
    // This row is not registered in m_actionControls, and openDiagnostics() does not test m_busy,
    // so the dialog can be opened while an action runs.
    card->addWidget(diagnostics);
    QWidget *signOut = entryRow(SettingsIcon::logout, QStringLiteral("Sign out"), QString(),
                                QStringLiteral("account-sign-out"));
    connect(static_cast<ListTile *>(signOut), &ListTile::clicked, this, &AccountSettingsPage::signOut);
    m_actionControls << signOut;
    card->addWidget(signOut);
    card->addWidget(accountDivider());
    QWidget *web = entryRow(SettingsIcon::web, QStringLiteral("Account deletion and privacy"),
                            QStringLiteral("Request deletion on the web without using the app"),
                            QStringLiteral("account-deletion-web"));
    connect(static_cast<ListTile *>(web), &ListTile::clicked, this, &AccountSettingsPage::openPrivacyPage);
    m_actionControls << web;
    card->addWidget(web);
    QWidget *remove = entryRow(SettingsIcon::deleteForever, QStringLiteral("Delete account"),
                               QStringLiteral("Permanently delete your account and personal data"),
                               QStringLiteral("account-delete-open"), true);
    connect(static_cast<ListTile *>(remove), &ListTile::clicked, this, &AccountSettingsPage::deleteAccount);
    m_actionControls << remove;
    card->addWidget(remove);
}

QWidget *AccountSettingsPage::workspaceRow(const OrganizationMembership &membership)
{
    const bool isSelected = membership.organizationId == m_inputs.selectedOrganizationId;
    auto *row = new ListTile(settingsIconPixmap(membership.kind == OrganizationKind::shared ? SettingsIcon::group
                                                                                           : SettingsIcon::person,
                                                24, accountAccentColor),
                             membership.organizationName, workspaceSubtitle(membership));
    row->setObjectName(QStringLiteral("account-workspace-") + membership.organizationId);
    row->setTrailing(settingsIconPixmap(isSelected ? SettingsIcon::checked : SettingsIcon::unchecked, 22,
                                        isSelected ? accountAccentColor : QColor(0x9a, 0xa0, 0xa6)));
    row->setHighlighted(isSelected);
    row->setProperty("selected", isSelected);
    // The click handler outlives the `membership` reference, so it captures a copy of the id.
    const QString id = membership.organizationId;
    connect(row, &ListTile::clicked, this, [this, id] {
        if (m_busy)
            return;
        const Page self(this);
        run([self, id] {
            // The inner lambda is a coroutine and therefore captures nothing. Captures live in the
            // lambda object, which is a temporary here and gone after the first suspension,
            // whereas parameters are copied into the coroutine's own frame. Turning `page` or
            // `organizationId` into captures would leave them dangling.
            return [](Page page, QString organizationId) -> QCoro::Task<void> {
                if (page)
                    co_await page->complete(organizationId);
            }(self, id);
        });
    });
    m_actionControls << row;
    return row;
}

QPushButton *AccountSettingsPage::actionButton(const QString &text, const QString &objectName, bool emphasised,
                                               bool destructive)
{
    // Emphasis is decided first, so `destructive` has no effect when both flags are set.
    if (emphasised)
        return accountPrimaryButton(text, objectName);
    QPushButton *button = outlinedButton(text, objectName);
    if (destructive) {
        // A style sheet set on a widget replaces the one set on it before, so the states are all
        // spelled out, including the disabled look that setBusy() brings about.
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: white; color: #b3261e; border: 1px solid #e6b8b4; border-radius: 8px;"
            " padding: 7px 14px; }"
            "QPushButton:hover { background: #fbeeed; }"
            "QPushButton:focus { border-color: #b3261e; }"
            "QPushButton:disabled { color: #d9a7a3; border-color: #f0dcda; }"));
    }
    return button;
}

// The declared result is a plain QWidget, but the object is a ListTile, and build() relies on that
// when it casts the result to connect its click. The tile has no parent until the caller adds it
// to a layout.
QWidget *AccountSettingsPage::entryRow(SettingsIcon icon, const QString &title, const QString &subtitle,
                                       const QString &objectName, bool destructive)
{
    const QColor color = destructive ? accountErrorColor : accountSubtleColor;
    auto *tile = new ListTile(settingsIconPixmap(icon, 24, color), title, subtitle);
    tile->setObjectName(objectName);
    if (destructive)
        tile->setTitleColor(accountErrorColor);
    return tile;
}

void AccountSettingsPage::setBusy(bool busy)
{
    // The flag covers the slots, which test it themselves, and the loop covers what the user sees.
    // Ending an action enables every registered control, so one that must stay disabled for
    // another reason cannot simply be listed here.
    m_busy = busy;
    for (QWidget *control : std::as_const(m_actionControls))
        control->setEnabled(!busy);
}

void AccountSettingsPage::setError(const std::optional<QString> &message)
{
    // The optional is kept as given, while the label gets an empty text for "no error".
    m_errorMessage = message;
    setAccountErrorText(m_error, message.value_or(QString()));
}

void AccountSettingsPage::run(std::function<QCoro::Task<void>()> action)
{
    // Takes a function that makes the task, not a started task, so the slot itself does not begin
    // the work. The three callbacks switch the busy state, clear the old error and show a new one.
    // They hold a bare `this`, so runScreenTask(), which also receives the page, must not call
    // them once the page is destroyed.
    runScreenTask(this, runOperation, std::move(action),
                  {[this](bool busy) { setBusy(busy); }, [this] { setError(std::nullopt); },
                   [this](const QString &message) { setError(message); }});
}

// The common end of the actions that change or pick a workspace. The chooser waits until the
// workspace has been opened and drops the message; the account screen closes and passes id and
// message on for its opener to handle.
QCoro::Task<void> AccountSettingsPage::complete(QString organizationId, std::optional<QString> message)
{
    if (m_inputs.isWorkspaceChooser) {
        // The gate reloads and shows the workspace; this page then goes away.
        if (const auto open = m_inputs.onOpenWorkspace)
            co_await open(organizationId);
        co_return;
    }
    // Here and above, the callback is copied to a local first. Calling it can destroy the page and
    // m_inputs with it, and the function must survive its own call. For the same reason no member
    // may be used afterwards.
    if (const auto close = m_inputs.onClose)
        close(AccountAction{organizationId, std::move(message)});
}

void AccountSettingsPage::textDialog(const QString &title, const QString &fieldLabel, const QString &actionLabel,
                                     const QString &identifierPrefix, std::function<void(QString)> onText)
{
    auto *dialog = new TextInputDialog(title, fieldLabel, actionLabel, identifierPrefix, this);
    // open() does not block, so this function returns before any text is entered. `onText` is
    // moved into the connection, which keeps it alive until the answer comes.
    connect(dialog, &TextInputDialog::textEntered, this, [onText = std::move(onText)](const QString &text) {
        onText(text);
    });
    dialog->open();
}

void AccountSettingsPage::createWorkspace()
{
    if (m_busy)
        return;
    textDialog(QStringLiteral("Create workspace"), QStringLiteral("Workspace name"), QStringLiteral("Create"),
               QStringLiteral("workspace-create"), [this](QString name) {
                   // What the coroutine needs is copied out of m_inputs here, while the page still
                   // exists. The inner lambda does not capture `this`, so the action can go on
                   // after the page is destroyed.
                   run([self = Page(this), organizations = m_inputs.organizations, name] {
                       return createAndOpen(self, organizations, name);
                   });
               });
}

void AccountSettingsPage::joinWithCode()
{
    if (m_busy)
        return;
    textDialog(QStringLiteral("Join a workspace"), QStringLiteral("Invitation code"), QStringLiteral("Join"),
               QStringLiteral("invitation-accept"), [this](QString code) {
                   // The code is passed on as entered. If the repository refuses it with an
                   // exception, complete() is not reached and the page stays open.
                   run([self = Page(this), organizations = m_inputs.organizations, code] {
                       return joinAndOpen(self, organizations, code);
                   });
               });
}

void AccountSettingsPage::inviteMember()
{
    const std::optional<OrganizationMembership> membership = selected();
    // The button exists only when inviting is allowed; the slot tests the same right again before
    // it acts.
    if (m_busy || !membership || !membership->canInviteMembers())
        return;
    // There are two routes to the code dialog: directly when no invitations page is provided,
    // otherwise only after that page answers true.
    if (!m_inputs.showInvitations) {
        showInvitationCodeDialog(*membership);
        return;
    }
    // Not started with run(), so the page does not count as busy while the invitations page is
    // open.
    runDetached(awaitInvitations(Page(this), m_inputs.showInvitations, *membership));
}

void AccountSettingsPage::showInvitationCodeDialog(const OrganizationMembership &membership)
{
    // Tests neither m_busy nor the right to invite; inviteMember() did so before either route
    // leads here. The id is copied into the handler, so the invitation goes to the workspace for
    // which the dialog was opened.
    auto *dialog = new InviteMemberDialog(this);
    const QString organizationId = membership.organizationId;
    connect(dialog, &InviteMemberDialog::requested, this, [this, organizationId](const InvitationRequest &request) {
        run([self = Page(this), organizations = m_inputs.organizations, request, organizationId] {
            return invite(self, organizations, request, organizationId);
        });
    });
    dialog->open();
}

void AccountSettingsPage::manageMembers()
{
    const std::optional<OrganizationMembership> membership = selected();
    if (m_busy || !membership || !membership->canInviteMembers() || !m_inputs.pushPage)
        return;
    // Created after the checks above, because it has no parent: without pushPage nobody would take
    // it over and it would leak.
    auto *page = new OrganizationMembersPage(m_inputs.account.id, *membership, *m_inputs.organizations);
    const QString organizationId = membership->organizationId;
    const QPointer<OrganizationMembersPage> members(page);
    connect(page, &OrganizationMembersPage::finished, this, [this, members, organizationId](bool changed) {
        // The members page is popped first, while this page and its m_inputs surely exist, since
        // complete() may close this page as well. If nothing changed, the account page simply
        // shows again; otherwise it ends through complete(), so that the memberships are reloaded.
        if (m_inputs.popPage && members)
            m_inputs.popPage(members);
        if (changed)
            run([self = Page(this), organizationId] {
                return [](Page page, QString id) -> QCoro::Task<void> {
                    if (page)
                        co_await page->complete(id);
                }(self, organizationId);
            });
    });
    m_inputs.pushPage(page);
}

void AccountSettingsPage::renameWorkspace()
{
    const std::optional<OrganizationMembership> membership = selected();
    // Only the role counts here, not the kind, so an owner can rename a personal workspace too.
    if (m_busy || !membership || membership->role != OrganizationRole::owner)
        return;
    auto *dialog = new RenameWorkspaceDialog(*membership, this);
    const QString organizationId = membership->organizationId;
    connect(dialog, &RenameWorkspaceDialog::nameEntered, this, [this, organizationId](const QString &name) {
        run([self = Page(this), organizations = m_inputs.organizations, organizationId, name] {
            return renameAndClose(self, organizations, organizationId, name);
        });
    });
    dialog->open();
}

void AccountSettingsPage::leaveWorkspace()
{
    const std::optional<OrganizationMembership> membership = selected();
    if (m_busy || !membership || membership->kind != OrganizationKind::shared)
        return;
    QString text = QStringLiteral(
        "You will lose access, but the workspace and its content will remain available to other members.");
    // The rule is only stated here, not checked: the page does not know the other members. An
    // owner can still confirm, and the answer is then up to the repository.
    if (membership->role == OrganizationRole::owner)
        text += QStringLiteral(" Another active owner must exist before you can leave.");
    auto *dialog = new ConfirmationDialog(QStringLiteral("workspace-leave-dialog"),
                                          QStringLiteral("Leave ") + membership->organizationName + u'?', text,
                                          QStringLiteral("Leave workspace"), QStringLiteral("workspace-leave-confirm"),
                                          false, this);
    // Id and name are copied now, because the message is put together after the workspace has been
    // left.
    const QString organizationId = membership->organizationId;
    const QString name = membership->organizationName;
    connect(dialog, &ConfirmationDialog::confirmed, this, [this, organizationId, name] {
        run([self = Page(this), organizations = m_inputs.organizations, organizationId, name] {
            return leaveAndClose(self, organizations, organizationId, name);
        });
    });
    dialog->open();
}

void AccountSettingsPage::deleteWorkspace()
{
    const std::optional<OrganizationMembership> membership = selected();
    if (m_busy || !membership || !membership->canInviteMembers())
        return;
    auto *dialog = new DeleteWorkspaceDialog(*membership, this);
    const QString organizationId = membership->organizationId;
    // Nothing is deleted until the dialog confirms. The id is fixed when the dialog opens.
    connect(dialog, &DeleteWorkspaceDialog::confirmed, this, [this, organizationId] {
        run([self = Page(this), organizations = m_inputs.organizations, organizationId] {
            return deleteAndClose(self, organizations, organizationId);
        });
    });
    dialog->open();
}

void AccountSettingsPage::openFeedback()
{
    if (m_busy || !m_inputs.feedback || !m_inputs.pushPage)
        return;
    // Feedback changes no workspace, so finishing it pops the page and reports no action. The
    // guarded pointer covers a feedback page that is already gone.
    auto *page = new BetaFeedbackPage(*m_inputs.feedback);
    const QPointer<BetaFeedbackPage> feedback(page);
    connect(page, &BetaFeedbackPage::finished, this, [this, feedback] {
        if (m_inputs.popPage && feedback)
            m_inputs.popPage(feedback);
    });
    m_inputs.pushPage(page);
}

void AccountSettingsPage::openDiagnostics()
{
    auto *dialog = new DiagnosticsDialog(this);
    dialog->open();
}

// Ends the account screen without an action. The chooser is left alone: it is not closed from here
// but replaced by its owner when the account changes.
void AccountSettingsPage::closeWithoutAnswer()
{
    if (!m_inputs.isWorkspaceChooser && m_inputs.onClose)
        m_inputs.onClose(std::nullopt);
}

void AccountSettingsPage::signOut()
{
    if (m_busy)
        return;
    run([self = Page(this), auth = m_inputs.auth, clear = m_inputs.clearInvitation] {
        // Signing out asks for no confirmation. The page may have been removed during the wait, so
        // the callback checks it again before closing.
        return leaveAccount(auth, false, clear, [self] {
            if (self)
                self->closeWithoutAnswer();
        });
    });
}

void AccountSettingsPage::openPrivacyPage()
{
    if (m_busy)
        return;
    // The opener is not tested here, because openUrl() turns a missing one into the same error as
    // a failed launch.
    run([opener = m_inputs.urlOpener] { return openUrl(opener, privacyPageUrl()); });
}

void AccountSettingsPage::deleteAccount()
{
    if (m_busy)
        return;
    auto *dialog = new DeleteAccountDialog(this);
    connect(dialog, &DeleteAccountDialog::confirmed, this, [this] {
        // Shares leaveAccount() with signOut(); `true` selects deletion. A failure leaves the page
        // open, so the error can be shown on it.
        run([self = Page(this), auth = m_inputs.auth, clear = m_inputs.clearInvitation] {
            return leaveAccount(auth, true, clear, [self] {
                if (self)
                    self->closeWithoutAnswer();
            });
        });
    });
    dialog->open();
}

} // namespace marvola
