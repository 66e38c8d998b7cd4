// The pending-invitation page against scriptable services: every screen with
// its texts and buttons, the accept and open steps, switching account, and
// starting over for a new token or account. Then the account gate with the
// real invitation link coordinator: a waiting link takes the place of the
// workspace until it is accepted or cancelled.

#include "account_fakes.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/connectivity_service.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/secure_storage.h"
#include "app/features/account/account_gate.h"
#include "app/features/account/auth_page.h"
#include "app/features/account/invitation_links.h"
#include "app/features/account/pending_workspace_invitation_page.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// Two distinct tokens, so that the recorded preview and accept calls show which invitation they
// were made for. Most tests use this one; the other plays the newer invitation.
const QString tokenA = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde");
const QString tokenB = QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
// The key under which the pending token lies in secure storage. The gate tests plant a token here
// before starting and later check that it was kept or removed, so it has to match the key the
// store uses.
const QString storageKey = QStringLiteral("pending_workspace_invitation_token_v1");
// What the page shows when a step fails with networkDown(), whether in the preview, the acceptance
// or the sign-out.
const QString connectionMessage = QStringLiteral("Could not connect. Check your internet connection and try again.");

// Lists the recorded operation names in order. The log belongs to the whole process; init() clears
// it so that a name found here comes from the running test.
QStringList recordedOperations()
{
    QStringList operations;
    for (const BetaDiagnosticEvent &event : BetaDiagnostics::instance().events())
        operations << event.operation;
    return operations;
}

