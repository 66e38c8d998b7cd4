/*
 * Turns addresses handed to the program into one waiting token, held in memory and mirrored to a
 * store. An address runs from the source through captureIncoming to capture, which parses it, sets
 * the token and then queues a write. Writes and removals form a chain hanging from m_storageTail,
 * where each waits for the entry queued before it and checks the coordinator again when its turn
 * comes. Memory changes before the matching operation is queued, because a queued write compares
 * its token with the one in memory.
 */
#include "app/features/account/invitation_links.h"

#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/organization_records.h"
#include "app/features/account/pending_workspace_invitation_page.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace marvola {

// One link of the storage chain: done once its operation has ended.
class StorageQueueEntry : public QObject {
    Q_OBJECT

public:
    // A signal is not remembered, so a waiter that arrives after the end has to find it recorded
    // here.
    bool done = false;

    void finish()
    {
        // Set before the signal, so that whatever the signal resumes already sees the entry as
        // done.
        done = true;
        emit finished();
    }

signals:
    void finished();
};

namespace {

const QString invitePath = QStringLiteral("invite");

// No invitation link comes near these; longer parts are refused before any
// further work, so that a huge address costs no more than its parsing did.
constexpr qsizetype longestPath = 256;
constexpr qsizetype longestHost = 253;

// Compares with the ASCII ranges by hand; QChar::isLetterOrNumber would also accept letters such
// as "é".
bool isTokenCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
        || u == u'-';
}

// ^[A-Za-z0-9_-]{43}$
bool isInvitationToken(const QString &text)
{
    return text.size() == 43 && std::all_of(text.cbegin(), text.cend(), isTokenCharacter);
}

// The decoded segments of a path, a leading slash ignored.
QStringList pathSegments(const QString &encodedPath)
{
    // Splitting an empty string would give one empty segment instead of none. "/invite/abc" splits
    // into "", "invite", "abc" and loses the first; "/invite/abc/" keeps an empty third segment
    // and so fails the caller's count.
    if (encodedPath.isEmpty())
        return {};
    QStringList segments = encodedPath.split(u'/');
    if (encodedPath.startsWith(u'/'))
        segments.removeFirst();
    // Decoding comes after the split, so an encoded slash ("%2F") stays inside its segment and
    // cannot add another one.
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

// The shared pointer is taken by value: the coroutine's frame then keeps the entry alive while it
// waits for the signal.
QCoro::Task<void> awaitEntry(std::shared_ptr<StorageQueueEntry> entry)
{
    if (!entry->done)
        co_await qCoro(entry.get(), &StorageQueueEntry::finished);
}

// `operation` lives in this coroutine's frame, so what its lambda captured stays valid until the
// operation ends. The entry is finished after a failure too; otherwise everything queued behind it
// would wait for ever.
QCoro::Task<void> runQueued(std::shared_ptr<StorageQueueEntry> previous,
                            std::function<QCoro::Task<void>()> operation, std::shared_ptr<StorageQueueEntry> entry)
{
    if (previous)
        co_await awaitEntry(previous);
    try {
        co_await operation();
    } catch (...) {
        // The stored copy is a convenience: the token in memory stays in charge.
    }
    entry->finish();
}

// The store has to outlive the coordinator, so a live coordinator also vouches for the plain
// `store` pointer.
QCoro::Task<void> removeStored(QPointer<InvitationLinkCoordinator> coordinator, PendingInvitationStore *store)
{
    if (coordinator)
        co_await store->remove();
}

QCoro::Task<void> captureIncoming(QPointer<InvitationLinkCoordinator> coordinator, QUrl address)
{
    if (coordinator)
        co_await coordinator->capture(address);
}

} // namespace

std::optional<QString> workspaceInvitationTokenFromUri(const QUrl &uri, const QString &appScheme)
{
    if (!uri.isValid())
        return std::nullopt;
    const QString path = uri.path(QUrl::FullyEncoded);
    const QString host = uri.host(QUrl::FullyEncoded).toLower();
    if (path.size() > longestPath || host.size() > longestHost)
        return std::nullopt;
    if (!uri.query(QUrl::FullyEncoded).isEmpty() || !uri.fragment(QUrl::FullyEncoded).isEmpty())
        return std::nullopt;
    // Host and authority must be the same: no user part, no port.
    if (uri.port() != -1 || !uri.userInfo(QUrl::FullyEncoded).isEmpty()
        || uri.authority(QUrl::FullyEncoded).toLower() != host)
        return std::nullopt;

    const QString scheme = uri.scheme().toLower();
    const QStringList segments = pathSegments(path);
    std::optional<QString> token;
    // With https, "invite" is the first of two path segments; with the program's own scheme it is
    // the host, which leaves the token as the only segment.
    if (scheme == u"https" && host == productWebSiteHost().toLower()) {
        if (segments.size() == 2 && segments[0] == invitePath)
            token = segments[1];
    } else if (!appScheme.isEmpty() && scheme == appScheme.toLower() && host == invitePath) {
        if (segments.size() == 1)
            token = segments[0];
    }
    if (token && isInvitationToken(*token))
        return token;
    return std::nullopt;
}

AppLinksInvitationLinkSource::AppLinksInvitationLinkSource(DeepLinkSource &links, QObject *parent)
    : InvitationLinkSource(parent)
    , m_links(links)
{
}

