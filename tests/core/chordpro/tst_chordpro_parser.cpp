/*
 * Checks the parser on short texts whose sections, notes, directive records and metadata are known
 * in advance. The table-driven tests for sections and notes flatten a parsed document into
 * strings, so one list comparison covers type, range, content and order together. Other tests read
 * the records directly, and the last one builds records by hand with bad arguments and expects the
 * constructors to refuse them. Offsets in the expected strings count UTF-16 code units from zero
 * and the end is exclusive, so editing an input text means recounting its numbers.
 */
#include "core/base/errors.h"
#include "support/expect_errors.h"
#include "core/chordpro/chordpro_parser.h"

#include <QtTest>

using namespace marvola;

namespace {

// One line per section: "id type[ 'label'] start..end | line-1 'lyrics' C@0 G@8 | ..."
QStringList describeSections(const ChordProDocument &document)
{
    QStringList out;
    for (const ChordProSection &section : document.sections()) {
        QString text = section.id() + u' ' + QString(toName(section.type()));
        // The label is optional, and a section without one prints no quotes at all, which keeps
        // "no label" distinct from an empty label.
        if (section.label())
            text += QStringLiteral(" '%1'").arg(*section.label());
        text += QStringLiteral(" %1..%2").arg(section.range().start().offset()).arg(section.range().end().offset());
        for (const ChordProLine &line : section.lines()) {
            // All three strings go in through one arg call, which does not rescan what it has
            // inserted, so a lyric with a percent sign comes out unchanged. Only comment lines
            // carry a kind, so a plain lyric line shows just its id and text.
            text += QStringLiteral(" | %1%2 '%3'")
                        .arg(line.id(), line.kind() == ChordProLineKind::comment ? QStringLiteral(" comment") : QString(),
                             line.lyricText());
            // The number after the @ is a position in the lyric text, not in the source, so chord
            // brackets do not count towards it.
            for (const ChordToken &chord : line.chordTokens())
                text += QStringLiteral(" %1@%2").arg(chord.symbol().toString()).arg(chord.lyricOffset());
        }
        out << text;
    }
    return out;
}

// "code severity start..end"
QStringList describeNotes(const ChordProDocument &document)
{
    // The list keeps the order in which the document holds the notes, so a comparison against it
    // also fixes that order.
    QStringList out;
    for (const ChordProParseError &note : document.errors()) {
        out << QStringLiteral("%1 %2 %3..%4")
                   .arg(note.code(), QString(toName(note.severity())))
                   .arg(note.range().start().offset())
                   .arg(note.range().end().offset());
    }
    return out;
}

} // namespace

class TestChordProParser : public QObject {
    Q_OBJECT

private slots:
    void emptyText();
    void sections_data();
    void sections();
    void notes_data();
    void notes();
    void noteMessages_data();
    void noteMessages();
    void directiveRecords();
    void metadataAccumulates();
    void invalidMetadataKeepsPreviousValue_data();
    void invalidMetadataKeepsPreviousValue();
    void contentLineKeepsEveryCharacter();
    void documentIsAValue();
    void recordsRejectInvalidValues();

private:
    // Shared by the tests that parse. It is const, so parsing cannot depend on which test ran
    // before.
    const ChordProParser m_parser;
};

// Empty input is valid: it yields no implicit section and no note, and the range and metadata
// equal default-constructed ones.
void TestChordProParser::emptyText()
{
    const ChordProDocument document = m_parser.parse(QString());
    QVERIFY(document.sections().isEmpty());
    QVERIFY(document.directives().isEmpty());
    QVERIFY(document.errors().isEmpty());
    QVERIFY(!document.hasErrors());
    QCOMPARE(document.metadata(), ChordProMetadata());
    QCOMPARE(document.range(), SourceRange());
    // The version is spelled out here, so changing it in the parser means changing this line too.
    QCOMPARE(document.parserVersion(), QString("1.0.0"));
}