// Drains queued events and deferred deletions in a few rounds, since resuming a coroutine can
// queue more of both. It is used where nothing is expected to happen and there is no condition to
// poll for.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Awaits the task and then sets the flag. The task is taken by value so that it lives in the
// coroutine's own frame, while the flag belongs to the caller and has to outlive the wait. If the
// task throws, the flag stays false.
QCoro::Task<void> mark(QCoro::Task<void> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// Runs an asynchronous task to its end from ordinary test code: QTRY_VERIFY keeps processing
// events until the wrapper sets the flag, and fails the test when it times out.
void finish(QCoro::Task<void> task)
{
    bool done = false;
    auto runner = mark(std::move(task), &done);
    QTRY_VERIFY(done);
}

// The counterpart of mark() for a task with a result. The optional stays empty until the task has
// answered, which keeps "not finished" apart from the answer false.
QCoro::Task<void> keepAnswer(QCoro::Task<bool> task, std::optional<bool> *answer)
{
    *answer = co_await std::move(task);
}

bool finish(QCoro::Task<bool> task)
{
    std::optional<bool> answer;
    auto runner = keepAnswer(std::move(task), &answer);
    // On failure QTRY_VERIFY leaves with a plain return, which does not compile in a function
    // returning bool. The void lambda takes that return; after a timeout the answer is still empty
    // and the function gives false.
    [&answer] { QTRY_VERIFY(answer.has_value()); }();
    return answer.value_or(false);
}

// A missing label gives a text such as "<missing invitation-role>", so a failed comparison says
// which label was not there. A null root is treated in the same way.
QString labelText(QWidget *root, const QString &name)
{
    auto *label = root ? root->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// True when the widget exists and is really visible. Absent and hidden both give false, and so
// does a widget inside a hidden parent, so the page must have been shown first.
bool shown(QWidget *root, const QString &name)
{
    auto *widget = root ? root->findChild<QWidget *>(name) : nullptr;
    return widget && widget->isVisible();
}

// What a message screen shows: title | text | error | primary (label, enabled) | secondary.
QString messageOf(QWidget *screen)
{
    // Any other screen gives a fixed text, so a comparison made on the wrong screen fails readably
    // and the pointers below are not used on a screen without these widgets.
    if (!screen || screen->objectName() != QStringLiteral("invitation-message-page"))
        return QStringLiteral("<not a message screen>");
    auto *primary = screen->findChild<QPushButton *>(QStringLiteral("invitation-message-primary"));
    auto *secondary = screen->findChild<QPushButton *>(QStringLiteral("invitation-message-secondary"));
    auto *error = screen->findChild<QLabel *>(QStringLiteral("invitation-message-error"));
    // A hidden error or secondary button becomes "-". While a joined workspace opens, the result
    // is "Workspace joined | Opening Sunday band… | - | Opening… (disabled) | -". The primary
    // button is read by its accessible name, so the result does not depend on the text painted on
    // it.
    QStringList parts{labelText(screen, QStringLiteral("invitation-message-title")),
                      labelText(screen, QStringLiteral("invitation-message-text")),
                      error->isVisible() ? error->text() : QStringLiteral("-"),
                      primary->accessibleName() + (primary->isEnabled() ? QString() : QStringLiteral(" (disabled)")),
                      secondary->isVisible()
                          ? secondary->text() + (secondary->isEnabled() ? QString() : QStringLiteral(" (disabled)"))
                          : QStringLiteral("-")};
    return parts.join(QStringLiteral(" | "));
}

// The page alone, with its callbacks recorded.
struct PageHarness {
    // The three services are declared before the page, because the page gets their addresses
    // through inputs() and they must outlive it.
    FakeAuthRepository auth;
    FakeOrganizationRepository organizations;
    InMemoryConnectivityService connectivity;
    // Ids reported by the page after a sign-in. The harness only records them and does not hand
    // the account back, so the page stays on its form until a test calls setInputs().
    QStringList signedIn;
    QStringList resolved;
    // What the opening callback answers; false plays a workspace that cannot be opened yet.
    bool resolveAnswer = true;
    // These let a test hold or fail the harness's own callbacks, as the fakes' steps do for the
    // service calls.
    Step resolveStep, signOutStep;
    // Counts how often the page asked to drop the invitation. The harness does not close the page
    // then, so the tests read this number as the end of the flow.
    int clears = 0;
    int signOuts = 0;
    std::unique_ptr<PendingWorkspaceInvitationPage> page;

    // The page goes first. The callbacks may still be parked in a held step with a pointer to this
    // harness, so the steps are released and the events run while its members still exist.
    ~PageHarness()
    {
        page.reset();
        for (Step *step : {&resolveStep, &signOutStep})
            step->release();
        settle();
    }

    // A static coroutine with the harness as a parameter, because parameters are copied into the
    // coroutine's frame while the captures of a lambda stay in the lambda object. It can therefore
    // go on after the page and its callbacks are destroyed.
    static QCoro::Task<bool> resolve(PageHarness *h, QString id)
    {
        h->resolved << id;
        // The id is recorded before the wait and the answer is read after it. A test can see that
        // opening has begun while the step is held, and can still change the answer.
        co_await h->resolveStep.enter();
        co_return h->resolveAnswer;
    }
    static QCoro::Task<void> clear(PageHarness *h)
    {
        ++h->clears;
        co_return;
    }
    // The attempt is counted before the step can fail, so a failed sign-out counts as well;
    // emailMismatchSwitchesAccount() expects 2 for one failure and one success.
    static QCoro::Task<void> signOut(PageHarness *h)
    {
        ++h->signOuts;
        co_await h->signOutStep.enter();
    }

    // Builds the full set of inputs for a token and an account. Tests call it again for
    // setInputs(), so two sets differ in nothing but what the test changes; the services and
    // callbacks lead to the same harness.
    PendingInvitationPageInputs inputs(const QString &token, std::optional<AuthenticatedAccount> account)
    {
        PendingInvitationPageInputs inputs;
        inputs.token = token;
        inputs.account = std::move(account);
        inputs.auth = &auth;
        inputs.organizations = &organizations;
        inputs.connectivity = &connectivity;
        // The lambdas capture the harness itself, which is why the destructor resets the page
        // before anything else.
        inputs.onAccountChanged = [this](const AuthenticatedAccount &account) { signedIn << account.id; };
        inputs.onResolvedWorkspace = [this](QString id) { return resolve(this, std::move(id)); };
        inputs.onClearInvitation = [this] { return clear(this); };
        inputs.onSignOut = [this] { return signOut(this); };
        return inputs;
    }
    // Shows the page without waiting, so a test can look at the loading screen first. Without an
    // account the page is signed out.
    void open(std::optional<AuthenticatedAccount> account = std::nullopt, const QString &token = tokenA)
    {
        page = std::make_unique<PendingWorkspaceInvitationPage>(inputs(token, std::move(account)));
        page->resize(900, 640);
        page->show();
    }
    // Asks the page each time, because its screen changes with its state. A pointer kept from
    // before a change may belong to a screen that is gone.
    QWidget *screenWidget() const { return page->currentScreen(); }
    QString screen() const { return page->currentScreen()->objectName(); }
    QString message() const { return messageOf(page->currentScreen()); }
    template <typename T>
    T *find(const QString &name) const
    {
        return page->currentScreen()->findChild<T *>(name);
    }
    // Fails with the button's name when it is missing or disabled. QPushButton::click() does
    // nothing on a disabled button, so without this check a test would stop much later at a wait
    // that cannot end.
    void click(const QString &name) const
    {
        auto *button = find<QPushButton>(name);
        QVERIFY2(button, qPrintable(name));
        QVERIFY2(button->isEnabled(), qPrintable(name + " is disabled"));
        button->click();
    }
    // Signed in and at the confirmation screen.
    void openConfirmation(std::optional<AuthenticatedAccount> who = account("u1"))
    {
        open(std::move(who));
        // The preview has to load before the confirmation appears, even with an account, so the
        // screen is polled.
        QTRY_COMPARE(screen(), QStringLiteral("invitation-confirmation-page"));
    }
    // Takes a fresh page through preview, confirmation and acceptance to the given outcome. It
    // expects exactly one acceptance, so it is meant for a harness that has not accepted anything
    // yet.
    void acceptWith(InvitationAcceptanceOutcome outcome, std::optional<QString> workspaceId = QStringLiteral("org-band"))
    {
        organizations.acceptAnswer = {outcome, std::move(workspaceId)};
        openConfirmation();
        click(QStringLiteral("invitation-join"));
        // The acceptance is awaited before the busy state, since the page is also idle before the
        // click takes effect. After a join, busy includes the attempt to open the workspace, so
        // callers compare the resulting message at once.
        QTRY_COMPARE(organizations.accepted.size(), 1);
        QTRY_VERIFY(!page->isBusy());
    }
};

// The account gate with the real coordinator over in-memory links and secure storage.
struct GateHarness {
    // The order of the members is the order of dependence: source refers to links, store to
    // secrets, and the coordinator to source and store. C++ builds them from top to bottom and
    // destroys them in reverse, so each reference stays valid.
    FakeAuthRepository auth;
    FakeOrganizationRepository organizations;
    InMemoryConnectivityService connectivity;
    InMemoryDeepLinkSource links;
    AppLinksInvitationLinkSource source{links};
    InMemorySecureStorage secrets;
    SecurePendingInvitationStore store{secrets};
    InvitationLinkCoordinator coordinator{source, store, QStringLiteral("marvola")};
    std::unique_ptr<AccountGate> gate;

    // The gate holds references to the members above, so it is destroyed first and its queued
    // deletions run while they exist.
    ~GateHarness()
    {
        gate.reset();
        settle();
    }

    // A test fills the account, the memberships, the stored token and the first link before
    // calling this, because both the coordinator and the gate read their starting state here.
    void start()
    {
        // Completed before the gate is built, so a token from storage or from the link that
        // started the app is already pending when the gate picks its first screen.
        finish(coordinator.initialize());
        gate = std::make_unique<AccountGate>(
            auth, organizations,
            [](const OrganizationMembership &membership, std::function<void()>) -> QWidget * {
                // A plain label takes the place of the real workspace. Its text names the
                // organization, so a test can tell which one was opened, for example "Songs of
                // Sunday band".
                auto *content = new QLabel(QStringLiteral("Songs of ") + membership.organizationName);
                content->setObjectName(QStringLiteral("workspace-content"));
                return content;
            },
            AccountGate::MembershipsChanged{}, connectivity, &coordinator);
        gate->resize(900, 640);
        gate->show();
    }
    // The gate's own screen, for example "workspace-org-home" or "pending-workspace-invitation".
    // pageScreen() tells which step the invitation page inside it has reached.
    QString screen() const { return gate->currentScreen()->objectName(); }
    // Null while the gate shows something other than the invitation. The gate can replace its
    // screen, so the page is searched for again on each call.
    PendingWorkspaceInvitationPage *page() const
    {
        return gate->currentScreen()->findChild<PendingWorkspaceInvitationPage *>();
    }
    // Gives an empty text while there is no invitation page, so QTRY_COMPARE can poll it across a
    // change of screens without touching null.
    QString pageScreen() const
    {
        PendingWorkspaceInvitationPage *shownPage = page();
        return shownPage && shownPage->currentScreen() ? shownPage->currentScreen()->objectName() : QString();
    }
    template <typename T>
    T *find(const QString &name) const
    {
        return gate->currentScreen()->findChild<T *>(name);
    }
    // Searches the screen of the invitation page alone, so it fails by name when the gate shows a
    // workspace instead.
    void click(const QString &name) const
    {
        auto *button = page() ? page()->currentScreen()->findChild<QPushButton *>(name) : nullptr;
        QVERIFY2(button, qPrintable(name));
        QVERIFY2(button->isEnabled(), qPrintable(name + " is disabled"));
        button->click();
    }
};

} // namespace

// The first group of slots drives the page by itself through PageHarness and plays the part of its
// owner with recorded callbacks. The slots starting with "gate" run it inside the real account
// gate and coordinator, where accepting and cancelling have visible effects.
class TestPendingInvitationPage : public QObject {
    Q_OBJECT

private slots:
    // One fixed font for all tests, because the grabbed screens are compared with stored
    // references.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void init() { BetaDiagnostics::instance().clear(); }

    void previewLoadsThenTheSignInFormShows();
    void previewFailureOffersTryAgainAndCancel();
    void availabilityScreens_data();
    void availabilityScreens();
    void incompletePreview_data();
    void incompletePreview();
    void summary_data();
    void summary();
    void signingInOnTheFormAndCancelling();
    void confirmationAndItsBusyState();
    void acceptFailureShowsOnTheConfirmation();
    void joinedOpensTheWorkspaceAndClears();
    void joinedButNotSelectableTriesOnlyTheOpeningAgain();
    void joinedWithoutAWorkspaceId();
    void alreadyMemberOpensOnRequest();
    void emailMismatchSwitchesAccount();
    void rateLimitedGoesBackToTheConfirmation();
    void endedOutcomes_data();
    void endedOutcomes();
    void newTokenStartsOverAndOtherAccountForgetsTheOutcome();
    void staleAndLateAnswersAreDropped();

    void gateShowsThePendingPageAndAcceptingOpensTheWorkspace();
    void gateJoinedButNotYetSelectable();
    void gateSwitchAccountKeepsTheInvitation();
    void gateLinkArrivingOverAWorkspaceAndCancel();
    void gateClosesWhileThePageWaits();

    void screenshots_data();
    void screenshots();
};

void TestPendingInvitationPage::previewLoadsThenTheSignInFormShows()
{
    PageHarness h;
    // Held before the page opens, so the loading screen cannot pass before it is checked. It is
    // expected at once, without any events processed in between.
    h.organizations.previewStep.hold = true;
    h.open();
    QCOMPARE(h.screen(), QStringLiteral("invitation-preview-loading"));
    QVERIFY(h.page->isLoadingPreview());
    QTRY_COMPARE(h.organizations.previewStep.waiting, 1);
    h.organizations.previewStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-auth-page"));
    // The signed-out screen is the AuthPage itself with the invitation added, not a copy of the
    // form.
    QVERIFY(qobject_cast<AuthPage *>(h.screenWidget()));
    QVERIFY(!h.page->isLoadingPreview());
    QCOMPARE(h.organizations.previewed, QStringList{tokenA});
    QCOMPARE(h.page->preview(), std::optional(h.organizations.previewAnswer));
    // Loading the preview must not use up the invitation; accepting takes a click on the join
    // button.
    QCOMPARE(h.organizations.accepted.size(), 0);
}

void TestPendingInvitationPage::previewFailureOffersTryAgainAndCancel()
{
    PageHarness h;
    h.organizations.previewStep.failWith(networkDown());
    h.open(account("u1"));
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-message-page"));
    // A failed preview is not an answer about the invitation, so it may be tried again. The
    // availability screens offer Done alone.
    QCOMPARE(h.message(), "Could not open invitation | " + connectionMessage + " | - | Try again | Cancel");
    QCOMPARE(h.page->errorMessage(), std::optional(connectionMessage));
    QVERIFY(recordedOperations().contains("preview-invitation"));
    // The token is never part of what is recorded.
    QVERIFY(!BetaDiagnostics::instance().exportReport().contains(tokenA));

    h.organizations.previewStep.fail = {};
    // With the failure gone the second preview is held, so the loading screen and the cleared
    // error can be seen before the answer.
    h.organizations.previewStep.hold = true;
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-preview-loading"));
    QCOMPARE(h.page->errorMessage(), std::nullopt);
    h.organizations.previewStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-confirmation-page"));
    // The retry asks again for the same token.
    QCOMPARE(h.organizations.previewed, (QStringList{tokenA, tokenA}));

    PageHarness cancelled;
    cancelled.organizations.previewStep.failWith(networkDown());
    cancelled.open();
    QTRY_COMPARE(cancelled.screen(), QStringLiteral("invitation-message-page"));
    cancelled.click("invitation-message-secondary");
    QTRY_COMPARE(cancelled.clears, 1);
    // Cancelling drops the invitation without asking for the preview a second time.
    QCOMPARE(cancelled.organizations.previewed.size(), 1);
}

void TestPendingInvitationPage::availabilityScreens_data()
{
    QTest::addColumn<InvitationAvailability>("availability");
    QTest::addColumn<QString>("expected");
    QTest::newRow("invalid") << InvitationAvailability::invalid
                             << "Invalid invitation | This invitation link is incomplete or no longer exists. | - | Done | -";
    QTest::newRow("expired") << InvitationAvailability::expired
                             << "Invitation expired | Ask a workspace owner to send a new invitation. | - | Done | -";
    QTest::newRow("revoked") << InvitationAvailability::revoked
                             << "Invitation revoked | This link was disabled by a workspace owner. | - | Done | -";
    QTest::newRow("exhausted")
        << InvitationAvailability::exhausted
        << "Invitation used up | This link has reached its maximum number of uses. | - | Done | -";
    // A limit met during the preview ends with Done. The same limit met on accepting offers
    // another try, as rateLimitedGoesBackToTheConfirmation() shows.
    QTest::newRow("rate limited")
        << InvitationAvailability::rateLimited
        << "Too many attempts | Wait a moment, then try this invitation again. | - | Done | -";
}

void TestPendingInvitationPage::availabilityScreens()
{
    QFETCH(InvitationAvailability, availability);
    QFETCH(QString, expected);
    // An unusable invitation gives the same message with and without an account, so nobody is
    // asked to sign in for a link that cannot be used.
    for (const bool signedIn : {false, true}) {
        PageHarness h;
        h.organizations.previewAnswer.availability = availability;
        h.open(signedIn ? std::optional(account("u1")) : std::nullopt);
        QTRY_COMPARE(h.screen(), QStringLiteral("invitation-message-page"));
        QCOMPARE(h.message(), expected);
        h.click("invitation-message-primary");
        QTRY_COMPARE(h.clears, 1);
        QCOMPARE(h.organizations.accepted.size(), 0);
    }
}

void TestPendingInvitationPage::incompletePreview_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<std::optional<OrganizationRole>>("role");
    QTest::newRow("no name") << std::optional<QString>() << std::optional(OrganizationRole::editor);
    // A name made of blanks, here including a no-break space, counts as missing, just like an
    // absent one.
    QTest::newRow("blank name") << std::optional<QString>(QStringLiteral(" \u00a0 ")) << std::optional(OrganizationRole::editor);
    QTest::newRow("no role") << std::optional<QString>(QStringLiteral("Sunday band")) << std::optional<OrganizationRole>();
}

