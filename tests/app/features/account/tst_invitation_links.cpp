// Invitation links: which addresses are invitations, and the coordinator that
// keeps the waiting token in memory and in secure storage.

#include "account_fakes.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/organization_records.h"
#include "app/features/account/invitation_links.h"

#include <QSignalSpy>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// 43 characters, the one accepted length, with capitals, small letters, digits, underscore and
// hyphen. The rows that cut it to 42 or add one character rely on that length.
const QString token = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde");
const QString otherToken = QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
const QString scheme = QStringLiteral("marvola");
// Written out here so that a changed key fails a test: tokens stored under the old key would no
// longer be found.
const QString storageKey = QStringLiteral("pending_workspace_invitation_token_v1");

// Takes the host from the product, so these links follow it when it changes.
QUrl webLink(const QString &value)
{
    return QUrl(QStringLiteral("https://") + productWebSiteHost() + QStringLiteral("/invite/") + value);
}

QUrl appLink(const QString &value)
{
    return QUrl(QStringLiteral("marvola://invite/") + value);
}

// Runs a task to its end, turning the event loop meanwhile.
template <typename T>
QCoro::Task<void> keepAnswer(QCoro::Task<T> task, std::optional<T> *answer)
{
    *answer = co_await std::move(task);
}

// The flag is set when the task ends normally. If the task throws, the flag stays false and the
// caller's wait runs out.
QCoro::Task<void> mark(QCoro::Task<void> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// Waits for a task that answers yes or no. A wait that runs out is recorded as a failure and gives
// false.
bool finish(QCoro::Task<bool> task)
{
    std::optional<bool> answer;
    auto runner = keepAnswer(std::move(task), &answer);
    // QTRY_VERIFY contains a bare return, which a function returning bool may not have. The lambda
    // confines it, and the last line still runs after a timeout.
    [&answer] { QTRY_VERIFY(answer.has_value()); }();
    return answer.value_or(false);
}

// The same wait for tasks without an answer. On a timeout the macro leaves this function and not
// the test that called it, so the test's next checks still run.
void finish(QCoro::Task<void> task)
{
    bool done = false;
    auto runner = mark(std::move(task), &done);
    QTRY_VERIFY(done);
}

// A pending-invitation store that records each operation as it completes,
// may fail, and may hold writes or deletes until the test lets them go.
class RecordingStore final : public PendingInvitationStore {
public:
    // Tests set and read this directly, which leaves no trace in the log; the log shows what the
    // coordinator asked for.
    std::optional<QString> stored;
    QStringList log; // "read", "write:<token>", "remove"
    // Each operation passes its step before it touches the value. A step can throw, hold the
    // caller, and count calls, including those that never reach the log.
    Step readStep, writeStep, removeStep;

    // Lets go of whatever a test left held and delivers posted events while the members still
    // exist, because a resumed operation goes on to use stored and log.
    ~RecordingStore() override
    {
        for (Step *step : {&readStep, &writeStep, &removeStep})
            step->release();
        QCoreApplication::sendPostedEvents();
    }

    QCoro::Task<std::optional<QString>> read() override
    {
        // When the step fails, this line throws and nothing is logged. An empty log therefore
        // means that no operation completed, not that none was tried.
        co_await readStep.enter();
        log << QStringLiteral("read");
        const std::optional<QString> answer = stored;
        co_return answer;
    }
    QCoro::Task<void> write(QString value) override
    {
        // The old value stays in place while a write is held, as with a slow real store.
        co_await writeStep.enter();
        stored = value;
        log << QStringLiteral("write:") + value;
    }
    QCoro::Task<void> remove() override
    {
        co_await removeStep.enter();
        stored.reset();
        log << QStringLiteral("remove");
    }
};

// Members are built in the order written and destroyed in reverse. Each one uses those above it,
// so the coordinator goes before the store and the source it refers to. Reordering them would
// break that.
struct Fixture {
    InMemoryDeepLinkSource links;
    AppLinksInvitationLinkSource source{links};
    RecordingStore store;
    InvitationLinkCoordinator coordinator{source, store, scheme};
    // Attached before initialize() is called, so the notification for a restored token is counted
    // too.
    QSignalSpy changes{&coordinator, &PendingInvitationSeam::changed};
};

} // namespace

