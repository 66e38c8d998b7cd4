/*
 * Drives a real AccountGate through its screens, with the account services, connectivity and
 * invitation flow replaced by fakes. Each test scripts a Harness, calls start() and then acts as a
 * user or as the services would: it clicks widgets found by object name, or emits account signals.
 * Work in the gate is asynchronous, so results are awaited with QTRY macros, while checks that
 * nothing happened first turn the event loop with settle(). Holding and releasing the fakes' steps
 * fixes the order in which answers arrive, which is how stale answers, repeated requests and
 * quitting in mid-call are tested. Diagnostics are shared by the whole process and cleared before
 * each test.
 */
#include "account_fakes.h"
#include "settings_fakes.h"
#include "app/core/platform/url_opener.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/connectivity_service.h"
#include "app/features/account/account_gate.h"
#include "app/features/account/workspace_invitations_page.h"
#include "app/features/account/auth_page.h"
#include "support/screenshots.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// The text expected on screen for the NetworkError that networkDown() raises; the error's own
// "Host unreachable" is not what the user sees.
const QString connectionMessage = QStringLiteral("Could not connect. Check your internet connection and try again.");

// Names of the recorded events in order. Comparing the whole list also proves that nothing else
// was recorded.
QStringList recordedOperations()
{
    QStringList operations;
    for (const BetaDiagnosticEvent &event : BetaDiagnostics::instance().events())
        operations << event.operation;
    return operations;
}

// Lets queued resumptions and deferred deletions run.
void settle()
{
    // One turn is not enough: a resumed coroutine may queue another resumption or a deleteLater().
    // Deferred deletions are sent by hand because processEvents() called directly from a test
    // leaves them pending.
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Used where a test needs two loads under way at once and so cannot wait for the first.
void detach(QCoro::Task<void> task)
{
    // A dropped task finishes on its own.
    Q_UNUSED(task);
}

// The flag is set only if the task ends normally. If it throws, done stays false and the waiting
// finish() fails by timeout.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// Keeps "no answer yet" apart from an answer of false, which a plain bool could not.
QCoro::Task<void> storeAnswer(QCoro::Task<bool> task, std::optional<bool> *answer)
{
    *answer = co_await std::move(task);
}

// Runs a task to its end, turning the event loop meanwhile.
void finish(QCoro::Task<void> task)
{
    bool done = false;
    // The runner is kept in a local so that it stays alive while the loop turns; it writes to done
    // through the pointer.
    auto runner = markDone(std::move(task), &done);
    QTRY_VERIFY(done);
}

bool finish(QCoro::Task<bool> task)
{
    std::optional<bool> answer;
    auto runner = storeAnswer(std::move(task), &answer);
    // QTRY_VERIFY contains a plain return, which does not compile in a function returning bool,
    // hence the lambda returning void.
    [&answer] { QTRY_VERIFY(answer.has_value()); }();
    // After a timeout the result is false; the test has already been marked as failed by then.
    return answer.value_or(false);
}

// One gate with everything it depends on. The gate takes references and pointers to the fakes, so
// they must outlive it. Fields that shape the start, such as withSeam, the step scripts and
// auth.current, have to be set before start().
struct Harness {
    FakeAuthRepository auth;
    FakeOrganizationRepository organizations;
    InMemoryConnectivityService connectivity;
    FakeInvitationSeam invitations;
    // Decides whether the gate is given the invitation flow at all; read once, in start().
    bool withSeam = false;
    // Makes the membership callback throw after it has recorded the announcement.
    bool announcementFails = false;
    // One entry for each widget built, so a repeated id means that the workspace was rebuilt.
    QStringList built; // organization ids the workspace builder was asked for
    QStringList announced; // "account:ids"
    // The callback the gate hands to the latest workspace; calling it opens the account screen. It
    // is empty until a workspace has been built.
    std::function<void()> openAccount;
    std::unique_ptr<AccountGate> gate;

    ~Harness()
    {
        // The gate goes first and its queued work is run out while the fakes are still alive.
        // Leaving this to member destruction would skip the settling.
        gate.reset();
        settle();
    }

    void start()
    {
        gate = std::make_unique<AccountGate>(
            auth, organizations,
            [this](const OrganizationMembership &membership, std::function<void()> open) -> QWidget * {
                built << membership.organizationId;
                // Replaced at each build, so tests use the opener that belongs to the workspace
                // now shown.
                openAccount = std::move(open);
                auto *content = new QLabel(QStringLiteral("Songs of ") + membership.organizationName);
                content->setObjectName(QStringLiteral("workspace-content"));
                return content;
            },
            [this](const AuthenticatedAccount &account,
                   const QList<OrganizationMembership> &memberships) -> QCoro::Task<void> {
                QStringList ids;
                for (const OrganizationMembership &m : memberships)
                    ids << m.organizationId;
                // Account u1 with two workspaces gives "u1:org1,org2"; with none it gives "u1:".
                announced << account.id + u':' + ids.join(u',');
                // Comes after the recording, so a test can see that the announcement was tried
                // although it failed.
                if (announcementFails)
                    throw DatabaseError(QStringLiteral("sync registry unavailable"));
                co_return;
            },
            connectivity, withSeam ? &invitations : nullptr);
        // A fixed size, so that the screenshots come out with the same dimensions.
        gate->resize(900, 640);
        gate->show();
    }
    // The gate's own screen for its present state. It keeps its name while the account screen or
    // the password page lies over it.
    QString screen() const { return gate->currentScreen()->objectName(); }
    // The page the user sees; the same as screen() when nothing has been pushed over it.
    QString top() const { return gate->topScreen()->objectName(); }
    template <typename T>
    T *find(const QString &name) const
    {
        // Searches the top page only, so a widget of a covered page is not found. The result is
        // null if there is no match of that name and type.
        return gate->topScreen()->findChild<T *>(name);
    }
    void click(const QString &name) const
    {
        auto *button = find<QAbstractButton>(name);
        // A missing button is reported by name. QVERIFY2 returns from click() only, so the calling
        // test goes on to its next line.
        QVERIFY2(button, qPrintable(name));
        button->click();
    }
    QString snackBar() const
    {
        // Looked for from the window, not from the top page. No bar gives an empty string, which
        // lets tests assert that nothing was reported.
        auto *bar = gate->window()->findChild<QLabel *>(QStringLiteral("snack-bar"));
        return bar ? bar->text() : QString();
    }
    // Waits until the start-up and the access refresh it schedules have ended.
    void waitUntilSettled()
    {
        // The order matters: loading ends first, settle() then gives the scheduled refresh a
        // chance to start, and only after that does waiting 0 mean that it has ended. A test
        // holding revalidateStep would time out here.
        QTRY_VERIFY(!gate->isLoading());
        settle();
        QTRY_COMPARE(auth.revalidateStep.waiting, 0);
        settle();
    }
};

} // namespace

