/*
 * Pins down when string lists and maps of string lists count as equal, and what a map copy keeps.
 * Lists compare by length, elements and order; maps ignore key order but not the order inside a
 * list, and the hash has to agree with that. The test slots share no state, since each builds its
 * own values or fetches them from a data row.
 */
#include "core/value_equality/value_equality.h"

#include <QtTest>

using namespace marvola;

class TestValueEquality : public QObject {
    Q_OBJECT

private slots:
    void listEquality_data();
    void listEquality();
    void mapEqualityIgnoresKeyOrderButNotListOrder();
    void mapHashFollowsEquality();
    void immutableCopyKeepsOrderAndIsIndependent();
};

void TestValueEquality::listEquality_data()
{
    QTest::addColumn<QStringList>("a");
    QTest::addColumn<QStringList>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("both empty") << QStringList{} << QStringList{} << true;
    QTest::newRow("same elements") << QStringList{"a", "b"} << QStringList{"a", "b"} << true;
    QTest::newRow("other order") << QStringList{"a", "b"} << QStringList{"b", "a"} << false;
    QTest::newRow("other length") << QStringList{"a"} << QStringList{"a", "a"} << false;
    QTest::newRow("one differs") << QStringList{"a", "b"} << QStringList{"a", "c"} << false;
}

void TestValueEquality::listEquality()
{
    QFETCH(QStringList, a);
    QFETCH(QStringList, b);
    QFETCH(bool, equal);
    QCOMPARE(listValueEquals(a, b), equal);
    // Swapping the arguments catches a comparison that walks only one list: {"a"} against {"a",
    // "a"} would pass from the shorter side.
    QCOMPARE(listValueEquals(b, a), equal);
    QVERIFY(listValueEquals(a, a));
}

void TestValueEquality::mapEqualityIgnoresKeyOrderButNotListOrder()
{
    const StringListMap ab{{"Title", {"A"}}, {"title", {"B", "C"}}};
    const StringListMap ba{{"title", {"B", "C"}}, {"Title", {"A"}}};
    const StringListMap reordered{{"Title", {"A"}}, {"title", {"C", "B"}}};
    // Has as many keys as ab, so comparing sizes can't tell them apart; the key "title" must be
    // looked up.
    const StringListMap missing{{"Title", {"A"}}, {"key", {"B", "C"}}};
    const StringListMap shorter{{"Title", {"A"}}};

    QVERIFY(stringListMapValueEquals(ab, ba));
    QVERIFY(ab == ba);
    QVERIFY(!stringListMapValueEquals(ab, reordered));
    QVERIFY(!stringListMapValueEquals(ab, missing));
    QVERIFY(!stringListMapValueEquals(ab, shorter));
    // Every entry of shorter is also in ab, so a check driven by the left map alone would wrongly
    // pass here.
    QVERIFY(!stringListMapValueEquals(shorter, ab));
    QVERIFY(stringListMapValueEquals(StringListMap{}, StringListMap{}));
}

void TestValueEquality::mapHashFollowsEquality()
{
    const StringListMap ab{{"Title", {"A"}}, {"title", {"B", "C"}}};
    const StringListMap ba{{"title", {"B", "C"}}, {"Title", {"A"}}};
    const StringListMap reordered{{"Title", {"A"}}, {"title", {"C", "B"}}};
    QCOMPARE(stringListMapValueHash(ab), stringListMapValueHash(ba));
    QVERIFY(stringListMapValueHash(ab) != stringListMapValueHash(reordered));
}

void TestValueEquality::immutableCopyKeepsOrderAndIsIndependent()
{
    StringListMap source;
    source.append("zeta", "1");
    source.append("alpha", "2");
    source.append("zeta", "3");
    const StringListMap copy = immutableStringListMap(source);
    // A repeated key keeps its first place and gathers its values, so zeta stays ahead of alpha.
    QCOMPARE(copy.keys(), (QStringList{"zeta", "alpha"}));
    QCOMPARE(copy.value(u"zeta"), (QStringList{"1", "3"}));

    source.append("zeta", "4");
    source.insert("beta", {"5"});
    QCOMPARE(copy.size(), 2);
    QCOMPARE(copy.value(u"zeta"), (QStringList{"1", "3"}));
}

QTEST_GUILESS_MAIN(TestValueEquality)
#include "tst_value_equality.moc"
