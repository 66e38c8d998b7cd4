#pragma once

// One account's annotation sync: cycles that push the account's queued
// annotation changes and then pull and merge each organization's
// annotations, and the observable status. The reader works through its
// queued repository, whose every change starts a cycle.

#include "app/data/annotations/annotation_sync_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace marvola {

class AnnotationSyncRemoteRepository;
class QueuedAnnotationRepository;
class SongbookDatabase;

class AnnotationSyncCoordinator : public QObject {
    Q_OBJECT

public:
    // The database and the remote repository must outlive every cycle; a
    // cycle still running when the coordinator goes away does nothing more.
    AnnotationSyncCoordinator(QString accountId, SongbookDatabase &database, AnnotationSyncRemoteRepository &remote,
                              std::function<QString()> nextMutationId, QObject *parent = nullptr);
    ~AnnotationSyncCoordinator() override;

    // Runs one cycle; a call while one runs waits for that cycle and starts
    // none. Failures are recorded and show as `retrying`, never thrown.
    QCoro::Task<void> synchronize();
    // Keeps the ids (in order, without repeats), deletes the annotations of
    // every other organization, then synchronizes if any id is left.
    QCoro::Task<void> setOrganizations(QStringList organizationIds);

    const QString &accountId() const noexcept;
    AnnotationSyncStatus status() const noexcept;
    const QStringList &organizationIds() const noexcept;
    QueuedAnnotationRepository &repository() noexcept;

    struct Core;

signals:
    void statusChanged();

private:
    std::shared_ptr<Core> m_core;
};

} // namespace marvola