class TestAccountGate : public QObject {
    Q_OBJECT

private slots:
    // Set before any widget exists, so text has the same font and size in each test and in the
    // screenshots.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    // Runs before each test and each data row. Without it, the exact comparisons of recorded
    // operations would see events of earlier tests.
    void init() { BetaDiagnostics::instance().clear(); }

    void signedOutShowsTheSignInScreen();
    void signingInOpensTheAccountsWorkspace();
    void progressScreenWhileTheWorkspacesLoad();
    void noWorkspaceShowsTheChooserWhereCreatingOneOpensIt();
    void offlineWithACacheOpensTheWorkspaceAndAFailedRefreshShowsNothing();
    void failureWithoutACacheAndTryAgain();
    void failureScreenSignsOut();
    void recoveryLinkOpensThePasswordUpdateOverTheScreen();
    void revalidationInvalidShowsTheSignInScreen();
    void revalidationWithAnotherAccountSwitchesToItsCache();
    void accountChangesDuringBootstrap_data();
    void accountChangesDuringBootstrap();
    void accountChangesAfterBootstrap();
    void foregroundTwiceRunsOneAccessRefresh();
    void selection_data();
    void selection();
    void staleMembershipAnswerIsDropped();
    void workspaceIsRebuiltOnlyWhenTheSelectionChanges();
    void accountScreenBackSwitchAndSignOut();
    void accountScreenOpenerReplacesTheBuiltInScreen();
    void accountScreenPushesItsPagesOverItself();
    void pendingInvitationPage();
    void membershipAnnouncementFailureIsRecorded();
    void accountEventSourceFailure();
    void invitationsPageOverTheAccountScreen_data();
    void invitationsPageOverTheAccountScreen();
    void quitWithEachScreenOpen_data();
    void quitWithEachScreenOpen();
    void screenshots_data();
    void screenshots();
};

void TestAccountGate::signedOutShowsTheSignInScreen()
{
    Harness h;
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("auth-page"));
    settle();
    // Nobody is signed in, so neither the backend nor the cache may be asked. The sum is 0 only if
    // both counts are, as counts are not negative.
    QCOMPARE(h.organizations.listStep.calls + h.organizations.cacheStep.calls, 0);
    QCOMPARE(h.auth.revalidateStep.calls, 0);
    QVERIFY(!h.gate->account());
}

void TestAccountGate::signingInOpensTheAccountsWorkspace()
{
    Harness h;
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("auth-page"));
    // The blanks around the address are deliberate: signIns below must contain it trimmed.
    h.find<QLineEdit>("auth-email")->setText(" u1@example.com ");
    h.find<QLineEdit>("auth-password")->setText("correct horse");
    h.click("auth-submit");
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    QCOMPARE(h.gate->account()->id, QStringLiteral("u1"));
    QCOMPARE(h.auth.signIns, QStringList{"u1@example.com|correct horse"});
    // Shows that the builder's widget is really inside the workspace screen, not merely that a
    // screen with the right name exists.
    QVERIFY(h.gate->currentScreen()->findChild<QLabel *>("workspace-content"));
}

void TestAccountGate::progressScreenWhileTheWorkspacesLoad()
{
    Harness h;
    h.auth.current = account("u1");
    // Holds the start-up at the membership request, so that the progress screen can be checked
    // without a race.
    h.organizations.listStep.hold = true;
    h.start();
    QTRY_COMPARE(h.organizations.listStep.waiting, 1);
    QCOMPARE(h.screen(), QStringLiteral("account-loading"));
    QVERIFY(h.gate->isLoading());
    // Filled while the call waits. The fake reads backend after the wait, so the held call still
    // answers with org1.
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.organizations.listStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    QCOMPARE(h.announced, QStringList{"u1:org1"});
}

