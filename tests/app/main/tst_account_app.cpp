// The program built for a team server, against a real one: a new user signs
// up and lands in the personal workspace's library, a restart is still signed
// in, a start with the server down opens the cached workspaces, signing out
// offline forgets the session, and a member's navigator keeps the member's
// limits. Each start is a fresh set of services over the same stores, as a
// restart of the program would find them.

#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/connectivity_service.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/auth_repository.h"
#include "app/features/account/account_gate.h"
#include "app/features/account/auth_page.h"
#include "app/features/library/song_library_page.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "app/main/supabase_config.h"
#include "backend/support/local_server.h"
#include "app/data/remote/run_task.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;
using namespace marvola::testing;

namespace {

const QString password = QStringLiteral("correct horse");
const QStringList serverArguments{QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                  QStringLiteral("minimal")};

// What survives between two starts of the program on one machine.
struct Machine {
    QHash<QString, QString> preferences;
    QHash<QString, QString> secrets;
};

} // namespace

class TestAccountApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signUpRestartOfflineAndSignOut();
    void aMemberGetsAMembersNavigator();

private:
    struct Started {
        std::unique_ptr<AppServices> services;
        std::unique_ptr<MainApp> window;
        InMemoryPreferencesStore *preferences = nullptr;
        InMemorySecureStorage *secrets = nullptr;
    };

    Started start(const Machine &machine);
    static void stop(Started &started, Machine &machine);
    static SongLibraryPage *shownLibrary(MainApp &window);
    static void signUp(MainApp &window, const QString &name, const QString &email);

    LocalServer m_server;
    QTemporaryDir m_files;
    QTemporaryDir m_library;
    SupabaseConfig m_config;
};

void TestAccountApp::initTestCase()
{
    const QString failure = m_server.start(serverArguments);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The build setting names a PEM file with the server's own authority.
    const QString caPath = m_files.filePath(QStringLiteral("ca.pem"));
    QFile ca(caPath);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    for (const QSslCertificate &certificate : m_server.tls().caCertificates())
        ca.write(certificate.toPem());
    ca.close();
    m_config.url = m_server.url().toString();
    m_config.publishableKey = m_server.publishableKey();
    m_config.caCertificatePath = caPath;
}

TestAccountApp::Started TestAccountApp::start(const Machine &machine)
{
    Started started;
    auto preferences = std::make_unique<InMemoryPreferencesStore>();
    preferences->values = machine.preferences;
    started.preferences = preferences.get();
    started.services = AppServices::openLocal(FixedApplicationSupportDirectory(m_library.path()), std::move(preferences));
    started.services->filePicker = std::make_unique<InMemoryFilePicker>();
    started.services->connectivity = std::make_unique<InMemoryConnectivityService>();
    auto secrets = std::make_unique<InMemorySecureStorage>();
    secrets->values = machine.secrets;
    started.secrets = secrets.get();
    started.services->secureStorage = std::move(secrets);
    started.services->deepLinks = std::make_unique<InMemoryDeepLinkSource>();
    runTask(started.services->connectBackend(m_config, {}));
    started.window = std::make_unique<MainApp>(*started.services);
    started.window->show();
    return started;
}

// Quits the program the way closing the window does, keeping what it stored.
void TestAccountApp::stop(Started &started, Machine &machine)
{
    machine.preferences = started.preferences->values;
    machine.secrets = started.secrets->values;
    started.window.reset();
    started.services.reset();
}

SongLibraryPage *TestAccountApp::shownLibrary(MainApp &window)
{
    Navigator *navigator = window.navigator();
    auto *page = navigator ? qobject_cast<SongLibraryPage *>(navigator->currentWidget()) : nullptr;
    return page && page->isVisible() ? page : nullptr;
}

void TestAccountApp::signUp(MainApp &window, const QString &name, const QString &email)
{
    auto *page = window.findChild<AuthPage *>();
    QVERIFY(page);
    auto *toggle = page->findChild<QAbstractButton *>(QStringLiteral("auth-toggle-mode"));
    QVERIFY(toggle);
    toggle->click();
    auto *displayName = page->findChild<QLineEdit *>(QStringLiteral("auth-display-name"));
    QVERIFY(displayName && displayName->isVisible());
    QTest::keyClicks(displayName, name);
    QTest::keyClicks(page->findChild<QLineEdit *>(QStringLiteral("auth-email")), email);
    auto *passwordField = page->findChild<QLineEdit *>(QStringLiteral("auth-password"));
    QTest::keyClicks(passwordField, password);
    QTest::keyClick(passwordField, Qt::Key_Return);
}

