#pragma once

// Invitation links: recognising them, keeping the one that waits (in memory
// and in secure storage, so that it survives a restart and a sign-in), and
// telling the account gate when it changes. The token is a secret: it is never
// logged, never put into diagnostics and never stored anywhere else.

#include "app/features/account/pending_invitation_seam.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace marvola {

class DeepLinkSource;
class SecureStorage;
class StorageQueueEntry;

// The token of an invitation link, or none when `uri` is not one. Accepted:
// "https://<productWebSiteHost()>/invite/<token>" and "<appScheme>://invite/<token>",
// scheme and host in any case, with no port, no user part, no query and no
// fragment; the token is 43 characters of the base64url alphabet, case kept.
std::optional<QString> workspaceInvitationTokenFromUri(const QUrl &uri, const QString &appScheme);

// The addresses handed to the program from outside.
class InvitationLinkSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Starts delivering: the address the program was started with, if any,
    // then every later one.
    virtual void listen() = 0;

signals:
    void addressReceived(const QUrl &address);
};

// Over the platform's deep links (the command line on the desktop, and what a
// second start of the program passes on).
class AppLinksInvitationLinkSource final : public InvitationLinkSource {
    Q_OBJECT

public:
    // `links` must outlive this source.
    explicit AppLinksInvitationLinkSource(DeepLinkSource &links, QObject *parent = nullptr);
    void listen() override;

private:
    DeepLinkSource &m_links;
    bool m_listening = false;
};

// Where the waiting token survives a restart.
class PendingInvitationStore {
public:
    virtual ~PendingInvitationStore() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<void> write(QString token) = 0;
    virtual QCoro::Task<void> remove() = 0;
};

class SecurePendingInvitationStore final : public PendingInvitationStore {
public:
    static inline const QString key = QStringLiteral("pending_workspace_invitation_token_v1");

    // `storage` must outlive this store.
    explicit SecurePendingInvitationStore(SecureStorage &storage);
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString token) override;
    QCoro::Task<void> remove() override;

private:
    SecureStorage &m_storage;
};

// Recognises invitation links, keeps the waiting token and tells the account
// gate when it changes (`changed`, after every change of the token). Writes and
// deletes of the stored token run one after another, so that a capture
// followed at once by a clear leaves nothing stored; their failures are
// ignored, and the token in memory stays in charge.
class InvitationLinkCoordinator final : public PendingInvitationSeam {
    Q_OBJECT

public:
    // `source` and `store` must outlive the coordinator. `appScheme` is the
    // program's own URL scheme.
    InvitationLinkCoordinator(InvitationLinkSource &source, PendingInvitationStore &store, QString appScheme,
                              QObject *parent = nullptr);
    ~InvitationLinkCoordinator() override;

    // Once: restores a stored token (a value that is not a token is deleted),
    // then listens to the source. Later calls do nothing.
    QCoro::Task<void> initialize();
    bool isInitialized() const noexcept { return m_initialized; }

    // Keeps the token of `address`; false (and nothing changes) when it is
    // not an invitation link. Answers once the token has been stored.
    QCoro::Task<bool> capture(QUrl address);

    std::optional<QString> pendingToken() const override { return m_pendingToken; }
    QCoro::Task<void> clear() override;
    QWidget *buildPendingPage(const PendingInvitationPageInputs &inputs) override;

private:
    using StorageOperation = std::function<QCoro::Task<void>()>;
    // Runs `operation` after every operation queued before it; its failure is swallowed.
    QCoro::Task<void> queueStorageOperation(StorageOperation operation);
    void setPendingToken(std::optional<QString> token);
    static QCoro::Task<void> writeIfPending(QPointer<InvitationLinkCoordinator> coordinator,
                                            PendingInvitationStore *store, QString token);

    InvitationLinkSource &m_source;
    PendingInvitationStore &m_store;
    QString m_appScheme;
    std::optional<QString> m_pendingToken;
    bool m_initialized = false;
    std::shared_ptr<StorageQueueEntry> m_storageTail;
};

} // namespace marvola
