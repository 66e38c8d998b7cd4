/*
 * Decides which screen fits the signed-in account and its workspaces and keeps it at the bottom of
 * a stack; other pages are pushed on top. Loads and account changes write the state members and
 * then call render(), which swaps the base screen when its key changes. The work runs in
 * coroutines that may outlast the gate, so code that goes on with the gate after a wait first
 * checks a QPointer, and the loads also compare m_loadGeneration to drop an outdated answer.
 * start(), run at the first show, connects the signals before bootstrap() sets the first account.
 */
#include "app/features/account/account_gate.h"
#include "app/features/account/workspace_invitations_page.h"

#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/features/account/account_failure_page.h"
#include "app/features/account/auth_page.h"
#include "app/features/account/password_update_page.h"
#include "app/features/common/snack_bar.h"
#include "core/base/errors.h"

#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace marvola {

// Lets several callers wait for one running task.
class TaskCompletion : public QObject {
    Q_OBJECT

public:
    // Set before finished() goes out, and kept, so a caller that comes too late for the signal can
    // still see that the task has ended.
    bool done = false;

    void finish()
    {
        done = true;
        emit finished();
    }

signals:
    void finished();
};

namespace {

// These names tell buildScreen() what to make and begin the keys by which render() compares
// screens. workspaceKind is a prefix: organization "o1" gives the kind "workspace-o1".
const QString loadingKind = QStringLiteral("account-loading");
const QString pendingKind = QStringLiteral("pending-workspace-invitation");
const QString authKind = QStringLiteral("auth-page");
const QString workspaceKind = QStringLiteral("workspace-");
const QString chooserKind = QStringLiteral("workspace-chooser-page");
const QString failureKind = QStringLiteral("account-failure-page");

// The flag is checked first because a signal emitted earlier would be waited for without end. The
// shared pointer, held by value, keeps the object alive while the coroutine is suspended.
QCoro::Task<void> awaitCompletion(std::shared_ptr<TaskCompletion> completion)
{
    if (!completion->done)
        co_await qCoro(completion.get(), &TaskCompletion::finished);
}

QCoro::Task<void> finishing(QCoro::Task<void> task, std::shared_ptr<TaskCompletion> completion)
{
    // The end is reported on failure too, as callers in awaitCompletion() would otherwise hang;
    // the exception then goes on to whoever runs the task.
    try {
        co_await std::move(task);
    } catch (...) {
        completion->finish();
        throw;
    }
    completion->finish();
}

// Starts `task` without waiting for it; the answer tells when it has ended.
std::shared_ptr<TaskCompletion> startTracked(QCoro::Task<void> task)
{
    // The task may have ended before this returns, as QCoro tasks run at once up to their first
    // wait; the done flag covers that case.
    auto completion = std::make_shared<TaskCompletion>();
    runDetached(finishing(std::move(task), completion));
    return completion;
}

// Callback, account and list are taken by value, so the call can outlast the gate. A
// std::exception from the callback is recorded and goes no further.
QCoro::Task<void> notifyMembershipsChanged(AccountGate::MembershipsChanged callback, AuthenticatedAccount account,
                                           QList<OrganizationMembership> memberships)
{
    try {
        co_await callback(account, memberships);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("memberships-changed"));
    }
}

// The callbacks handed to screens call these, so that nothing a coroutine
// needs lives in a screen that may go away while it waits.
QCoro::Task<void> loadMembershipsIfShown(QPointer<AccountGate> gate, std::optional<QString> preferOrganizationId)
{
    if (gate)
        co_await gate->loadMemberships(std::move(preferOrganizationId));
}

QCoro::Task<void> signOutIfShown(QPointer<AccountGate> gate)
{
    if (gate)
        co_await gate->signOutAndClearInvitation();
}

QCoro::Task<void> clearInvitation(QPointer<PendingInvitationSeam> invitations)
{
    if (invitations)
        co_await invitations->clear();
}

QCoro::Task<void> signOut(AuthRepository *auth)
{
    co_await auth->signOut();
}

QWidget *loadingScreen()
{
    auto *screen = new QWidget;
    screen->setObjectName(loadingKind);
    screen->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(screen);
    auto *progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("account-loading-indicator"));
    // Equal limits make Qt draw a busy bar without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(180);
    progress->setAccessibleName(QStringLiteral("Loading"));
    layout->addStretch(1);
    layout->addWidget(progress, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return screen;
}

