/*
 * Drives the sign-in page, its offline banner and the password update page as real widgets,
 * against a fake account repository and an in-memory connectivity service. A test sets up the
 * fakes, opens the page, types and clicks through widgets found by object name, then compares
 * visible texts, calls that reached the fake and recorded diagnostics. Repository steps can be
 * held open or made to throw, which lets a test look at the page in mid-request. Results that
 * arrive through the event loop are awaited with the QTRY macros; plain checks are for effects
 * expected at once.
 */
#include "account_fakes.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/connectivity_service.h"
#include "app/features/account/auth_page.h"
#include "app/features/account/password_update_page.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// Reduces the process-wide event list to operation names in recorded order, so a test can compare
// the whole list and also notice an extra event. This works only because init() empties the list
// beforehand.
QStringList recordedOperations()
{
    QStringList operations;
    for (const BetaDiagnosticEvent &event : BetaDiagnostics::instance().events())
        operations << event.operation;
    return operations;
}

// Members are destroyed in reverse order: the window goes first and takes its child page with it,
// while the repository, the connectivity service and the list that the page's callback refers to
// are still alive. Keep the window declared after them.
struct Screen {
    FakeAuthRepository auth;
    InMemoryConnectivityService connectivity;
    QList<AuthenticatedAccount> signedIn;
    QWidget window;
    AuthPage *page = nullptr;

    Screen() { auth.announceChanges = false; }

    // Separate from the constructor so that a test can set the network state or prepare a step
    // before the page exists. The lookups below dereference the page, so they may be used only
    // after this call.
    void open()
    {
        window.resize(800, 700);
        page = new AuthPage(auth, connectivity, [this](const AuthenticatedAccount &a) { signedIn << a; }, nullptr,
                            &window);
        page->resize(window.size());
        window.show();
        QCoreApplication::processEvents();
    }
    // Gives null when no child has both this name and this type. Most callers use the result
    // unchecked, so renaming an object in the page makes them crash instead of failing a
    // comparison.
    template <typename T>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    QLineEdit *field(const QString &name) const { return find<QLineEdit>(name); }
    // A hidden label reads as empty, so comparing with an empty string means "no message is
    // shown". Because isHidden() looks at the label's own flag and not at its ancestors, the
    // result does not depend on the window being on screen. An unknown name reads as empty too.
    QString text(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label && !label->isHidden() ? label->text() : QString();
    }
    void click(const QString &name) const { find<QPushButton>(name)->click(); }
    // Searches from the window, not the page, so the bar is found wherever it hangs below the
    // window. Without a bar the result is empty, which the recovery rows use to expect no notice.
    QString snackBar() const
    {
        auto *bar = window.findChild<QLabel *>(QStringLiteral("snack-bar"));
        return bar ? bar->text() : QString();
    }
};

} // namespace

class TestAuthPage : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any widget is created, so that all of them start from the same font.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    // Qt Test calls this before each test function and again before each data row, so a failure
    // recorded by one row cannot show up in the next row's list.
    void init() { BetaDiagnostics::instance().clear(); }

    void modesShowTheirTexts();
    void validation_data();
    void validation();
    void signInHandsTheAccountOverAndIsBusyMeanwhile();
    void signInFailureIsShownAndTheTypedTextKept();
    void signUp_data();
    void signUp();
    void recovery_data();
    void recovery();
    void enterInThePasswordSubmitsOnce();
    void eyeButtonTogglesTheObscuredPassword();
    void offlineBannerFollowsTheNetwork();
    void goingOnline_data();
    void goingOnline();
    void changeDuringTheFirstQuestionWins();
    void bannerAnimatesAndTakesNoInput();
    void passwordUpdate_data();
    void passwordUpdate();
};

