// An invitation link followed against a real team server: a workspace owner
// creates a link; a second user starts the program with it, sees the
// invitation, still sees it after a restart, signs in on the invitation's own
// form, joins, and lands in the joined workspace. A link handed over to the
// running program later takes the same road.

#include "app/core/platform/application_support_directory.h"
#include "app/core/platform/connectivity_service.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/auth_repository.h"
#include "app/data/remote/qt_backend_client.h"
#include "app/data/remote/run_task.h"
#include "app/data/remote/supabase_organization_repository.h"
#include "app/features/account/account_gate.h"
#include "app/features/account/auth_page.h"
#include "app/features/account/invitation_links.h"
#include "app/features/account/pending_workspace_invitation_page.h"
#include "app/features/library/song_library_page.h"
#include "app/main/app_services.h"
#include "app/main/main_app.h"
#include "app/main/supabase_config.h"
#include "backend/support/local_server.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvola;
using namespace marvola::testing;

namespace {

// signUp() registers both accounts with this password and the test types it into the invitation's
// own form, so the two uses have to stay the same for the sign-in to succeed.
const QString password = QStringLiteral("correct horse");
// The entry the test looks up in the program's secure storage: it has to hold the raw token while
// an invitation waits and be gone once the invitation has been joined or turned down.
const QString storageKey = QStringLiteral("pending_workspace_invitation_token_v1");

// What survives between two starts of the program on one machine.
struct Machine {
    // start() copies both maps into fresh stores and stop() copies them back. The library file is
    // not part of this, since it stays on disk in m_library.
    QHash<QString, QString> preferences;
    QHash<QString, QString> secrets;
};

// A user of the server with a client of its own (not the program's).
struct Member {
    // The client is given these three, so they are declared before it: members are destroyed in
    // reverse order, which takes the client down first.
    InMemoryPreferencesStore preferences;
    InMemorySecureStorage secrets;
    InMemoryDeepLinkSource links;
    std::unique_ptr<QtBackendClient> client;
    // Calls back into the client's auth object through a raw pointer (see signUp()), so it stands
    // after the client and is destroyed before it.
    std::unique_ptr<SupabaseOrganizationRepository> organizations;
};

} // namespace

// Qt Test runs initTestCase() first, and the test relies on the server and on m_config that it
// sets up. Members are shared by both starts of the program within the test.
class TestInvitationApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aLinkLeadsIntoTheWorkspace();

private:
    // One running program. The window is built over the services and declared after them, so it
    // also goes first if a Started is dropped without stop().
    struct Started {
        std::unique_ptr<AppServices> services;
        std::unique_ptr<MainApp> window;
        // These three point into objects that the services own and are valid only until stop()
        // resets the services. They let the test read the stores and hand over links from outside.
        InMemoryPreferencesStore *preferences = nullptr;
        InMemorySecureStorage *secrets = nullptr;
        CommandLineDeepLinkSource *links = nullptr;
    };

    // Takes the machine as const: what the program writes while running reaches the Machine only
    // through stop(), so a restart has to be a stop() followed by a start() with the same Machine.
    Started start(const Machine &machine, const QStringList &arguments);
    static void stop(Started &started, Machine &machine);
    std::unique_ptr<Member> signUp(const QString &email);
    static PendingWorkspaceInvitationPage *invitationPage(MainApp &window);
    static QString invitationScreen(MainApp &window);
    static bool libraryOf(MainApp &window, const QString &organizationId);

    LocalServer m_server;
    // Holds the certificate file whose path is kept in m_config, so it has to last as long as the
    // program may be started.
    QTemporaryDir m_files;
    // One directory for both starts, so the second start opens the library that the first one
    // left.
    QTemporaryDir m_library;
    SupabaseConfig m_config;
};