QWidget *wrapped(QWidget *content, const QString &objectName)
{
    auto *wrapper = new QWidget;
    wrapper->setObjectName(objectName);
    auto *layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        layout->addWidget(content);
        // render() gives the focus to the wrapper; the proxy passes it on to the content. Without
        // content the wrapper stays an empty page.
        wrapper->setFocusProxy(content);
    }
    return wrapper;
}

} // namespace

AccountGate::AccountGate(AuthRepository &auth, CachingOrganizationRepository &organizations,
                         WorkspaceBuilder workspaceBuilder, MembershipsChanged membershipsChanged,
                         ConnectivityService &connectivity, PendingInvitationSeam *invitations, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_organizations(organizations)
    , m_workspaceBuilder(std::move(workspaceBuilder))
    , m_membershipsChanged(std::move(membershipsChanged))
    , m_connectivity(connectivity)
    , m_invitations(invitations)
    , m_layers(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("account-gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_layers);
    // Puts a base screen in the stack before the first show; loading begins later, from
    // showEvent().
    render();
}

AccountGate::~AccountGate() = default;

void AccountGate::setAccountScreenOpener(std::function<void()> opener)
{
    m_accountScreenOpener = std::move(opener);
}

// Answers true if the page was finished with a request for the older code, and false if it was
// finished without one, went away unanswered or found no gate to show it.
QCoro::Task<bool> AccountGate::showInvitationsPage(QPointer<AccountGate> gate, OrganizationMembership membership)
{
    if (!gate)
        co_return false;
    // Both are shared, because the handlers of the page write to them while this coroutine waits.
    auto completion = std::make_shared<TaskCompletion>();
    auto wantsCode = std::make_shared<bool>(false);
    auto *page = new WorkspaceInvitationsPage(std::move(membership), gate->m_organizations,
                                              gate->m_settingsServices.shareSheet);
    const QPointer<WorkspaceInvitationsPage> shown(page);
    QObject::connect(page, &WorkspaceInvitationsPage::finished, completion.get(),
                     [gate, shown, completion, wantsCode](bool legacyCodeRequested) {
                         *wantsCode = legacyCodeRequested;
                         // The page leaves the stack before the waiting caller is told, so the
                         // caller does not go on with it still on top.
                         if (gate)
                             gate->popScreen(shown);
                         completion->finish();
                     });
    // Gone without an answer (the window closed): the waiting page resumes
    // later, never from inside the destruction.
    QObject::connect(page, &QObject::destroyed, completion.get(), [completion] {
        QMetaObject::invokeMethod(
            completion.get(), [completion] {
                // An answered page is destroyed as well, soon after popScreen(); done is set by
                // then, so finished() is not emitted twice.
                if (!completion->done)
                    completion->finish();
            },
            Qt::QueuedConnection);
    });
    gate->pushScreen(page);
    page->setFocus();
    co_await awaitCompletion(completion);
    co_return *wantsCode;
}

void AccountGate::setSettingsServices(AccountSettingsServices services)
{
    m_settingsServices = std::move(services);
}

// Needs a signed-in account, as *m_account is read unchecked: openBuiltInAccountScreen() tests it
// first, and render() picks the chooser only with an account. The page callbacks hold a QPointer
// because they may be called after the gate is gone.
AccountSettingsInputs AccountGate::settingsInputs(bool isWorkspaceChooser)
{
    const QPointer<AccountGate> self(this);
    AccountSettingsInputs inputs;
    inputs.account = *m_account;
    inputs.auth = &m_auth;
    inputs.organizations = &m_organizations;
    inputs.isWorkspaceChooser = isWorkspaceChooser;
    inputs.clearInvitation = [invitations = m_invitations] { return clearInvitation(invitations); };
    inputs.feedback = m_settingsServices.feedback;
    inputs.urlOpener = m_settingsServices.urlOpener;
    inputs.showInvitations = m_settingsServices.showInvitations;
    if (!inputs.showInvitations) {
        inputs.showInvitations = [self](OrganizationMembership membership) {
            return showInvitationsPage(self, std::move(membership));
        };
    }
    // A page handed over after the gate has gone finds no stack to own it, so it is deleted here.
    inputs.pushPage = [self](QWidget *page) {
        if (self)
            self->pushScreen(page);
        else
            page->deleteLater();
    };
    inputs.popPage = [self](QWidget *page) {
        if (self)
            self->popScreen(page);
    };
    return inputs;
}

QWidget *AccountGate::topScreen() const
{
    return m_layers->currentWidget();
}

void AccountGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event at each showing; the flag keeps start() to the first.
    if (!m_started) {
        m_started = true;
        start();
    }
}

void AccountGate::start()
{
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationResumed();
        });
    }
    // Connected before bootstrap() runs, so an account change that arrives meanwhile is kept by
    // handleAccountChange() instead of being missed.
    connect(&m_auth, &AuthRepository::accountChanged, this, &AccountGate::handleAccountChange);
    connect(&m_auth, &AuthRepository::accountChangesFailed, this, &AccountGate::handleAccountChangesFailed);
    connect(&m_auth, &AuthRepository::passwordRecoveryRequested, this, &AccountGate::openPasswordRecovery);
    // With true, render() builds the pending page anew even if token and account, and so the key,
    // are the same.
    if (m_invitations)
        connect(m_invitations, &PendingInvitationSeam::changed, this, [this] { render(true); });
    runDetached(bootstrap());
}