void AppLinksInvitationLinkSource::listen()
{
    // A second connection would deliver every later link twice.
    if (m_listening)
        return;
    m_listening = true;
    connect(&m_links, &DeepLinkSource::linkReceived, this, &InvitationLinkSource::addressReceived);
    if (const std::optional<QUrl> initial = m_links.initialLink())
        emit addressReceived(*initial);
}

SecurePendingInvitationStore::SecurePendingInvitationStore(SecureStorage &storage) : m_storage(storage) {}

QCoro::Task<std::optional<QString>> SecurePendingInvitationStore::read()
{
    return m_storage.read(key);
}

QCoro::Task<void> SecurePendingInvitationStore::write(QString token)
{
    return m_storage.write(key, std::move(token));
}

QCoro::Task<void> SecurePendingInvitationStore::remove()
{
    return m_storage.remove(key);
}

InvitationLinkCoordinator::InvitationLinkCoordinator(InvitationLinkSource &source, PendingInvitationStore &store,
                                                     QString appScheme, QObject *parent)
    : PendingInvitationSeam(parent)
    , m_source(source)
    , m_store(store)
    , m_appScheme(std::move(appScheme))
{
}

InvitationLinkCoordinator::~InvitationLinkCoordinator() = default;

QCoro::Task<void> InvitationLinkCoordinator::initialize()
{
    if (m_initialized)
        co_return;
    // Set before the first suspension, so that a second call during the read returns at once. It
    // is therefore true before the stored token has been restored.
    m_initialized = true;
    const QPointer<InvitationLinkCoordinator> self(this);

    std::optional<QString> stored;
    try {
        stored = co_await m_store.read();
    } catch (...) {
        stored.reset(); // unreadable counts as nothing stored
    }
    // The coordinator can be destroyed while the read is suspended; no member may be touched
    // before this test.
    if (!self)
        co_return;
    if (stored) {
        if (!isInvitationToken(*stored)) {
            PendingInvitationStore *store = &m_store;
            StorageOperation removal = [self, store] { return removeStored(self, store); };
            co_await queueStorageOperation(std::move(removal));
            if (!self)
                co_return;
        } else if (!m_pendingToken) {
            // A link captured during the read is newer and wins. The restored token needs no
            // write, since it came from the store.
            setPendingToken(*stored);
        }
    }

    connect(&m_source, &InvitationLinkSource::addressReceived, this,
            [this](const QUrl &address) { runDetached(captureIncoming(QPointer<InvitationLinkCoordinator>(this), address)); });
    // Comes after the connection, because a source may emit the starting address from within
    // listen().
    m_source.listen();
}

QCoro::Task<bool> InvitationLinkCoordinator::capture(QUrl address)
{
    const std::optional<QString> token = workspaceInvitationTokenFromUri(address, m_appScheme);
    if (!token)
        co_return false;
    // The same link arriving twice does not announce a change, but its write is queued again.
    if (token != m_pendingToken)
        setPendingToken(token);
    const QPointer<InvitationLinkCoordinator> self(this);
    PendingInvitationStore *store = &m_store;
    StorageOperation writing = [self, store, token = *token] { return writeIfPending(self, store, token); };
    co_await queueStorageOperation(std::move(writing));
    // Also true when the write failed or was skipped: the answer says that the link was
    // recognised.
    co_return true;
}

QCoro::Task<void> InvitationLinkCoordinator::writeIfPending(QPointer<InvitationLinkCoordinator> coordinator,
                                                            PendingInvitationStore *store, QString token)
{
    // A token cleared or replaced meanwhile is not written back.
    if (!coordinator || coordinator->m_pendingToken != token)
        co_return;
    co_await store->write(token);
}

// The removal is queued even with no token in memory, so that a value left in the store goes as
// well.
QCoro::Task<void> InvitationLinkCoordinator::clear()
{
    if (m_pendingToken)
        setPendingToken(std::nullopt);
    const QPointer<InvitationLinkCoordinator> self(this);
    PendingInvitationStore *store = &m_store;
    StorageOperation removal = [self, store] { return removeStored(self, store); };
    co_await queueStorageOperation(std::move(removal));
}

QWidget *InvitationLinkCoordinator::buildPendingPage(const PendingInvitationPageInputs &inputs)
{
    return new PendingWorkspaceInvitationPage(inputs);
}

QCoro::Task<void> InvitationLinkCoordinator::queueStorageOperation(StorageOperation operation)
{
    std::shared_ptr<StorageQueueEntry> previous = m_storageTail;
    auto entry = std::make_shared<StorageQueueEntry>();
    // The new entry becomes the tail before the operation starts, so anything queued from then on
    // waits for it. For A, B and C in a row, B waits for A's entry and C for B's.
    m_storageTail = entry;
    runDetached(runQueued(std::move(previous), std::move(operation), entry));
    co_await awaitEntry(entry);
}

void InvitationLinkCoordinator::setPendingToken(std::optional<QString> token)
{
    // Assigned before the signal, so that slots calling pendingToken() read the new value. Nothing
    // is compared here; callers decide whether a change is worth announcing.
    m_pendingToken = std::move(token);
    emit changed();
}

} // namespace marvola

#include "invitation_links.moc"
