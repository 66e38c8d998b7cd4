// The SQLite annotation repository and its queued decorator over a real
// database file: scoping, upserts, visibility, owner checks and the queued
// operations with their exact payloads.

#include "../local/local_fixtures.h"
#include "annotation_fixtures.h"
#include "app/data/annotations/device_annotation_repository.h"
#include "app/data/annotations/queued_annotation_repository.h"
#include "app/data/annotations/sqlite_annotation_repository.h"
#include "app/data/sync/sync_operation_queue.h"

#include <QtTest>

using namespace marvola;

namespace {

// Keeps the order of the list, so a comparison with expected ids checks the sorting as well as the
// content.
QStringList idsOf(const QList<PerformanceAnnotation> &annotations)
{
    QStringList ids;
    for (const PerformanceAnnotation &annotation : annotations)
        ids << annotation.id();
    return ids;
}

} // namespace

// QtTest calls init() before and cleanup() after each test function, so each one starts with a new
// database. The plain repository and the queued decorator work on the same tables: a test can
// write or read behind the decorator's back to see what the decorator itself adds.
class TestAnnotationRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listIsScopedToTheRevisionAndItem();
    void saveAgainKeepsServerIdsOwnerAndCreation();
    void softDeleteMarksTheRowPending();
    void decoratorShowsOwnAndSharedOnly();
    void decoratorRefusesOtherOwners();
    void decoratorQueuesEveryChange();
    void storedBadRowFailsTheRead();
    void deviceRepositoryKeepsMarksLocalAndOwn();

private:
    // Declared first and so destroyed last, because the repositories and the queue below are built
    // on its database.
    std::unique_ptr<fixtures::TempDatabase> m_files;
    std::unique_ptr<SqliteAnnotationRepository> m_annotations;
    std::unique_ptr<SqliteSyncOperationQueue> m_queue;
    std::unique_ptr<QueuedAnnotationRepository> m_queued;
    // Source of the mutation ids: the decorator asks for one per queued change and gets m-1, m-2
    // and so on.
    int m_mutations = 0;
    // Counts the decorator's calls of its notification callback; a refused change must leave it
    // alone.
    int m_notified = 0;
};

void TestAnnotationRepository::init()
{
    m_files = std::make_unique<fixtures::TempDatabase>();
    // The tests annotate song-1-r1, song-2-r1 and the two setlist items, so those rows are stored
    // before any annotation.
    SqliteLocalSongRepository songs(*m_files->database);
    songs.publish(fixtures::song("song-1"));
    songs.publish(fixtures::song("song-2"));
    SqliteLocalSetlistRepository setlists(*m_files->database);
    // Both items play the same revision, so the item id alone can tell their annotations apart.
    setlists.save(fixtures::setlist("set-1", "Gig",
                                    {fixtures::item("set-1", "item-1", 0, "song-1", "song-1-r1"),
                                     fixtures::item("set-1", "item-2", 1, "song-1", "song-1-r1")}));
    m_annotations = std::make_unique<SqliteAnnotationRepository>(*m_files->database);
    m_queue = std::make_unique<SqliteSyncOperationQueue>(*m_files->database);
    // All test functions run on one object, so the counters would otherwise carry over from the
    // test before.
    m_mutations = 0;
    m_notified = 0;
    // Acts for user-a. The counter is raised before it is formatted, so the first id is m-1 and
    // not m-0.
    m_queued = std::make_unique<QueuedAnnotationRepository>(
        *m_annotations, *m_queue, QStringLiteral("user-a"),
        [this] { return QStringLiteral("m-%1").arg(++m_mutations); }, [this] { ++m_notified; });
}

// Takes things down in the reverse order of init(): the decorator before the repository and queue
// it was given, and the database after everything that was built on it.
void TestAnnotationRepository::cleanup()
{
    m_queued.reset();
    m_queue.reset();
    m_annotations.reset();
    m_files.reset();
}

