/*
 * Checks the diagnostics log, the wording of errors for users, the settings store on disk and the
 * network status source. The log tests share one process-wide BetaDiagnostics object, which init
 * attaches to a fresh in-memory store before each test; they then compare the events held in
 * memory with what reached that store. The settings store tests use real files in temporary
 * folders and open a second store on the same path to see what was saved. The crash test also
 * needs a running event loop, because one of its errors is thrown from a resumed coroutine.
 */
#include "app/core/connectivity/connectivity_network_status_source.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"

#include <QCoro/QCoroTimer>
#include "app/core/errors/backend_errors.h"
#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/preferences_store.h"

#include <nlohmann/json.hpp>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace marvola;

namespace {

// Reads the saved JSON instead of the events in memory, so that a test can check both. A missing
// or malformed entry makes parse throw, so something must have been recorded first.
nlohmann::json storedEvents(InMemoryPreferencesStore &store)
{
    return nlohmann::json::parse(store.values.value(BetaDiagnostics::storageKey).toStdString())["events"];
}

} // namespace

// Qt Test runs the slots in the order they are declared here, not in the order of the definitions
// below, and calls init before each of them and before each data row.
class TestDiagnosticsAndErrors : public QObject {
    Q_OBJECT

private slots:
    void init();
    void keepsTheLast80Events();
    void sanitizesTokens();
    void initializeSkipsMalformedEntries();
    void reportListsEventsOldestFirst();
    void brokenStoreNeverFailsTheCaller();
    void userFacingMessages_data();
    void userFacingMessages();
    void handledErrorsRecordBackendCodes();
    void settingsStoreRecoversAfterAFailedWrite();
    void settingsStoreSurvivesAGarbageFile();
    void networkStatus();
    void crashHooksRecordAndHandOn();
    void settingsStoreKeepsFlatKeys();

private:
    // BetaDiagnostics is given this object's address, so init assigns over it in place and tests
    // can change it after attaching.
    InMemoryPreferencesStore m_store;
};

void TestDiagnosticsAndErrors::init()
{
    // Drops the values of the previous test and also its failing flag, which
    // brokenStoreNeverFailsTheCaller leaves set.
    m_store = InMemoryPreferencesStore();
    BetaDiagnostics::instance().attach(&m_store);
    // The singleton outlives each test, so events still in memory would otherwise be counted by
    // the next one.
    BetaDiagnostics::instance().clear();
}

void TestDiagnosticsAndErrors::keepsTheLast80Events()
{
    auto &diagnostics = BetaDiagnostics::instance();
    // 85 events against a limit of 80 push out the five oldest, op-0 to op-4, which leaves op-5
    // first and op-84 last.
    for (int i = 0; i < 85; ++i)
        diagnostics.record("sync", QString("op-%1").arg(i), "idle");
    QCOMPARE(diagnostics.events().size(), 80);
    QCOMPARE(diagnostics.events().front().operation, QString("op-5"));
    const nlohmann::json events = storedEvents(m_store);
    QCOMPARE(events.size(), 80u);
    QCOMPARE(events.front()["operation"], "op-5");
    QCOMPARE(events.back()["operation"], "op-84");
    // The array is const, so operator[] cannot add a missing key: error_type has to be written as
    // null, not left out.
    QVERIFY(events.back()["error_type"].is_null());
}

void TestDiagnosticsAndErrors::sanitizesTokens()
{
    auto &diagnostics = BetaDiagnostics::instance();
    // The empty category turns into "none". In the operation the space, the slash and the warning
    // sign each become one underscore, which gives song_sync__. The 100 letters are cut to 64,
    // while colon, dot, hyphen and underscore in the code pass unchanged.
    diagnostics.record(QString(), QString::fromUtf16(u"song sync/\u26A0"), "failed", QString(100, u'E'), "a:b.c-d_e");
    const BetaDiagnosticEvent &event = diagnostics.events().back();
    QCOMPARE(event.category, QString("none"));
    QCOMPARE(event.operation, QString("song_sync__"));
    QCOMPARE(event.errorType->size(), 64);
    QCOMPARE(*event.code, QString("a:b.c-d_e"));
}