void TestAccountApp::signUpRestartOfflineAndSignOut()
{
    Machine machine;

    // First start: nobody is signed in, so the sign-in screen shows.
    Started first = start(machine);
    QTRY_VERIFY_WITH_TIMEOUT(first.window->findChild<AuthPage *>() && first.window->findChild<AuthPage *>()->isVisible(),
                             10000);
    signUp(*first.window, QStringLiteral("  Ada Lovelace "), QStringLiteral("ada@band.test"));
    QTRY_VERIFY_WITH_TIMEOUT(shownLibrary(*first.window), 15000);
    const auto account = first.services->auth->currentAccount();
    QVERIFY(account);
    QCOMPARE(account->email, std::optional<QString>(QStringLiteral("ada@band.test")));
    const auto profile = m_server.database().query(
        QStringLiteral("SELECT raw_user_meta_data->>'display_name' AS name FROM auth.users WHERE id = $1::uuid"),
        {account->id});
    QCOMPARE(profile.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(profile[0]["name"].get<std::string>()), QStringLiteral("Ada Lovelace"));
    // The personal workspace, with its owner's navigator.
    const WorkspaceContext personal = first.window->navigator()->context();
    QCOMPARE(personal.role, std::optional(OrganizationRole::owner));
    QCOMPARE(personal.accountId, std::optional(account->id));
    QCOMPARE(first.window->navigator()->objectName(), QStringLiteral("navigator-") + personal.organizationId);
    QTRY_VERIFY(!first.window->accountGate()->isLoading());
    stop(first, machine);
    // The tokens live in secure storage only; the preferences hold nothing that signs in.
    for (const QString &value : std::as_const(machine.preferences)) {
        QVERIFY(!value.contains(QStringLiteral("refresh_token")));
        QVERIFY(!value.contains(QStringLiteral("access_token")));
    }
    QVERIFY(!machine.secrets.isEmpty());

    // A restart is still signed in and opens the same workspace.
    Started second = start(machine);
    QVERIFY(second.services->auth->currentAccount());
    QTRY_VERIFY_WITH_TIMEOUT(shownLibrary(*second.window), 15000);
    QVERIFY(!second.window->findChild<AuthPage *>());
    QCOMPARE(second.window->navigator()->context().organizationId, personal.organizationId);
    QTRY_VERIFY_WITH_TIMEOUT(!second.window->accountGate()->isLoading(), 15000);
    stop(second, machine);

    // With the server down the cached workspaces open, without an error.
    m_server.stopServer();
    Started offline = start(machine);
    QTRY_VERIFY_WITH_TIMEOUT(shownLibrary(*offline.window), 15000);
    QCOMPARE(offline.window->navigator()->context().organizationId, personal.organizationId);
    QTest::qWait(300); // the background refresh fails meanwhile
    QVERIFY(shownLibrary(*offline.window));
    QVERIFY(!offline.window->accountGate()->errorMessage());

    // Signing out offline forgets the session: the sign-in screen, now and after a restart.
    runTask(offline.window->accountGate()->signOutAndClearInvitation());
    QTRY_VERIFY_WITH_TIMEOUT(offline.window->findChild<AuthPage *>() && offline.window->findChild<AuthPage *>()->isVisible(),
                             10000);
    QVERIFY(!offline.window->navigator());
    stop(offline, machine);
    QVERIFY(machine.secrets.isEmpty());
    Started signedOut = start(machine);
    QVERIFY(!signedOut.services->auth->currentAccount());
    QTRY_VERIFY_WITH_TIMEOUT(signedOut.window->findChild<AuthPage *>(), 10000);
    stop(signedOut, machine);

    QVERIFY2(m_server.start(serverArguments).isEmpty(), "the server did not start again");
    m_config.url = m_server.url().toString();
}

void TestAccountApp::aMemberGetsAMembersNavigator()
{
    // A band whose owner added this user as a member.
    const QString owner = m_server.createUser(QStringLiteral("owner@band.test"));
    auto &db = m_server.database();
    const QString band = QString::fromStdString(
        db.query(QStringLiteral("INSERT INTO public.organizations (name, kind) VALUES ('Aardvarks', 'shared') RETURNING id"))[0]["id"]
            .get<std::string>());
    db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) "
                            "VALUES ($1::uuid, $2::uuid, 'owner', 'active')"),
             {band, owner});

    Machine machine;
    Started started = start(machine);
    QTRY_VERIFY_WITH_TIMEOUT(started.window->findChild<AuthPage *>(), 10000);
    signUp(*started.window, QStringLiteral("Bo"), QStringLiteral("bo@band.test"));
    QTRY_VERIFY_WITH_TIMEOUT(shownLibrary(*started.window), 15000);
    const QString user = started.services->auth->currentAccount()->id;
    db.query(QStringLiteral("INSERT INTO public.organization_members (organization_id, user_id, role, status) "
                            "VALUES ($1::uuid, $2::uuid, 'member', 'active')"),
             {band, user});

    // "Aardvarks" sorts after the personal workspace; choose it as the account screen would.
    runTask(started.window->accountGate()->loadMemberships(band));
    QTRY_VERIFY_WITH_TIMEOUT(shownLibrary(*started.window) &&
                                 started.window->navigator()->context().organizationId == band,
                             15000);
    Navigator *navigator = started.window->navigator();
    QCOMPARE(navigator->context().role, std::optional(OrganizationRole::member));
    QVERIFY(!navigator->push(QStringLiteral("/editor")));
    QVERIFY(!navigator->push(QStringLiteral("/setlists/editor"), QStringLiteral("abc")));
    QVERIFY(navigator->push(QStringLiteral("/setlists")));
    stop(started, machine);
}

QTEST_MAIN(TestAccountApp)
#include "tst_account_app.moc"