void TestPendingInvitationPage::incompletePreview()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(std::optional<OrganizationRole>, role);
    PageHarness h;
    // The availability is left as the fake has it, so the page has to notice the missing part by
    // itself and treat the answer as invalid.
    h.organizations.previewAnswer.workspaceName = name;
    h.organizations.previewAnswer.offeredRole = role;
    h.open(account("u1"));
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-message-page"));
    QCOMPARE(h.message(), QStringLiteral("Invalid invitation | The invitation response was incomplete. | - | Done | -"));
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.clears, 1);
}

void TestPendingInvitationPage::summary_data()
{
    QTest::addColumn<OrganizationRole>("role");
    QTest::addColumn<std::optional<InvitationKind>>("kind");
    QTest::addColumn<std::optional<int>>("remaining");
    QTest::addColumn<QString>("usesLine"); // empty: not shown
    QTest::newRow("link with uses left") << OrganizationRole::editor << std::optional(InvitationKind::workspaceLink)
                                         << std::optional(3) << "3 invitation uses remaining";
    QTest::newRow("link, last use") << OrganizationRole::member << std::optional(InvitationKind::workspaceLink)
                                    << std::optional(1) << "1 invitation uses remaining";
    // Without a known number there is no line at all, rather than a made-up count.
    QTest::newRow("link, uses unknown") << OrganizationRole::musicDirector
                                        << std::optional(InvitationKind::workspaceLink) << std::optional<int>()
                                        << QString();
    // The remaining uses belong to workspace links. An e-mail invitation shows no such line
    // although the answer carries a 1, and the row below expects the same for an unknown kind with
    // a 2.
    QTest::newRow("e-mail invitation") << OrganizationRole::editor << std::optional(InvitationKind::email)
                                       << std::optional(1) << QString();
    QTest::newRow("kind unknown") << OrganizationRole::editor << std::optional<InvitationKind>() << std::optional(2)
                                  << QString();
}

