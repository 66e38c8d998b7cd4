/*
 * Checks how Timestamp reads ISO 8601 text and writes it back as UTC. Accepted spellings are
 * parsed, compared in their written form and parsed again, so reading and writing have to agree.
 * Rejected spellings go through both the optional and the throwing parser. The last test starts
 * from microsecond counts and pins the number of fraction digits, times before 1970 and ordering.
 */
#include "core/base/errors.h"
#include "core/base/timestamp.h"

#include <QtTest>

using namespace marvola;

class TestTimestamp : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void rejects_data();
    void rejects();
    void writesMillisecondsAndMicrosecondsWhenPresent();
};

void TestTimestamp::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc");

    QTest::newRow("UTC with micros") << "2026-12-15T03:20:56.123456Z" << "2026-12-15T03:20:56.123456Z";
    QTest::newRow("no fraction") << "2026-12-15T03:20:56Z" << "2026-12-15T03:20:56.000Z";
    // The offset is subtracted to reach UTC: 05:20:56 at +02:00 is 03:20:56. The fraction .5 means
    // 500 milliseconds, not 5.
    QTest::newRow("offset with colon") << "2026-12-15T05:20:56.5+02:00" << "2026-12-15T03:20:56.500Z";
    QTest::newRow("offset without colon") << "2026-12-15T00:20:56-0300" << "2026-12-15T03:20:56.000Z";
    QTest::newRow("hour offset, space, PostgreSQL style") << "2026-12-15 04:20:56.000001+01"
                                                          << "2026-12-15T03:20:56.000001Z";
    // Taking off two hours moves the day, the month and the year.
    QTest::newRow("offset crosses midnight") << "2026-01-01T01:00:00+02:00" << "2025-12-31T23:00:00.000Z";
    // Digits past the microsecond are dropped, not rounded, or this would end in 457.
    QTest::newRow("nanoseconds are cut") << "2026-12-15T03:20:56.123456789Z" << "2026-12-15T03:20:56.123456Z";
    QTest::newRow("no seconds") << "2026-12-15T03:20Z" << "2026-12-15T03:20:00.000Z";
    QTest::newRow("no offset is UTC") << "2026-12-15T03:20:56" << "2026-12-15T03:20:56.000Z";
    QTest::newRow("date only") << "2026-02-28" << "2026-02-28T00:00:00.000Z";
    // The separator and the zone letter are accepted in lower case too.
    QTest::newRow("leap day") << "2024-02-29t12:00:00z" << "2024-02-29T12:00:00.000Z";
    // Hour 24 is accepted as midnight at the end of the day, which is the start of the next one.
    QTest::newRow("end of day") << "2026-12-15T24:00:00Z" << "2026-12-16T00:00:00.000Z";
}

void TestTimestamp::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, utc);
    const Timestamp parsed = Timestamp::parseIso8601(text);
    QCOMPARE(parsed.toIso8601(), utc);
    QCOMPARE(Timestamp::parseIso8601(parsed.toIso8601()), parsed); // round trip
}

void TestTimestamp::rejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("not a date") << "yesterday";
    QTest::newRow("no leap day") << "2025-02-29T00:00:00Z";
    QTest::newRow("hour 25") << "2026-12-15T25:00:00Z";
    QTest::newRow("trailing text") << "2026-12-15T03:20:56Z!";
    // A decimal point must be followed by at least one digit.
    QTest::newRow("empty fraction") << "2026-12-15T03:20:56.Z";
    QTest::newRow("short year") << "26-12-15";
}

void TestTimestamp::rejects()
{
    QFETCH(QString, text);
    // The two entry points must agree on what is invalid; they differ just in reporting it, by an
    // empty optional or by FormatError.
    QCOMPARE(Timestamp::tryParseIso8601(text), std::nullopt);
    QVERIFY_THROWS_EXCEPTION(FormatError, Timestamp::parseIso8601(text));
}

void TestTimestamp::writesMillisecondsAndMicrosecondsWhenPresent()
{
    QCOMPARE(Timestamp().toIso8601(), QString("1970-01-01T00:00:00.000Z"));
    // Whole milliseconds are written with three digits. Four extra microseconds in the next case
    // switch the output to six.
    QCOMPARE(Timestamp::fromMicrosecondsSinceEpoch(1'765'000'000'123'000).toIso8601(),
             QString("2025-12-06T05:46:40.123Z"));
    QCOMPARE(Timestamp::fromMicrosecondsSinceEpoch(1'765'000'000'123'004).toIso8601(),
             QString("2025-12-06T05:46:40.123004Z"));
    // One microsecond before the epoch belongs to the last second of 1969, so the division into
    // seconds has to round down and not toward zero.
    QCOMPARE(Timestamp::fromMicrosecondsSinceEpoch(-1).toIso8601(), QString("1969-12-31T23:59:59.999999Z"));
    QVERIFY(Timestamp::fromMicrosecondsSinceEpoch(1) > Timestamp());
    // Relies on the machine's clock being set later than the start of 2026.
    QVERIFY(Timestamp::now() > Timestamp::parseIso8601(u"2026-01-01T00:00:00Z"));
}

QTEST_GUILESS_MAIN(TestTimestamp)
#include "tst_timestamp.moc"
