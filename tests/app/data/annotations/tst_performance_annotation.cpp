// The annotation record's validation and the identifier generator.

#include "annotation_fixtures.h"
#include "core/base/errors.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <functional>

using namespace marvola;

using Change = std::function<void(PerformanceAnnotationFields &)>;
// Lets QTest carry a Change through its data table, which stores cells as QVariant. Without the
// declaration, addColumn<Change>() and QFETCH(Change, ...) below do not compile.
Q_DECLARE_METATYPE(Change)

class TestPerformanceAnnotation : public QObject {
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void namesRoundTrip();
    void nodeIdOnlyForSemanticAnchors();
    void generatedIdsAreVersionFourUuids();
};

// QTest pairs this with validation() by the _data suffix and runs that method once for each row. A
// row starts from a valid fixture and makes one change, so the expected field and message point at
// a single rule.
void TestPerformanceAnnotation::validation_data()
{
    QTest::addColumn<QString>("base"); // "text", "highlight" or "ink"
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("field"); // empty: valid
    QTest::addColumn<QString>("message");

    // Swaps the whole payload for the given JSON. The lambda keeps only the pointer and parses
    // later, when validation() applies the change, so pass string literals, which live as long as
    // the program.
    const auto points = [](const char *json) {
        return Change([json](PerformanceAnnotationFields &f) { f.payload = nlohmann::ordered_json::parse(json); });
    };
    // The empty change leaves the fixture as built. This row and the next fail if the fixtures
    // themselves stop being valid, which would make the failure rows below misleading.
    QTest::newRow("ink one stroke one point at (0,1)") << "ink" << Change([](auto &) {}) << "" << "";
    QTest::newRow("text") << "text" << Change([](auto &) {}) << "" << "";
    // An unknown payload key is neither rejected nor dropped: validation() compares the stored
    // fields with the input, so "opacity" has to survive unchanged.
    QTest::newRow("highlight with extra keys kept")
        << "highlight" << Change([](auto &f) { f.payload["opacity"] = "anything"; }) << "" << "";
    // Errors inside the payload name the innermost key, here "x", and not a path such as
    // strokes[0].points[0].x.
    QTest::newRow("x just above one") << "ink" << points(R"({"strokes":[{"points":[{"x":1.0001,"y":0.5}]}]})") << "x"
                                      << "must be between 0 and 1";
    QTest::newRow("y negative") << "ink" << points(R"({"strokes":[{"points":[{"x":0.5,"y":-0.1}]}]})") << "y"
                                << "must be between 0 and 1";
    // The text "0.5" would be in range if it were converted. It is refused instead, with the same
    // message as a number out of range.
    QTest::newRow("x not a number") << "ink" << points(R"({"strokes":[{"points":[{"x":"0.5","y":0.5}]}]})") << "x"
                                    << "must be between 0 and 1";
    QTest::newRow("stroke without points") << "ink" << points(R"({"strokes":[{"points":[]}]})") << "points"
                                           << "Ink strokes require normalized points.";
    QTest::newRow("no strokes") << "ink" << points(R"({"strokes":[]})") << "strokes"
                                << "Ink payload requires at least one stroke.";
    // An array element has no key of its own, so a bad stroke is reported under the list that
    // holds it. The bad point below follows the same pattern under "points".
    QTest::newRow("stroke not an object") << "ink" << points(R"({"strokes":[[1]]})") << "strokes"
                                          << "Ink strokes must be objects.";
    QTest::newRow("point not an object") << "ink" << points(R"({"strokes":[{"points":[3]}]})") << "points"
                                         << "Ink points must be objects.";
    // The position and fingerprint are filled in so that the page anchor is complete and only the
    // pairing of text with a page anchor is left to object to.
    QTest::newRow("text with page anchor")
        << "text"
        << Change([](auto &f) {
               f.anchorType = AnnotationAnchorType::page;
               f.anchorData = nlohmann::ordered_json{{"semantic_position", 0.2}};
               f.layoutFingerprint = QStringLiteral("layout-1");
           })
        << "anchorType" << "Only ink annotations may use page anchors.";
    // The fixture's fingerprint stays set here; the expected error is still the one about the
    // anchor type.
    QTest::newRow("ink with semantic anchor")
        << "ink"
        << Change([](auto &f) {
               f.anchorType = AnnotationAnchorType::semantic;
               f.anchorData = nlohmann::ordered_json{{"node_id", "line-1"}};
           })
        << "anchorType" << "Ink annotations require a page anchor.";
    // An absent fingerprint gives the same message as a blank one.
    QTest::newRow("ink without fingerprint") << "ink" << Change([](auto &f) { f.layoutFingerprint.reset(); })
                                             << "layoutFingerprint" << "must not be blank";
    QTest::newRow("semantic position above one")
        << "ink" << Change([](auto &f) { f.anchorData["semantic_position"] = 2; }) << "semantic_position"
        << "must be between 0 and 1";
    QTest::newRow("highlight colour blank") << "highlight" << Change([](auto &f) { f.payload["color"] = "   "; })
                                            << "color" << "must not be blank";
    // A missing key counts as a wrong type, not as blank: the empty object yields "must be a
    // string", just as the number 7 does for node_id below.
    QTest::newRow("text missing") << "text" << Change([](auto &f) { f.payload = nlohmann::ordered_json::object(); })
                                  << "text" << "must be a string";
    QTest::newRow("node_id not a string") << "text" << Change([](auto &f) { f.anchorData["node_id"] = 7; })
                                          << "node_id" << "must be a string";
    // The three bytes are U+FEFF in UTF-8. Unicode does not class that character as white space,
    // so an ordinary trim would keep it and the id would look filled; the blank check has to treat
    // it as empty too.
    QTest::newRow("node_id blank (byte-order mark)")
        << "highlight" << Change([](auto &f) { f.anchorData["node_id"] = "\xEF\xBB\xBF "; }) << "node_id"
        << "must not be blank";
    QTest::newRow("blank id") << "text" << Change([](auto &f) { f.id = QStringLiteral(" "); }) << "id"
                              << "must not be blank";
    QTest::newRow("blank organization") << "text" << Change([](auto &f) { f.organizationId.clear(); })
                                        << "organizationId" << "must not be blank";
    QTest::newRow("blank revision") << "ink" << Change([](auto &f) { f.songRevisionLocalId = QStringLiteral("\t"); })
                                    << "songRevisionLocalId" << "must not be blank";
    QTest::newRow("blank owner") << "text" << Change([](auto &f) { f.ownerUserId.clear(); }) << "ownerUserId"
                                 << "must not be blank";
    QTest::newRow("blank revision server id")
        << "text" << Change([](auto &f) { f.songRevisionServerId = QString(); }) << "songRevisionServerId"
        << "must not be blank";
    QTest::newRow("blank item id") << "text" << Change([](auto &f) { f.setlistItemLocalId = QStringLiteral(" "); })
                                   << "setlistItemLocalId" << "must not be blank";
    QTest::newRow("blank item server id")
        << "text" << Change([](auto &f) { f.setlistItemServerId = QStringLiteral(" "); }) << "setlistItemServerId"
        << "must not be blank";
    QTest::newRow("blank sync error") << "text" << Change([](auto &f) { f.lastSyncError = QStringLiteral(""); })
                                      << "lastSyncError" << "must not be blank";
    // The row works only while annotationTime(0) lies before the fixture's createdAt. Moving the
    // fixture times can break this row and the next.
    QTest::newRow("updated before created")
        << "text" << Change([](auto &f) { f.updatedAt = fixtures::annotationTime(0); }) << "updatedAt"
        << "updatedAt cannot precede createdAt.";
    QTest::newRow("deleted before created")
        << "text" << Change([](auto &f) { f.deletedAt = fixtures::annotationTime(0); }) << "deletedAt"
        << "deletedAt cannot precede createdAt.";
    // Marks the edge of the rule above: a deletion time is refused only when it is earlier than
    // createdAt, not when it is equal.
    QTest::newRow("deleted equal to created is fine")
        << "text" << Change([](auto &f) { f.deletedAt = f.createdAt; }) << "" << "";
}