void TestAccountGate::noWorkspaceShowsTheChooserWhereCreatingOneOpensIt()
{
    Harness h;
    h.auth.current = account("u1");
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-chooser-page"));
    QCOMPARE(h.find<QLabel>("account-title")->text(), QStringLiteral("Choose your workspace"));
    // The chooser uses the account page without a way back, since there is no workspace to return
    // to.
    QVERIFY(!h.find<QPushButton>("account-back"));

    // Blanks create nothing.
    h.click("workspace-create-open");
    h.find<QLineEdit>("workspace-create-input")->setText("   ");
    h.click("workspace-create-submit");
    // Checked at once: the fake records a name as soon as it is called, before any wait.
    QVERIFY(h.organizations.created.isEmpty());

    // The repository's refusal is shown on the page, which stays.
    const QString refusal = QStringLiteral("Workspace names can have at most 120 characters.");
    h.organizations.createStep.failWith([refusal] { throw UserFacingException(refusal); });
    // The dialog opened above is still there after the blank attempt, so it is not opened again.
    // The refusal then closes it, which is why it has to be reopened below.
    h.find<QLineEdit>("workspace-create-input")->setText(" Harbour Band ");
    h.click("workspace-create-submit");
    QTRY_COMPARE(h.find<QLabel>("account-error")->text(), refusal);
    QCOMPARE(h.screen(), QStringLiteral("workspace-chooser-page"));
    QVERIFY(recordedOperations().contains("account-action"));

    h.organizations.createStep.fail = {};
    // Gives the new workspace a competitor. Creation appends to the list, so it becomes org0,
    // org-new, and simply taking the first would show org0.
    h.organizations.backend = {membership("org0", "Another"), };
    settle(); // the first dialog has gone
    h.click("workspace-create-open");
    h.find<QLineEdit>("workspace-create-input")->setText(" Harbour Band ");
    h.click("workspace-create-submit");
    // The new workspace is preferred over the first of the list.
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org-new"));
    // Two entries, because the refused attempt was recorded before its step threw. Both names
    // arrive trimmed.
    QCOMPARE(h.organizations.created, (QStringList{"Harbour Band", "Harbour Band"}));
    QCOMPARE(h.gate->selectedOrganizationId(), QStringLiteral("org-new"));
}

void TestAccountGate::offlineWithACacheOpensTheWorkspaceAndAFailedRefreshShowsNothing()
{
    Harness h;
    h.auth.current = account("u1");
    // A cached list is what lets the workspace open although listing and refreshing are both
    // scripted to fail.
    h.organizations.cache = QList{membership("org1", "Harbour Band")};
    h.organizations.listStep.failWith(networkDown());
    h.organizations.refreshStep.failWith(networkDown());
    // Delays the failure until the workspace is on screen, so the test sees what a late failure
    // does to it.
    h.organizations.refreshStep.hold = true;
    h.auth.validation = SessionValidationResult{SessionValidationStatus::unavailable, account("u1")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    // The backend refresh follows the cached list and fails without a trace on screen.
    QTRY_COMPARE(h.organizations.refreshStep.waiting, 1);
    h.organizations.refreshStep.release();
    QTRY_COMPARE(h.organizations.refreshStep.waiting, 0);
    h.waitUntilSettled();
    QCOMPARE(h.auth.revalidateStep.calls, 1);
    QCOMPARE(h.screen(), QStringLiteral("workspace-org1"));
    QCOMPARE(h.gate->errorMessage(), std::nullopt);
    QCOMPARE(h.snackBar(), QString());
    QCOMPARE(h.built, QStringList{"org1"});
    // With a cache the plain listing is never asked, so its scripted failure plays no part.
    QCOMPARE(h.organizations.listStep.calls, 0);
    // The failure is kept in the diagnostics although nothing about it reaches the screen.
    QVERIFY(recordedOperations().contains("refresh-memberships"));
}

void TestAccountGate::failureWithoutACacheAndTryAgain()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.listStep.failWith(networkDown());
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("account-failure-page"));
    QCOMPARE(h.find<QLabel>("account-failure-message")->text(), connectionMessage);
    // Exactly one entry: the failed load is recorded once, and nothing else goes wrong on the way.
    QCOMPARE(recordedOperations(), QStringList{"load-memberships"});

    h.organizations.listStep.fail = {};
    // Keeps the second attempt under way long enough to see that the retry button is disabled
    // meanwhile.
    h.organizations.listStep.hold = true;
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.click("account-failure-retry");
    QTRY_COMPARE(h.organizations.listStep.waiting, 1);
    QVERIFY(!h.find<QPushButton>("account-failure-retry")->isEnabled());
    h.organizations.listStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
}

void TestAccountGate::failureScreenSignsOut()
{
    Harness h;
    // Needed for the last check: without the flow the gate has no invitation to clear on sign-out.
    h.withSeam = true;
    h.auth.current = account("u1");
    h.organizations.listStep.failWith(networkDown());
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("account-failure-page"));
    h.click("account-failure-sign-out");
    QTRY_COMPARE(h.screen(), QStringLiteral("auth-page"));
    QCOMPARE(h.auth.signOutStep.calls, 1);
    QTRY_COMPARE(h.invitations.clears, 1);
}

void TestAccountGate::recoveryLinkOpensThePasswordUpdateOverTheScreen()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    emit h.auth.passwordRecoveryRequested();
    QTRY_COMPARE(h.top(), QStringLiteral("password-update-page"));
    // The workspace stays the gate's own screen; the password page only lies over it.
    QCOMPARE(h.screen(), QStringLiteral("workspace-org1"));
    // A second link while it is open does not stack another page.
    emit h.auth.passwordRecoveryRequested();
    settle();
    // Searches the whole gate, not just the top page, so a second page hidden under the first
    // would be counted.
    QCOMPARE(h.gate->findChildren<QWidget *>("password-update-page").size(), 1);

    h.find<QLineEdit>("password-update-input")->setText("new secret");
    h.click("password-update-submit");
    QTRY_COMPARE(h.top(), QStringLiteral("workspace-org1"));
    QCOMPARE(h.auth.updatedPasswords, QStringList{"new secret"});
}

void TestAccountGate::revalidationInvalidShowsTheSignInScreen()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.cache = QList{membership("org1", "Harbour Band")};
    // The same list as in the cache, so the background refresh brings no change that could be
    // taken for the effect of the revalidation.
    h.organizations.backend = *h.organizations.cache;
    h.auth.revalidateStep.hold = true;
    h.auth.validation = SessionValidationResult{SessionValidationStatus::invalid, std::nullopt};
    h.start();
    // With the revalidation held, the screen checked next can only come from the cached list.
    QTRY_COMPARE(h.auth.revalidateStep.waiting, 1);
    QCOMPARE(h.screen(), QStringLiteral("workspace-org1")); // the cache first
    h.auth.revalidateStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("auth-page"));
    QVERIFY(!h.gate->account());
    // The account's workspaces must go with it, not just the screen.
    QVERIFY(h.gate->memberships().isEmpty());
}