void TestAnnotationRepository::listIsScopedToTheRevisionAndItem()
{
    // Takes the fields by value, sets the update time and, if given, the setlist item, and builds
    // the annotation. Without an item the annotation belongs to the song as a whole.
    auto at = [](PerformanceAnnotationFields f, int second, std::optional<QString> item = std::nullopt) {
        f.updatedAt = fixtures::annotationTime(second);
        f.setlistItemLocalId = item;
        return PerformanceAnnotation(f);
    };
    // b-song and a-song share second 5 and are saved in reverse order of their ids, so a list in
    // order of insertion would fail the comparisons below.
    m_annotations->save(at(fixtures::textAnnotation("b-song", "song-1-r1"), 5));
    m_annotations->save(at(fixtures::inkAnnotation("a-song", "song-1-r1"), 5));
    m_annotations->save(at(fixtures::highlightAnnotation("c-item1", "song-1-r1"), 3, QStringLiteral("item-1")));
    m_annotations->save(at(fixtures::textAnnotation("d-item2", "song-1-r1"), 2, QStringLiteral("item-2")));
    m_annotations->save(at(fixtures::textAnnotation("e-other-revision", "song-2-r1"), 1));
    m_annotations->save(at(fixtures::textAnnotation("f-deleted", "song-1-r1"), 1));
    m_annotations->softDelete(QStringLiteral("f-deleted"), fixtures::annotationTime(9));

    // With no item asked for, the annotations of item-1 and item-2 stay out, and so does the
    // deleted one. The two left have equal times and come in order of their ids.
    QCOMPARE(idsOf(m_annotations->listForRevision(QStringLiteral("song-1-r1"), std::nullopt)),
             (QStringList{"a-song", "b-song"}));
    // Asking for an item adds its own annotations to those of the whole song, but not those of
    // item-2. c-item1 with second 3 comes before the two with second 5.
    QCOMPARE(idsOf(m_annotations->listForRevision(QStringLiteral("song-1-r1"), QStringLiteral("item-1"))),
             (QStringList{"c-item1", "a-song", "b-song"}));
    // The item does not have to play the revision asked for: item-1 plays song-1-r1, yet the
    // song-wide annotation of song-2-r1 is still found.
    QCOMPARE(idsOf(m_annotations->listForRevision(QStringLiteral("song-2-r1"), QStringLiteral("item-1"))),
             (QStringList{"e-other-revision"}));
    // A soft deletion hides the row from the lists but keeps it readable by id, with its deletion
    // time set.
    QVERIFY(m_annotations->getById(QStringLiteral("f-deleted"))->deletedAt());
    QCOMPARE(m_annotations->getById(QStringLiteral("missing")), std::nullopt);
}

// Saves the same id twice with nearly every field changed, then compares all fields at once, which
// shows for each of them whether the first or the second save wins.
void TestAnnotationRepository::saveAgainKeepsServerIdsOwnerAndCreation()
{
    PerformanceAnnotationFields first = fixtures::highlightAnnotation("a-1", "song-1-r1");
    first.songRevisionServerId = QStringLiteral("server-revision");
    first.setlistItemLocalId = QStringLiteral("item-1");
    first.setlistItemServerId = QStringLiteral("server-item");
    // z stands before a on purpose: a store that sorted the keys would give back another order,
    // and ordered_json compares objects in order.
    first.payload["extra"] = nlohmann::ordered_json{{"z", 1}, {"a", 2}};
    m_annotations->save(PerformanceAnnotation(first));
    QCOMPARE(m_annotations->getById(QStringLiteral("a-1"))->fields(), first); // round trip, key order included

    // Names another revision, owner and organization and leaves the item and both server ids
    // unset, so that the stored values and the new ones can be told apart.
    PerformanceAnnotationFields second = fixtures::highlightAnnotation("a-1", "song-2-r1", QStringLiteral("user-b"));
    second.organizationId = QStringLiteral("org-2");
    second.createdAt = fixtures::annotationTime(2);
    second.updatedAt = fixtures::annotationTime(7);
    second.payload = nlohmann::ordered_json{{"color", "red"}};
    second.visibility = AnnotationVisibility::shared;
    second.syncState = AnnotationSyncState::clean;
    second.lastSyncError = QStringLiteral("earlier failure");
    m_annotations->save(PerformanceAnnotation(second));

    // Starts from the second save and puts back what a repeated save must not change:
    // organization, revision, item, owner and creation time. Update time, payload, visibility,
    // sync state and last error stay those of the second save.
    PerformanceAnnotationFields expected = second;
    expected.organizationId = first.organizationId;
    expected.songRevisionLocalId = first.songRevisionLocalId;
    expected.setlistItemLocalId = first.setlistItemLocalId;
    expected.ownerUserId = first.ownerUserId;
    expected.createdAt = first.createdAt;
    // The second save carried no server ids. An unset one must not erase an id that is already
    // stored.
    expected.songRevisionServerId = first.songRevisionServerId;
    expected.setlistItemServerId = first.setlistItemServerId;
    QCOMPARE(m_annotations->getById(QStringLiteral("a-1"))->fields(), expected);

    // The other half of that rule: a server id that is set does replace the stored one.
    second.songRevisionServerId = QStringLiteral("newer-server-revision");
    m_annotations->save(PerformanceAnnotation(second));
    QCOMPARE(m_annotations->getById(QStringLiteral("a-1"))->songRevisionServerId(),
             QStringLiteral("newer-server-revision"));
}