QCoro::Task<void> AccountGate::bootstrap()
{
    const QPointer<AccountGate> self(this);
    bool cachedApplied = false;
    // Held until self has been checked, since handling the failure writes to members.
    std::exception_ptr failure;
    try {
        cachedApplied = co_await setAccount(m_auth.currentAccount(), true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("bootstrap-account"));
            m_errorMessage = userFacingErrorMessage(error);
        } catch (...) {
            const Error error(QStringLiteral("Unknown failure"));
            recordHandledError(error, QStringLiteral("bootstrap-account"));
            m_errorMessage = userFacingErrorMessage(error);
        }
        m_account.reset();
        m_memberships.clear();
        m_membershipsLoaded = false;
        m_isLoading = false;
        cachedApplied = false;
        render();
    }

    m_isBootstrapping = false;
    // There are two levels of optional: the outer one says that a change came during the
    // bootstrap, the inner one is empty if that change was a sign-out. A change to the id already
    // set is passed over, as setAccount() would clear everything and load it again.
    if (m_pendingAccountChange) {
        const std::optional<AuthenticatedAccount> change = *std::exchange(m_pendingAccountChange, std::nullopt);
        const auto idOf = [](const std::optional<AuthenticatedAccount> &account) {
            return account ? std::optional<QString>(account->id) : std::nullopt;
        };
        if (idOf(change) != idOf(m_account)) {
            cachedApplied = co_await setAccount(change, true);
            if (!self)
                co_return;
        }
    }
    // Workspaces from the cache are fetched again; after a full load just the session is checked.
    if (m_account && m_membershipsLoaded)
        scheduleAccessRefresh(cachedApplied);
}

// Answers true only if cached memberships were applied, which tells the caller that a refresh is
// still due. False covers a sign-out, a load through loadMemberships() and a cache read overtaken
// by something newer.
QCoro::Task<bool> AccountGate::setAccount(std::optional<AuthenticatedAccount> account, bool preferCache)
{
    const QPointer<AccountGate> self(this);
    if (!account) {
        // Makes loads still under way stale, so a late list cannot bring workspaces back after the
        // sign-out.
        ++m_loadGeneration;
        m_account.reset();
        m_memberships.clear();
        m_membershipsLoaded = false;
        m_selectedOrganizationId.reset();
        m_errorMessage.reset();
        m_isLoading = false;
        render();
        co_return false;
    }
    m_account = account;
    m_memberships.clear();
    m_membershipsLoaded = false;
    m_selectedOrganizationId.reset();
    m_errorMessage.reset();
    m_isLoading = true;
    // Drawn before the first wait, so workspaces of the former account do not stay up while the
    // new ones load.
    render();

    if (preferCache) {
        const quint64 generation = ++m_loadGeneration;
        std::optional<QList<OrganizationMembership>> cached;
        bool failed = false;
        try {
            cached = co_await m_organizations.readCachedMemberships();
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("load-cached-memberships"));
            failed = true;
        }
        // Example: this read took generation 5, and another sign-in raised the counter to 6 during
        // the wait; 5 and 6 differ, so the cached list is dropped.
        if (!self || generation != m_loadGeneration)
            co_return false;
        if (!failed && cached) {
            applyMemberships(*cached, std::nullopt);
            co_return true;
        }
    }
    // Reached when the cache is not wanted, is empty or could not be read. The call takes a new
    // generation of its own.
    co_await loadMemberships();
    co_return false;
}