void TestAccountGate::revalidationWithAnotherAccountSwitchesToItsCache()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.cache = QList{membership("org1", "Harbour Band")};
    h.organizations.backend = *h.organizations.cache;
    // Keeps the refresh for u1 unanswered across the switch to u2.
    h.organizations.refreshStep.hold = true;
    h.auth.revalidateStep.hold = true;
    h.start();
    QTRY_COMPARE(h.auth.revalidateStep.waiting, 1);
    QCOMPARE(h.screen(), QStringLiteral("workspace-org1"));

    // The membership refresh started for u1 answers after the switch: dropped.
    h.organizations.cache = QList{membership("org2", "Second Band")};
    h.auth.validation = SessionValidationResult{SessionValidationStatus::valid, account("u2")};
    // Cleared before the release, so that later revalidations pass; release() alone would leave
    // them waiting.
    h.auth.revalidateStep.hold = false;
    h.auth.revalidateStep.release();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org2"));
    QCOMPARE(h.gate->account()->id, QStringLiteral("u2"));
    // One read for u1 at the start and one for u2 after the switch.
    QCOMPARE(h.organizations.cacheStep.calls, 2);
    QVERIFY(h.announced.contains("u2:org2"));
    h.organizations.refreshStep.hold = false;
    h.organizations.refreshStep.release();
    QTRY_COMPARE(h.organizations.refreshStep.waiting, 0);
    // Gives a wrongly accepted answer time to show; without this the check below could pass too
    // early.
    settle();
    QCOMPARE(h.screen(), QStringLiteral("workspace-org2"));
}

void TestAccountGate::accountChangesDuringBootstrap_data()
{
    QTest::addColumn<QStringList>("changes"); // "" signs out
    QTest::addColumn<QString>("shown"); // "" nobody
    QTest::addColumn<int>("cacheReads");

    // Two reads: the one for u1 that was held and one for u3. A third would mean that u2 was
    // loaded although it had already been replaced.
    QTest::newRow("the last one wins") << QStringList{"u2", "u3"} << "u3" << 2;
    // The changes end where they began, so the read already under way for u1 is enough.
    QTest::newRow("back to the same account") << QStringList{"u2", "u1"} << "u1" << 1;
    // Only the held read for u1 is made; nobody remains to load workspaces for.
    QTest::newRow("signed out") << QStringList{"u2", ""} << "" << 1;
}

void TestAccountGate::accountChangesDuringBootstrap()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, shown);
    QFETCH(int, cacheReads);

    Harness h;
    h.auth.current = account("u1");
    h.organizations.cache = QList{membership("org1", "Harbour Band")};
    h.organizations.backend = *h.organizations.cache;
    h.organizations.cacheStep.hold = true;
    h.start();
    // The changes must come while the first cache read is under way; otherwise they would test the
    // state after start-up.
    QTRY_COMPARE(h.organizations.cacheStep.waiting, 1);
    for (const QString &id : changes) {
        // The repository's state is updated together with the signal, so a gate that uses either
        // sees the same account.
        h.auth.current = id.isEmpty() ? std::nullopt : std::optional(account(id));
        emit h.auth.accountChanged(h.auth.current);
    }
    h.organizations.cacheStep.hold = false;
    h.organizations.cacheStep.release();
    QTRY_VERIFY(!h.gate->isLoading());
    h.waitUntilSettled();
    QCOMPARE(h.gate->account() ? h.gate->account()->id : QString(), shown);
    // Tells the cases apart where the screen cannot: the cache holds org1 for each account, so a
    // needless load for u2 would look right.
    QCOMPARE(h.organizations.cacheStep.calls, cacheReads);
    // The change that was replaced never showed.
    QVERIFY(!h.announced.join(u' ').contains("u2"));
    QCOMPARE(h.screen(), shown.isEmpty() ? QStringLiteral("auth-page") : QStringLiteral("workspace-org1"));
}

void TestAccountGate::accountChangesAfterBootstrap()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.cache = QList{membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();
    // Start-up has already revalidated, so the checks count from here and not from zero.
    const int revalidations = h.auth.revalidateStep.calls;

    // The same account (a token refresh): revalidated, nothing rebuilt.
    emit h.auth.accountChanged(account("u1"));
    QTRY_COMPARE(h.auth.revalidateStep.calls, revalidations + 1);
    // A rebuild would add a second org1 and throw away whatever the user was doing in the
    // workspace.
    QCOMPARE(h.built, QStringList{"org1"});

    // Another account: its own cached workspaces.
    h.organizations.cache = QList{membership("org2", "Second Band")};
    emit h.auth.accountChanged(account("u2"));
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org2"));
    QCOMPARE(h.gate->account()->id, QStringLiteral("u2"));

    emit h.auth.accountChanged(std::nullopt);
    QTRY_COMPARE(h.screen(), QStringLiteral("auth-page"));
}