class TestInvitationLinks : public QObject {
    Q_OBJECT

private slots:
    // The diagnostics are shared by the whole process. Clearing them before each test keeps one
    // test's entries out of the report another one checks.
    void init() { BetaDiagnostics::instance().clear(); }

    void linkRules_data();
    void linkRules();
    void otherAppScheme();
    void hugeAddressesAreRefused_data();
    void hugeAddressesAreRefused();

    void storedTokenIsRestored();
    void corruptedStoredValueIsDeleted_data();
    void corruptedStoredValueIsDeleted();
    void unreadableStorageCountsAsNothingStored();
    void initializeRunsOnce();
    void startLinkAndLaterLinksAreCaptured();
    void handedOverCommandLineLinksReachTheCoordinator();
    void otherAddressesChangeNothing();
    void sameTokenTwiceNotifiesOnceAndWritesTwice();
    void newerTokenReplacesTheOlder();
    void captureThenClearLeavesNothingStored();
    void queuedWriteOfAClearedTokenIsSkipped();
    void failingStorageIsIgnored();
    void clearWithoutATokenStillDeletes();
    void secureStoreUsesItsKey();
};

// Each refused row differs from an accepted link in one respect where possible, so a failing row
// points to the rule that broke. An empty second column stands for no token.
void TestInvitationLinks::linkRules_data()
{
    const QString host = productWebSiteHost();
    const QString upperHost = host.toUpper();
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected"); // empty: not an invitation link

    QTest::newRow("web link") << "https://" + host + "/invite/" + token << token;
    QTest::newRow("application link") << "marvola://invite/" + token << token;
    // QUrl lower-cases the scheme and the host while parsing but keeps the case of the path, so
    // the token comes back unchanged.
    QTest::newRow("upper-case web scheme and host") << "HTTPS://" + upperHost + "/invite/" + token << token;
    QTest::newRow("upper-case application scheme and host") << "MARVOLA://INVITE/" + token << token;
    QTest::newRow("token of other letters") << "https://" + host + "/invite/" + otherToken << otherToken;
    // QUrl tells an empty query from an absent one. An empty query or fragment does not spoil the
    // link; one with content does, as the rows below show.
    QTest::newRow("empty query and fragment") << "https://" + host + "/invite/" + token + "?#" << token;

    QTest::newRow("extra segment") << "https://" + host + "/invite/" + token + "/more" << QString();
    QTest::newRow("trailing slash") << "https://" + host + "/invite/" + token + "/" << QString();
    // The doubled slash makes an empty segment between the two names, and it is not skipped over.
    QTest::newRow("doubled slash") << "https://" + host + "/invite//" + token << QString();
    QTest::newRow("no invite segment") << "https://" + host + "/" + token << QString();
    QTest::newRow("other first segment") << "https://" + host + "/join/" + token << QString();
    // The path is compared with its case, unlike the host.
    QTest::newRow("invite segment in capitals") << "https://" + host + "/INVITE/" + token << QString();
    QTest::newRow("query") << "https://" + host + "/invite/" + token + "?ref=mail" << QString();
    QTest::newRow("fragment") << "https://" + host + "/invite/" + token + "#top" << QString();
    // The host has to match as a whole: this row and the next two have it as a suffix, a prefix
    // and the tail of a longer name.
    QTest::newRow("sub-domain") << "https://www." + host + "/invite/" + token << QString();
    QTest::newRow("host as a prefix") << "https://" + host + ".example.test/invite/" + token << QString();
    QTest::newRow("host as a suffix") << "https://not" + host + "/invite/" + token << QString();
    // 443 is what https uses anyway, but QUrl keeps a port that was written out, and a written
    // port is refused whatever its number.
    QTest::newRow("default port") << "https://" + host + ":443/invite/" + token << QString();
    QTest::newRow("other port") << "https://" + host + ":8443/invite/" + token << QString();
    QTest::newRow("user part") << "https://ana@" + host + "/invite/" + token << QString();
    QTest::newRow("user and password") << "https://ana:secret@" + host + "/invite/" + token << QString();
    QTest::newRow("plain http") << "http://" + host + "/invite/" + token << QString();
    QTest::newRow("other scheme") << "ftp://" + host + "/invite/" + token << QString();
    QTest::newRow("file") << "file:///invite/" + token << QString();
    // The two forms do not mix: the web host belongs to https and the host "invite" to the
    // application's scheme, as this row and the next one check from both sides.
    QTest::newRow("web path under the application scheme") << "marvola://" + host + "/invite/" + token << QString();
    QTest::newRow("application host under https") << "https://invite/" + token << QString();
    QTest::newRow("application link with extra segment") << "marvola://invite/" + token + "/x" << QString();
    QTest::newRow("application link with invite twice") << "marvola://invite/invite/" + token << QString();
    QTest::newRow("application link with query") << "marvola://invite/" + token + "?a=1" << QString();
    QTest::newRow("application link with fragment") << "marvola://invite/" + token + "#a" << QString();
    QTest::newRow("application link with port") << "marvola://invite:80/" + token << QString();
    QTest::newRow("application link with user") << "marvola://ana@invite/" + token << QString();
    QTest::newRow("application link with other host") << "marvola://join/" + token << QString();
    // Without the two slashes QUrl finds no host, and "invite" becomes part of the path.
    QTest::newRow("application link without authority") << "marvola:invite/" + token << QString();
    QTest::newRow("auth callback") << "marvola://auth-callback#access_token=abc" << QString();
    // One character below and one above the accepted 43.
    QTest::newRow("42 characters") << "https://" + host + "/invite/" + token.left(42) << QString();
    QTest::newRow("44 characters") << "https://" + host + "/invite/" + token + "x" << QString();
    QTest::newRow("44 characters, application") << "marvola://invite/" + token + "x" << QString();
    // 42 characters plus one keep the length right, so the foreign character alone is the cause of
    // the refusal.
    QTest::newRow("plus sign") << "https://" + host + "/invite/" + token.left(42) + "+" << QString();
    QTest::newRow("dot") << "https://" + host + "/invite/" + token.left(42) + "." << QString();
    // Decoded, this is 40 + 1 + 2 = 43 characters, the right length. It must still be refused,
    // because the slash among them is no token character.
    QTest::newRow("encoded slash") << "https://" + host + "/invite/" + token.left(40) + "%2Fab" << QString();
    QTest::newRow("encoded space") << "https://" + host + "/invite/" + token.left(42) + "%20" << QString();
    // A letter by Unicode's rules and the right length, but outside the accepted set: a check with
    // QChar::isLetter would let it through.
    QTest::newRow("non-ASCII letter") << "https://" + host + "/invite/" + token.left(42) + "\u00e9" << QString();
    QTest::newRow("empty") << QString() << QString();
    // Parsed as a relative address with neither scheme nor host, so a bare token is no link.
    QTest::newRow("token alone") << token << QString();
}