QCoro::Task<void> AccountGate::loadMemberships(std::optional<QString> preferOrganizationId)
{
    const QPointer<AccountGate> self(this);
    const quint64 generation = ++m_loadGeneration;
    QList<OrganizationMembership> list;
    std::optional<QString> failure;
    try {
        list = co_await m_organizations.listMemberships();
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("load-memberships"));
        failure = userFacingErrorMessage(error);
    }
    if (!self || generation != m_loadGeneration)
        co_return; // the gate is gone or a newer load started
    if (!failure) {
        applyMemberships(list, preferOrganizationId);
        co_return;
    }
    // Without a loaded list the selection has nothing to refer to. A list loaded earlier stays on
    // screen, as render() puts loaded memberships before the error.
    if (!m_membershipsLoaded)
        m_selectedOrganizationId.reset();
    m_isLoading = false;
    m_errorMessage = failure;
    render();
}

void AccountGate::applyMemberships(const QList<OrganizationMembership> &list,
                                   std::optional<QString> preferOrganizationId)
{
    // Example with the list a, b: a wish for b selects b. Without a wish the current selection is
    // kept while it is still listed; if nothing matches, the first entry, a, is taken. An empty
    // list clears the selection, which leads to the chooser.
    const std::optional<QString> preferred = preferOrganizationId ? preferOrganizationId : m_selectedOrganizationId;
    const auto match = std::find_if(list.cbegin(), list.cend(), [&preferred](const OrganizationMembership &m) {
        return m.organizationId == preferred;
    });
    if (match != list.cend())
        m_selectedOrganizationId = match->organizationId;
    else if (!list.isEmpty())
        m_selectedOrganizationId = list.first().organizationId;
    else
        m_selectedOrganizationId.reset();
    m_memberships = list;
    m_membershipsLoaded = true;
    m_isLoading = false;
    m_errorMessage.reset();
    render();
    // Comes after render() and is detached, so the state and the screen are settled when the
    // callback runs and nobody here waits for it.
    if (m_account && m_membershipsChanged)
        runDetached(notifyMembershipsChanged(m_membershipsChanged, *m_account, list));
}

// Differs from loadMemberships() in that it asks the repository for a refresh, drops the answer if
// another account is set by then, and lets an error reach the screen only while no list is loaded.
QCoro::Task<void> AccountGate::refreshMemberships(AuthenticatedAccount account)
{
    const QPointer<AccountGate> self(this);
    const quint64 generation = ++m_loadGeneration;
    QList<OrganizationMembership> list;
    std::optional<QString> failure;
    try {
        list = co_await m_organizations.refreshMemberships();
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("refresh-memberships"));
        failure = userFacingErrorMessage(error);
    }
    if (!self || generation != m_loadGeneration || !isShown(account))
        co_return;
    if (!failure) {
        applyMemberships(list, std::nullopt);
    } else if (!m_membershipsLoaded) {
        // Workspaces shown from the cache stay as they are.
        m_isLoading = false;
        m_errorMessage = failure;
        render();
    }
}

// One run at a time: a call made during a run waits for that run, whose own choice about the
// memberships stands.
QCoro::Task<void> AccountGate::refreshAccess(bool refreshMemberships)
{
    std::shared_ptr<TaskCompletion> run = m_accessRefresh;
    if (!run) {
        if (!m_account)
            co_return;
        run = std::make_shared<TaskCompletion>();
        // Stored before the run starts. A run that ends without waiting clears the member itself;
        // storing it afterwards would leave a finished run there, and later calls would join it
        // instead of starting a new one.
        m_accessRefresh = run;
        runDetached(driveAccessRefresh(run, *m_account, refreshMemberships));
    }
    co_await awaitCompletion(run);
}

QCoro::Task<void> AccountGate::driveAccessRefresh(std::shared_ptr<TaskCompletion> run, AuthenticatedAccount account,
                                                  bool refreshMemberships)
{
    const QPointer<AccountGate> self(this);
    try {
        co_await runAccessRefresh(account, refreshMemberships);
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("revalidate-session"));
    }
    // Cleared before finish(), so a caller that resumes and asks again gets a new run. finish() is
    // called even without a gate, or the waiting callers would not resume.
    if (self && m_accessRefresh == run)
        m_accessRefresh.reset();
    run->finish();
}