void TestDiagnosticsAndErrors::initializeSkipsMalformedEntries()
{
    // Text that does not parse must leave an empty log, not throw out of initialize.
    m_store.values.insert(BetaDiagnostics::storageKey, "not json");
    BetaDiagnostics::instance().initialize();
    QVERIFY(BetaDiagnostics::instance().events().isEmpty());

    // One of the four entries survives. The second has "yesterday" as its timestamp, the third
    // lacks an operation and a state, and the fourth is a number and not an object.
    m_store.values.insert(BetaDiagnostics::storageKey,
                          R"({"version":1,"events":[
                              {"timestamp":"2026-12-01T10:00:00.000Z","category":"sync","operation":"songs",
                               "state":"idle/x","error_type":null,"code":null},
                              {"timestamp":"yesterday","category":"sync","operation":"songs","state":"idle"},
                              {"category":"sync"}, 7]})");
    BetaDiagnostics::instance().initialize();
    const auto &events = BetaDiagnostics::instance().events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.front().state, QString("idle_x")); // sanitised on reading
    // The stored text has milliseconds and this one has none, yet both name the same instant.
    QCOMPARE(events.front().timestamp, Timestamp::parseIso8601(u"2026-12-01T10:00:00Z"));
}

void TestDiagnosticsAndErrors::reportListsEventsOldestFirst()
{
    auto &diagnostics = BetaDiagnostics::instance();
    diagnostics.record("sync", "songs", "idle");
    // The error's text, "denied", is absent from the part of the report line checked below; its
    // type and code are there.
    diagnostics.recordFailure("handled-error", DatabaseError("denied", QString("42501")), "song-sync", QString("42501"));
    const QStringList lines = diagnostics.exportReport().split(u'\n');
    // Four heading lines and two events make six. A newline at the end of the report would add a
    // seventh, empty entry.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QString("Marvola beta diagnostics"));
    QVERIFY(lines[1].startsWith("Generated: "));
    QCOMPARE(lines[2], QString("Privacy: operation/status metadata only; no content, account, workspace, or device identifiers."));
    QCOMPARE(lines[3], QString("Events: 2"));
    QVERIFY(lines[4].endsWith(" | sync | songs | idle"));
    QVERIFY(lines[5].endsWith(" | handled-error | song-sync | failed | DatabaseError | code=42501"));

    diagnostics.clear();
    QVERIFY(diagnostics.events().isEmpty());
    // clear removes the key itself and does not save an empty list under it.
    QVERIFY(!m_store.values.contains(BetaDiagnostics::storageKey));
}

void TestDiagnosticsAndErrors::brokenStoreNeverFailsTheCaller()
{
    // Set once init has attached and cleared the store, so that the three calls below are the ones
    // that meet the failure. An exception escaping from any of them would fail the test.
    m_store.failing = true;
    auto &diagnostics = BetaDiagnostics::instance();
    diagnostics.record("sync", "songs", "idle");
    diagnostics.initialize();
    diagnostics.clear();
    QVERIFY(diagnostics.events().isEmpty());
}