void TestAccountGate::foregroundTwiceRunsOneAccessRefresh()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();
    const int revalidations = h.auth.revalidateStep.calls;
    const int refreshes = h.organizations.refreshStep.calls;

    // Keeps the first refresh unfinished, so that the second request meets one already running.
    h.auth.revalidateStep.hold = true;
    h.gate->applicationResumed();
    // The other way in: Qt's own signal for becoming active. Both must end up in the same refresh.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(h.auth.revalidateStep.waiting, 1);
    settle();
    // One more, not two, although two requests were made. The membership refresh counted next must
    // follow the same rule.
    QCOMPARE(h.auth.revalidateStep.calls, revalidations + 1);
    QCOMPARE(h.organizations.refreshStep.calls, refreshes + 1);

    h.auth.revalidateStep.hold = false;
    h.auth.revalidateStep.release();
    // The running refresh has to end first; otherwise the request below would be absorbed by it.
    QTRY_COMPARE(h.auth.revalidateStep.waiting, 0);
    settle();
    // Once it has ended, the next return starts a new one.
    h.gate->applicationResumed();
    QTRY_COMPARE(h.auth.revalidateStep.calls, revalidations + 2);
}

void TestAccountGate::selection_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("screen");

    // Each row starts with org2 selected. Here the preference wins over both that selection and
    // the first place in the list.
    QTest::newRow("preferred in the list") << QStringList{"org1", "org2", "org3"} << "org3" << "workspace-org3";
    // An unknown preference falls to the first workspace, org1, even though the selected org2 is
    // still in the list.
    QTest::newRow("preferred not in the list") << QStringList{"org1", "org2"} << "org9" << "workspace-org1";
    // org2 stands second, so a gate that simply took the first would fail here.
    QTest::newRow("no preference keeps the selection") << QStringList{"org1", "org2"} << "" << "workspace-org2";
    // org2 is no longer a member workspace and nothing is preferred, so the first one, org1, is
    // taken.
    QTest::newRow("selection gone") << QStringList{"org1", "org3"} << "" << "workspace-org1";
    // With nothing to select, the preference does not matter and the chooser appears.
    QTest::newRow("empty list") << QStringList{} << "org2" << "workspace-chooser-page";
}

void TestAccountGate::selection()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, preferred);
    QFETCH(QString, screen);

    Harness h;
    h.auth.current = account("u1");
    // Only org2 at first, which makes it the selection the rows are measured against.
    h.organizations.backend = {membership("org2", "Second Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org2"));
    h.waitUntilSettled();

    h.organizations.backend.clear();
    for (const QString &id : ids)
        h.organizations.backend << membership(id, "Band " + id);
    // An empty string in the table stands for no preference and is passed on as nullopt. finish()
    // returns after the load, so the screen can be compared directly.
    finish(h.gate->loadMemberships(preferred.isEmpty() ? std::nullopt : std::optional(preferred)));
    QCOMPARE(h.screen(), screen);
}

void TestAccountGate::staleMembershipAnswerIsDropped()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();

    // Two loads overlap: this one is held, and the one started later is answered first.
    h.organizations.listStep.hold = true;
    detach(h.gate->loadMemberships());
    QTRY_COMPARE(h.organizations.listStep.waiting, 1);
    // Affects the second load only; the first is already waiting and stays so until release().
    h.organizations.listStep.hold = false;
    h.organizations.backend = {membership("org2", "Second Band")};
    detach(h.gate->loadMemberships());
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org2"));

    // The held call reads backend when it resumes, so the older request now answers org3. That
    // answer must not replace the org2 of the newer request.
    h.organizations.backend = {membership("org3", "Old answer")};
    h.organizations.listStep.release();
    QTRY_COMPARE(h.organizations.listStep.waiting, 0);
    settle();
    QCOMPARE(h.screen(), QStringLiteral("workspace-org2"));
    QCOMPARE(h.gate->memberships().size(), 1);
    QCOMPARE(h.gate->memberships().first().organizationId, QStringLiteral("org2"));
}

void TestAccountGate::workspaceIsRebuiltOnlyWhenTheSelectionChanges()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band"), membership("org2", "Second Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();
    // A guarded pointer: it becomes null when the widget is destroyed, which is checked below.
    const QPointer<QWidget> first = h.gate->currentScreen();

    finish(h.gate->loadMemberships());
    // The very same widget, so what the user had open in the workspace survives a reload.
    QCOMPARE(h.gate->currentScreen(), first.data());
    QCOMPARE(h.built, QStringList{"org1"});

    finish(h.gate->loadMemberships(QStringLiteral("org2")));
    QCOMPARE(h.screen(), QStringLiteral("workspace-org2"));
    QCOMPARE(h.built, (QStringList{"org1", "org2"}));
    // Awaited, because the old screen need not be destroyed by the time the load ends.
    QTRY_VERIFY(!first);

    // A new role allows other screens: built anew as well.
    h.organizations.backend[1].role = OrganizationRole::member;
    finish(h.gate->loadMemberships());
    QCOMPARE(h.built, (QStringList{"org1", "org2", "org2"}));
}

void TestAccountGate::accountScreenBackSwitchAndSignOut()
{
    Harness h;
    h.withSeam = true;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band"), membership("org2", "Second Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();

    h.openAccount();
    // Compared without waiting: the account screen opens within the call.
    QCOMPARE(h.top(), QStringLiteral("account-settings-page"));
    QCOMPARE(h.find<QLabel>("account-title")->text(), QStringLiteral("Account"));
    QVERIFY(h.find<QWidget>("account-workspace-org1")->property("selected").toBool());
    QVERIFY(!h.find<QWidget>("account-workspace-org2")->property("selected").toBool());
    // Counted while the account screen is open, so the single load after going back is due to
    // leaving it.
    const int loads = h.organizations.listStep.calls;
    h.click("account-back");
    QTRY_COMPARE(h.top(), QStringLiteral("workspace-org1"));
    QTRY_COMPARE(h.organizations.listStep.calls, loads + 1); // back: the list is loaded again

    h.openAccount();
    h.click("account-workspace-org2");
    // Choosing a workspace closes the account screen as well, so the top page and the gate's
    // screen must agree.
    QTRY_COMPARE(h.top(), QStringLiteral("workspace-org2"));
    QCOMPARE(h.screen(), QStringLiteral("workspace-org2"));

    h.openAccount();
    h.click("account-sign-out");
    QTRY_COMPARE(h.top(), QStringLiteral("auth-page"));
    QCOMPARE(h.auth.signOutStep.calls, 1);
    // Awaited on its own, since the sign-in screen may appear before the invitation has been
    // cleared.
    QTRY_COMPARE(h.invitations.clears, 1);
    settle();
    // Nothing of the signed-out account's screen may be left hidden under the sign-in page;
    // settle() has let deferred deletions run.
    QVERIFY(h.gate->findChildren<QWidget *>("account-settings-page").isEmpty());
}