// Builds the base fixture, applies the row's change and constructs the annotation, whose
// constructor does the checking. An exception other than ArgumentError is not caught here and so
// fails the test.
void TestPerformanceAnnotation::validation()
{
    QFETCH(QString, base);
    QFETCH(Change, change);
    QFETCH(QString, field);
    QFETCH(QString, message);

    // Anything other than "ink" or "highlight" falls through to the text fixture, so a misspelled
    // base in a new row runs as text without a warning.
    PerformanceAnnotationFields fields = base == u"ink"        ? fixtures::inkAnnotation("a-1", "rev-1")
                                         : base == u"highlight" ? fixtures::highlightAnnotation("a-1", "rev-1")
                                                                : fixtures::textAnnotation("a-1", "rev-1");
    change(fields);
    if (field.isEmpty()) {
        // For a valid row, construction must not throw and must keep the fields exactly as given,
        // with no trimming or filling in.
        const PerformanceAnnotation annotation(fields);
        QCOMPARE(annotation.fields(), fields);
        return;
    }
    try {
        PerformanceAnnotation annotation(fields);
        // Reached only if the constructor did not throw. Without it, a rule that stopped working
        // would let the row pass.
        QFAIL("the annotation was accepted");
    } catch (const ArgumentError &error) {
        // Checking the name as well as the message matters because "must not be blank" is shared
        // by many fields.
        QCOMPARE(error.name(), field);
        QCOMPARE(error.message(), message);
    }
}

