/*
 * Feeds short ChordPro strings to one shared tokenizer and compares the tokens, in order, with
 * "type:lexeme" strings, then joins the lexemes to check that they rebuild the input. Further
 * slots pin how offsets, lines and columns advance, and which field and message the position,
 * range, token, chord and lyric constructors report for bad values. Qt Test runs the private slots
 * on a single object and calls tokens() once for each row that tokens_data() adds.
 */
#include "core/base/errors.h"
#include "support/expect_errors.h"
#include "core/chordpro/chordpro_tokenizer.h"

#include <QtTest>

using namespace marvola;

namespace {

// "type:lexeme" for each token, so a table row reads like the source it came from.
QStringList describe(const QList<ChordProToken> &tokens)
{
    QStringList out;
    for (const ChordProToken &token : tokens)
        out << QString(toName(token.type())) + u':' + token.lexeme().toString();
    return out;
}

} // namespace

class TestChordProTokenizer : public QObject {
    Q_OBJECT

private slots:
    void tokens_data();
    void tokens();
    void lineBreaksMoveLinesAndColumns();
    void columnsCountUtf16CodeUnits();
    void positionAndRangeRecords();
    void tokenRecordsRejectInvalidValues();

private:
    // Shared by all rows and slots, so the result of tokenize() must not depend on an earlier
    // call.
    const ChordProTokenizer m_tokenizer;
};

void TestChordProTokenizer::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    // Empty input gives an empty list, not one empty text token; the token constructor refuses an
    // empty lexeme.
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("chords and text") << "[C]Amazing [G]grace"
                                     << QStringList{"chord:[C]", "text:Amazing ", "chord:[G]", "text:grace"};
    // Padding at the start of a line becomes a text token of its own and still leaves the brace
    // free to open a directive.
    QTest::newRow("indented directive") << "  {title: X}" << QStringList{"text:  ", "directive:{title: X}"};
    QTest::newRow("brace after content is text") << "x {title: X}" << QStringList{"text:x {title: X}"};
    // The unclosed directive ends before the newline, so the break gets its own token and the next
    // line is read afresh.
    QTest::newRow("unclosed directive stops before the break")
        << "{title: X\nnext" << QStringList{"malformedDirective:{title: X", "lineBreak:\n", "text:next"};
    // A finished directive counts as content on its line, so a second brace no longer opens one.
    QTest::newRow("directive after directive is text")
        << "{a}{b}" << QStringList{"directive:{a}", "text:{b}"};
    // The second bracket ends the first chord as malformed and is then read again as an opening
    // bracket, so "[B]" survives as a valid chord.
    QTest::newRow("nested opening bracket") << "[A[B]" << QStringList{"malformedChord:[A", "chord:[B]"};
    QTest::newRow("unclosed chord at line end") << "[Am\nx"
                                                << QStringList{"malformedChord:[Am", "lineBreak:\n", "text:x"};
    // A closing bracket with no partner is a one-character token that splits the text around it.
    QTest::newRow("stray closing bracket") << "a]b" << QStringList{"text:a", "malformedChord:]", "text:b"};
    QTest::newRow("empty chord") << "[]" << QStringList{"malformedChord:[]"};
    QTest::newRow("blank chord") << "[ ]" << QStringList{"malformedChord:[ ]"};
    // U+FEFF counts as blank here, so this chord is malformed just like "[ ]".
    QTest::newRow("byte-order mark chord") << QString::fromUtf16(u"[\uFEFF]")
                                           << QStringList{QString::fromUtf16(u"malformedChord:[\uFEFF]")};
    QTest::newRow("leading byte-order mark is padding")
        << QChar(0xFEFF) + QString("{title: X}") << QStringList{"text:" + QString(QChar(0xFEFF)), "directive:{title: X}"};
    // Leading padding is split from the text after it even though both tokens have the type text.
    QTest::newRow("padding run then text") << "\t \tla" << QStringList{"text:\t \t", "text:la"};
    // The C++ literal holds one backslash. It stays ordinary text and does not stop the bracket
    // after it from opening a chord.
    QTest::newRow("no escapes or comments") << "# \\[C]" << QStringList{"text:# \\", "chord:[C]"};
    QTest::newRow("brace inside chord") << "[{C}]" << QStringList{"chord:[{C}]"};
    QTest::newRow("adjacent chords") << "[C][G]" << QStringList{"chord:[C]", "chord:[G]"};
    QTest::newRow("lone opening bracket at end") << "x[" << QStringList{"text:x", "malformedChord:["};
    QTest::newRow("mixed line breaks") << "l1\r\nl2\rl3\nl4"
                                       << QStringList{"text:l1", "lineBreak:\r\n", "text:l2", "lineBreak:\r",
                                                      "text:l3", "lineBreak:\n", "text:l4"};
    // Only CR directly followed by LF pairs up into one break; the reverse order gives two tokens.
    QTest::newRow("LF CR is two breaks") << "\n\r" << QStringList{"lineBreak:\n", "lineBreak:\r"};
}

void TestChordProTokenizer::tokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    const QList<ChordProToken> tokens = m_tokenizer.tokenize(text);
    QCOMPARE(describe(tokens), expected);

    // The tokens must cover the text without loss or overlap. This also catches a row whose
    // expected list itself leaves out a character.
    QString joined;
    for (const ChordProToken &token : tokens)
        joined += token.lexeme();
    QCOMPARE(joined, text);
}