void TestPendingInvitationPage::summary()
{
    QFETCH(OrganizationRole, role);
    QFETCH(std::optional<InvitationKind>, kind);
    QFETCH(std::optional<int>, remaining);
    QFETCH(QString, usesLine);
    // The same summary stands on two screens: above the sign-in form when signed out, and on the
    // confirmation when signed in. Both are checked with each row.
    for (const bool signedIn : {false, true}) {
        PageHarness h;
        h.organizations.previewAnswer = {InvitationAvailability::available, QStringLiteral("Sunday band"), role, kind,
                                         remaining};
        h.open(signedIn ? std::optional(account("u1")) : std::nullopt);
        const QString expectedScreen =
            signedIn ? QStringLiteral("invitation-confirmation-page") : QStringLiteral("invitation-auth-page");
        QTRY_COMPARE(h.screen(), expectedScreen);
        QWidget *screen = h.screenWidget();
        QCOMPARE(labelText(screen, "invitation-workspace-name"), QStringLiteral("Join \u201CSunday band\u201D?"));
        QCOMPARE(labelText(screen, "invitation-role"), "You will join as " + roleLabel(role) + ".");
        QCOMPARE(labelText(screen, "invitation-role-description"), roleDescription(role));
        // The label must be absent, not just hidden, so it is searched for directly. shown() could
        // not tell the two apart.
        if (usesLine.isEmpty())
            QVERIFY(!screen->findChild<QLabel *>("invitation-remaining-uses"));
        else
            QCOMPARE(labelText(screen, "invitation-remaining-uses"), usesLine);
        // Only the sign-in form's summary asks to sign in and offers its own way out.
        QCOMPARE(shown(screen, "invitation-auth-prompt"), !signedIn);
        // The confirmation has a cancel button of its own, so the one belonging to the form must
        // not appear there.
        QCOMPARE(shown(screen, "invitation-auth-cancel"), !signedIn);
        if (!signedIn)
            QCOMPARE(labelText(screen, "invitation-auth-prompt"), QStringLiteral("Sign in or create an account to continue."));
    }
}

void TestPendingInvitationPage::signingInOnTheFormAndCancelling()
{
    PageHarness h;
    // The account the fake returns for the sign-in. Its id "u7" has to reach the account callback.
    h.auth.signInAnswer = account("u7");
    h.open();
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-auth-page"));
    // The form is the ordinary sign-in form, the invitation above it.
    QCOMPARE(labelText(h.screenWidget(), "auth-title"), QStringLiteral("Welcome back"));
    h.find<QLineEdit>("auth-email")->setText("u7@example.com");
    h.find<QLineEdit>("auth-password")->setText("correct horse");
    h.click("auth-submit");
    // The harness does not pass the new account back to the page, so the form is still showing and
    // its cancel button can be tried next.
    QTRY_COMPARE(h.signedIn, QStringList{"u7"});
    QCOMPARE(h.auth.signIns, QStringList{"u7@example.com|correct horse"});

    h.click("invitation-auth-cancel");
    QTRY_COMPARE(h.clears, 1);
}