void TestAuthPage::modesShowTheirTexts()
{
    Screen s;
    s.open();
    QCOMPARE(s.text("auth-title"), QStringLiteral("Welcome back"));
    QCOMPARE(s.text("auth-subtitle"), QStringLiteral("Sign in to open your songbooks."));
    QCOMPARE(s.find<QPushButton>("auth-submit")->text(), QStringLiteral("Sign in"));
    QCOMPARE(s.find<QPushButton>("auth-toggle-mode")->text(), QStringLiteral("New here? Create an account"));
    QVERIFY(s.find<QPushButton>("auth-recover")->isVisible());
    QVERIFY(!s.field("auth-display-name")->isVisible());
    QVERIFY(s.page->findChild<QWidget *>("auth-page-card")->maximumWidth() <= 440);

    s.click("auth-recover"); // an error to be cleared by the switch
    // The e-mail field is still empty, so the recovery request is refused with a message.
    QVERIFY(s.page->errorMessage());
    s.click("auth-toggle-mode");
    QVERIFY(s.page->isRegistering());
    QVERIFY(!s.page->errorMessage());
    QCOMPARE(s.text("auth-error"), QString());
    QCOMPARE(s.text("auth-title"), QStringLiteral("Create your account"));
    QCOMPARE(s.text("auth-subtitle"), QStringLiteral("Start a workspace for your band."));
    QCOMPARE(s.find<QPushButton>("auth-submit")->text(), QStringLiteral("Create account"));
    QCOMPARE(s.find<QPushButton>("auth-toggle-mode")->text(), QStringLiteral("Already have an account? Sign in"));
    QVERIFY(!s.find<QPushButton>("auth-recover")->isVisible());
    QVERIFY(s.field("auth-display-name")->isVisible());
}

// The password limit is tested from both sides, 7 and 8 characters, in both modes. Fields of
// blanks only must count as empty.
void TestAuthPage::validation_data()
{
    QTest::addColumn<bool>("registering");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("errorField"); // empty: the call is made
    QTest::addColumn<QString>("message");

    QTest::newRow("8 characters") << false << "" << "ana@example.com" << "12345678" << "" << "";
    QTest::newRow("7 characters") << false << "" << "ana@example.com" << "1234567" << "auth-password-error"
                                  << "Use at least 8 characters.";
    QTest::newRow("no @") << false << "" << "ana.example.com" << "12345678" << "auth-email-error"
                          << "Enter a valid email address.";
    QTest::newRow("blank e-mail") << false << "" << "   " << "12345678" << "auth-email-error"
                                  << "Enter a valid email address.";
    QTest::newRow("blank name") << true << "  " << "ana@example.com" << "12345678" << "auth-display-name-error"
                                << "Enter your name.";
    QTest::newRow("sign-up 8 characters") << true << "Ana" << "ana@example.com" << "12345678" << "" << "";
    QTest::newRow("sign-up 7 characters") << true << "Ana" << "ana@example.com" << "1234567"
                                          << "auth-password-error" << "Use at least 8 characters.";
}

// A valid row must reach the repository exactly once; an invalid one must not reach it and must
// show its message at the field concerned.
void TestAuthPage::validation()
{
    QFETCH(bool, registering);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, errorField);
    QFETCH(QString, message);

    Screen s;
    s.open();
    if (registering)
        s.click("auth-toggle-mode");
    // In sign-in mode this field is hidden and the rows leave it empty, which must not stop the
    // submission.
    s.field("auth-display-name")->setText(name);
    s.field("auth-email")->setText(email);
    s.field("auth-password")->setText(password);
    s.click("auth-submit");
    QCoreApplication::processEvents();
    // Adding both counters lets one check serve both modes.
    const int calls = s.auth.signInStep.calls + s.auth.signUpStep.calls;
    if (errorField.isEmpty()) {
        QCOMPARE(calls, 1);
        return;
    }
    QCOMPARE(calls, 0);
    QCOMPARE(s.text(errorField), message);
    // Correcting the field takes its message away.
    QTest::keyClick(s.field(errorField.chopped(QStringLiteral("-error").size())), Qt::Key_End);
    // Cutting the six characters of "-error" turns "auth-email-error" into "auth-email", the field
    // itself. Any edit clears the message, not only one that makes the value valid:
    // "ana.example.com" becomes "ana.example.comx", still without an @, and the message must go
    // all the same.
    QTest::keyClicks(s.field(errorField.chopped(QStringLiteral("-error").size())), "x");
    QCOMPARE(s.text(errorField), QString());
}

void TestAuthPage::signInHandsTheAccountOverAndIsBusyMeanwhile()
{
    Screen s;
    s.open();
    // The held step stays unanswered until release(), which keeps the page busy long enough to
    // inspect its buttons.
    s.auth.signInStep.hold = true;
    s.field("auth-email")->setText("  ana@example.com ");
    s.field("auth-password")->setText(" pass word ");
    s.click("auth-submit");
    QTRY_COMPARE(s.auth.signInStep.waiting, 1);
    QVERIFY(s.page->isBusy());
    for (const char *name : {"auth-submit", "auth-recover", "auth-toggle-mode"})
        QVERIFY2(!s.find<QPushButton>(name)->isEnabled(), name);
    s.auth.signInStep.release();
    QTRY_COMPARE(s.signedIn.size(), 1);
    QCOMPARE(s.signedIn.first(), s.auth.signInAnswer);
    // The e-mail is trimmed, the password is not.
    QCOMPARE(s.auth.signIns, QStringList{"ana@example.com| pass word "});
    // Awaited separately, since the account may be handed over before the busy state ends.
    QTRY_VERIFY(!s.page->isBusy());
    QVERIFY(s.find<QPushButton>("auth-submit")->isEnabled());
}