void TestDiagnosticsAndErrors::userFacingMessages_data()
{
    // Errors travel as pointers to the base class so that each keeps its real type; stored as
    // std::exception values they would be sliced and all look alike.
    QTest::addColumn<std::shared_ptr<std::exception>>("error");
    QTest::addColumn<QString>("message");
    using E = std::shared_ptr<std::exception>;
    const QString connect = "Could not connect. Check your internet connection and try again.";
    const QString fallback = "Something went wrong. Please try again.";

    QTest::newRow("network") << E(new NetworkError("fetch failed")) << connect;
    QTest::newRow("timeout") << E(new TimeoutError()) << connect;
    // This is the one error type in the table whose own text reaches the user unchanged.
    QTest::newRow("user facing") << E(new UserFacingException("Only workspace owners can delete this workspace."))
                                 << "Only workspace owners can delete this workspace.";
    // Each code has to give its sentence whatever the error's own text "x" says. The last one,
    // something_new, has no sentence of its own and shows that an unknown code ends at the
    // fallback.
    const QList<QPair<QString, QString>> auth = {
        {"invalid_credentials", "Email or password is incorrect."},
        {"email_not_confirmed", "Confirm your email address before signing in."},
        {"email_exists", "An account with this email address already exists."},
        {"user_already_exists", "An account with this email address already exists."},
        {"validation_failed", "Check your account information and try again."},
        {"weak_password", "Choose a stronger password and try again."},
        {"same_password", "Choose a password you have not used for this account."},
        {"over_request_rate_limit", "Too many attempts. Wait a few minutes and try again."},
        {"signup_disabled", "Account creation is temporarily unavailable."},
        {"email_address_not_authorized", "Email could not be sent to that address. Contact support."},
        {"request_timeout", "The request took too long. Please try again."},
        {"refresh_token_already_used", "Your session has expired. Sign in again."},
        {"user_banned", "This account is currently unavailable."},
        {"something_new", fallback},
    };
    for (const auto &[code, text] : auth)
        QTest::newRow(qPrintable("auth " + code)) << E(new AuthError("x", 400, code)) << text;
    QTest::newRow("auth without code") << E(new AuthError("x")) << fallback;
    // The same check for database codes, with 99999 as the one that has no sentence.
    const QList<QPair<QString, QString>> database = {
        {"42501", "You do not have permission to do that."},
        {"PGRST303", "Your session has expired. Sign in again."},
        {"23505", "That already exists."},
        {"22P02", "Some information is invalid. Check it and try again."},
        {"99999", fallback},
    };
    for (const auto &[code, text] : database)
        QTest::newRow(qPrintable("database " + code)) << E(new DatabaseError("x", code)) << text;
    // These two carry internal wording, which has to be replaced by the fallback and not shown.
    QTest::newRow("state error") << E(new StateError("Revision 3 is not the next revision; expected 2.")) << fallback;
    QTest::newRow("standard exception") << E(new std::runtime_error("boom")) << fallback;
}

void TestDiagnosticsAndErrors::userFacingMessages()
{
    QFETCH(std::shared_ptr<std::exception>, error);
    QFETCH(QString, message);
    // Only a std::exception reference is passed, so the mapping has to find the error's real type
    // at run time.
    QCOMPARE(userFacingErrorMessage(*error), message);
}

void TestDiagnosticsAndErrors::handledErrorsRecordBackendCodes()
{
    // The caller gives just the error and the operation. The category handled-error and the state
    // failed are filled in by recordHandledError, and the code is taken from the AuthError.
    recordHandledError(AuthError("x", 400, QString("weak_password")), "authenticate");
    recordHandledError(StateError("secret song title"), "song-sync");
    recordHandledError(std::runtime_error("boom"), "account-action");
    const auto &events = BetaDiagnostics::instance().events();
    QCOMPARE(events.size(), 3);
    QCOMPARE(events[0].category, QString("handled-error"));
    QCOMPARE(events[0].state, QString("failed"));
    QCOMPARE(*events[0].errorType, QString("AuthError"));
    QCOMPARE(*events[0].code, QString("weak_password"));
    QCOMPARE(*events[1].errorType, QString("StateError"));
    QVERIFY(!events[1].code); // the message, which may hold content, is never stored
    QCOMPARE(*events[2].errorType, QString("std::runtime_error"));
}

void TestDiagnosticsAndErrors::networkStatus()
{
    InMemoryConnectivityService service;
    ConnectivityNetworkStatusSource source(service);
    QSignalSpy changes(&source, &ConnectivityNetworkStatusSource::offlineChanged);

    // One usable kind is enough to be online, even next to "none". An empty list and a list with
    // "none" alone both mean offline.
    service.setKinds({"wifi", "none"});
    QVERIFY(!source.isOffline());
    service.setKinds({});
    QVERIFY(source.isOffline());
    service.setKinds({"none"});
    QVERIFY(source.isOffline());
    service.failing = true;
    QVERIFY(!source.isOffline()); // a failing question counts as online
    // One signal for each setKinds call: the third came although the source was already offline,
    // and setting the failing flag sent none.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes[0][0].toBool(), false);
    QCOMPARE(changes[1][0].toBool(), true);

    emit service.failed();
    // While the source was still listening, this would have been a fourth change.
    service.setKinds({"wifi"});
    QCOMPARE(changes.size(), 3); // the sequence ended
}

namespace {

// Kept outside the class because a Qt message handler is a plain function and has no object to
// store into.
QStringList handedOn;

void previousHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    handedOn << message;
}

// Suspends once before it throws, so the error arises when the event loop resumes the coroutine
// and not during the first call.
QCoro::Task<void> failingTask()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw StateError("lost in the background");
}

} // namespace