void TestInvitationLinks::linkRules()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    const std::optional<QString> found = workspaceInvitationTokenFromUri(QUrl(address), scheme);
    // The table holds plain strings, so its empty string is turned into nullopt here before the
    // comparison.
    QCOMPARE(found, expected.isEmpty() ? std::nullopt : std::optional(expected));
}

void TestInvitationLinks::otherAppScheme()
{
    // The custom scheme is the build's; only that one is an application link.
    QCOMPARE(workspaceInvitationTokenFromUri(QUrl("bandbook://invite/" + token), QStringLiteral("bandbook")),
             std::optional(token));
    QCOMPARE(workspaceInvitationTokenFromUri(QUrl("BandBook://Invite/" + token), QStringLiteral("bandbook")),
             std::optional(token));
    // The scheme accepted elsewhere in this file is refused once the build's scheme is another.
    QCOMPARE(workspaceInvitationTokenFromUri(appLink(token), QStringLiteral("bandbook")), std::nullopt);
    // The web form does not depend on it.
    QCOMPARE(workspaceInvitationTokenFromUri(webLink(token), QStringLiteral("bandbook")), std::optional(token));
    // What the repository makes for sharing is recognised.
    QCOMPARE(workspaceInvitationTokenFromUri(workspaceInvitationUri(token), scheme), std::optional(token));
}