void TestAuthPage::signInFailureIsShownAndTheTypedTextKept()
{
    Screen s;
    s.open();
    // The error's own text differs from the one expected on screen: the page must show its own
    // wording, while the diagnostics keep the error's code.
    s.auth.signInStep.failWith([] {
        throw AuthError(QStringLiteral("Invalid login credentials"), 400, QStringLiteral("invalid_credentials"));
    });
    s.field("auth-email")->setText("ana@example.com");
    s.field("auth-password")->setText("wrong password");
    s.click("auth-submit");
    QTRY_COMPARE(s.text("auth-error"), QStringLiteral("Email or password is incorrect."));
    QCOMPARE(s.page->errorMessage(), QStringLiteral("Email or password is incorrect."));
    QCOMPARE(s.field("auth-email")->text(), QStringLiteral("ana@example.com"));
    QCOMPARE(s.field("auth-password")->text(), QStringLiteral("wrong password"));
    QVERIFY(s.signedIn.isEmpty());
    QVERIFY(!s.page->isBusy());
    QCOMPARE(recordedOperations(), QStringList{"authenticate"});
    QCOMPARE(BetaDiagnostics::instance().events().first().code, QStringLiteral("invalid_credentials"));
}

void TestAuthPage::signUp_data()
{
    QTest::addColumn<bool>("confirmation");
    QTest::newRow("signed in at once") << false;
    QTest::newRow("e-mail confirmation") << true;
}

// With an immediate session the account is handed over. When confirmation is pending nobody is
// signed in: the page returns to sign-in mode, drops the password and keeps the e-mail for the
// later sign-in.
void TestAuthPage::signUp()
{
    QFETCH(bool, confirmation);
    Screen s;
    s.open();
    s.auth.signUpAnswer = {account("u7"), confirmation};
    s.click("auth-toggle-mode");
    s.field("auth-display-name")->setText(" Ana Lima ");
    s.field("auth-email")->setText("ana@example.com");
    s.field("auth-password")->setText("12345678");
    s.click("auth-submit");
    QTRY_COMPARE(s.auth.signUps, QStringList{"Ana Lima|ana@example.com|12345678"});
    QTRY_VERIFY(!s.page->isBusy());
    if (!confirmation) {
        QCOMPARE(s.signedIn, QList{account("u7")});
        return;
    }
    QVERIFY(s.signedIn.isEmpty());
    QVERIFY(!s.page->isRegistering());
    QCOMPARE(s.field("auth-password")->text(), QString());
    QCOMPARE(s.field("auth-email")->text(), QStringLiteral("ana@example.com"));
    QCOMPARE(s.snackBar(), QStringLiteral("Check your email to confirm your account."));
}

void TestAuthPage::recovery_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("notice");

    QTest::newRow("sent") << " ana@example.com " << false << "" << "Password recovery email sent.";
    QTest::newRow("no @") << "ana" << false << "Enter your email address first." << "";
    QTest::newRow("empty") << "  " << false << "Enter your email address first." << "";
    QTest::newRow("rate limited") << "ana@example.com" << true
                                  << "Too many attempts. Wait a few minutes and try again." << "";
}

void TestAuthPage::recovery()
{
    QFETCH(QString, email);
    QFETCH(bool, fails);
    QFETCH(QString, error);
    QFETCH(QString, notice);

    Screen s;
    s.open();
    if (fails) {
        s.auth.recoveryStep.failWith([] {
            throw AuthError(QStringLiteral("rate limit"), 429, QStringLiteral("over_email_send_rate_limit"));
        });
    }
    s.field("auth-email")->setText(email);
    s.click("auth-recover");
    QTRY_VERIFY(!s.page->isBusy());
    QCOMPARE(s.text("auth-error"), error);
    QCOMPARE(s.snackBar(), notice);
    // Input refused by the page gets a message starting with "Enter" and never reaches the
    // repository. The rate-limited row reads "Too many attempts...", so it counts as sent: the
    // fake lists the trimmed address even though the step then fails.
    const bool sent = !error.startsWith("Enter");
    QCOMPARE(s.auth.recoveries, sent ? QStringList{email.trimmed()} : QStringList{});
    QCOMPARE(recordedOperations(), fails ? QStringList{"recover-password"} : QStringList{});
}

