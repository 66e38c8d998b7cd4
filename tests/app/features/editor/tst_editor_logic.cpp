/*
 * Tests the editor's logic without widgets: file names, section insertion, key panels, previews,
 * drafts, publications and the decoding of file bytes. Three tests are driven by tables, where Qt
 * Test runs a slot once for each row of the slot with the same name and _data. The publication
 * tests change the result of input() and pass it to buildPublication, which returns either an
 * error text or a song record. std::get picks the expected one and throws if the other came back.
 */
#include "../../data/local/local_fixtures.h"
#include "app/data/local/song_import.h"
#include "app/features/editor/editor_logic.h"
#include "core/chordpro/chordpro_parser.h"

#include <QtTest>

using namespace marvola;
using namespace fixtures;

namespace {

const ChordProParser parser;
const ChordKeyDetector detector;

// Takes the source through parser, detector and panel in one go. confirmed is the key chosen by
// the user, or nothing.
KeyPanel panelFor(const QString &source, std::optional<QString> confirmed)
{
    return keyPanelFor(detector.resolve(parser.parse(source), confirmed));
}

// A valid base that tests alter one field at a time. The title has spaces that publishing must
// trim, and the fixed time makes the song id predictable: song-1765000000000001.
PublicationInput input(const QString &source, std::optional<QString> key = std::nullopt)
{
    return PublicationInput{source, " Grace ", "Trad", "", key, organization, "local-profile", std::nullopt,
                            Timestamp::fromMicrosecondsSinceEpoch(1'765'000'000'000'001)};
}

} // namespace

class TestEditorLogic : public QObject {
    Q_OBJECT

private slots:
    void safeFileNames_data();
    void safeFileNames();
    void sectionPairs_data();
    void sectionPairs();
    void keyPanels();
    void previewAndNotes();
    void drafts();
    void publications();
    void blankSourceIsRefusedBeforeAnythingIsBuilt();
    void nextRevisionFollowsTheHighestStoredAndKeepsTheCreator();
    void decodesChordProFiles_data();
    void decodesChordProFiles();
};

void TestEditorLogic::safeFileNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    // A run of characters that are not kept becomes one underscore, and none is left at the end: "
    // (" gives "_" and ")" disappears.
    QTest::newRow("brackets") << "Amazing Grace (Live)" << "Amazing_Grace_Live";
    // Nothing usable is left, so a fixed name stands in for an empty one.
    QTest::newRow("only symbols") << "***" << "song";
    QTest::newRow("kept characters") << " v1.2_final-mix " << "v1.2_final-mix";
    // Two neighbouring letters outside ASCII share a single underscore.
    QTest::newRow("non-ASCII") << QString::fromUtf16(u"Grüße an dich") << "Gr_e_an_dich";
}

void TestEditorLogic::safeFileNames()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(safeFileName(title), name);
}

void TestEditorLogic::sectionPairs_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursor");

    // The opening line has 26 characters and a line break, so position 27 is the empty line
    // between the pair, ready for typing.
    QTest::newRow("empty source") << "" << 0 << 0 << "chorus" << "Refrain"
                                  << "{start_of_chorus: Refrain}\n\n{end_of_chorus}" << 27;
    // The selection is "la la". Line breaks are added on both sides because it sits inside a line,
    // and an empty label leaves out the colon. The cursor lands after the wrapped text: 5 + 17 + 5
    // = 27.
    QTest::newRow("selection inside a line") << "one la la two" << 4 << 9 << "verse" << ""
                                             << "one \n{start_of_verse}\nla la\n{end_of_verse}\n two" << 27;
    // The insertion point is already at the start of a line, so no extra break is added before the
    // pair.
    QTest::newRow("custom section") << "x\n" << 2 << 2 << "section" << "Prayer"
                                    << "x\n{start_of_section: Prayer}\n\n{end_of_section}" << 29;
    // A negative start drops the selection as a whole. The pair goes after "abc" and nothing is
    // wrapped or lost.
    QTest::newRow("bad selection goes to the end") << "abc" << -1 << 2 << "bridge" << ""
                                                   << "abc\n{start_of_bridge}\n\n{end_of_bridge}" << 22;
}