void TestInvitationLinks::hugeAddressesAreRefused_data()
{
    const QString host = productWebSiteHost();
    // Two million characters, placed in a different part of the address in each row, so that no
    // part escapes the check.
    const QString huge(2'000'000, u'a');
    QTest::addColumn<QString>("address");
    QTest::newRow("huge token") << "https://" + host + "/invite/" + huge;
    QTest::newRow("huge path") << "https://" + host + "/invite/" + token + "/" + huge;
    QTest::newRow("huge host") << "https://" + huge + "." + host + "/invite/" + token;
    QTest::newRow("huge query") << "https://" + host + "/invite/" + token + "?" + huge;
    QTest::newRow("huge fragment") << "marvola://invite/" + token + "#" + huge;
    // 500,000 segments of two characters make a path of a million characters that still ends in a
    // valid token.
    QTest::newRow("many segments") << "https://" + host + "/invite/" + QString("a/").repeated(500'000) + token;
    QTest::newRow("huge text") << huge;
}

void TestInvitationLinks::hugeAddressesAreRefused()
{
    QFETCH(QString, address);
    QCOMPARE(workspaceInvitationTokenFromUri(QUrl(address), scheme), std::nullopt);
}

void TestInvitationLinks::storedTokenIsRestored()
{
    Fixture f;
    f.store.stored = token;
    finish(f.coordinator.initialize());
    QVERIFY(f.coordinator.isInitialized());
    QCOMPARE(f.coordinator.pendingToken(), std::optional(token));
    // Restoring a token is announced like any other change, so listeners need not ask again after
    // the start.
    QCOMPARE(f.changes.size(), 1);
    QCOMPARE(f.store.log, QStringList{"read"}); // nothing to write back
}

void TestInvitationLinks::corruptedStoredValueIsDeleted_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("42 characters") << token.left(42);
    QTest::newRow("44 characters") << token + "a";
    // A stored value is not trimmed: the blank makes it 44 characters and therefore invalid.
    QTest::newRow("padded") << " " + token;
    // A stored link is not parsed for its token either; the entry must be the bare token.
    QTest::newRow("a whole link") << webLink(token).toString();
    // An entry that exists but is empty, which is not the same as no entry: it is deleted like the
    // other bad values.
    QTest::newRow("empty") << QString();
}

void TestInvitationLinks::corruptedStoredValueIsDeleted()
{
    QFETCH(QString, value);
    Fixture f;
    f.store.stored = value;
    finish(f.coordinator.initialize());
    QCOMPARE(f.coordinator.pendingToken(), std::nullopt);
    QCOMPARE(f.changes.size(), 0);
    QCOMPARE(f.store.log, (QStringList{"read", "remove"}));
    QCOMPARE(f.store.stored, std::nullopt);
    // Still listening.
    f.links.send(appLink(token));
    QTRY_COMPARE(f.coordinator.pendingToken(), std::optional(token));
}

void TestInvitationLinks::unreadableStorageCountsAsNothingStored()
{
    Fixture f;
    f.store.stored = token;
    f.store.readStep.failWith([] { throw StateError(QStringLiteral("Secure storage is unavailable.")); });
    finish(f.coordinator.initialize());
    QCOMPARE(f.coordinator.pendingToken(), std::nullopt);
    QCOMPARE(f.changes.size(), 0);
    // Neither a read nor a delete completed. A failed read is no proof of a bad value, so the
    // entry is left alone, unlike a corrupted one.
    QVERIFY(f.store.log.isEmpty());
    f.links.send(webLink(otherToken));
    QTRY_COMPARE(f.coordinator.pendingToken(), std::optional(otherToken));
    QTRY_COMPARE(f.store.stored, std::optional(otherToken));
}