void TestPendingInvitationPage::confirmationAndItsBusyState()
{
    PageHarness h;
    h.organizations.acceptStep.hold = true;
    // Made by hand to fix the e-mail address, which the confirmation shows so that users can see
    // which account will join.
    h.openConfirmation(AuthenticatedAccount{QStringLiteral("u1"), QStringLiteral("ana@example.com")});
    QCOMPARE(labelText(h.screenWidget(), "invitation-signed-in-as"), QStringLiteral("Signed in as ana@example.com"));
    auto *join = h.find<QPushButton>("invitation-join");
    auto *cancel = h.find<QPushButton>("invitation-cancel");
    QCOMPARE(join->text(), QStringLiteral("Join workspace"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(!shown(h.screenWidget(), "invitation-accept-error"));

    join->click();
    // The acceptance is now waiting in the fake, so what follows describes the page while it is
    // busy. Both buttons are disabled, which prevents a second acceptance and a cancel in the
    // middle of the first.
    QTRY_COMPARE(h.organizations.acceptStep.waiting, 1);
    QVERIFY(h.page->isBusy());
    QVERIFY(!join->isEnabled());
    QVERIFY(!cancel->isEnabled());
    // The label gives way to a progress indicator inside the same button.
    QVERIFY(join->text().isEmpty());
    QVERIFY(shown(join, "invitation-join-progress"));
    QCOMPARE(h.organizations.accepted, QStringList{tokenA});

    // The answer is set while the call is held and is still the one delivered. A rate limit is
    // used so that the test ends without opening a workspace.
    h.organizations.acceptAnswer = {InvitationAcceptanceOutcome::rateLimited, std::nullopt};
    h.organizations.acceptStep.release();
    QTRY_VERIFY(!h.page->isBusy());
    QCOMPARE(h.page->outcome(), std::optional(InvitationAcceptanceOutcome::rateLimited));

    PageHarness withoutEmail;
    // An account without an e-mail address must not leave a gap in the sentence, so a general
    // wording is expected.
    withoutEmail.openConfirmation(AuthenticatedAccount{QStringLiteral("u2"), std::nullopt});
    QCOMPARE(labelText(withoutEmail.screenWidget(), "invitation-signed-in-as"),
             QStringLiteral("Signed in as this account"));
    withoutEmail.click("invitation-cancel");
    QTRY_COMPARE(withoutEmail.clears, 1);
    QCOMPARE(withoutEmail.organizations.accepted.size(), 0);
}

void TestPendingInvitationPage::acceptFailureShowsOnTheConfirmation()
{
    PageHarness h;
    // A thrown failure is no outcome: the page stays on the confirmation with the message,
    // outcome() remains empty and joining can be tried again.
    h.organizations.acceptStep.failWith(networkDown());
    h.openConfirmation();
    h.click("invitation-join");
    QTRY_COMPARE(labelText(h.screenWidget(), "invitation-accept-error"), connectionMessage);
    QVERIFY(shown(h.screenWidget(), "invitation-accept-error"));
    QCOMPARE(h.screen(), QStringLiteral("invitation-confirmation-page"));
    QCOMPARE(h.page->outcome(), std::nullopt);
    QVERIFY(recordedOperations().contains("accept-invitation"));
    QVERIFY(h.find<QPushButton>("invitation-join")->isEnabled());

    // Trying again clears the old error first.
    h.organizations.acceptStep.fail = {};
    // Held once more, so that the missing error line is seen while the new attempt is still
    // running.
    h.organizations.acceptStep.hold = true;
    h.click("invitation-join");
    QTRY_COMPARE(h.organizations.acceptStep.waiting, 1);
    QVERIFY(!shown(h.screenWidget(), "invitation-accept-error"));
    h.organizations.acceptStep.release();
    QTRY_COMPARE(h.clears, 1);
    // No answer was set in this test, so the fake's default applies: a join that leads to
    // "org-band".
    QCOMPARE(h.resolved, QStringList{"org-band"});
}

void TestPendingInvitationPage::joinedOpensTheWorkspaceAndClears()
{
    PageHarness h;
    // Holding the opening callback shows the moment between having joined and the workspace being
    // open.
    h.resolveStep.hold = true;
    h.organizations.acceptAnswer = {InvitationAcceptanceOutcome::joined, QStringLiteral("org-band")};
    h.openConfirmation();
    h.click("invitation-join");
    QTRY_COMPARE(h.resolveStep.waiting, 1);
    // Opening at once, without being asked.
    QCOMPARE(h.screen(), QStringLiteral("invitation-message-page"));
    QCOMPARE(h.message(), QStringLiteral("Workspace joined | Opening Sunday band\u2026 | - | Opening\u2026 (disabled) | -"));
    QCOMPARE(h.page->resolvedWorkspaceId(), std::optional<QString>(QStringLiteral("org-band")));
    // The invitation is kept until the workspace has opened. Dropping it earlier would take away
    // the screen on which a failed opening can be repeated.
    QCOMPARE(h.clears, 0);
    h.resolveStep.release();
    QTRY_COMPARE(h.clears, 1);
    QCOMPARE(h.resolved, QStringList{"org-band"});
    QCOMPARE(h.organizations.accepted.size(), 1);
    QCOMPARE(h.page->errorMessage(), std::nullopt);
}

void TestPendingInvitationPage::joinedButNotSelectableTriesOnlyTheOpeningAgain()
{
    PageHarness h;
    // The join succeeds, but the owner of the page reports that the workspace cannot be selected.
    h.resolveAnswer = false;
    h.acceptWith(InvitationAcceptanceOutcome::joined);
    QCOMPARE(h.message(),
             QStringLiteral("Workspace joined | The workspace was joined, but could not be opened yet. Try again. | - | "
                            "Try again | Cancel"));
    QCOMPARE(h.clears, 0);

    h.resolveAnswer = true;
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.clears, 1);
    // The second try repeats the opening with the same id, while the number of acceptances stays
    // at 1. Accepting again could use the invitation twice.
    QCOMPARE(h.resolved, (QStringList{"org-band", "org-band"}));
    QCOMPARE(h.organizations.accepted.size(), 1);

    PageHarness cancelled;
    cancelled.resolveAnswer = false;
    cancelled.acceptWith(InvitationAcceptanceOutcome::joined);
    cancelled.click("invitation-message-secondary");
    QTRY_COMPARE(cancelled.clears, 1);
    // Cancelling after a join clears the invitation without another attempt to open the workspace.
    QCOMPARE(cancelled.resolved.size(), 1);
}

void TestPendingInvitationPage::joinedWithoutAWorkspaceId()
{
    PageHarness h;
    // Joined, but without the id that the opening needs. Trying again cannot supply one, so the
    // message stays the same and neither the opening nor the acceptance is called.
    h.acceptWith(InvitationAcceptanceOutcome::joined, std::nullopt);
    QCOMPARE(h.message(),
             QStringLiteral("Workspace joined | The invitation response was incomplete. | - | Try again | Cancel"));
    h.click("invitation-message-primary");
    // Nothing is expected to change, so the queued events are run before the unchanged message is
    // compared.
    settle();
    QCOMPARE(h.message(),
             QStringLiteral("Workspace joined | The invitation response was incomplete. | - | Try again | Cancel"));
    QVERIFY(h.resolved.isEmpty());
    QCOMPARE(h.organizations.accepted.size(), 1);
    QCOMPARE(h.clears, 0);
}

void TestPendingInvitationPage::alreadyMemberOpensOnRequest()
{
    PageHarness h;
    // The first opening fails, to show the error line below the explanation. The flag is then
    // turned round for the second click.
    h.resolveAnswer = false;
    h.acceptWith(InvitationAcceptanceOutcome::alreadyMember, QStringLiteral("org-band"));
    const QString text = QStringLiteral("This account already belongs to Sunday band. Opening the invitation will not "
                                        "change its role or access.");
    QCOMPARE(h.message(), "Already a workspace member | " + text + " | - | Open workspace | Done");
    QVERIFY(h.resolved.isEmpty()); // not opened by itself

    h.click("invitation-message-primary");
    // The call is awaited first and the message after it, because the error appears only once the
    // callback has answered.
    QTRY_COMPARE(h.resolved, QStringList{"org-band"});
    QTRY_COMPARE(h.message(), "Already a workspace member | " + text
                                  + " | This workspace could not be opened. Your access may be suspended. | "
                                    "Open workspace | Done");
    QCOMPARE(h.clears, 0);

    h.resolveAnswer = true;
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.clears, 1);

    // The other way out: Done clears the invitation without opening anything.
    PageHarness done;
    done.acceptWith(InvitationAcceptanceOutcome::alreadyMember);
    done.click("invitation-message-secondary");
    QTRY_COMPARE(done.clears, 1);
    QVERIFY(done.resolved.isEmpty());
}