QCoro::Task<void> AccountGate::runAccessRefresh(AuthenticatedAccount account, bool refreshMemberships)
{
    const QPointer<AccountGate> self(this);
    std::shared_ptr<TaskCompletion> membershipRefresh;
    // Started first and awaited last, so the list and the session are fetched side by side.
    if (refreshMemberships)
        membershipRefresh = startTracked(this->refreshMemberships(account));

    std::optional<SessionValidationResult> result;
    std::optional<QString> failure;
    try {
        result = co_await m_auth.revalidateSession();
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("revalidate-session"));
        failure = userFacingErrorMessage(error);
    }
    // After a change of account during the wait, this result belongs to an account that is no
    // longer set.
    if (!self || !isShown(account))
        co_return;
    if (failure) {
        // A failed check does not prove the session invalid, so the account stays signed in, and a
        // loaded list keeps its screen.
        if (!m_membershipsLoaded) {
            m_errorMessage = failure;
            render();
        }
    } else if (result->status == SessionValidationStatus::invalid) {
        // setAccount() raises m_loadGeneration, here and in the next case, so the membership
        // refresh started above can no longer apply its list and need not be awaited.
        co_await setAccount(std::nullopt, false);
        co_return;
    } else if (result->status == SessionValidationStatus::valid && result->account
               && result->account->id != account.id) {
        co_await setAccount(result->account, true);
        co_return;
    }
    if (membershipRefresh)
        co_await awaitCompletion(membershipRefresh);
}

void AccountGate::scheduleAccessRefresh(bool refreshMemberships)
{
    // After the screen just built has been drawn.
    QTimer::singleShot(0, this, [this, refreshMemberships] { runDetached(refreshAccess(refreshMemberships)); });
}

void AccountGate::handleAccountChange(const std::optional<AuthenticatedAccount> &account)
{
    if (m_isBootstrapping) {
        m_pendingAccountChange = account; // the last one wins
        return;
    }
    runDetached(applyAccountChange(account));
}

QCoro::Task<void> AccountGate::applyAccountChange(std::optional<AuthenticatedAccount> account)
{
    const QPointer<AccountGate> self(this);
    // The same account reported again keeps its screen and selection; setAccount() would clear
    // them and show the loading screen.
    if (account && m_account && account->id == m_account->id) {
        co_await refreshAccess();
        co_return;
    }
    const bool cachedApplied = co_await setAccount(account, true);
    if (self && cachedApplied)
        scheduleAccessRefresh();
}

void AccountGate::handleAccountChangesFailed(const QString &message)
{
    const Error error(message);
    recordHandledError(error, QStringLiteral("observe-account-session"));
    // With workspaces listed, the failure is just recorded. Otherwise the message is stored, yet
    // render() still puts loading, an invitation, the sign-in page and a loaded but empty list
    // before the failure page.
    if (m_memberships.isEmpty()) {
        m_errorMessage = userFacingErrorMessage(error);
        render();
    }
}

void AccountGate::applicationResumed()
{
    runDetached(refreshAccess());
}

void AccountGate::openPasswordRecovery()
{
    // After the current frame, over whatever is shown then.
    QTimer::singleShot(0, this, [this] {
        // Tested when the timer fires, not when it is set, so two requests in a row open one page.
        if (m_passwordUpdate)
            return;
        auto *page = new PasswordUpdatePage(m_auth);
        m_passwordUpdate = page;
        connect(page, &PasswordUpdatePage::finished, this, [this, page] { popScreen(page); });
        pushScreen(page);
        page->setFocus();
    });
}

void AccountGate::openAccount()
{
    // Called through a copy, which stays valid even if the opener is replaced during the call.
    if (const auto opener = m_accountScreenOpener) {
        opener();
        return;
    }
    openBuiltInAccountScreen();
}

void AccountGate::openBuiltInAccountScreen()
{
    if (m_accountScreen || !m_account)
        return;
    const QPointer<AccountGate> self(this);
    AccountSettingsInputs inputs = settingsInputs(false);
    inputs.memberships = m_memberships;
    inputs.selectedOrganizationId = m_selectedOrganizationId;
    inputs.onClose = [self](std::optional<AccountAction> action) {
        if (self)
            self->finishAccountScreen(std::move(action));
    };
    auto *page = new AccountSettingsPage(std::move(inputs));
    m_accountScreen = page;
    pushScreen(page);
}