void TestInvitationLinks::initializeRunsOnce()
{
    Fixture f;
    f.links.initial = webLink(token);
    // Holds the first call inside its read, so that the second arrives while initialization is
    // half done.
    f.store.readStep.hold = true;
    // A second call while the first one waits, and a third after it, do nothing.
    bool firstDone = false;
    auto first = mark(f.coordinator.initialize(), &firstDone);
    QTRY_COMPARE(f.store.readStep.waiting, 1);
    bool secondDone = false;
    auto second = mark(f.coordinator.initialize(), &secondDone);
    // Checked without turning the event loop: the second call ends at once and does not wait for
    // the first, which is still running.
    QVERIFY(secondDone);
    QVERIFY(!firstDone);
    f.store.readStep.release();
    QTRY_VERIFY(firstDone);
    finish(f.coordinator.initialize());
    // One read and one write in spite of three calls. The write comes from the start link, which
    // is taken up after the storage was read.
    QTRY_COMPARE(f.store.log, (QStringList{"read", "write:" + token}));
    QCOMPARE(f.store.readStep.calls, 1);
    QCOMPARE(f.changes.size(), 1);
    // One connection to the source: a later link is captured once.
    f.links.send(webLink(otherToken));
    QTRY_COMPARE(f.store.log.size(), 3);
    QCOMPARE(f.store.log.last(), "write:" + otherToken);
    // Two connections to the source would have written the later link twice.
    QCOMPARE(f.changes.size(), 2);
}

void TestInvitationLinks::startLinkAndLaterLinksAreCaptured()
{
    Fixture f;
    f.store.stored = otherToken;
    f.links.initial = appLink(token);
    finish(f.coordinator.initialize());
    // The link the program was started with is newer than what was stored.
    QCOMPARE(f.coordinator.pendingToken(), std::optional(token));
    QTRY_COMPARE(f.store.stored, std::optional(token));
    // First the stored token is announced, then the start link's token that replaces it.
    QCOMPARE(f.changes.size(), 2);

    f.links.send(webLink(otherToken));
    QTRY_COMPARE(f.coordinator.pendingToken(), std::optional(otherToken));
    QTRY_COMPARE(f.store.stored, std::optional(otherToken));
}

void TestInvitationLinks::handedOverCommandLineLinksReachTheCoordinator()
{
    // The program's command line, and a link a second start hands over.
    CommandLineDeepLinkSource links({QStringLiteral("marvola"), QStringLiteral("--verbose"), webLink(token).toString()},
                                    {scheme, QStringLiteral("https")});
    AppLinksInvitationLinkSource source(links);
    RecordingStore store;
    InvitationLinkCoordinator coordinator(source, store, scheme);
    // Of the three arguments only the last is a link; the program's name and the option are passed
    // over.
    finish(coordinator.initialize());
    QCOMPARE(coordinator.pendingToken(), std::optional(token));

    links.deliver(QStringLiteral("marvola://invite/") + otherToken);
    QTRY_COMPARE(coordinator.pendingToken(), std::optional(otherToken));
    QTRY_COMPARE(store.stored, std::optional(otherToken));
    links.deliver(QStringLiteral("not a link at all"));
    // Has the right scheme but is no invitation, so refusing it is the coordinator's part.
    links.deliver(QStringLiteral("marvola://auth-callback?code=1"));
    QCoreApplication::processEvents();
    QCOMPARE(coordinator.pendingToken(), std::optional(otherToken));
}

void TestInvitationLinks::otherAddressesChangeNothing()
{
    Fixture f;
    finish(f.coordinator.initialize());
    // The answer tells whether the address was an invitation; false comes with no notification and
    // no storage access.
    QVERIFY(!finish(f.coordinator.capture(QUrl("https://" + productWebSiteHost() + "/invite/" + token + "?x=1"))));
    QVERIFY(!finish(f.coordinator.capture(QUrl("marvola://auth-callback"))));
    f.links.send(QUrl("https://example.test/invite/" + token));
    QCoreApplication::processEvents();
    QCOMPARE(f.coordinator.pendingToken(), std::nullopt);
    QCOMPARE(f.changes.size(), 0);
    QCOMPARE(f.store.log, QStringList{"read"});
}