void TestChordProParser::sections_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    // The title directive takes offsets 0 to 22 and the line break one more, so the section starts
    // at 23 and ends 19 units later at 42. C stands at 8, the length of "Amazing " without the
    // bracketed G.
    QTest::newRow("implicit section with chords")
        << "{title: Amazing Grace}\n[G]Amazing [C]grace"
        << QStringList{"section-1 custom 23..42 | line-1 'Amazing grace' G@0 C@8"};
    // Directive names match without regard to case, and hyphens may replace underscores. An
    // explicit section's range includes its start and end directives: 26 units, a break, "la", a
    // break and 5 units make 35.
    QTest::newRow("labelled chorus") << "{Start-Of-Chorus: Refrain}\nla\n{eoc}"
                                     << QStringList{"section-1 chorus 'Refrain' 0..35 | line-1 'la'"};
    QTest::newRow("spaces in the name") << "{start of chorus}\nla\n{end of chorus}"
                                        << QStringList{"section-1 chorus 0..36 | line-1 'la'"};
    // The wrong end directive still closes the section and is inside its range. The complaint
    // about it is checked in notes_data().
    QTest::newRow("mismatched end still closes")
        << "{soc}\nla\n{eov}" << QStringList{"section-1 chorus 0..14 | line-1 'la'"};
    QTest::newRow("unclosed section ends with the text")
        << "{soc}\nla" << QStringList{"section-1 chorus 0..8 | line-1 'la'"};
    // The first section has no end directive, so it runs up to offset 8, where the next start
    // directive begins, and takes in the line break before it. Line numbers go on across sections
    // and do not restart at 1.
    QTest::newRow("overlap closes at the new start")
        << "{sov}\na\n{soc}\nb\n{eoc}"
        << QStringList{"section-1 verse 0..8 | line-1 'a'", "section-2 chorus 8..21 | line-2 'b'"};
    // An implicit section ends after its last content line, here at 8, and not at the start
    // directive at 9. Compare the overlap row above, where an explicit section runs on to the next
    // start.
    QTest::newRow("blank lines do not split or count")
        << "a\n\n  \t\nb\n{soc}\nc\n{eoc}\nd"
        << QStringList{"section-1 custom 0..8 | line-1 'a' | line-2 'b'", "section-2 chorus 9..22 | line-3 'c'",
                       "section-3 custom 23..24 | line-4 'd'"};
    QTest::newRow("empty explicit section") << "{sob}\n{eob}" << QStringList{"section-1 bridge 0..11"};
    // The stray end directive closes nothing, so "b" joins the same section, whose range 0..9
    // passes over the directive.
    QTest::newRow("unmatched end leaves implicit open")
        << "a\n{eoc}\nb" << QStringList{"section-1 custom 0..9 | line-1 'a' | line-2 'b'"};
    // An empty comment makes no line and uses up no number, which is why "Softly" is line-2.
    QTest::newRow("comment line") << "{comment: Slowly}\n{c:}\n{c: Softly}"
                                  << QStringList{"section-1 custom 0..34 | line-1 comment 'Slowly' | line-2 comment 'Softly'"};
    // A directive that shares its line with other text is kept whole as lyrics, braces included.
    QTest::newRow("directive not alone is lyrics")
        << "{title: X} Hello" << QStringList{"section-1 custom 0..16 | line-1 '{title: X} Hello'"};
    QTest::newRow("brace after content is lyrics")
        << "Hello {title: X}" << QStringList{"section-1 custom 0..16 | line-1 'Hello {title: X}'"};
    QTest::newRow("adjacent chords") << "[C][G]Hi" << QStringList{"section-1 custom 0..8 | line-1 'Hi' C@0 G@0"};
    // The space between the chords is the whole lyric, so the second chord stands after it at
    // offset 1.
    QTest::newRow("chord-only line") << "[C] [G]" << QStringList{"section-1 custom 0..7 | line-1 ' ' C@0 G@1"};
    // The stray bracket stays in the lyric and counts towards offsets: "a]b" has three units, so
    // the chord is at 3.
    QTest::newRow("malformed chords become lyrics and move offsets")
        << "a]b[C]" << QStringList{"section-1 custom 0..6 | line-1 'a]b' C@3"};
    // The first directive opens no section, so the first range starts at 6. A start directive
    // followed by text is lyrics, both spellings of prechorus give one type and may close each
    // other, and two directives on a single line are lyrics as well.
    QTest::newRow("every type") << "{sop}\n{start_of_prechorus}a\n{start_of_pre_chorus}\nb\n{end_of_prechorus}\n"
                                   "{start_of_intro}{end_of_intro}\n{start_of_tag}\n{end_of_tag}"
                                << QStringList{"section-1 custom 6..27 | line-1 '{start_of_prechorus}a'",
                                               "section-2 preChorus 28..70 | line-2 'b'",
                                               "section-3 custom 71..101 | line-3 '{start_of_intro}{end_of_intro}'",
                                               "section-4 tag 102..129"};
    QTest::newRow("custom section") << "{start_of_section: Coda}\nx\n{end_of_section}"
                                    << QStringList{"section-1 custom 'Coda' 0..43 | line-1 'x'"};
    // CRLF, a lone CR and a lone LF each end one line. The last break lies outside the implicit
    // section, so the range stops at 6 although the text has 7 units.
    QTest::newRow("line endings") << "a\r\nb\rc\n" << QStringList{"section-1 custom 0..6 | line-1 'a' | line-2 'b' | line-3 'c'"};
}