void TestDiagnosticsAndErrors::crashHooksRecordAndHandOn()
{
    // Must come before the hooks are installed: they pass messages on to the handler they find in
    // place, and handedOn would otherwise stay empty.
    qInstallMessageHandler(previousHandler);
    installBetaCrashDiagnostics();
    qCritical("render failed");
    qWarning("only a warning");
    // Has to refer to the live list, because events[1] and events[2] are read through it after
    // more has been recorded.
    const auto &events = BetaDiagnostics::instance().events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].category, QString("crash"));
    QCOMPARE(events[0].operation, QString("qt-framework"));
    QCOMPARE(*events[0].errorType, QString("QtCriticalMessage"));
    // Both messages were handed on, though only the critical one became an event.
    QCOMPARE(handedOn, (QStringList{"render failed", "only a warning"}));

    runDetached(failingTask());
    // The task throws after its timer has fired, so the check is repeated while events are
    // processed.
    QTRY_COMPARE(BetaDiagnostics::instance().events().size(), 2);
    QCOMPARE(events[1].operation, QString("platform-dispatcher"));
    QCOMPARE(*events[1].errorType, QString("StateError"));

    recordFrameworkException(std::runtime_error("escaped a slot"));
    QCOMPARE(events[2].operation, QString("qt-framework"));
}

void TestDiagnosticsAndErrors::settingsStoreKeepsFlatKeys()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    {
        // The inner scope destroys this store before the file is opened again, so the values read
        // below come from disk.
        SettingsPreferencesStore store(path);
        store.setString("reader.preferences.v1.setlist/abc", "{\"zoom\":1.25}");
        store.setString("song-editor-draft-new", "[G]la");
        store.remove("song-editor-draft-new");
    }
    SettingsPreferencesStore reopened(path);
    QCOMPARE(reopened.getString("reader.preferences.v1.setlist/abc"), std::optional<QString>("{\"zoom\":1.25}"));
    QCOMPARE(reopened.getString("song-editor-draft-new"), std::nullopt);
    // The part of the key before the slash must not turn into a key of its own.
    QCOMPARE(reopened.getString("reader.preferences.v1.setlist"), std::nullopt);
}

void TestDiagnosticsAndErrors::settingsStoreRecoversAfterAFailedWrite()
{
    // A file where the folder should be makes every write fail, whoever runs the test.
    QTemporaryDir dir;
    const QString folder = dir.filePath("config");
    const QString path = folder + "/prefs.ini";
    SettingsPreferencesStore store(path);
    store.setString("before", "1");
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A write that cannot be saved has to be reported to the caller, not dropped.
    QVERIFY_THROWS_EXCEPTION(StateError, store.setString("during", "2"));

    // With the blocking file gone there is neither a folder nor a settings file, so the next write
    // has to create both.
    QVERIFY(QFile::remove(folder));
    store.setString("after", "3"); // writable again: no error left over from the failure
    store.remove("before");
    QCOMPARE(store.getString("after"), std::optional<QString>("3"));
    // Opened while the first store is still alive, so "after" must already be in the file and not
    // wait for that store's destruction.
    SettingsPreferencesStore reopened(path);
    QCOMPARE(reopened.getString("after"), std::optional<QString>("3"));
}

void TestDiagnosticsAndErrors::settingsStoreSurvivesAGarbageFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The length is given because the data begins with a null byte, where a length taken from the
    // text would end at zero.
    file.write(QByteArray("\x00\xff garbage [[[ \n=== \"\n[sec\nkey\n", 30));
    file.close();

    SettingsPreferencesStore store(path);
    // Unreadable content has to look like an absent key, and the writes that follow must still
    // succeed and last.
    QCOMPARE(store.getString("reader.preferences.v1.x"), std::nullopt);
    store.setString("reader.preferences.v1.x", "{}");
    store.setString("second", "2");
    QCOMPARE(store.getString("reader.preferences.v1.x"), std::optional<QString>("{}"));
    SettingsPreferencesStore reopened(path);
    QCOMPARE(reopened.getString("second"), std::optional<QString>("2"));
}

// Creates an application object without a GUI, which is enough for the event loop that the timer
// and the detached task depend on.
QTEST_GUILESS_MAIN(TestDiagnosticsAndErrors)
#include "tst_diagnostics_and_errors.moc"