void TestAccountGate::accountScreenPushesItsPagesOverItself()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();
    h.openAccount();
    // Without a feedback repository there is no feedback entry.
    QVERIFY(!h.find<QWidget>("beta-feedback-open"));
    h.click("account-back");
    QTRY_COMPARE(h.top(), QStringLiteral("workspace-org1"));
    // Lets the closed screen be deleted, so that the lookups below cannot meet the old one.
    settle();

    FakeFeedbackRepository feedback;
    InMemoryUrlOpener opener;
    // Given while no account screen is open; the one opened next offers the feedback entry.
    h.gate->setSettingsServices({&feedback, &opener, {}});
    h.openAccount();
    QCOMPARE(h.top(), QStringLiteral("account-settings-page"));
    h.click("beta-feedback-open");
    QCOMPARE(h.top(), QStringLiteral("beta-feedback-page"));
    h.click("beta-feedback-back");
    // Back from the feedback page leads to the account screen that opened it, not to the
    // workspace.
    QCOMPARE(h.top(), QStringLiteral("account-settings-page"));
    h.click("account-deletion-web");
    QTRY_COMPARE(opener.opened.size(), 1);
    // Only the path is compared, so the test does not depend on the host the gate uses.
    QCOMPARE(opener.opened[0].path(), QStringLiteral("/privacy"));
    QCOMPARE(h.top(), QStringLiteral("account-settings-page"));
    h.click("account-back");
    QTRY_COMPARE(h.top(), QStringLiteral("workspace-org1"));
    settle();
    QVERIFY(h.gate->findChildren<QWidget *>("beta-feedback-page").isEmpty());
}

void TestAccountGate::accountScreenOpenerReplacesTheBuiltInScreen()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band"), membership("org2", "Second Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();
    int opened = 0;
    // The replacement opens no page of its own, which makes it easy to see that the built-in one
    // stays closed.
    h.gate->setAccountScreenOpener([&opened] { ++opened; });
    h.openAccount();
    QCOMPARE(opened, 1);
    QCOMPARE(h.top(), QStringLiteral("workspace-org1"));

    // Its answer: the workspace to show and a confirmation.
    h.gate->finishAccountScreen(AccountAction{"org2", QStringLiteral("Workspace renamed to \u201cSecond\u201d.")});
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org2"));
    QTRY_COMPARE(h.snackBar(), QStringLiteral("Workspace renamed to \u201cSecond\u201d."));
}