void TestChordProParser::sections()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(describeSections(m_parser.parse(text)), expected);
}

void TestChordProParser::notes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Kept apart from the expected notes because a document may have notes and still report no
    // errors, as when it holds only warnings.
    QTest::addColumn<bool>("hasErrors");

    QTest::newRow("clean") << "{title: X}\n[C]la" << QStringList{} << false;
    // The range stops before the line break, so an unclosed brace does not swallow the following
    // line.
    QTest::newRow("unclosed directive") << "{title: X\nla" << QStringList{"unclosed-directive error 0..9"} << true;
    // The note marks the directive alone, 0..10, and not the text after it.
    QTest::newRow("directive must be alone")
        << "{title: X} Hello" << QStringList{"directive-must-be-alone error 0..10"} << true;
    QTest::newRow("empty directive name") << "{}\n{: value}"
                                          << QStringList{"empty-directive-name error 0..2",
                                                         "empty-directive-name error 3..12"}
                                          << true;
    QTest::newRow("unknown directive is a warning")
        << "{x-custom: 1}" << QStringList{"unknown-directive warning 0..13"} << false;
    // The note points at the directive that starts the new section, 8..13, not at the section left
    // open.
    QTest::newRow("overlapping section") << "{sov}\na\n{soc}\nb\n{eoc}" << QStringList{"overlapping-section error 8..13"}
                                         << true;
    QTest::newRow("unmatched section end") << "{eoc}" << QStringList{"unmatched-section-end error 0..5"} << true;
    QTest::newRow("mismatched section end") << "{soc}\nla\n{eov}" << QStringList{"mismatched-section-end error 9..14"}
                                            << true;
    // The end of the text reveals the problem, but the note points back to the start directive at
    // 0..5.
    QTest::newRow("unclosed section") << "{soc}\nla" << QStringList{"unclosed-section error 0..5"} << true;
    // For "[A[B]" at offset 9 the range 9..11 covers only "[A", up to the inner bracket, and the
    // "[B]" that follows adds no note. A bracket holding just a space counts as empty.
    QTest::newRow("chord problems")
        << "[]\n[ ]\n]\n[A[B]\n[Am"
        << QStringList{"empty-chord error 0..2", "empty-chord error 3..6", "unmatched-closing-bracket error 7..8",
                       "nested-chord-bracket error 9..11", "unclosed-chord error 15..18"}
        << true;
    // Each rejected value gets its own note over its whole directive, so two bad tempos give two
    // notes.
    QTest::newRow("invalid metadata")
        << "{year: -1}\n{tempo: 0}\n{tempo: fast}\n{time: 4/0}"
        << QStringList{"invalid-metadata-value error 0..10", "invalid-metadata-value error 11..21",
                       "invalid-metadata-value error 22..35", "invalid-metadata-value error 36..47"}
        << true;
    // Notes follow the order in which problems become known, not their offsets. The unclosed
    // section starts at 0 yet comes last, because only the end of the text shows that it was never
    // closed.
    QTest::newRow("notes keep their order")
        << "{soc}\n{x}\n]" << QStringList{"unknown-directive warning 6..9", "unmatched-closing-bracket error 10..11",
                                         "unclosed-section error 0..5"}
        << true;
}

void TestChordProParser::notes()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(bool, hasErrors);
    const ChordProDocument document = m_parser.parse(text);
    QCOMPARE(describeNotes(document), expected);
    QCOMPARE(document.hasErrors(), hasErrors);
}