void TestInvitationApp::initTestCase()
{
    QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
    // start() answers with an error text that is empty on success, and QVERIFY2 prints it.
    // signUp() below counts on sign-ups that give a session at once.
    const QString failure = m_server.start({QStringLiteral("--autoconfirm"), QStringLiteral("--password-hashing"),
                                            QStringLiteral("minimal")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString caPath = m_files.filePath(QStringLiteral("ca.pem"));
    QFile ca(caPath);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    // PEM blocks can simply follow each other in one file, so the whole chain goes into a single
    // ca.pem. The program gets its certificates by this path, while the clients in signUp() get
    // the same ones in memory.
    for (const QSslCertificate &certificate : m_server.tls().caCertificates())
        ca.write(certificate.toPem());
    // Closing flushes the file, so the program finds it complete when it is started with this
    // path.
    ca.close();
    m_config.url = m_server.url().toString();
    m_config.publishableKey = m_server.publishableKey();
    m_config.caCertificatePath = caPath;
}

std::unique_ptr<Member> TestInvitationApp::signUp(const QString &email)
{
    // Builds the client first, signs up through it, and only then adds the repository, which needs
    // the signed-in user. The Member lives on the heap, so returning it does not move the stores
    // the client was given.
    auto member = std::make_unique<Member>();
    BackendClientOptions options;
    options.url = m_server.url();
    options.publishableKey = m_server.publishableKey();
    options.appScheme = QStringLiteral("marvola");
    options.extraCaCertificates = m_server.tls().caCertificates();
    member->client = std::make_unique<QtBackendClient>(options, member->preferences, member->secrets, &member->links);
    const AuthAnswer answer = runTask(member->client->auth().signUp(email, password, Json{{"display_name", "Player"}},
                                                                    QStringLiteral("marvola://auth-callback")));
    // Throws because QVERIFY expands to a plain return, which does not compile in a function that
    // returns a value.
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session");
    // The pointer stays good when the Member is handed to the caller, because the client itself is
    // held by a unique_ptr and does not move.
    AuthClient *auth = &member->client->auth();
    // The user is looked up at the time of each call and not fixed here, so the repository follows
    // the client's present session and gets nullopt when there is none.
    member->organizations = std::make_unique<SupabaseOrganizationRepository>(
        *member->client, [auth]() -> std::optional<QString> {
            const auto user = auth->currentUser();
            return user ? std::optional(user->id) : std::nullopt;
        });
    return member;
}

// The start-up's order: the waiting invitation before the library, then the backend.
TestInvitationApp::Started TestInvitationApp::start(const Machine &machine, const QStringList &arguments)
{
    Started started;
    started.services = std::make_unique<AppServices>();
    auto secrets = std::make_unique<InMemorySecureStorage>();
    secrets->values = machine.secrets;
    // Taken before the move below, which leaves the local unique_ptr empty. The links and the
    // preferences are handled the same way.
    started.secrets = secrets.get();
    started.services->secureStorage = std::move(secrets);
    auto links = std::make_unique<CommandLineDeepLinkSource>(arguments,
                                                             QStringList{m_config.appScheme, QStringLiteral("https")});
    started.links = links.get();
    started.services->deepLinks = std::move(links);
    runTask(started.services->restorePendingInvitation(m_config, arguments));
    // Both halves matter: the invitation service has to exist already, and the database must not
    // be open yet. This pins the order that lets an invitation be picked up before the library.
    if (!started.services->invitations || started.services->database)
        throw std::runtime_error("the invitation was not restored before the library");

    auto preferences = std::make_unique<InMemoryPreferencesStore>();
    preferences->values = machine.preferences;
    started.preferences = preferences.get();
    // The preferences enter only here, so restoring the invitation above had to manage with secure
    // storage and the arguments.
    started.services->openLibrary(FixedApplicationSupportDirectory(m_library.path()), std::move(preferences));
    started.services->filePicker = std::make_unique<InMemoryFilePicker>();
    started.services->connectivity = std::make_unique<InMemoryConnectivityService>();
    runTask(started.services->connectBackend(m_config, arguments));
    // Built last, when the library, the file picker, the connectivity service and the backend are
    // all in place.
    started.window = std::make_unique<MainApp>(*started.services);
    started.window->resize(900, 700);
    started.window->show();
    return started;
}

void TestInvitationApp::stop(Started &started, Machine &machine)
{
    // The values are copied out first, because both pointers dangle as soon as the services are
    // reset. The window goes before the services it was built over.
    machine.preferences = started.preferences->values;
    machine.secrets = started.secrets->values;
    started.window.reset();
    started.services.reset();
}

PendingWorkspaceInvitationPage *TestInvitationApp::invitationPage(MainApp &window)
{
    AccountGate *gate = window.accountGate();
    QWidget *screen = gate ? gate->currentScreen() : nullptr;
    // Gives nullptr without a gate, without a screen, and while the gate shows some other screen.
    // The callers poll during changes of screen, so each of these can occur on the way.
    if (!screen || screen->objectName() != QStringLiteral("pending-workspace-invitation"))
        return nullptr;
    return screen->findChild<PendingWorkspaceInvitationPage *>();
}

QString TestInvitationApp::invitationScreen(MainApp &window)
{
    PendingWorkspaceInvitationPage *page = invitationPage(window);
    // An empty name while no invitation page is up lets QTRY_COMPARE go on polling without
    // touching a null pointer.
    return page && page->currentScreen() ? page->currentScreen()->objectName() : QString();
}

bool TestInvitationApp::libraryOf(MainApp &window, const QString &organizationId)
{
    Navigator *navigator = window.navigator();
    auto *page = navigator ? qobject_cast<SongLibraryPage *>(navigator->currentWidget()) : nullptr;
    // The organization id tells a newly joined workspace from one already open: when the guest
    // joins the second workspace, a library page is there before, but with the first one's id.
    // isVisible() rules out a page that lies hidden.
    return page && page->isVisible() && navigator->context().organizationId == organizationId;
}

void TestInvitationApp::aLinkLeadsIntoTheWorkspace()
{
    // The owner's workspace and its link for editors.
    std::unique_ptr<Member> owner = signUp(QStringLiteral("olga@band.test"));
    const QString band = runTask(owner->organizations->createOrganization(QStringLiteral("Sunday band")));
    // Three uses, none of them spent before the page is first shown, which is why the label below
    // has to say 3.
    const WorkspaceInvitationLink link =
        runTask(owner->organizations->createWorkspaceInvitationLink(3, band, OrganizationRole::editor));
    const QString address = workspaceInvitationUri(link.rawToken).toString();
    // The invited user has an account on the server, but not on this machine.
    const QString guestId = signUp(QStringLiteral("ivan@band.test"))->client->auth().currentUser()->id;

    // Started with the link: the invitation shows, with the sign-in form.
    Machine machine;
    Started first = start(machine, {QStringLiteral("marvola"), address});
    // Compared without waiting, since start() has already run the restoring of the invitation to
    // its end.
    QCOMPARE(first.services->invitations->pendingToken(), std::optional(link.rawToken));
    // Signed out, the invitation shows its sign-in form; signed in, it shows the confirmation
    // instead. The long timeout leaves room for the round trips to the server.
    QTRY_COMPARE_WITH_TIMEOUT(invitationScreen(*first.window), QStringLiteral("invitation-auth-page"), 15000);
    QWidget *form = invitationPage(*first.window)->currentScreen();
    QCOMPARE(form->findChild<QLabel *>(QStringLiteral("invitation-workspace-name"))->text(),
             QStringLiteral("Join \u201CSunday band\u201D?"));
    QCOMPARE(form->findChild<QLabel *>(QStringLiteral("invitation-role"))->text(),
             QStringLiteral("You will join as Editor."));
    QCOMPARE(form->findChild<QLabel *>(QStringLiteral("invitation-remaining-uses"))->text(),
             QStringLiteral("3 invitation uses remaining"));
    // This wait has to come before stop(), which copies the secrets as they are at that moment: a
    // token not yet written would be missing from the next start.
    QTRY_COMPARE(first.secrets->values.value(storageKey), link.rawToken);
    stop(first, machine);
    // Only secure storage holds the token.
    for (const QString &value : std::as_const(machine.preferences))
        QVERIFY(!value.contains(link.rawToken));

    // A restart without the link still shows the invitation.
    Started second = start(machine, {QStringLiteral("marvola")});
    QTRY_COMPARE_WITH_TIMEOUT(invitationScreen(*second.window), QStringLiteral("invitation-auth-page"), 15000);

    // Signing in on the invitation's form leads to its confirmation.
    form = invitationPage(*second.window)->currentScreen();
    QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("auth-email")), QStringLiteral("ivan@band.test"));
    auto *passwordField = form->findChild<QLineEdit *>(QStringLiteral("auth-password"));
    QTest::keyClicks(passwordField, password);
    QTest::keyClick(passwordField, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(invitationScreen(*second.window), QStringLiteral("invitation-confirmation-page"), 15000);
    QWidget *confirmation = invitationPage(*second.window)->currentScreen();
    QCOMPARE(confirmation->findChild<QLabel *>(QStringLiteral("invitation-signed-in-as"))->text(),
             QStringLiteral("Signed in as ivan@band.test"));
    // The id ties the session to the account made through the separate client above, and not just
    // to the same e-mail text on the page.
    QCOMPARE(second.services->auth->currentAccount()->id, guestId);

    // Joining opens the workspace, as an editor, and forgets the invitation.
    confirmation->findChild<QAbstractButton *>(QStringLiteral("invitation-join"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(libraryOf(*second.window, band), 15000);
    QCOMPARE(second.window->navigator()->context().role, std::optional(OrganizationRole::editor));
    QCOMPARE(second.services->invitations->pendingToken(), std::nullopt);
    // The token in memory is compared at once, but its removal from storage is waited for.
    QTRY_VERIFY(!second.secrets->values.contains(storageKey));
    // Asks the server's own database, so the membership is proved apart from what the program
    // believes. $1 is the workspace and $2 the user, in the order of the list.
    const auto rows = m_server.database().query(
        QStringLiteral("SELECT role, status FROM public.organization_members "
                       "WHERE organization_id = $1::uuid AND user_id = $2::uuid"),
        {band, guestId});
    // Exactly one row: a missing membership and a doubled one both fail here.
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(rows[0]["role"].get<std::string>()), QStringLiteral("editor"));
    QCOMPARE(QString::fromStdString(rows[0]["status"].get<std::string>()), QStringLiteral("active"));

    // A second start of the program hands a link over to this one: the
    // signed-in user goes straight to its confirmation.
    const QString choir = runTask(owner->organizations->createOrganization(QStringLiteral("Choir")));
    // A single use, so that the guest's joining below uses the link up for the last step of the
    // test.
    const WorkspaceInvitationLink choirLink =
        runTask(owner->organizations->createWorkspaceInvitationLink(1, choir, OrganizationRole::member));
    second.links->deliver(QStringLiteral("marvola://invite/") + choirLink.rawToken);
    // No sign-in form comes in between this time, because the program still has the session from
    // the first invitation.
    QTRY_COMPARE_WITH_TIMEOUT(invitationScreen(*second.window), QStringLiteral("invitation-confirmation-page"), 15000);
    confirmation = invitationPage(*second.window)->currentScreen();
    QCOMPARE(confirmation->findChild<QLabel *>(QStringLiteral("invitation-workspace-name"))->text(),
             QStringLiteral("Join \u201CChoir\u201D?"));
    QCOMPARE(confirmation->findChild<QLabel *>(QStringLiteral("invitation-remaining-uses"))->text(),
             QStringLiteral("1 invitation uses remaining"));
    confirmation->findChild<QAbstractButton *>(QStringLiteral("invitation-join"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(libraryOf(*second.window, choir), 15000);
    QCOMPARE(second.window->navigator()->context().role, std::optional(OrganizationRole::member));

    // The used-up link, handed over again, says so.
    second.links->deliver(QStringLiteral("marvola://invite/") + choirLink.rawToken);
    QTRY_COMPARE_WITH_TIMEOUT(invitationScreen(*second.window), QStringLiteral("invitation-message-page"), 15000);
    QWidget *message = invitationPage(*second.window)->currentScreen();
    QCOMPARE(message->findChild<QLabel *>(QStringLiteral("invitation-message-title"))->text(),
             QStringLiteral("Invitation used up"));
    // The message's main button leads back to the workspace that was open before, and the spent
    // token is cleared from storage just as a joined one is.
    message->findChild<QAbstractButton *>(QStringLiteral("invitation-message-primary"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(libraryOf(*second.window, choir), 15000);
    QTRY_VERIFY(!second.secrets->values.contains(storageKey));
    stop(second, machine);
}

// Creates the QApplication and runs the test object.
QTEST_MAIN(TestInvitationApp)
#include "tst_invitation_app.moc"