void AccountGate::finishAccountScreen(std::optional<AccountAction> action)
{
    if (m_accountScreen)
        popScreen(m_accountScreen);
    runDetached(reloadAfterAccountScreen(std::move(action)));
}

QCoro::Task<void> AccountGate::reloadAfterAccountScreen(std::optional<AccountAction> action)
{
    const QPointer<AccountGate> self(this);
    if (!m_account)
        co_return; // signed out there: the sign-in screen shows already
    // Closing without an action still reloads, and the current selection is kept if it is still
    // listed. An action names the workspace to select instead.
    if (!action) {
        co_await loadMemberships();
        co_return;
    }
    co_await loadMemberships(action->organizationId);
    if (self && action->message)
        showSnackBar(self, *action->message);
}

void AccountGate::pushScreen(QWidget *page)
{
    m_layers->addWidget(page);
    m_layers->setCurrentWidget(page);
}

void AccountGate::popScreen(QWidget *page)
{
    // Also turns away a page that was popped before, and the null of a QPointer whose page is
    // gone.
    if (!page || m_layers->indexOf(page) < 0)
        return;
    // deleteLater() leaves the page alive for a while, so both pointers are cleared by hand; until
    // then openBuiltInAccountScreen() and openPasswordRecovery() would refuse to open a new page.
    if (page == m_accountScreen)
        m_accountScreen.clear();
    if (page == m_passwordUpdate)
        m_passwordUpdate.clear();
    m_layers->removeWidget(page);
    page->hide();
    // Deferred, because the call can come from a signal of this very page.
    page->deleteLater();
    // The last index is the page pushed most recently, or the base screen at 0 when no other is
    // left.
    m_layers->setCurrentIndex(m_layers->count() - 1);
}

QCoro::Task<void> AccountGate::signOutAndClearInvitation()
{
    // Copied before the wait, as the gate may be gone afterwards. If signOut() throws, the
    // invitation is kept.
    const QPointer<PendingInvitationSeam> invitations = m_invitations;
    co_await m_auth.signOut(); // reaches the gate as an account change
    if (invitations)
        co_await invitations->clear();
}

QCoro::Task<bool> AccountGate::resolveInvitationWorkspace(QString organizationId)
{
    const QPointer<AccountGate> self(this);
    co_await loadMemberships(organizationId);
    // applyMemberships() falls back to another workspace if the wanted one is not listed, so a
    // load that succeeded is not proof enough and the selection itself is compared.
    co_return self && m_selectedOrganizationId == organizationId;
}

void AccountGate::signedIn(const AuthenticatedAccount &account)
{
    // The lambda captures nothing on purpose: captures would vanish with the temporary lambda once
    // the coroutine waits, while parameters live in the coroutine's own frame.
    runDetached([](QPointer<AccountGate> gate, AuthenticatedAccount account) -> QCoro::Task<void> {
        if (gate)
            co_await gate->setAccount(std::move(account), false);
    }(QPointer<AccountGate>(this), account));
}

bool AccountGate::isShown(const AuthenticatedAccount &account) const
{
    return m_account && m_account->id == account.id;
}