void TestAnnotationRepository::softDeleteMarksTheRowPending()
{
    // Starts out clean and with an error, so that both the change to pendingDelete and the
    // clearing of the error can be seen.
    PerformanceAnnotationFields f = fixtures::textAnnotation("a-1", "song-1-r1");
    f.syncState = AnnotationSyncState::clean;
    f.lastSyncError = QStringLiteral("old");
    m_annotations->save(PerformanceAnnotation(f));
    m_annotations->softDelete(QStringLiteral("a-1"), fixtures::annotationTime(30));
    const PerformanceAnnotation deleted = *m_annotations->getById(QStringLiteral("a-1"));
    // One time serves as both deletion and update time, so the deletion also counts as the latest
    // change of the row.
    QCOMPARE(deleted.deletedAt(), fixtures::annotationTime(30));
    QCOMPARE(deleted.updatedAt(), fixtures::annotationTime(30));
    QCOMPARE(deleted.syncState(), AnnotationSyncState::pendingDelete);
    QCOMPARE(deleted.lastSyncError(), std::nullopt);
}

// Stores a shared and a private annotation of user-b and a private one of user-a, all through the
// plain repository, because the decorator for user-a would refuse to save the first two.
void TestAnnotationRepository::decoratorShowsOwnAndSharedOnly()
{
    PerformanceAnnotationFields othersShared = fixtures::textAnnotation("b-shared", "song-1-r1", "user-b");
    othersShared.visibility = AnnotationVisibility::shared;
    m_annotations->save(PerformanceAnnotation(othersShared));
    m_annotations->save(PerformanceAnnotation(fixtures::textAnnotation("b-private", "song-1-r1", "user-b")));
    m_annotations->save(PerformanceAnnotation(fixtures::textAnnotation("a-private", "song-1-r1", "user-a")));
    QCOMPARE(idsOf(m_queued->listForRevision(QStringLiteral("song-1-r1"), std::nullopt)),
             (QStringList{"a-private", "b-shared"}));
    // The plain repository still returns all three, so the filter lies in the decorator and not in
    // the stored data.
    QCOMPARE(m_annotations->listForRevision(QStringLiteral("song-1-r1"), std::nullopt).size(), 3);
}