void TestPerformanceAnnotation::namesRoundTrip()
{
    QCOMPARE(QString(toName(AnnotationVisibility::privateToOwner)), QStringLiteral("private"));
    QCOMPARE(annotationVisibilityFromName(u"private"), AnnotationVisibility::privateToOwner);
    QCOMPARE(annotationVisibilityFromName(u"shared"), AnnotationVisibility::shared);
    // The stored name differs from the enumerator here, and the enumerator's own spelling must not
    // be accepted as an alternative.
    QCOMPARE(annotationVisibilityFromName(u"privateToOwner"), std::nullopt);
    // These loops prove only that the two directions agree; they would still pass if a name were
    // changed in both. The literal comparisons, such as the one for "pendingUpload", pin the
    // spelling itself.
    for (AnnotationKind kind : {AnnotationKind::text, AnnotationKind::highlight, AnnotationKind::ink})
        QCOMPARE(annotationKindFromName(QString(toName(kind))), kind);
    for (AnnotationAnchorType type : {AnnotationAnchorType::semantic, AnnotationAnchorType::page})
        QCOMPARE(annotationAnchorTypeFromName(QString(toName(type))), type);
    for (AnnotationSyncState state :
         {AnnotationSyncState::clean, AnnotationSyncState::pendingUpload, AnnotationSyncState::pendingDelete})
        QCOMPARE(annotationSyncStateFromName(QString(toName(state))), state);
    QCOMPARE(QString(toName(AnnotationSyncState::pendingUpload)), QStringLiteral("pendingUpload"));
    // An unknown name gives an empty optional and not an exception, so the caller has to handle
    // it.
    QCOMPARE(annotationKindFromName(u"sticker"), std::nullopt);
}

// An ink annotation sits on a page anchor and therefore has no node. The result is nullopt, not an
// empty string, so callers can tell the two cases apart.
void TestPerformanceAnnotation::nodeIdOnlyForSemanticAnchors()
{
    QCOMPARE(PerformanceAnnotation(fixtures::textAnnotation("a", "r")).nodeId(), QStringLiteral("line-1"));
    QCOMPARE(PerformanceAnnotation(fixtures::inkAnnotation("a", "r")).nodeId(), std::nullopt);
}

void TestPerformanceAnnotation::generatedIdsAreVersionFourUuids()
{
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant digits. Upper-case hex and surrounding braces are refused.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    QSet<QChar> variants;
    for (int i = 0; i < 2000; ++i) {
        const QString id = newAnnotationId();
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
        // Index 19 is the first digit of the fourth group: 8 + 1 + 4 + 1 + 4 + 1 characters come
        // before it.
        variants.insert(id.at(19));
    }
    // The set drops duplicates, so a size of 2000 means that no id was repeated.
    QCOMPARE(seen.size(), 2000);
    // With four equally likely digits, the chance that one is absent after 2000 ids is about 4 ×
    // 0.75^2000, too small to cause a random failure.
    QCOMPARE(variants.size(), 4); // all four variant digits occur: the low bits are random
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPerformanceAnnotation)
#include "tst_performance_annotation.moc"