void TestChordProParser::noteMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // The test compares only the first note, so each text here has to raise the named problem
    // before any other. The row names follow the note codes, except for the metadata rows, which
    // name the field because their message depends on it.
    QTest::newRow("unclosed-directive") << "{x" << "Directive is missing a closing brace.";
    QTest::newRow("directive-must-be-alone") << "{x} y" << "A directive must be the only content on its line.";
    QTest::newRow("empty-directive-name") << "{ }" << "Directive name must not be empty.";
    QTest::newRow("unknown-directive") << "{x}" << "Unknown directive was preserved unchanged.";
    QTest::newRow("year") << "{year: 19x5}" << "Invalid year metadata value.";
    QTest::newRow("tempo") << "{tempo: 0}" << "Invalid tempo metadata value.";
    QTest::newRow("time") << "{time: 4/}" << "Invalid time signature metadata value.";
    QTest::newRow("overlapping-section") << "{soc}\n{sov}" << "A new section starts before the current section ends.";
    QTest::newRow("unmatched-section-end") << "{eov}" << "Section end has no matching open section.";
    QTest::newRow("mismatched-section-end") << "{sov}\n{eoc}" << "Section end does not match the open section type.";
    QTest::newRow("unclosed-section") << "{sov}" << "Section reaches the end of the document without closing.";
    QTest::newRow("unmatched-closing-bracket") << "]" << "Closing bracket has no matching opening bracket.";
    QTest::newRow("empty-chord") << "[]" << "Chord token must not be empty.";
    QTest::newRow("nested-chord-bracket") << "[A[B]" << "Chord token contains a nested opening bracket.";
    QTest::newRow("unclosed-chord") << "[A" << "Chord token is missing a closing bracket.";
}

void TestChordProParser::noteMessages()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const ChordProDocument document = m_parser.parse(text);
    // This has to come before front(), which must not be called on an empty list. A failed check
    // leaves the function here.
    QVERIFY(!document.errors().isEmpty());
    QCOMPARE(document.errors().front().message(), message);
}

void TestChordProParser::directiveRecords()
{
    const ChordProDocument document =
        m_parser.parse("  {Title : A: B }\n{soc}\n{eoc}\n{unknown thing}\n{c: x}\n{eoc}");
    const QList<ChordProDirective> &directives = document.directives();
    // Checked first because the lines below index up to 5, and a failure here returns before they
    // run.
    QCOMPARE(directives.size(), 6);
    // The name is trimmed but keeps its case. Only the first colon separates name from value, so
    // the value "A: B" keeps the second one.
    QCOMPARE(directives[0].name(), QString("Title"));
    QCOMPARE(directives[0].value(), QString("A: B"));
    QCOMPARE(directives[0].lexeme().toString(), QString("{Title : A: B }"));
    QCOMPARE(directives[0].kind(), ChordProDirectiveKind::metadata);
    // The offset counts from zero, line and column from one. Two leading spaces therefore give
    // offset 2, column 3, and lie outside the directive.
    QCOMPARE(directives[0].range().start(), SourcePosition(2, 1, 3));
    QCOMPARE(directives[1].kind(), ChordProDirectiveKind::sectionStart);
    QCOMPARE(directives[2].kind(), ChordProDirectiveKind::sectionEnd);
    // Without a colon the whole content is the name and the value is empty.
    QCOMPARE(directives[3].name(), QString("unknown thing"));
    QCOMPARE(directives[3].value(), QString());
    QCOMPARE(directives[3].kind(), ChordProDirectiveKind::unknown);
    QCOMPARE(directives[4].kind(), ChordProDirectiveKind::comment);
    // An unmatched end is still recorded as a directive.
    QCOMPARE(directives[5].kind(), ChordProDirectiveKind::sectionEnd);
}

void TestChordProParser::metadataAccumulates()
{
    const ChordProDocument document = m_parser.parse(
        "{Title: A}\n{title: B}\n{t: C}\n{st: Sub}\n{artist: Art}\n{composer: Comp}\n{lyricist: Lyr}\n"
        "{copyright: 2020 Someone}\n{k: }\n{year: 1779}\n{tempo: +96}\n{time: 3 / 4}\n{key: F#m}");
    const ChordProMetadata &metadata = document.metadata();
    // Three spellings fill the one title field and the last of them wins, so A and B survive only
    // among the raw values.
    QCOMPARE(metadata.title(), std::optional<QString>("C"));
    QCOMPARE(metadata.subtitle(), std::optional<QString>("Sub"));
    QCOMPARE(metadata.artist(), std::optional<QString>("Art"));
    QCOMPARE(metadata.composer(), std::optional<QString>("Comp"));
    QCOMPARE(metadata.lyricist(), std::optional<QString>("Lyr"));
    QCOMPARE(metadata.copyright(), std::optional<QString>("2020 Someone"));
    QCOMPARE(metadata.key(), std::optional<QString>("F#m"));
    QCOMPARE(metadata.year(), std::optional<int>(1779));
    // A leading plus sign is accepted and dropped in the number, whereas the time signature keeps
    // its spaces as written.
    QCOMPARE(metadata.tempoBpm(), std::optional<int>(96));
    QCOMPARE(metadata.timeSignature(), std::optional<QString>("3 / 4"));
    // Raw values are filed under the name exactly as typed, in order of first appearance, so
    // "Title", "title" and "t" remain separate keys.
    QCOMPARE(metadata.rawValues().keys(), (QStringList{"Title", "title", "t", "st", "artist", "composer", "lyricist",
                                                       "copyright", "k", "year", "tempo", "time", "key"}));
    // An empty value is still recorded under its key. The later {key: F#m} is what the key field
    // shows above.
    QCOMPARE(metadata.rawValues().value(u"k"), QStringList{""});
    QVERIFY(!document.hasErrors());

    // An empty key replaces an earlier one: these take their value unchecked.
    QCOMPARE(m_parser.parse("{key: G}\n{key:}").metadata().key(), std::optional<QString>(""));
}

