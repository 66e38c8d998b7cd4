// Properties that must hold for any input: the fixture songs written by
// others, our own sample, and generated texts full of brackets, braces and
// line breaks.

#include "core/base/white_space.h"
#include "core/chordpro/chordpro_parser.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace marvola;

namespace {

// An unreadable file gives a null string, and fixtures() refuses empty text, so such a file fails
// its own row.
QString readFixture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Joins 0 to 39 pieces picked at random. Single brackets, braces and halves of line breaks stand
// beside whole chords and directives, so joins also produce nested, unclosed and misplaced syntax.
QString generatedText(QRandomGenerator &random)
{
    static const QStringList pieces = {
        "[",     "]",   "{",    "}",    ":",     " ",      "\t",   "\n",    "\r",        "\r\n", "la ",
        "[C]",   "[Am7/G]", "{soc}", "{eoc}", "{sov}", "{title: X}", "{c: note}", "{x-y: 1}", "{}",
        "{tempo: 0}", "{time: 3 / 4}", QString(QChar(0xFEFF)), QString::fromUtf16(u"ü"),
        QString::fromUtf16(u"\U0001D11E"), "[ ]", "{start_of_chorus: R}", "{end_of_verse}", "#",
    };
    QString text;
    const int count = random.bounded(40);
    for (int i = 0; i < count; ++i)
        text += pieces[random.bounded(pieces.size())];
    return text;
}

// Line and column of an offset, computed the slow and obvious way.
SourcePosition naivePosition(const QString &text, qsizetype offset)
{
    qsizetype line = 1;
    qsizetype column = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // the LF of the pair moves the line
        if (text[i] == u'\r' || text[i] == u'\n') {
            ++line;
            column = 1;
        } else {
            // Columns count UTF-16 code units, so a character outside the basic plane advances the
            // column by two.
            ++column;
        }
    }
    return SourcePosition(offset, line, column);
}

// Tokens must tile the text: each starts where the previous one ended, none is empty, and the
// lexemes joined give the input back. A failed check returns from this helper only, not from the
// test that called it.
void checkTokens(const QString &text)
{
    const QList<ChordProToken> tokens = ChordProTokenizer().tokenize(text);
    qsizetype expectedStart = 0;
    QString joined;
    for (const ChordProToken &token : tokens) {
        QVERIFY(!token.lexeme().isEmpty());
        QCOMPARE(token.range().start().offset(), expectedStart);
        QCOMPARE(token.range().length(), token.lexeme().size());
        QCOMPARE(token.range().start(), naivePosition(text, token.range().start().offset()));
        QCOMPARE(token.range().end(), naivePosition(text, token.range().end().offset()));
        expectedStart = token.range().end().offset();
        joined += token.lexeme();
    }
    QCOMPARE(joined, text);
}