// The first case that fits wins: loading, pending invitation, no account, workspace or chooser,
// failure. The failure page thus needs an account, an error and no loaded list. kind names the
// screen to build; key adds what must force a new one.
void AccountGate::render(bool rebuildPending)
{
    QString kind;
    QString key;
    if (m_isLoading) {
        kind = key = loadingKind;
    } else if (m_invitations && m_invitations->pendingToken()) {
        kind = pendingKind;
        // The account id makes the page new after a sign-in or sign-out: token "t" gives
        // "pending-workspace-invitation:t:" without an account and
        // "pending-workspace-invitation:t:u1" for account "u1".
        key = pendingKind + u':' + *m_invitations->pendingToken() + u':' + (m_account ? m_account->id : QString());
    } else if (!m_account) {
        kind = key = authKind;
    } else if (!m_errorMessage || m_membershipsLoaded) {
        const auto selected = std::find_if(m_memberships.cbegin(), m_memberships.cend(),
                                           [this](const OrganizationMembership &m) {
                                               return m.organizationId == m_selectedOrganizationId;
                                           });
        if (selected != m_memberships.cend()) {
            kind = workspaceKind + selected->organizationId;
            // Another role allows other screens: build them anew.
            key = kind + u':' + m_account->id + u':' + toName(selected->role);
        } else {
            kind = chooserKind;
            key = chooserKind + u':' + m_account->id;
        }
    } else {
        kind = key = failureKind;
    }

    // An unchanged key keeps the widget and whatever state it holds, for example after a refresh
    // that brought the same workspace and role.
    if (key == m_screenKey && !(rebuildPending && kind == pendingKind)) {
        if (auto *failure = qobject_cast<AccountFailurePage *>(m_screen))
            failure->setMessage(m_errorMessage.value_or(QString()));
        return;
    }
    QWidget *screen = buildScreen(kind);
    QWidget *old = m_screen;
    m_screen = screen;
    m_screenKey = key;
    // Pushed pages must stay in front. With an old base screen and one pushed page the count 2
    // exceeds 1, so the new screen slips in below; in the first call 0 > 0 is false and it is
    // shown.
    const bool covered = m_layers->count() > (old ? 1 : 0);
    m_layers->insertWidget(0, screen);
    if (!covered) {
        m_layers->setCurrentWidget(screen);
        // The keyboard follows to the new screen (the old one may have had it).
        if (isActiveWindow())
            screen->setFocus();
    }
    if (old) {
        m_layers->removeWidget(old);
        old->hide();
        // Deferred, because a callback of the old screen may have led here.
        old->deleteLater();
    }
}

QWidget *AccountGate::buildScreen(const QString &kind)
{
    const QPointer<AccountGate> self(this);
    if (kind == loadingKind)
        return loadingScreen();
    if (kind == authKind) {
        return new AuthPage(m_auth, m_connectivity, [self](const AuthenticatedAccount &account) {
            if (self)
                self->signedIn(account);
        });
    }
    if (kind == pendingKind) {
        PendingInvitationPageInputs inputs;
        // Holds a value, as render() picks this kind only after it has seen a token.
        inputs.token = *m_invitations->pendingToken();
        inputs.account = m_account;
        inputs.auth = &m_auth;
        inputs.organizations = &m_organizations;
        inputs.connectivity = &m_connectivity;
        inputs.onAccountChanged = [self](const AuthenticatedAccount &account) {
            if (self)
                self->signedIn(account);
        };
        inputs.onResolvedWorkspace = [self](QString organizationId) {
            return [](QPointer<AccountGate> gate, QString id) -> QCoro::Task<bool> {
                if (!gate)
                    co_return false;
                co_return co_await gate->resolveInvitationWorkspace(std::move(id));
            }(self, std::move(organizationId));
        };
        inputs.onClearInvitation = [invitations = m_invitations] { return clearInvitation(invitations); };
        // Unlike the sign-out of the failure page, this one leaves the invitation in place, so the
        // pending page comes back without an account.
        inputs.onSignOut = [auth = &m_auth] { return signOut(auth); };
        return wrapped(m_invitations->buildPendingPage(inputs), pendingKind);
    }
    if (kind == chooserKind) {
        AccountSettingsInputs inputs = settingsInputs(true);
        inputs.onOpenWorkspace = [self](QString organizationId) {
            return loadMembershipsIfShown(self, std::move(organizationId));
        };
        return new AccountSettingsPage(std::move(inputs));
    }
    if (kind == failureKind) {
        return new AccountFailurePage(
            m_errorMessage.value_or(QString()), [self] { return loadMembershipsIfShown(self, std::nullopt); },
            [self] { return signOutIfShown(self); });
    }
    // The selected workspace.
    const auto selected = std::find_if(m_memberships.cbegin(), m_memberships.cend(),
                                       [this](const OrganizationMembership &m) {
                                           return m.organizationId == m_selectedOrganizationId;
                                       });
    // selected is a valid entry, because render() found the same id just before. Without a builder
    // the wrapper stays empty.
    QWidget *content = m_workspaceBuilder ? m_workspaceBuilder(*selected, [self] {
        if (self)
            self->openAccount();
    }) : nullptr;
    return wrapped(content, kind);
}

} // namespace marvola

#include "account_gate.moc"