void TestChordProParser::invalidMetadataKeepsPreviousValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rawValues");

    // Each row sets a valid value first and a bad one second. The raw list must hold both, even
    // though the field keeps the first.
    QTest::newRow("year") << "{year: 1999}\n{year: -1}" << QStringList{"1999", "-1"};
    QTest::newRow("tempo zero") << "{tempo: 120}\n{tempo: 0}" << QStringList{"120", "0"};
    QTest::newRow("tempo word") << "{tempo: 120}\n{tempo: fast}" << QStringList{"120", "fast"};
    // The number is too large for an int, and must be refused, not wrapped or cut to some other
    // tempo.
    QTest::newRow("tempo overflow") << "{tempo: 120}\n{tempo: 99999999999999999999}"
                                    << QStringList{"120", "99999999999999999999"};
    QTest::newRow("time zero denominator") << "{time: 6/8}\n{time: 4/0}" << QStringList{"6/8", "4/0"};
    QTest::newRow("time with words") << "{time: 6/8}\n{time: 4/4 swing}" << QStringList{"6/8", "4/4 swing"};
}

void TestChordProParser::invalidMetadataKeepsPreviousValue()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rawValues);
    const ChordProDocument document = m_parser.parse(text);
    const ChordProMetadata &metadata = document.metadata();
    QCOMPARE(document.errors().size(), 1);
    QCOMPARE(document.errors().front().code(), QString("invalid-metadata-value"));
    // Both directives of a row use the same spelling, so they share one entry with two values.
    QCOMPARE(metadata.rawValues().entries().size(), 1);
    QCOMPARE(metadata.rawValues().entries().front().second, rawValues);
    // Each row sets just one of these fields. The others are empty optionals, which never equal a
    // value, so the condition can hold only through the field under test.
    const bool keptPrevious = metadata.year() == 1999 || metadata.tempoBpm() == 120
        || metadata.timeSignature() == std::optional<QString>("6/8");
    QVERIFY(keptPrevious);
}

void TestChordProParser::contentLineKeepsEveryCharacter()
{
    // Mixes one good chord with an unmatched closing bracket, an unclosed chord, a byte order mark
    // and a character that takes two code units. Only "[G]" may leave the lyric.
    const QString text = QString::fromUtf16(u"  \uFEFF[G]Grüße ]an [Am7 dich\U0001D11E [");
    const ChordProDocument document = m_parser.parse(text);
    QCOMPARE(document.sections().size(), 1);
    const ChordProLine &line = document.sections().front().lines().front();
    QCOMPARE(line.source().toString(), text);
    QCOMPARE(line.range().end().offset(), text.size());
    // Every code unit that is not a chord lands in a lyric span.
    QCOMPARE(line.lyricText(), QString::fromUtf16(u"  \uFEFFGrüße ]an [Am7 dich\U0001D11E ["));
    QCOMPARE(line.chordTokens().size(), 1);
    // Two spaces and the byte order mark come before the chord, one unit each, which gives 3.
    QCOMPARE(line.chordTokens().front().lyricOffset(), 3);
}