void TestAnnotationRepository::decoratorRefusesOtherOwners()
{
    const PerformanceAnnotation others(fixtures::textAnnotation("b-1", "song-1-r1", "user-b"));
    try {
        m_queued->save(others);
        // Reached only if save() did not throw.
        QFAIL("saved another user's annotation");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), QStringLiteral("Annotations can only be saved by their owner."));
    }
    // The refusal comes before the write, so no row may be left behind.
    QCOMPARE(m_annotations->getById(QStringLiteral("b-1")), std::nullopt);

    // Goes past the decorator, so that there is a row of user-b for it to refuse to delete.
    m_annotations->save(others);
    // An unknown id gets the same message as somebody else's annotation; the caller cannot tell
    // the two cases apart.
    for (const QString &id : {QStringLiteral("b-1"), QStringLiteral("missing")}) {
        try {
            m_queued->softDelete(id, fixtures::annotationTime(9));
            QFAIL("deleted an annotation that is not the account's");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("Annotations can only be deleted by their owner."));
        }
    }
    QCOMPARE(m_annotations->getById(QStringLiteral("b-1"))->deletedAt(), std::nullopt);
    // Refused changes leave neither an operation in the queue nor a notification.
    QVERIFY(m_queue->list(QStringLiteral("user-a")).isEmpty());
    QCOMPARE(m_notified, 0);
}

// Creates, edits and deletes one annotation through the decorator. Each change must store the row,
// add one operation with its full payload and notify once.
void TestAnnotationRepository::decoratorQueuesEveryChange()
{
    PerformanceAnnotationFields f = fixtures::inkAnnotation("a-1", "song-1-r1");
    f.setlistItemLocalId = QStringLiteral("item-1");
    // The keys are out of alphabetical order, so the exact payload below also shows that their
    // order survives.
    f.anchorData = nlohmann::ordered_json{{"semantic_position", 0.25}, {"page", 2}};
    m_queued->save(PerformanceAnnotation(f));
    f.updatedAt = fixtures::annotationTime(4);
    // Known from the second save on, so the first payload has null for song_revision_id and the
    // second has this value.
    f.songRevisionServerId = QStringLiteral("srv-rev");
    m_queued->save(PerformanceAnnotation(f));
    m_queued->softDelete(QStringLiteral("a-1"), fixtures::annotationTime(6));
    QCOMPARE(m_notified, 3);

    const QList<SyncOperation> operations = m_queue->list(QStringLiteral("user-a"));
    QCOMPARE(operations.size(), 3);
    // The first save of an unknown id is a create, the next save of the same id an update, and the
    // soft deletion a remove.
    const SyncMutationKind kinds[] = {SyncMutationKind::create, SyncMutationKind::update, SyncMutationKind::remove};
    // An operation takes the time of the change it carries, not the clock: 2 is the fixture's
    // update time, 4 the edit and 6 the deletion.
    const Timestamp times[] = {fixtures::annotationTime(2), fixtures::annotationTime(4), fixtures::annotationTime(6)};
    for (int i = 0; i < 3; ++i) {
        const SyncOperation &operation = operations.at(i);
        QCOMPARE(operation.mutationId, QStringLiteral("m-%1").arg(i + 1));
        QCOMPARE(operation.entityType, QStringLiteral("annotation"));
        QCOMPARE(operation.entityLocalId, QStringLiteral("a-1"));
        QCOMPARE(operation.mutationKind, kinds[i]);
        QCOMPARE(operation.conflictPolicy, SyncConflictPolicy::lastWriteWins);
        QCOMPARE(operation.createdAt, times[i]);
        QCOMPARE(operation.state, SyncOperationState::queued);
        QCOMPARE(operation.parentMutationId, std::nullopt);
        QCOMPARE(operation.baseServerUpdatedAt, std::nullopt);
    }
    // Compared as text, so the order of the keys counts, and unset values have to appear as null
    // instead of being left out.
    QCOMPARE(operations.at(0).payloadJson,
             QStringLiteral("{\"id\":\"a-1\",\"organization_id\":\"org-1\",\"song_revision_local_id\":\"song-1-r1\","
                            "\"song_revision_id\":null,\"setlist_item_local_id\":\"item-1\",\"setlist_item_id\":null,"
                            "\"visibility\":\"private\",\"kind\":\"ink\",\"anchor_type\":\"page\","
                            "\"anchor_data\":{\"semantic_position\":0.25,\"page\":2},"
                            "\"payload\":{\"strokes\":[{\"points\":[{\"x\":0,\"y\":1}]}]},"
                            "\"layout_fingerprint\":\"layout-1\",\"created_at\":\"2026-12-02T09:00:01.000250Z\","
                            "\"updated_at\":\"2026-12-02T09:00:02.000250Z\",\"deleted_at\":null}"));
    QVERIFY(operations.at(1).payloadJson.contains(QStringLiteral("\"song_revision_id\":\"srv-rev\"")));
    // The deletion is sent as the whole annotation, with the same time as updated_at and
    // deleted_at.
    QVERIFY(operations.at(2).payloadJson.endsWith(
        QStringLiteral("\"updated_at\":\"2026-12-02T09:00:06.000250Z\",\"deleted_at\":\"2026-12-02T09:00:06.000250Z\"}")));
    QCOMPARE(m_annotations->getById(QStringLiteral("a-1"))->syncState(), AnnotationSyncState::pendingDelete);
}