void TestChordProTokenizer::lineBreaksMoveLinesAndColumns()
{
    const QList<ChordProToken> tokens = m_tokenizer.tokenize("l1\r\nl2\rl3\nl4");
    // Checked first because the lines below index up to 6, and a failed QCOMPARE leaves the slot.
    QCOMPARE(tokens.size(), 7);
    // A break ends at the start of the next line.
    QCOMPARE(tokens[1].range().toString(), QString("1:3@2-2:1@4"));
    QCOMPARE(tokens[3].range().toString(), QString("2:3@6-3:1@7"));
    // Offsets start at 0, lines and columns at 1. The text before "l4" takes 2+2+2+1+2+1 = 10
    // units, and the end is exclusive, so it equals the text length, 12.
    QCOMPARE(tokens[6].range().start(), SourcePosition(10, 4, 1));
    QCOMPARE(tokens[6].range().end(), SourcePosition(12, 4, 3));
}

void TestChordProTokenizer::columnsCountUtf16CodeUnits()
{
    // U+1D11E MUSICAL SYMBOL G CLEF is one character but two code units.
    const QString text = QString::fromUtf16(u"\U0001D11E [C]x");
    const QList<ChordProToken> tokens = m_tokenizer.tokenize(text);
    QCOMPARE(describe(tokens), (QStringList{QString::fromUtf16(u"text:\U0001D11E "), "chord:[C]", "text:x"}));
    // The clef takes offsets 0 and 1 and the space takes 2, so the chord starts at offset 3,
    // column 4. Counting characters instead would give offset 2, column 3.
    QCOMPARE(tokens[1].range().start(), SourcePosition(3, 1, 4));
    QCOMPARE(tokens[1].range().end(), SourcePosition(6, 1, 7));
}

void TestChordProTokenizer::positionAndRangeRecords()
{
    QCOMPARE(SourcePosition(5, 2, 3).toString(), QString("2:3@5"));
    QCOMPARE(SourceRange(SourcePosition(0, 1, 1), SourcePosition(5, 2, 3)).toString(), QString("1:1@0-2:3@5"));

    // Ordering looks at offsets only; equality at every field.
    QVERIFY(SourcePosition(1, 9, 9) < SourcePosition(2, 1, 1));
    // Equal offsets make neither position smaller, yet the next check finds them unequal. An
    // ordered container using < would therefore treat the two as the same key.
    QVERIFY(!(SourcePosition(2, 1, 1) < SourcePosition(2, 5, 5)));
    QVERIFY(SourcePosition(2, 1, 1) != SourcePosition(2, 5, 5));
    QCOMPARE(qHash(SourcePosition(2, 1, 3)), qHash(SourcePosition(2, 1, 3)));

    // QFAIL and QCOMPARE return from this lambda only, so a failed check is recorded while the
    // calls after it still run.
    auto expectRangeError = [](auto make, const QString &field) {
        try {
            make();
            QFAIL("expected a range error");
        } catch (const RangeError &error) {
            QCOMPARE(error.name(), field);
            QCOMPARE(error.message(), QString("Invalid value"));
        }
    };
    expectRangeError([] { SourcePosition(-1, 1, 1); }, "offset");
    expectRangeError([] { SourcePosition(0, 0, 1); }, "line");
    expectRangeError([] { SourcePosition(0, 1, 0); }, "column");

    try {
        // Both positions are valid by themselves; only their order, 4 before 3, breaks the range.
        SourceRange(SourcePosition(4, 1, 5), SourcePosition(3, 1, 4));
        QFAIL("expected an argument error");
    } catch (const ArgumentError &error) {
        QCOMPARE(error.name(), QString("end"));
        QCOMPARE(error.message(), QString("must not precede start"));
    }
    // An empty range is fine.
    QCOMPARE(SourceRange(SourcePosition(3, 1, 4), SourcePosition(3, 1, 4)).length(), 0);
}

void TestChordProTokenizer::tokenRecordsRejectInvalidValues()
{
    // Three units long, matching "[C]" and "[ ]". Some lexemes below are shorter, and the error
    // expected for them still concerns the lexeme or the text, not the range.
    const SourceRange range(SourcePosition(0, 1, 1), SourcePosition(3, 1, 4));
    expectArgumentError([&] { ChordProToken(ChordProTokenType::text, "", range); }, "lexeme", "must not be empty");
    expectArgumentError([&] { ChordToken(" ", "[ ]", 0, range); }, "symbol", "must not be blank");
    expectArgumentError([&] { ChordToken("C", "C]", 0, range); }, "lexeme", "must preserve the surrounding brackets");
    expectArgumentError([&] { ChordToken("C", "[C", 0, range); }, "lexeme", "must preserve the surrounding brackets");
    // A negative lyric offset is reported with the same message text that RangeError carries
    // above.
    expectArgumentError([&] { ChordToken("C", "[C]", -1, range); }, "lyricOffset", "Invalid value");
    expectArgumentError([&] { LyricSpan("", range); }, "text", "must not be empty");

    // The symbol keeps its spaces exactly as written.
    QCOMPARE(ChordToken(" C ", "[ C ]", 0, range).symbol().toString(), QString(" C "));
    QVERIFY(ChordToken("C", "[C]", 0, range) == ChordToken("C", "[C]", 0, range));
    // The lyric offset takes part in equality, so the same chord placed elsewhere in the lyrics is
    // a different token.
    QVERIFY(!(ChordToken("C", "[C]", 0, range) == ChordToken("C", "[C]", 1, range)));
    QCOMPARE(qHash(LyricSpan("la", range)), qHash(LyricSpan("la", range)));
}

QTEST_GUILESS_MAIN(TestChordProTokenizer)
#include "tst_chordpro_tokenizer.moc"