void TestAuthPage::enterInThePasswordSubmitsOnce()
{
    Screen s;
    s.open();
    s.auth.signInStep.hold = true;
    s.field("auth-email")->setText("ana@example.com");
    s.field("auth-password")->setText("12345678");
    QTest::keyClick(s.field("auth-password"), Qt::Key_Return);
    QTRY_COMPARE(s.auth.signInStep.waiting, 1);
    QTest::keyClick(s.field("auth-password"), Qt::Key_Return); // busy: nothing more
    // The first request is still held here, so a second submission would have raised the counter
    // to 2.
    QCOMPARE(s.auth.signInStep.calls, 1);
    s.auth.signInStep.release();
    QTRY_COMPARE(s.signedIn.size(), 1);
}

void TestAuthPage::eyeButtonTogglesTheObscuredPassword()
{
    Screen s;
    s.open();
    QLineEdit *password = s.field("auth-password");
    auto *eye = s.page->findChild<QAction *>("auth-password-visibility");
    QVERIFY(eye);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(eye->text(), QStringLiteral("Show password"));
    eye->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(eye->text(), QStringLiteral("Hide password"));
    eye->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void TestAuthPage::offlineBannerFollowsTheNetwork()
{
    Screen s;
    // Set before opening, so the page's first question about the network is answered with
    // "offline". That answer arrives later and is awaited, whereas reported changes further down
    // must take effect at once.
    s.connectivity.setKinds({QStringLiteral("none")});
    s.open();
    QTRY_VERIFY(s.page->isOffline());
    OfflineAuthBanner *banner = s.page->banner();
    QVERIFY(banner->isOffline());
    QCOMPARE(banner->accessibleName(), QStringLiteral("No network connection."));
    QTRY_COMPARE(banner->progress(), 1.0);
    QVERIFY(banner->isVisible());
    // Over the top right corner.
    QVERIFY(banner->geometry().right() > s.page->width() - 40);
    // The page is 800 wide, so the right edge has to lie beyond 760 and the top above 40.
    QVERIFY(banner->geometry().top() < 40);

    s.connectivity.setKinds({QStringLiteral("wifi")});
    QVERIFY(!s.page->isOffline());
    QVERIFY(banner->accessibleName().isEmpty());
    // The banner stays visible until its closing animation has ended, although the page is already
    // online.
    QTRY_VERIFY(!banner->isVisible());

    // Asked again when the application comes back, even without a reported change.
    {
        // Blocking the signals changes the state without reporting it. The page must stay online
        // until applicationResumed() makes it ask again.
        const QSignalBlocker quiet(s.connectivity);
        s.connectivity.setKinds({QStringLiteral("none")});
    }
    QCoreApplication::processEvents();
    QVERIFY(!s.page->isOffline());
    s.page->applicationResumed();
    QTRY_VERIFY(s.page->isOffline());
}

void TestAuthPage::goingOnline_data()
{
    QTest::addColumn<bool>("connectionError");
    QTest::newRow("connection error removed") << true;
    QTest::newRow("other error kept") << false;
}

// Returning online removes an error only if it is the connection message; a rejected password is
// still wrong with a network.
void TestAuthPage::goingOnline()
{
    QFETCH(bool, connectionError);
    Screen s;
    s.connectivity.setKinds({QStringLiteral("none")});
    s.open();
    QTRY_VERIFY(s.page->isOffline());
    if (connectionError)
        s.auth.signInStep.failWith(networkDown());
    else
        s.auth.signInStep.failWith([] { throw AuthError(QStringLiteral("bad"), 400, QStringLiteral("invalid_credentials")); });
    s.field("auth-email")->setText("ana@example.com");
    s.field("auth-password")->setText("12345678");
    s.click("auth-submit");
    QTRY_VERIFY(s.page->errorMessage());
    const QString shown = *s.page->errorMessage();
    QCOMPARE(shown == AuthPage::connectionMessage, connectionError);

    s.connectivity.setKinds({QStringLiteral("ethernet")});
    QVERIFY(!s.page->isOffline());
    QCOMPARE(s.page->errorMessage().has_value(), !connectionError);
    QCOMPARE(s.text("auth-error"), connectionError ? QString() : shown);
}

void TestAuthPage::changeDuringTheFirstQuestionWins()
{
    Screen s;
    s.connectivity.setKinds({QStringLiteral("none")});
    s.open();
    QTRY_VERIFY(s.page->isOffline());
    {
        const QSignalBlocker quiet(s.connectivity);
        s.connectivity.setKinds({QStringLiteral("wifi")});
    }
    s.page->applicationResumed(); // answers "online", applied later
    s.connectivity.setKinds({QStringLiteral("none")}); // a change reported before that
    // A fixed wait is needed because the page is already offline: a QTRY check would pass
    // immediately, before the outdated "online" answer had its chance to overwrite the newer
    // state.
    QTest::qWait(20);
    QVERIFY(s.page->isOffline());
    QVERIFY(s.page->banner()->isOffline());
}

void TestAuthPage::bannerAnimatesAndTakesNoInput()
{
    QWidget host;
    host.resize(400, 300);
    auto *banner = new OfflineAuthBanner(&host);
    host.show();
    QVERIFY(banner->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!banner->isVisible());
    banner->setOffline(true);
    QCOMPARE(banner->animation()->duration(), 260);
    QCOMPARE(banner->animation()->easingCurve().type(), QEasingCurve::OutCubic);
    QCOMPARE(banner->animation()->endValue().toReal(), 1.0);
    // Shown as soon as the opening starts, unlike closing, where hiding waits for progress to
    // return to 0.
    QVERIFY(banner->isVisible());
    QTRY_COMPARE(banner->progress(), 1.0);
    banner->setOffline(false);
    QCOMPARE(banner->animation()->duration(), 180);
    QCOMPARE(banner->animation()->easingCurve().type(), QEasingCurve::InCubic);
    QCOMPARE(banner->animation()->endValue().toReal(), 0.0);
    QTRY_VERIFY(!banner->isVisible());
    QCOMPARE(banner->progress(), 0.0);
}

void TestAuthPage::passwordUpdate_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("finished");

    QTest::newRow("8 characters") << "12345678" << false << "" << true;
    QTest::newRow("7 characters") << "1234567" << false << "Use at least 8 characters." << false;
    QTest::newRow("refused") << "12345678" << true << "Choose a password you have not used for this account."
                             << false;
}