void TestEditorLogic::sectionPairs()
{
    QFETCH(QString, source);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QFETCH(int, cursor);
    const SectionPairInsertion result = insertSectionPair(source, start, end, name, label);
    QCOMPARE(result.text, expected);
    QCOMPARE(result.cursor, cursor);
}

void TestEditorLogic::keyPanels()
{
    KeyPanel panel = panelFor("[Am] [Dm] [E] [Am]", QString("Am"));
    QCOMPARE(panel.kind, KeyPanelKind::manual);
    QCOMPARE(panel.lines.front(), QString("Confirmed key: A minor"));
    QVERIFY(panel.lines[1].endsWith("% confidence"));

    // A key directive in the source beats the key the user confirmed, and the selector is hidden
    // because a choice would have no effect.
    panel = panelFor("{key: D}\n[G] [C]", QString("Am"));
    QCOMPARE(panel.kind, KeyPanelKind::explicitKey);
    QCOMPARE(panel.lines, (QStringList{"Key: D major", "Using the explicit ChordPro key."}));
    QVERIFY(!panel.showsSelector);

    panel = panelFor("[G] [C] [D] [G]", std::nullopt);
    QCOMPARE(panel.kind, KeyPanelKind::suggestion);
    QCOMPARE(panel.lines, (QStringList{"Suggested key: G major", "66% confidence",
                                       "Other possibilities: C major, C minor, E minor"}));
    QCOMPARE(panel.confirmLabel, QString("Confirm G major"));
    // The button shows "G major", but the value passed on is the short form "G".
    QCOMPARE(panel.confirmKey, std::optional<QString>("G"));

    panel = panelFor("words", std::nullopt);
    QCOMPARE(panel.kind, KeyPanelKind::undetected);
    QCOMPARE(panel.lines, (QStringList{"Key not detected", "Select the song key before publishing."}));
    QCOMPARE(editorKeyOptions().size(), 24);
    QCOMPARE(editorKeyOptions().front(), QString("C"));
    QCOMPARE(editorKeyOptions().back(), QString("Bm"));
}

void TestEditorLogic::previewAndNotes()
{
    const ChordProDocument document = parser.parse("{title: T}\n{c: Softly}\n[G][C]\nthird line\n{x}");
    // "third line" is in the source but not in the expected preview, which holds just these three
    // lines. Chords without words are joined by a space.
    QCOMPARE(previewLines(document), (QStringList{"T", QString::fromUtf16(u"Comment \u00B7 Softly"), "G C"}));
    QCOMPARE(parseNoteLines(document), QStringList{"Line 5, column 1: Unknown directive was preserved unchanged."});
}

void TestEditorLogic::drafts()
{
    const EditorDraft draft{"[G]la", "T", "A", "fix", QString("Em"), QString("rev-7")};
    // Starts as true so that the check below proves decode() itself resets the flag on success.
    bool invalid = true;
    QCOMPARE(EditorDraft::decode(draft.encode(), &invalid), draft);
    QVERIFY(!invalid);
    const QJsonObject stored = QJsonDocument::fromJson(draft.encode().toUtf8()).object();
    // QJsonObject returns its keys sorted, hence the alphabetical order. Renaming a key would make
    // drafts that are already stored unreadable in that field.
    QCOMPARE(stored.keys(), (QStringList{"artist", "baseRevisionId", "changeSummary", "manuallyConfirmedKey", "source",
                                         "title"}));
    QCOMPARE(stored.value("baseRevisionId").toString(), QString("rev-7"));
    // A draft written before drafts knew their revision has none.
    QCOMPARE(EditorDraft::decode(R"({"source":"x","title":"T","artist":"A","changeSummary":"","manuallyConfirmedKey":null})")
                 ->baseRevisionId,
             std::nullopt);
    QCOMPARE(EditorDraft::decode("not json", &invalid), std::nullopt);
    QVERIFY(invalid);
    // Valid JSON that is not an object gives no draft but is not reported as invalid. The flag was
    // true after the call before, so decode() must have cleared it.
    QCOMPARE(EditorDraft::decode("[1]", &invalid), std::nullopt);
    QVERIFY(!invalid);
    // All new songs share one draft slot, while a stored song has its own, named after its id.
    QCOMPARE(editorDraftKey(std::nullopt), QString("song-editor-draft-new"));
    QCOMPARE(editorDraftKey(QString("song-1")), QString("song-editor-draft-song-1"));
}