void TestAnnotationRepository::storedBadRowFailsTheRead()
{
    m_annotations->save(PerformanceAnnotation(fixtures::highlightAnnotation("a-1", "song-1-r1")));
    // Written with plain SQL, because an annotation with a blank color could not be built and
    // saved. This is valid JSON with a value that is refused, hence ArgumentError.
    m_files->database->execute(QStringLiteral("UPDATE annotations SET payload_json = ? WHERE local_id = 'a-1'"),
                               {QStringLiteral("{\"color\":\"  \"}")});
    QVERIFY_THROWS_EXCEPTION(ArgumentError, m_annotations->getById(QStringLiteral("a-1")));
    // One bad row fails the whole list; it is not silently left out.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, m_queued->listForRevision(QStringLiteral("song-1-r1"), std::nullopt));
    // Text that is not JSON at all fails earlier, in parsing, and so with another type of error.
    m_files->database->execute(QStringLiteral("UPDATE annotations SET payload_json = 'not json' WHERE local_id = 'a-1'"));
    QVERIFY_THROWS_EXCEPTION(FormatError, m_annotations->getById(QStringLiteral("a-1")));
}

void TestAnnotationRepository::deviceRepositoryKeepsMarksLocalAndOwn()
{
    DeviceAnnotationRepository device(*m_annotations, QStringLiteral("user-a"));
    PerformanceAnnotationFields mine = fixtures::highlightAnnotation("a-1", "song-1-r1");
    // Hands over a pending state and an error, both of which the device repository must replace
    // before it stores the row.
    mine.syncState = AnnotationSyncState::pendingUpload;
    mine.lastSyncError = QStringLiteral("offline");
    device.save(PerformanceAnnotation(mine));
    const auto stored = m_annotations->getById(QStringLiteral("a-1"));
    QVERIFY(stored);
    QCOMPARE(stored->syncState(), AnnotationSyncState::clean); // nothing will ever upload it
    QCOMPARE(stored->lastSyncError(), std::nullopt);
    QVERIFY(m_queue->list(QStringLiteral("user-a")).isEmpty());

    // A row of anybody else (from an earlier signed-in life of the database) is neither shown nor touched.
    PerformanceAnnotationFields others = fixtures::textAnnotation("b-1", "song-1-r1", "user-b");
    // Shared, so the queued decorator would show it to user-a. The device repository goes by the
    // owner alone.
    others.visibility = AnnotationVisibility::shared;
    m_annotations->save(PerformanceAnnotation(others));
    QCOMPARE(idsOf(device.listForRevision(QStringLiteral("song-1-r1"), std::nullopt)), QStringList{"a-1"});
    QVERIFY_THROWS_EXCEPTION(StateError, device.save(PerformanceAnnotation(others)));
    QVERIFY_THROWS_EXCEPTION(StateError, device.softDelete(QStringLiteral("b-1"), fixtures::annotationTime(9)));

    // The account's own mark can be deleted and leaves the list, while the row of user-b stays as
    // it was.
    device.softDelete(QStringLiteral("a-1"), fixtures::annotationTime(9));
    QVERIFY(device.listForRevision(QStringLiteral("song-1-r1"), std::nullopt).isEmpty());
    QCOMPARE(m_annotations->getById(QStringLiteral("b-1"))->deletedAt(), std::nullopt);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAnnotationRepository)
#include "tst_annotation_repository.moc"