void TestAccountGate::pendingInvitationPage()
{
    Harness h;
    h.withSeam = true;
    h.invitations.token = QStringLiteral("tok");
    h.organizations.backend = {membership("org1", "Harbour Band"), membership("org2", "Second Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("pending-workspace-invitation"));
    // The dash stands for no account: the invitation page comes before sign-in and takes the place
    // of the sign-in page.
    QCOMPARE(h.find<QLabel>("fake-invitation-page")->text(), QStringLiteral("tok/-"));
    QCOMPARE(h.invitations.pagesBuilt, 1);

    // Signing in on the page: the page again, now with the account.
    h.invitations.lastInputs.onAccountChanged(account("u1"));
    QTRY_COMPARE(h.find<QLabel>("fake-invitation-page")->text(), QStringLiteral("tok/u1"));

    // Another token: rebuilt.
    const int built = h.invitations.pagesBuilt;
    h.invitations.capture(QStringLiteral("other"));
    QTRY_COMPARE(h.find<QLabel>("fake-invitation-page")->text(), QStringLiteral("other/u1"));
    // Exactly one more: a single change of token must not build the page twice.
    QCOMPARE(h.invitations.pagesBuilt, built + 1);

    // The joined workspace is selected; clearing the invitation shows it.
    const bool resolved = finish(h.invitations.lastInputs.onResolvedWorkspace(QStringLiteral("org2")));
    QVERIFY(resolved);
    // org9 is not among the memberships, so the answer is false and the page can tell that the
    // workspace was not found.
    QVERIFY(!finish(h.invitations.lastInputs.onResolvedWorkspace(QStringLiteral("org9"))));
    // Resolving a workspace does not close the page; it stays until the invitation is cleared.
    QCOMPARE(h.screen(), QStringLiteral("pending-workspace-invitation"));
    finish(h.invitations.lastInputs.onClearInvitation());
    // org1 and not org2: the last preference was org9, and a preference missing from the list
    // selects the first workspace, as in selection_data().
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
}

void TestAccountGate::membershipAnnouncementFailureIsRecorded()
{
    Harness h;
    h.announcementFails = true;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    // Awaited separately, because the workspace may be shown before the failed announcement has
    // been recorded.
    QTRY_VERIFY(recordedOperations().contains("memberships-changed"));
    QCOMPARE(h.announced.first(), QStringLiteral("u1:org1"));
    // The user has a working workspace, so a failure in the callback must not appear as an error
    // of the gate.
    QCOMPARE(h.gate->errorMessage(), std::nullopt);
}

void TestAccountGate::accountEventSourceFailure()
{
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.waitUntilSettled();
    // With workspaces shown, the failure is only recorded.
    emit h.auth.accountChangesFailed(QStringLiteral("The sign-in link could not be completed."));
    // The only entry, so start-up itself recorded nothing.
    QCOMPARE(recordedOperations(), QStringList{"observe-account-session"});
    QCOMPARE(h.gate->errorMessage(), std::nullopt);
    QCOMPARE(h.screen(), QStringLiteral("workspace-org1"));

    // Without workspaces, its message is the one shown.
    h.organizations.listStep.failWith(networkDown());
    // A refresh during start-up copies backend to the cache. Without this u2 would open from that
    // list and never reach the failing load.
    h.organizations.cache.reset();
    emit h.auth.accountChanged(account("u2"));
    QTRY_COMPARE(h.screen(), QStringLiteral("account-failure-page"));
    QCOMPARE(h.find<QLabel>("account-failure-message")->text(), connectionMessage);
    emit h.auth.accountChangesFailed(QStringLiteral("The sign-in link could not be completed."));
    // The failure page changes from the connection message to a general one; the text carried by
    // the signal is not shown as it stands.
    QCOMPARE(h.find<QLabel>("account-failure-message")->text(),
             QStringLiteral("Something went wrong. Please try again."));
}

void TestAccountGate::invitationsPageOverTheAccountScreen_data()
{
    QTest::addColumn<bool>("askForCode");
    QTest::newRow("back") << false;
    // The menu entry leaves the page like the back button does, but also asks the account screen
    // to open its code dialog.
    QTest::newRow("legacy code from the menu") << true;
}

void TestAccountGate::invitationsPageOverTheAccountScreen()
{
    QFETCH(bool, askForCode);
    Harness h;
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    h.start();
    QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
    h.openAccount();
    h.click("invitation-create-open");
    QTRY_COMPARE(h.top(), QStringLiteral("workspace-invitations-page"));
    auto *page = qobject_cast<WorkspaceInvitationsPage *>(h.gate->topScreen());
    QVERIFY(page);
    QCOMPARE(page->membership().organizationId, QStringLiteral("org1"));
    // Guarded, because the page deletes itself from view in both rows and is later tested for
    // being gone.
    const QPointer<WorkspaceInvitationsPage> shown(page);
    if (askForCode)
        page->findChild<QAction *>(QStringLiteral("invitations-legacy-code"))->trigger();
    else
        h.click("invitations-back");
    // Back on the account screen; the code dialog only when it was asked for.
    QTRY_COMPARE(h.top(), QStringLiteral("account-settings-page"));
    QTRY_VERIFY(!shown);
    // Taken from the account screen, where the dialog must belong now that the invitations page
    // has gone.
    const auto dialogs = h.gate->topScreen()->findChildren<QDialog *>(QStringLiteral("invitation-create-dialog"));
    // One expression for both rows: true needs exactly one visible dialog, false needs there to be
    // none showing. The size is tested first, so the index is used only when an entry exists.
    QTRY_COMPARE(dialogs.size() == 1 && dialogs[0]->isVisible(), askForCode);
}

void TestAccountGate::quitWithEachScreenOpen_data()
{
    QTest::addColumn<QString>("screen");
    // Each name selects a branch of the test by exact text; a name without a branch would never
    // start the gate.
    for (const char *screen : {"loading", "sign-in waiting", "failure retry waiting", "chooser create waiting",
                               "workspace revalidation waiting", "password update waiting", "account screen",
                               "members page over the account screen", "invitations page over the account screen",
                               "invitation"}) {
        QTest::newRow(screen) << QString::fromLatin1(screen);
    }
}

void TestAccountGate::quitWithEachScreenOpen()
{
    QFETCH(QString, screen);
    Harness h;
    h.withSeam = screen == "invitation";
    // Set in each row but of use only in "invitation", as the gate is otherwise started without
    // the flow.
    h.invitations.token = QStringLiteral("tok");
    h.auth.current = account("u1");
    h.organizations.backend = {membership("org1", "Harbour Band")};
    if (screen == "loading") {
        h.organizations.listStep.hold = true;
        h.start();
        QTRY_COMPARE(h.organizations.listStep.waiting, 1);
    } else if (screen == "sign-in waiting") {
        h.auth.current.reset();
        // The user quits between pressing the button and the answer; the sign-in page is gone when
        // the call resumes.
        h.auth.signInStep.hold = true;
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("auth-page"));
        h.find<QLineEdit>("auth-email")->setText("u1@example.com");
        h.find<QLineEdit>("auth-password")->setText("correct horse");
        h.click("auth-submit");
        QTRY_COMPARE(h.auth.signInStep.waiting, 1);
    } else if (screen == "failure retry waiting") {
        // The first load fails to bring up the failure page; then the script changes so that the
        // retry hangs instead.
        h.organizations.listStep.failWith(networkDown());
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("account-failure-page"));
        h.organizations.listStep.fail = {};
        h.organizations.listStep.hold = true;
        h.click("account-failure-retry");
        QTRY_COMPARE(h.organizations.listStep.waiting, 1);
    } else if (screen == "chooser create waiting") {
        // The chooser appears only for an account without workspaces.
        h.organizations.backend.clear();
        h.organizations.createStep.hold = true;
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("workspace-chooser-page"));
        h.click("workspace-create-open");
        h.find<QLineEdit>("workspace-create-input")->setText("Band");
        h.click("workspace-create-submit");
        QTRY_COMPARE(h.organizations.createStep.waiting, 1);
    } else if (screen == "workspace revalidation waiting") {
        h.auth.revalidateStep.hold = true;
        // Two background calls are left open at once here, beneath a workspace that came from the
        // first listing.
        h.organizations.refreshStep.hold = true;
        h.start();
        QTRY_COMPARE(h.auth.revalidateStep.waiting, 1);
        QCOMPARE(h.screen(), QStringLiteral("workspace-org1"));
    } else if (screen == "password update waiting") {
        h.auth.updateStep.hold = true;
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
        emit h.auth.passwordRecoveryRequested();
        QTRY_COMPARE(h.top(), QStringLiteral("password-update-page"));
        h.find<QLineEdit>("password-update-input")->setText("new secret");
        h.click("password-update-submit");
        QTRY_COMPARE(h.auth.updateStep.waiting, 1);
    } else if (screen == "account screen") {
        // The sign-out is held, so the gate is destroyed with the account screen open and the
        // account still signed in.
        h.auth.signOutStep.hold = true;
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
        h.openAccount();
        h.click("account-sign-out");
        QTRY_COMPARE(h.auth.signOutStep.waiting, 1);
    } else if (screen == "members page over the account screen") {
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
        h.openAccount();
        h.click("members-manage-open");
        QCOMPARE(h.top(), QStringLiteral("organization-members-page"));
    } else if (screen == "invitations page over the account screen") {
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("workspace-org1"));
        h.openAccount();
        h.click("invitation-create-open");
        QTRY_COMPARE(h.top(), QStringLiteral("workspace-invitations-page"));
    } else if (screen == "invitation") {
        h.start();
        QTRY_COMPARE(h.screen(), QStringLiteral("pending-workspace-invitation"));
        // Set after start-up, so the load started by resolving the workspace is the one that
        // hangs.
        h.organizations.listStep.hold = true;
        auto resolving = h.invitations.lastInputs.onResolvedWorkspace(QStringLiteral("org1"));
        Q_UNUSED(resolving); // dropped unfinished: it ends on its own
        QTRY_COMPARE(h.organizations.listStep.waiting, 1);
    }
    // Taken before quitting; whatever is added afterwards would come from an answer handled too
    // late.
    const QStringList announcedBefore = h.announced;
    const QStringList builtBefore = h.built;

    // Destroys the gate while its calls are suspended. They resume below, with the gate and its
    // pages already gone.
    h.gate.reset();
    for (Step *step : {&h.organizations.listStep, &h.organizations.createStep, &h.organizations.refreshStep,
                       &h.auth.signInStep, &h.auth.revalidateStep, &h.auth.updateStep, &h.auth.signOutStep}) {
        // Without this, a call made by resumed code would wait again and the sum below would not
        // reach 0.
        step->hold = false;
        step->release();
    }
    settle();
    // Each held call must really have resumed; otherwise the test would pass without having tried
    // the late answers.
    QTRY_COMPARE(h.organizations.listStep.waiting + h.organizations.createStep.waiting
                     + h.organizations.refreshStep.waiting + h.auth.signInStep.waiting
                     + h.auth.revalidateStep.waiting + h.auth.updateStep.waiting + h.auth.signOutStep.waiting,
                 0);
    settle();
    // The answers that came after the gate was gone were dropped.
    QCOMPARE(h.announced, announcedBefore);
    QCOMPARE(h.built, builtBefore);
    QVERIFY(!recordedOperations().contains("crash"));
}