void TestAuthPage::passwordUpdate()
{
    QFETCH(QString, password);
    QFETCH(bool, fails);
    QFETCH(QString, message);
    QFETCH(bool, finished);

    FakeAuthRepository auth;
    if (fails)
        auth.updateStep.failWith([] { throw AuthError(QStringLiteral("same"), 422, QStringLiteral("same_password")); });
    // Holding applies to the failing row too: its error is thrown only after release(), so the
    // disabled button can be checked first.
    auth.updateStep.hold = true;
    PasswordUpdatePage page(auth);
    page.resize(600, 500);
    page.show();
    int finishes = 0;
    connect(&page, &PasswordUpdatePage::finished, &page, [&finishes] { ++finishes; });
    auto *input = page.findChild<QLineEdit *>("password-update-input");
    QCOMPARE(input->echoMode(), QLineEdit::Password);
    input->setText(password);
    page.findChild<QPushButton *>("password-update-submit")->click();
    // A 7-character password never reaches the repository, so waiting for the step would time out.
    if (password.size() >= 8) {
        QTRY_COMPARE(auth.updateStep.waiting, 1);
        QVERIFY(!page.findChild<QPushButton *>("password-update-submit")->isEnabled());
        auth.updateStep.release();
    }
    QTRY_VERIFY(!page.isSaving());
    QCoreApplication::processEvents();
    auto *line = page.findChild<QLabel *>("password-update-message");
    QCOMPARE(line->isHidden() ? QString() : line->text(), message);
    QCOMPARE(finishes, finished ? 1 : 0);
    // A refused password is still listed, since the fake was called; only the short one leaves the
    // list empty.
    QCOMPARE(auth.updatedPasswords, password.size() >= 8 ? QStringList{password} : QStringList{});
    QCOMPARE(recordedOperations(), fails ? QStringList{"update-password"} : QStringList{});
}

// Supplies main() with a QApplication, which the widgets need. The moc include must follow because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAuthPage)
#include "tst_auth_page.moc"