void TestPendingInvitationPage::emailMismatchSwitchesAccount()
{
    PageHarness h;
    h.acceptWith(InvitationAcceptanceOutcome::emailMismatch);
    const QString text = QStringLiteral("This email invitation belongs to a different account. Sign in with the email "
                                        "address that received it.");
    QCOMPARE(h.message(), "Use the invited account | " + text + " | - | Use another account | Cancel");

    // A failed sign-out leaves the user on the same screen with the connection message, so
    // switching can be tried again.
    h.signOutStep.failWith(networkDown());
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.message(), "Use the invited account | " + text + " | " + connectionMessage
                                  + " | Use another account | Cancel");
    QVERIFY(recordedOperations().contains("switch-account"));

    h.signOutStep.fail = {};
    // In the held second attempt the old error is gone and both buttons are disabled until the
    // sign-out has ended.
    h.signOutStep.hold = true;
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.signOutStep.waiting, 1);
    QCOMPARE(h.message(), "Use the invited account | " + text + " | - | Use another account (disabled) | Cancel (disabled)");
    h.signOutStep.release();
    // The harness passes no changed account to the page after the sign-out, so the mismatch screen
    // remains and its cancel button can still be tested.
    QTRY_VERIFY(!h.page->isBusy());
    QCOMPARE(h.signOuts, 2);
    QCOMPARE(h.clears, 0); // the invitation stays

    h.click("invitation-message-secondary");
    QTRY_COMPARE(h.clears, 1);
}

void TestPendingInvitationPage::rateLimitedGoesBackToTheConfirmation()
{
    PageHarness h;
    h.acceptWith(InvitationAcceptanceOutcome::rateLimited, std::nullopt);
    QCOMPARE(h.message(), QStringLiteral("Too many attempts | Wait a moment, then try this invitation again. | - | "
                                         "Try again | Cancel"));
    h.click("invitation-message-primary");
    // The change of screen happens within the click, so it is compared without polling. Trying
    // again returns to the confirmation and leaves the next request to the user.
    QCOMPARE(h.screen(), QStringLiteral("invitation-confirmation-page"));
    QCOMPARE(h.page->outcome(), std::nullopt);
    QCOMPARE(h.organizations.accepted.size(), 1); // only when asked again
    h.organizations.acceptAnswer = {InvitationAcceptanceOutcome::joined, QStringLiteral("org-band")};
    h.click("invitation-join");
    QTRY_COMPARE(h.clears, 1);
    QCOMPARE(h.organizations.accepted.size(), 2);
}

void TestPendingInvitationPage::endedOutcomes_data()
{
    QTest::addColumn<InvitationAcceptanceOutcome>("outcome");
    QTest::addColumn<QString>("expected");
    // These outcomes end the invitation, so Done is the one button. The texts are the same as for
    // the matching availability in the preview.
    QTest::newRow("expired") << InvitationAcceptanceOutcome::expired
                             << "Invitation expired | Ask a workspace owner to send a new invitation. | - | Done | -";
    QTest::newRow("revoked") << InvitationAcceptanceOutcome::revoked
                             << "Invitation revoked | This link was disabled by a workspace owner. | - | Done | -";
    QTest::newRow("exhausted")
        << InvitationAcceptanceOutcome::exhausted
        << "Invitation used up | This link has reached its maximum number of uses. | - | Done | -";
    QTest::newRow("invalid") << InvitationAcceptanceOutcome::invalid
                             << "Invalid invitation | This invitation link is incomplete or no longer exists. | - | Done | -";
}

void TestPendingInvitationPage::endedOutcomes()
{
    QFETCH(InvitationAcceptanceOutcome, outcome);
    QFETCH(QString, expected);
    PageHarness h;
    h.acceptWith(outcome, std::nullopt);
    QCOMPARE(h.message(), expected);
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.clears, 1);
    // None of these outcomes may lead to opening a workspace, even though the harness would answer
    // the callback.
    QVERIFY(h.resolved.isEmpty());
}

void TestPendingInvitationPage::newTokenStartsOverAndOtherAccountForgetsTheOutcome()
{
    PageHarness h;
    // Builds up an outcome and then an error, so the change of account below has both to forget.
    h.acceptWith(InvitationAcceptanceOutcome::emailMismatch);
    h.signOutStep.failWith(networkDown());
    h.click("invitation-message-primary");
    QTRY_VERIFY(h.page->errorMessage());

    // Another account: the outcome and the error go; the preview stays.
    h.page->setInputs(h.inputs(tokenA, account("u2")));
    QCOMPARE(h.page->outcome(), std::nullopt);
    QCOMPARE(h.page->errorMessage(), std::nullopt);
    QCOMPARE(h.screen(), QStringLiteral("invitation-confirmation-page"));
    QCOMPARE(labelText(h.screenWidget(), "invitation-signed-in-as"), QStringLiteral("Signed in as u2@example.com"));
    // The preview belongs to the token and not to the account, so the new account must not cause a
    // second request.
    QCOMPARE(h.organizations.previewed.size(), 1);

    // The same account again changes nothing.
    h.organizations.acceptAnswer = {InvitationAcceptanceOutcome::rateLimited, std::nullopt};
    h.click("invitation-join");
    QTRY_COMPARE(h.page->outcome(), std::optional(InvitationAcceptanceOutcome::rateLimited));
    h.page->setInputs(h.inputs(tokenA, account("u2")));
    // The owner may pass the same inputs again at any time. Had that reset the page, the user
    // would lose the message they are reading.
    QCOMPARE(h.page->outcome(), std::optional(InvitationAcceptanceOutcome::rateLimited));

    // A new token: everything starts over, from its preview.
    h.organizations.previewStep.hold = true;
    // Another name in the second preview proves that the summary comes from the new answer and not
    // from the old one.
    h.organizations.previewAnswer.workspaceName = QStringLiteral("Choir");
    h.page->setInputs(h.inputs(tokenB, account("u2")));
    // The reset is complete when setInputs() returns: the loading screen is up and the old preview
    // is gone before the new answer is there.
    QCOMPARE(h.screen(), QStringLiteral("invitation-preview-loading"));
    QCOMPARE(h.page->preview(), std::nullopt);
    QCOMPARE(h.page->outcome(), std::nullopt);
    QCOMPARE(h.page->resolvedWorkspaceId(), std::nullopt);
    h.organizations.previewStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-confirmation-page"));
    QCOMPARE(labelText(h.screenWidget(), "invitation-workspace-name"), QStringLiteral("Join \u201CChoir\u201D?"));
    QCOMPARE(h.organizations.previewed, (QStringList{tokenA, tokenB}));
}