void TestChordProParser::documentIsAValue()
{
    const QString text = "{title: X}\n{soc: R}\n[C]la [G]li\n{eoc}\n{x}";
    const ChordProDocument a = m_parser.parse(text);
    const ChordProDocument b = m_parser.parse(text);
    // The two documents come from separate parses, so equality and hash must depend on content and
    // not on object identity.
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    // One more line break changes the stored source and the document range, which is enough to
    // make the documents unequal.
    QVERIFY(!(a == m_parser.parse(text + u'\n')));
    // C and D have the same length, so all offsets agree and only the chord differs. This shows
    // that comparing sections reaches down to the chords.
    QVERIFY(!(a.sections() == m_parser.parse("{title: X}\n{soc: R}\n[D]la [G]li\n{eoc}\n{x}").sections()));
}

void TestChordProParser::recordsRejectInvalidValues()
{
    const SourceRange lineRange(SourcePosition(10, 2, 1), SourcePosition(14, 2, 5));
    const SourceRange outside(SourcePosition(0, 1, 1), SourcePosition(4, 1, 5));
    // The lexeme has both braces, which leaves the blank name as the fault to report. The strings
    // after the lambda give the argument blamed and the message expected.
    expectArgumentError([&] { ChordProDirective(" ", "", "{ }", ChordProDirectiveKind::unknown, outside); }, "name",
                "must not be blank");
    expectArgumentError([&] { ChordProDirective("t", "", "t}", ChordProDirectiveKind::metadata, outside); }, "lexeme",
                "must preserve the surrounding braces");
    // The initializer names one field and leaves the others at their defaults, so that field alone
    // can cause the refusal.
    expectArgumentError([&] { ChordProMetadata({.tempoBpm = 0}); }, "tempoBpm", "must be positive");
    expectArgumentError([&] { ChordProMetadata({.timeSignature = QString("0/4")}); }, "timeSignature",
                "must use a positive numerator and denominator, such as 4/4");
    expectArgumentError([&] { ChordProLine("", "la", lineRange, ChordProLineKind::lyrics, {}); }, "id", "must not be blank");
    expectArgumentError([&] { ChordProLine("line-1", "la", lineRange, ChordProLineKind::lyrics, {LyricSpan("la", outside)}); },
                "lyricSpans", "must be contained by the line range");
    expectArgumentError(
        [&] {
            ChordProLine("line-1", "la", lineRange, ChordProLineKind::lyrics, {},
                         {ChordToken("C", "[C]", 0, outside)});
        },
        "chordTokens", "must be contained by the line range");
    expectArgumentError(
        [&] {
            // Both ranges fit in the line: the chord takes 10..13 and the lyric 13..14. Only the
            // lyric offset is wrong, since 2 lies past the end of a lyric of length 1.
            ChordProLine("line-1", "[C]l", lineRange, ChordProLineKind::lyrics,
                         {LyricSpan("l", SourceRange(SourcePosition(13, 2, 4), SourcePosition(14, 2, 5)))},
                         {ChordToken("C", "[C]", 2, SourceRange(SourcePosition(10, 2, 1), SourcePosition(13, 2, 4)))});
        },
        "chordTokens.lyricOffset", "Invalid value");
    expectArgumentError(
        [&] {
            // The line is valid by itself at 10..14, but the section spans 0..4, so it is the
            // section's constructor that refuses.
            ChordProSection("section-1", ChordProSectionType::verse, std::nullopt, outside,
                            {ChordProLine("line-1", "la", lineRange, ChordProLineKind::lyrics, {})});
        },
        "lines", "must be contained by the section range");
    expectArgumentError([&] { ChordProParseError("", "m", outside); }, "code", "must not be blank");
    expectArgumentError([&] { ChordProParseError("c", " ", outside); }, "message", "must not be blank");
    expectArgumentError(
        [&] {
            // The source has three units and the range ends at 2, so the last one would be left
            // out.
            ChordProDocument("abc", SourceRange(SourcePosition(), SourcePosition(2, 1, 3)), {}, "1.0.0", {}, {}, {});
        },
        "range", "must span the complete source");
    expectArgumentError(
        [&] {
            // Here 0..4 does match the four units of the source, which passes the range rule and
            // leaves the section at 10..14 as the fault.
            ChordProDocument("abcd", outside, {}, "1.0.0", {},
                             {ChordProSection("section-1", ChordProSectionType::verse, std::nullopt, lineRange, {})},
                             {});
        },
        "sections", "must be contained by the document range");
    expectArgumentError([&] { ChordProDocument("abcd", outside, {}, " ", {}, {}, {}); }, "parserVersion", "must not be blank");
}

QTEST_GUILESS_MAIN(TestChordProParser)
#include "tst_chordpro_parser.moc"