void checkDocument(const QString &text)
{
    // Declared outside the try block so that the checks below can use it. The try turns an
    // exception into a failure that carries its message.
    ChordProDocument document = ChordProParser().parse(QString());
    try {
        document = ChordProParser().parse(text);
    } catch (const std::exception &error) {
        QFAIL(qPrintable(QStringLiteral("parse threw: ") + QString::fromUtf8(error.what())));
    }
    QCOMPARE(document.source(), text);
    QCOMPARE(document.range().end().offset(), text.size());

    // Every code unit that is not white space survives in some record.
    QList<bool> covered(text.size(), false);
    // The containment check comes before the loop so that no index falls outside the list. When it
    // fails it leaves only this lambda, and checkDocument goes on.
    auto cover = [&](const SourceRange &range) {
        QVERIFY(document.range().contains(range));
        for (qsizetype i = range.start().offset(); i < range.end().offset(); ++i)
            covered[i] = true;
    };

    for (const ChordProDirective &directive : document.directives()) {
        QCOMPARE(QStringView(text).sliced(directive.range().start().offset(), directive.range().length()), directive.lexeme());
        cover(directive.range());
    }
    for (const ChordProParseError &note : document.errors())
        cover(note.range());

    // Sections and lines share one set, so an id may not repeat across the two kinds either.
    QSet<QString> ids;
    qsizetype previousSectionEnd = 0;
    for (const ChordProSection &section : document.sections()) {
        QVERIFY(document.range().contains(section.range()));
        // Sections come in text order without overlap, though one may start exactly where the
        // previous one ended.
        QVERIFY(section.range().start().offset() >= previousSectionEnd);
        previousSectionEnd = section.range().end().offset();
        QVERIFY(!ids.contains(section.id()));
        ids.insert(section.id());
        for (const ChordProLine &line : section.lines()) {
            QVERIFY(section.range().contains(line.range()));
            QVERIFY(!ids.contains(line.id()));
            ids.insert(line.id());
            QCOMPARE(QStringView(text).sliced(line.range().start().offset(), line.range().length()), line.source());
            const qsizetype lyricLength = line.lyricText().size();
            for (const LyricSpan &span : line.lyricSpans()) {
                QVERIFY(line.range().contains(span.range()));
                // Only lyric lines must have spans that match the source letter for letter. The
                // text of a comment line is covered through the range of its directive.
                if (line.kind() == ChordProLineKind::lyrics) {
                    QCOMPARE(QStringView(text).sliced(span.range().start().offset(), span.range().length()), span.text());
                    cover(span.range());
                }
            }
            for (const ChordToken &chord : line.chordTokens()) {
                QVERIFY(line.range().contains(chord.range()));
                // Equality is allowed because a chord may follow the last lyric: "la[C]" puts it
                // at offset 2 of a lyric of length 2.
                QVERIFY(chord.lyricOffset() <= lyricLength);
                QCOMPARE(chord.lexeme().toString(), u'[' + chord.symbol().toString() + u']');
                cover(chord.range());
            }
        }
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        // White space may be missing from the records, since line breaks and blank lines belong to
        // no span.
        if (!covered[i] && !isWhiteSpace(text[i].unicode()))
            QFAIL(qPrintable(QStringLiteral("text lost at offset %1 of %2").arg(i).arg(text.left(200))));
    }
}

} // namespace

class TestChordProInvariants : public QObject {
    Q_OBJECT

private slots:
    void fixtures_data();
    void fixtures();
    void generated();
};

void TestChordProInvariants::fixtures_data()
{
    QTest::addColumn<QString>("path");
    const QDir root(QStringLiteral(MARVOLA_FIXTURES_DIR));
    const QStringList dirs = {"real-world", "../../assets/test/fixtures/chordpro"};
    int count = 0;
    for (const QString &dir : dirs) {
        const QDir folder(root.filePath(dir));
        for (const QString &name : folder.entryList({"*.cho", "*.pro", "*.chordpro"}, QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(dir + u'/' + name)) << folder.filePath(name);
            ++count;
        }
    }
    // A missing folder lists no files and would otherwise just yield fewer rows, so a minimum
    // count guards against a run that checks almost nothing.
    QVERIFY2(count >= 100, "the fixture songs are missing");
}

void TestChordProInvariants::fixtures()
{
    QFETCH(QString, path);
    const QString text = readFixture(path);
    QVERIFY(!text.isEmpty());
    checkTokens(text);
    checkDocument(text);
}

void TestChordProInvariants::generated()
{
    // The constant seed makes each run generate the same texts, so a failing one can be
    // reproduced.
    QRandomGenerator random(20261215);
    for (int i = 0; i < 3000; ++i) {
        const QString text = generatedText(random);
        checkTokens(text);
        checkDocument(text);
        // The helpers' macros return only to this loop, so it has to ask for the failure itself
        // and stop at the first bad input.
        if (QTest::currentTestFailed()) {
            qWarning() << "failing input:" << text;
            return;
        }
    }
}

QTEST_GUILESS_MAIN(TestChordProInvariants)
#include "tst_chordpro_invariants.moc"