void TestPendingInvitationPage::staleAndLateAnswersAreDropped()
{
    // An acceptance for the old token arrives after a new token came.
    PageHarness h;
    h.organizations.acceptStep.hold = true;
    h.openConfirmation();
    h.click("invitation-join");
    QTRY_COMPARE(h.organizations.acceptStep.waiting, 1);
    // The token is replaced while the acceptance of the old one is held. The page has to show the
    // new invitation and stop being busy, although the old call has not ended.
    h.page->setInputs(h.inputs(tokenB, account("u1")));
    QTRY_COMPARE(h.screen(), QStringLiteral("invitation-confirmation-page"));
    QVERIFY(!h.page->isBusy());
    h.organizations.acceptStep.release();
    QTRY_COMPARE(h.organizations.acceptStep.waiting, 0);
    settle();
    // The fake answers the old call with a join. Applied to the new token, that would open a
    // workspace for an invitation nobody accepted.
    QCOMPARE(h.page->outcome(), std::nullopt);
    QVERIFY(h.resolved.isEmpty());
    QVERIFY(h.find<QPushButton>("invitation-join")->isEnabled());

    // Answers for a closed page go nowhere.
    PageHarness closed;
    closed.organizations.previewStep.hold = true;
    closed.open();
    QTRY_COMPARE(closed.organizations.previewStep.waiting, 1);
    // The page is gone before its preview is answered; the released call has to end without
    // touching it.
    closed.page.reset();
    closed.organizations.previewStep.release();
    QTRY_COMPARE(closed.organizations.previewStep.waiting, 0);

    PageHarness closedWhileOpening;
    closedWhileOpening.resolveStep.hold = true;
    closedWhileOpening.openConfirmation();
    closedWhileOpening.click("invitation-join");
    QTRY_COMPARE(closedWhileOpening.resolveStep.waiting, 1);
    closedWhileOpening.page.reset();
    closedWhileOpening.resolveStep.release();
    settle();
    // Closing the page during the opening is not a request to drop the invitation, so the late
    // positive answer must not clear it.
    QCOMPARE(closedWhileOpening.clears, 0);
}

void TestPendingInvitationPage::gateShowsThePendingPageAndAcceptingOpensTheWorkspace()
{
    GateHarness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org-home", "Home", OrganizationKind::personal)};
    // The membership that makes "org-band" selectable once the invitation is accepted. The next
    // test leaves it out and gets a workspace that cannot be opened.
    h.organizations.joinedMembership =
        membership("org-band", "Sunday band", OrganizationKind::shared, OrganizationRole::editor);
    // Planted before the start, as if the app had been closed while an invitation was waiting.
    h.secrets.values.insert(storageKey, tokenA);
    h.start();
    // The waiting invitation instead of the workspace.
    QTRY_COMPARE(h.screen(), QStringLiteral("pending-workspace-invitation"));
    QTRY_COMPARE(h.pageScreen(), QStringLiteral("invitation-confirmation-page"));
    QCOMPARE(h.organizations.previewed, QStringList{tokenA});

    h.click("invitation-join");
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org-band"));
    QCOMPARE(h.gate->selectedOrganizationId(), std::optional<QString>(QStringLiteral("org-band")));
    QCOMPARE(h.organizations.accepted, QStringList{tokenA});
    // Opening the workspace has to clear the token both in the coordinator and in secure storage.
    // The stored copy is polled, as its removal may end a little later.
    QCOMPARE(h.coordinator.pendingToken(), std::nullopt);
    QTRY_VERIFY(!h.secrets.values.contains(storageKey));
    QCOMPARE(h.find<QLabel>("workspace-content")->text(), QStringLiteral("Songs of Sunday band"));
}

void TestPendingInvitationPage::gateJoinedButNotYetSelectable()
{
    GateHarness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org-home", "Home", OrganizationKind::personal)};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org-home"));
    // capture() answers true when it takes the link as an invitation. Here it arrives while a
    // workspace is already open, and the gate has to change to the invitation.
    QVERIFY(finish(h.coordinator.capture(QUrl("marvola://invite/" + tokenA))));
    QTRY_COMPARE(h.pageScreen(), QStringLiteral("invitation-confirmation-page"));

    // The membership is not active yet: the gate cannot select it.
    h.click("invitation-join");
    QTRY_COMPARE(h.page()->errorMessage(), std::optional(PendingWorkspaceInvitationPage::notOpenedYet));
    QCOMPARE(messageOf(h.page()->currentScreen()),
             "Workspace joined | " + PendingWorkspaceInvitationPage::notOpenedYet + " | - | Try again | Cancel");
    QCOMPARE(h.screen(), QStringLiteral("pending-workspace-invitation"));

    // The membership turns up in the backend after the join, so the next try has to look at the
    // memberships afresh to find it.
    h.organizations.backend << membership("org-band", "Sunday band");
    h.click("invitation-message-primary");
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org-band"));
    QCOMPARE(h.organizations.accepted.size(), 1);
    QCOMPARE(h.coordinator.pendingToken(), std::nullopt);
}

void TestPendingInvitationPage::gateSwitchAccountKeepsTheInvitation()
{
    GateHarness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org-home", "Home", OrganizationKind::personal)};
    h.organizations.acceptAnswer = {InvitationAcceptanceOutcome::emailMismatch, std::nullopt};
    // The invitation comes from the link that started the app, so this has to be set before
    // start() runs the coordinator.
    h.links.initial = QUrl("https://" + productWebSiteHost() + "/invite/" + tokenA);
    h.start();
    QTRY_COMPARE(h.pageScreen(), QStringLiteral("invitation-confirmation-page"));
    // A link taken from outside is also written to secure storage, so the invitation does not live
    // in memory alone.
    QTRY_COMPARE(h.secrets.values.value(storageKey), tokenA);
    h.click("invitation-join");
    QTRY_COMPARE(h.page()->outcome(), std::optional(InvitationAcceptanceOutcome::emailMismatch));

    h.click("invitation-message-primary");
    // Signed out, the invitation still waits: the sign-in form with it.
    QTRY_COMPARE(h.pageScreen(), QStringLiteral("invitation-auth-page"));
    // The account is gone but the token stays in the coordinator and in storage. If signing out
    // cleared it, the invited person would have to find the link again.
    QVERIFY(!h.gate->account());
    QCOMPARE(h.coordinator.pendingToken(), std::optional(tokenA));
    QCOMPARE(h.secrets.values.value(storageKey), tokenA);

    // Signing in with the invited account shows its confirmation.
    h.auth.signInAnswer = AuthenticatedAccount{QStringLiteral("u2"), QStringLiteral("invited@example.com")};
    h.organizations.acceptAnswer = {InvitationAcceptanceOutcome::joined, QStringLiteral("org-home")};
    // The form is read from the page's current screen, which has changed since the sign-out.
    auto *page = h.page()->currentScreen();
    page->findChild<QLineEdit *>("auth-email")->setText("invited@example.com");
    page->findChild<QLineEdit *>("auth-password")->setText("correct horse");
    h.click("auth-submit");
    QTRY_COMPARE(h.pageScreen(), QStringLiteral("invitation-confirmation-page"));
    QCOMPARE(labelText(h.page()->currentScreen(), "invitation-signed-in-as"),
             QStringLiteral("Signed in as invited@example.com"));
    // In contrast to PageHarness, the gate takes over the account reported by the page and hands
    // it back, which moves the page on from the form to the confirmation.
    QCOMPARE(h.gate->account()->id, QStringLiteral("u2"));
}