void TestAccountGate::screenshots_data()
{
    QTest::addColumn<QString>("screen");
    // The names serve three purposes: they choose the set-up, name the saved file and select the
    // reference picture.
    for (const char *name : {"account-sign-in", "account-sign-in-errors", "account-sign-up", "account-offline",
                             "account-password-update",
                             "account-failure", "account-choose-workspace"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void TestAccountGate::screenshots()
{
    QFETCH(QString, screen);
    Harness h;
    if (screen == "account-failure") {
        h.auth.current = account("u1");
        h.organizations.listStep.failWith(networkDown());
    } else if (screen == "account-choose-workspace") {
        // No workspaces are scripted, so this account lands on the chooser. The address is spelled
        // out because the screen may show it.
        h.auth.current = AuthenticatedAccount{"u1", QStringLiteral("ana@example.com")};
    } else if (screen == "account-password-update") {
        h.auth.current = account("u1");
        h.organizations.backend = {membership("org1", "Harbour Band")};
    } else if (screen == "account-offline") {
        // "none" as the only kind means no connection. It is set before start(), so the page is
        // offline from the beginning.
        h.connectivity.setKinds({QStringLiteral("none")});
    }
    h.start();
    // The picture must not catch a loading state, so start-up and the refresh after it are waited
    // for.
    h.waitUntilSettled();
    if (screen == "account-sign-up") {
        h.click("auth-toggle-mode");
    } else if (screen == "account-sign-in-errors") {
        // An address without "@", so that submitting and asking for recovery both meet invalid
        // input and the errors can be seen.
        h.find<QLineEdit>("auth-email")->setText("ana.example.com");
        h.click("auth-submit");
        h.click("auth-recover");
    } else if (screen == "account-offline") {
        auto *page = qobject_cast<AuthPage *>(h.gate->currentScreen());
        QVERIFY(page);
        // The banner moves in gradually; at 1.0 it is fully shown, and an earlier picture would
        // differ from run to run.
        QTRY_COMPARE(page->banner()->progress(), 1.0);
    } else if (screen == "account-password-update") {
        emit h.auth.passwordRecoveryRequested();
        QTRY_COMPARE(h.top(), QStringLiteral("password-update-page"));
    }
    settle();
    const QImage shot = h.gate->grab().toImage();
    // Saving is optional and meant for looking at the pictures; the comparison below runs with or
    // without it.
    if (qEnvironmentVariableIsSet("MARVOLA_SHOTS_DIR"))
        shot.save(QDir(qEnvironmentVariable("MARVOLA_SHOTS_DIR")).filePath(screen + ".png"));
    compareWithReference(shot, screen);
}

// Supplies main() with a QApplication, which the widgets need. The .moc include that follows is
// required because the test class is declared in a source file.
QTEST_MAIN(TestAccountGate)
#include "tst_account_gate.moc"