void TestInvitationLinks::sameTokenTwiceNotifiesOnceAndWritesTwice()
{
    Fixture f;
    finish(f.coordinator.initialize());
    // The log is compared right after this without waiting, because capture() ends after its write
    // has ended.
    QVERIFY(finish(f.coordinator.capture(webLink(token))));
    QCOMPARE(f.store.log, (QStringList{"read", "write:" + token}));
    QVERIFY(finish(f.coordinator.capture(appLink(token))));
    // The token in memory did not change the second time, so listeners hear nothing, yet it is
    // written again.
    QCOMPARE(f.changes.size(), 1);
    QCOMPARE(f.store.log, (QStringList{"read", "write:" + token, "write:" + token}));
    QCOMPARE(f.coordinator.pendingToken(), std::optional(token));
}

void TestInvitationLinks::newerTokenReplacesTheOlder()
{
    Fixture f;
    finish(f.coordinator.initialize());
    // Listeners see the new token when they are told.
    QStringList seen;
    connect(&f.coordinator, &PendingInvitationSeam::changed, this,
            [&] { seen << f.coordinator.pendingToken().value_or(QStringLiteral("none")); });
    QVERIFY(finish(f.coordinator.capture(webLink(token))));
    QVERIFY(finish(f.coordinator.capture(webLink(otherToken))));
    finish(f.coordinator.clear());
    // "none" shows that clear() empties the memory before it notifies: a listener that asks at
    // once no longer gets the old token.
    QCOMPARE(seen, (QStringList{token, otherToken, "none"}));
    QCOMPARE(f.store.log, (QStringList{"read", "write:" + token, "write:" + otherToken, "remove"}));
}