void TestPendingInvitationPage::gateLinkArrivingOverAWorkspaceAndCancel()
{
    GateHarness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org-home", "Home", OrganizationKind::personal)};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org-home"));
    // Not an invitation: nothing happens.
    h.links.send(QUrl("https://" + productWebSiteHost() + "/invite/" + tokenA + "?utm=mail"));
    // The added query "?utm=mail" makes the address something other than an invitation link. No
    // change is expected, so the events are run before the workspace is checked again.
    settle();
    QCOMPARE(h.screen(), QStringLiteral("workspace-org-home"));

    h.links.send(QUrl("https://" + productWebSiteHost() + "/invite/" + tokenA));
    QTRY_COMPARE(h.screen(), QStringLiteral("pending-workspace-invitation"));
    QTRY_COMPARE(h.pageScreen(), QStringLiteral("invitation-confirmation-page"));
    QTRY_COMPARE(h.secrets.values.value(storageKey), tokenA);
    h.click("invitation-cancel");
    // Cancelling returns to the workspace that was open before, removes the stored token and sends
    // no acceptance.
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org-home"));
    QTRY_VERIFY(!h.secrets.values.contains(storageKey));
    QCOMPARE(h.organizations.accepted.size(), 0);
}

void TestPendingInvitationPage::gateClosesWhileThePageWaits()
{
    GateHarness h;
    h.organizations.previewStep.hold = true;
    h.secrets.values.insert(storageKey, tokenA);
    h.start();
    QTRY_COMPARE(h.organizations.previewStep.waiting, 1);
    QCOMPARE(h.pageScreen(), QStringLiteral("invitation-preview-loading"));
    // The whole gate is destroyed while the preview is held, and the page inside it goes too. The
    // late answer must not reach either.
    h.gate.reset();
    h.organizations.previewStep.release();
    QTRY_COMPARE(h.organizations.previewStep.waiting, 0);
    settle();
    // Closing is not cancelling: the token is still pending in the coordinator afterwards.
    QCOMPARE(h.coordinator.pendingToken(), std::optional(tokenA));
}

void TestPendingInvitationPage::screenshots_data()
{
    QTest::addColumn<QString>("screen");
    // Each name picks a branch in screenshots() and serves as the file name and reference name of
    // its picture.
    for (const char *name :
         {"invitation-loading", "invitation-could-not-open", "invitation-expired", "invitation-incomplete",
          "invitation-sign-in", "invitation-confirmation", "invitation-joining", "invitation-joined-opening",
          "invitation-joined-error", "invitation-already-member", "invitation-email-mismatch",
          "invitation-rate-limited"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void TestPendingInvitationPage::screenshots()
{
    QFETCH(QString, screen);
    PageHarness h;
    const AuthenticatedAccount ana{QStringLiteral("u1"), QStringLiteral("ana@example.com")};
    if (screen == "invitation-loading") {
        // The preview stays held for the rest of the test, so the loading screen cannot change
        // before the grab. The harness's destructor then closes the page with the call still
        // waiting.
        h.organizations.previewStep.hold = true;
        h.open();
    } else if (screen == "invitation-could-not-open") {
        h.organizations.previewStep.failWith(networkDown());
        h.open(ana);
        QTRY_COMPARE(h.screen(), QStringLiteral("invitation-message-page"));
    } else if (screen == "invitation-expired") {
        h.organizations.previewAnswer.availability = InvitationAvailability::expired;
        h.open(ana);
        QTRY_COMPARE(h.screen(), QStringLiteral("invitation-message-page"));
    } else if (screen == "invitation-incomplete") {
        h.organizations.previewAnswer.offeredRole.reset();
        h.open(ana);
        QTRY_COMPARE(h.screen(), QStringLiteral("invitation-message-page"));
    } else if (screen == "invitation-sign-in") {
        h.open();
        QTRY_COMPARE(h.screen(), QStringLiteral("invitation-auth-page"));
    } else if (screen == "invitation-confirmation" || screen == "invitation-joining") {
        // The hold matters for the joining picture, where the click leaves the page busy. For the
        // plain confirmation nothing is accepted, so it has no effect.
        h.organizations.acceptStep.hold = true;
        h.openConfirmation(ana);
        if (screen == "invitation-joining") {
            h.click("invitation-join");
            QTRY_COMPARE(h.organizations.acceptStep.waiting, 1);
        }
    } else if (screen == "invitation-joined-opening") {
        // Keeps the opening unfinished, so the picture shows the joined message with its disabled
        // button.
        h.resolveStep.hold = true;
        h.openConfirmation(ana);
        h.click("invitation-join");
        QTRY_COMPARE(h.resolveStep.waiting, 1);
    } else {
        // The four remaining names end at an acceptance outcome. With false as the answer, the
        // joined screen shows its error by itself, and the already-member screen shows one after
        // its button is pressed.
        h.resolveAnswer = false;
        // Names are matched from top to bottom; the last case, a rate limit, takes the one name
        // left over.
        const InvitationAcceptanceOutcome outcome =
            screen == "invitation-joined-error"     ? InvitationAcceptanceOutcome::joined
            : screen == "invitation-already-member" ? InvitationAcceptanceOutcome::alreadyMember
            : screen == "invitation-email-mismatch" ? InvitationAcceptanceOutcome::emailMismatch
                                                    : InvitationAcceptanceOutcome::rateLimited;
        h.acceptWith(outcome);
        if (outcome == InvitationAcceptanceOutcome::alreadyMember) {
            // With its error line.
            h.click("invitation-message-primary");
            QTRY_VERIFY(h.page->errorMessage());
        }
    }
    settle();
    // Taken after settling, so that pending layout changes and deletions are not caught halfway in
    // the picture.
    const QImage shot = h.page->grab().toImage();
    if (qEnvironmentVariableIsSet("MARVOLA_SHOTS_DIR"))
        shot.save(QDir(qEnvironmentVariable("MARVOLA_SHOTS_DIR")).filePath(screen + ".png"));
    compareWithReference(shot, screen);
}

// Supplies main() with a QApplication. The moc output follows because the Q_OBJECT class is
// defined in this source file.
QTEST_MAIN(TestPendingInvitationPage)
#include "tst_pending_invitation_page.moc"