void TestEditorLogic::publications()
{
    // The detector can suggest G for these chords, but a suggestion is not enough: publishing
    // needs a key in the source or a confirmed one.
    QCOMPARE(std::get<QString>(buildPublication(input("[G] [C] [D] [G]"))),
             QString("Select or confirm the song key before publishing."));
    // The key directive settles the key, so the blank artist is the only reason left to refuse.
    PublicationInput blank = input("{key: G}");
    blank.artist = "  ";
    QCOMPARE(std::get<QString>(buildPublication(blank)), QString("Title and artist are required before publishing."));

    const auto first = std::get<LocalSongRecord>(buildPublication(input("[G] [C] [D] [G]", QString("G"))));
    QCOMPARE(first.song().id(), QString("song-1765000000000001"));
    QCOMPARE(first.song().title(), QString("Grace"));
    QCOMPARE(first.currentRevision()->revisionNumber(), 1);
    QCOMPARE(first.currentRevision()->changeSummary(), std::optional<QString>("Initial publication"));
    QCOMPARE(first.currentRevision()->originalKey(), std::optional<QString>("G"));
    QCOMPARE(first.currentRevision()->detectedKey(), std::optional<QString>("G"));
    QCOMPARE(first.syncState(), LocalSyncState::pendingUpload);

    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    // Stored and read back so that the next publication starts from a record as the repository
    // returns it.
    songs.publish(first);
    PublicationInput next = input("{key: A}\n[A] [D]");
    next.record = songs.getByLocalId(first.song().id());
    next.now = Timestamp::fromMicrosecondsSinceEpoch(1'765'000'000'000'002);
    const auto second = std::get<LocalSongRecord>(buildPublication(next));
    QCOMPARE(second.currentRevision()->revisionNumber(), 2);
    // The default summary belongs to the first revision only. Later ones without a summary keep
    // none.
    QCOMPARE(second.currentRevision()->changeSummary(), std::nullopt);
    QCOMPARE(second.song().createdAt(), first.song().createdAt());
    songs.publish(second);
    QCOMPARE(songs.listRevisions(first.song().id()).size(), 2);
}

void TestEditorLogic::blankSourceIsRefusedBeforeAnythingIsBuilt()
{
    // A blank revision text cannot be stored: say so rather than fail while building the record.
    for (const QString &source : {QString(), QString("  \n\t"), QString::fromUtf16(u"\uFEFF")}) {
        // A key is supplied so that a missing key cannot be the reason for refusal. The last
        // source is a lone byte-order mark, which counts as blank too.
        QCOMPARE(std::get<QString>(buildPublication(input(source, QString("G")))),
                 QString("Write or import the ChordPro source before publishing."));
    }
}

void TestEditorLogic::nextRevisionFollowsTheHighestStoredAndKeepsTheCreator()
{
    // A song whose current revision was never downloaded: the record has no revision text.
    const LocalSongRecord metadataOnly({
        .song = Song({.id = "s1", .organizationId = organization, .title = "T", .artist = "A",
                      .status = SongStatus::active, .createdBy = "ana", .createdAt = at(3)}),
        .downloadState = LocalDownloadState::metadataOnly,
        .syncState = LocalSyncState::clean,
        .localUpdatedAt = at(3),
    });
    PublicationInput next = input("{key: A}\n[A] [D]");
    next.authorId = "ben";
    next.record = metadataOnly;
    // The record has no revision to count from, so this number decides: 4 + 1 = 5. Starting again
    // at 1 would clash with revisions already stored.
    next.highestStoredRevisionNumber = 4;
    const auto built = std::get<LocalSongRecord>(buildPublication(next));
    QCOMPARE(built.currentRevision()->revisionNumber(), 5);
    QCOMPARE(built.currentRevision()->changeSummary(), std::nullopt);
    // The new revision belongs to its author, ben, while the song keeps ana as its creator along
    // with its creation time.
    QCOMPARE(built.currentRevision()->createdBy(), QString("ben"));
    QCOMPARE(built.song().createdBy(), QString("ana"));
    QCOMPARE(built.song().createdAt(), at(3));

    // A record whose revision is newer than anything reported stored still counts.
    next.record = song("s2", "T", "A", revision("s2", "s2-r3", 3));
    // The higher of the two numbers is used: the record's revision 3 beats 0, so the next is 4.
    next.highestStoredRevisionNumber = 0;
    QCOMPARE(std::get<LocalSongRecord>(buildPublication(next)).currentRevision()->revisionNumber(), 4);
}

void TestEditorLogic::decodesChordProFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoding");
    const QString song = QString::fromUtf16(u"{title: Caf\u00E9}\n[D]\u201CNo\u00EBl\u201D \u20AC5");
    // Both arrays start with their byte-order mark and then get every code unit in the matching
    // byte order. The euro sign, U+20AC, becomes AC 20 in le and 20 AC in be.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    for (QChar c : song) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    QTest::newRow("UTF-8") << song.toUtf8() << song << "UTF-8";
    QTest::newRow("UTF-8 with a byte-order mark") << "\xEF\xBB\xBF" + song.toUtf8() << song << "UTF-8";
    QTest::newRow("UTF-16 little-endian") << le << song << "UTF-16";
    QTest::newRow("UTF-16 big-endian") << be << song << "UTF-16";
    // These bytes are not valid UTF-8, so the decoder falls back to Windows-1252. The literal is
    // split before the 5 because the hex escape would otherwise swallow it.
    QTest::newRow("Windows-1252") << QByteArray("{title: Caf\xE9}\n[D]\x93No\xEBl\x94 \x80" "5") << song << "Windows-1252";
    // Five of these bytes have no character in Windows-1252. They become the code points of the
    // same number instead of making the file unreadable.
    QTest::newRow("bytes Windows-1252 leaves undefined")
        << QByteArray("a\x81\x8D\x8F\x90\x9D\xFF") << QString::fromUtf16(u"a\u0081\u008D\u008F\u0090\u009D\u00FF")
        << "Windows-1252";
    QTest::newRow("empty") << QByteArray() << QString() << "UTF-8";
    // The length is given because the data contains a zero byte, where a plain C string would end.
    QTest::newRow("binary") << QByteArray("{title: X}\0\x01", 12) << QString() << QString();
    // Two bytes of mark, two for "x" and a single one for "y": an odd count cannot be whole UTF-16
    // units, so the file is refused.
    QTest::newRow("UTF-16 cut in half") << QByteArray("\xFF\xFEx\0y", 5) << QString() << QString();
}

void TestEditorLogic::decodesChordProFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, encoding);
    const std::optional<DecodedChordPro> decoded = decodeChordProBytes(bytes);
    // An empty encoding column marks bytes that must be refused. The "empty" row names UTF-8 and
    // so must decode to an empty text.
    if (encoding.isEmpty()) {
        QVERIFY(!decoded);
        return;
    }
    QVERIFY(decoded);
    QCOMPARE(decoded->text, text);
    QCOMPARE(decoded->encodingName, encoding);
}

QTEST_GUILESS_MAIN(TestEditorLogic)
#include "tst_editor_logic.moc"