void TestInvitationLinks::captureThenClearLeavesNothingStored()
{
    Fixture f;
    finish(f.coordinator.initialize());
    // The write is slow; the clear arrives while it runs.
    f.store.writeStep.hold = true;
    std::optional<bool> captured;
    auto capturing = keepAnswer(f.coordinator.capture(webLink(token)), &captured);
    // From here the write is suspended inside the store, and the clear below has to queue behind
    // it.
    QTRY_COMPARE(f.store.writeStep.waiting, 1);
    bool cleared = false;
    auto clearing = mark(f.coordinator.clear(), &cleared);
    // Memory is emptied as soon as clear() is called, without waiting for the storage.
    QCOMPARE(f.coordinator.pendingToken(), std::nullopt);
    // One change for the capture and one for the clear, both announced while the write is still
    // held.
    QCOMPARE(f.changes.size(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(f.store.removeStep.calls, 0); // waits for the write
    QVERIFY(!captured && !cleared);
    f.store.writeStep.release();
    QTRY_VERIFY(cleared);
    // The answer stays true although the token was cleared meanwhile: it speaks of the address,
    // not of what is stored now.
    QCOMPARE(captured, std::optional(true));
    // The order is the point. A delete that overtook the write would leave the cleared token in
    // storage, and the next start would restore it.
    QCOMPARE(f.store.log, (QStringList{"read", "write:" + token, "remove"}));
    QCOMPARE(f.store.stored, std::nullopt);
}

void TestInvitationLinks::queuedWriteOfAClearedTokenIsSkipped()
{
    Fixture f;
    finish(f.coordinator.initialize());
    // A delete runs; a capture and a clear queue up behind it.
    f.store.removeStep.hold = true;
    bool firstClear = false;
    auto clearing = mark(f.coordinator.clear(), &firstClear);
    // The queue is now blocked by a running delete, so the capture and the clear below can only
    // line up.
    QTRY_COMPARE(f.store.removeStep.waiting, 1);
    std::optional<bool> captured;
    auto capturing = keepAnswer(f.coordinator.capture(appLink(token)), &captured);
    bool secondClear = false;
    auto clearingAgain = mark(f.coordinator.clear(), &secondClear);
    // Turned off before the release, so that the second delete passes straight through instead of
    // waiting again.
    f.store.removeStep.hold = false;
    f.store.removeStep.release();
    QTRY_VERIFY(firstClear && secondClear && captured);
    // By the time the write's turn came the token was gone: it was not written.
    QCOMPARE(f.store.log, (QStringList{"read", "remove", "remove"}));
    // The step was not even entered: the coordinator compares with the current token before it
    // calls the store.
    QCOMPARE(f.store.writeStep.calls, 0);
}

void TestInvitationLinks::failingStorageIsIgnored()
{
    Fixture f;
    finish(f.coordinator.initialize());
    const auto unavailable = [] { throw StateError(QStringLiteral("Secure storage is unavailable.")); };
    f.store.writeStep.failWith(unavailable);
    f.store.removeStep.failWith(unavailable);
    // True although the write fails: a capture succeeds once the token is in memory.
    QVERIFY(finish(f.coordinator.capture(webLink(token))));
    QCOMPARE(f.coordinator.pendingToken(), std::optional(token));
    // The queue goes on after a failure.
    QVERIFY(finish(f.coordinator.capture(webLink(otherToken))));
    // The second write was tried after the first had failed, so one error does not block those
    // queued behind it.
    QCOMPARE(f.store.writeStep.calls, 2);
    finish(f.coordinator.clear());
    QCOMPARE(f.coordinator.pendingToken(), std::nullopt);
    QCOMPARE(f.store.removeStep.calls, 1);
    // Two captures and one clear; the failed storage calls add no notification and take none away.
    QCOMPARE(f.changes.size(), 3);
    // The token is a secret: nothing about it reaches the diagnostics.
    const QString report = BetaDiagnostics::instance().exportReport();
    QVERIFY(!report.contains(token));
    QVERIFY(!report.contains(otherToken));
}

void TestInvitationLinks::clearWithoutATokenStillDeletes()
{
    Fixture f;
    finish(f.coordinator.initialize());
    finish(f.coordinator.clear());
    // Nothing was in memory, so nothing changed for listeners. The delete still matters: after a
    // failed read the memory is empty while an entry may remain in storage.
    QCOMPARE(f.changes.size(), 0);
    QCOMPARE(f.store.log, (QStringList{"read", "remove"}));
}

void TestInvitationLinks::secureStoreUsesItsKey()
{
    InMemorySecureStorage secrets;
    // A neighbour in the same storage, there to show that the delete is limited to one key.
    secrets.values.insert(QStringLiteral("other"), QStringLiteral("kept"));
    SecurePendingInvitationStore pending(secrets);
    InMemoryDeepLinkSource links;
    AppLinksInvitationLinkSource source(links);
    {
        // The inner scope ends this coordinator as leaving the program would; what it stored
        // remains in secrets for the next one.
        InvitationLinkCoordinator coordinator(source, pending, scheme);
        finish(coordinator.initialize());
        QVERIFY(finish(coordinator.capture(webLink(token))));
        QCOMPARE(secrets.values.value(storageKey), token);
    }
    // A restart finds it; clearing removes only that entry.
    InMemoryDeepLinkSource restartedLinks;
    AppLinksInvitationLinkSource restartedSource(restartedLinks);
    // Shares nothing with the first coordinator but the stored entry, so a token found here can
    // only have come from storage.
    InvitationLinkCoordinator restarted(restartedSource, pending, scheme);
    finish(restarted.initialize());
    QCOMPARE(restarted.pendingToken(), std::optional(token));
    finish(restarted.clear());
    QVERIFY(!secrets.values.contains(storageKey));
    QCOMPARE(secrets.values.value(QStringLiteral("other")), QStringLiteral("kept"));

    // Storage that fails everywhere: the token lives in memory only.
    secrets.failing = true;
    InvitationLinkCoordinator withoutStorage(restartedSource, pending, scheme);
    finish(withoutStorage.initialize());
    // Reading has failed already and writing fails now, yet the capture is accepted and the token
    // can be used until the program ends.
    QVERIFY(finish(withoutStorage.capture(appLink(otherToken))));
    QCOMPARE(withoutStorage.pendingToken(), std::optional(otherToken));
}

// Nothing here needs a window, but the waits and the posted events need an event loop, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestInvitationLinks)
#include "tst_invitation_links.moc"
