// One program per library: a second start hands its arguments to the first
// over a local socket, between real processes.

#include "app/core/platform/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace marvola;

namespace {

QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/single_instance_probe");
}

// A key of its own per test, so that runs in parallel never meet.
QString freshKey()
{
    return QDir::tempPath() + QStringLiteral("/library-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Starts a second start of the program and waits (with the event loop
// running, so that this process can answer) for its exit code.
int runHandOver(const QString &key, const QStringList &arguments, const QString &workingDirectory = {})
{
    QProcess probe;
    if (!workingDirectory.isEmpty())
        probe.setWorkingDirectory(workingDirectory);
    probe.start(probePath(), QStringList{key, QStringLiteral("handover")} + arguments);
    if (!probe.waitForStarted())
        return -1;
    if (!QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 15000))
        return -2;
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -3;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void aSecondStartHandsItsArgumentsOver();
    void withoutARunningInstanceNothingIsHandedOver();
    void twoProbesMeetAsTwoPrograms();
    void aCrashedInstancesSocketIsTakenOver();
    void garbageOnTheSocketIsRefused();
    void otherLibrariesDoNotMeet();
};

void TestSingleInstance::aSecondStartHandsItsArgumentsOver()
{
    const QString key = freshKey();
    SingleInstance running(key);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);

    QTemporaryDir folder;
    const QString fileName = QStringLiteral("Caf\u00E9 \u266F \u6B4C.cho");
    QFile song(folder.filePath(fileName));
    QVERIFY(song.open(QIODevice::WriteOnly));
    song.close();
    const QString link = QStringLiteral("marvola://invite/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
    QCOMPARE(runHandOver(key, {link, fileName, QStringLiteral("not-a-file.cho")}, folder.path()), 0);
    QTRY_COMPARE(received.size(), 1);
    // The file is made absolute against the second start's folder; the rest is kept as given.
    QCOMPARE(received.at(0).at(0).toStringList(),
             (QStringList{link, QFileInfo(song).absoluteFilePath(), QStringLiteral("not-a-file.cho")}));

    // Without arguments a second start only brings the window forward.
    QCOMPARE(runHandOver(key, {}), 0);
    QTRY_COMPARE(received.size(), 2);
    QVERIFY(received.at(1).at(0).toStringList().isEmpty());
}

void TestSingleInstance::withoutARunningInstanceNothingIsHandedOver()
{
    QCOMPARE(runHandOver(freshKey(), {QStringLiteral("song.cho")}), 3);
}

void TestSingleInstance::twoProbesMeetAsTwoPrograms()
{
    const QString key = freshKey();
    QProcess first;
    first.start(probePath(), {key, QStringLiteral("listen")});
    QVERIFY(first.waitForStarted());
    QVERIFY(first.waitForReadyRead(10000));
    QCOMPARE(first.readLine().trimmed(), QByteArray("ready"));

    QProcess second;
    second.start(probePath(), {key, QStringLiteral("handover"), QStringLiteral("--x"), QStringLiteral("\u00FC")});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(first.waitForFinished(15000));
    const auto line = QJsonDocument::fromJson(first.readAllStandardOutput().trimmed()).array();
    QCOMPARE(line.toVariantList(), (QVariantList{QStringLiteral("--x"), QStringLiteral("\u00FC")}));
}

void TestSingleInstance::aCrashedInstancesSocketIsTakenOver()
{
    const QString key = freshKey();
    QProcess crashed;
    crashed.start(probePath(), {key, QStringLiteral("listen")});
    QVERIFY(crashed.waitForStarted());
    QVERIFY(crashed.waitForReadyRead(10000));
    crashed.kill(); // leaves its socket file behind
    QVERIFY(crashed.waitForFinished());

    QCOMPARE(runHandOver(key, {QStringLiteral("a")}), 3);
    SingleInstance next(key);
    QVERIFY(next.listen());
    QSignalSpy received(&next, &SingleInstance::argumentsReceived);
    QCOMPARE(runHandOver(key, {QStringLiteral("b")}), 0);
    QTRY_COMPARE(received.size(), 1);
}

void TestSingleInstance::garbageOnTheSocketIsRefused()
{
    const QString key = freshKey();
    SingleInstance running(key);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &SingleInstance::argumentsReceived);

    // Well framed, but with the wrong content.
    const auto framed = [](const QByteArray &message) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << message;
        return bytes;
    };
    const QList<QByteArray> garbage{
        QByteArray("\x00\x00\x00\x08garbage!", 12),                   // a frame that holds no message
        framed(QByteArray("\x00\x00\x00\x01\x61\x67\x65\x21", 8)),     // the old binary form, a huge count
        framed("marvola-arguments-1\n[1, 2]"),                         // not texts
        framed("marvola-arguments-1\n[\"a\", "),                        // cut short
        QByteArray("\xFF\xFF\xFF\xF0", 4) + QByteArray(64, 'x'),       // claims nearly 4 GB, sends little
        QByteArray(SingleInstance::maximumMessageBytes + 64, '\x01'), // more than anybody's command line
    };
    for (const QByteArray &bytes : garbage) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(key));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.flush();
        QTest::qWait(100);
        socket.abort();
    }
    QTest::qWait(100);
    QCOMPARE(received.size(), 0);
    // The running instance still takes a real hand-over.
    QCOMPARE(runHandOver(key, {QStringLiteral("ok")}), 0);
    QTRY_COMPARE(received.size(), 1);
}

void TestSingleInstance::otherLibrariesDoNotMeet()
{
    SingleInstance running(freshKey());
    QVERIFY(running.listen());
    QVERIFY(SingleInstance::serverName(QStringLiteral("/a")) != SingleInstance::serverName(QStringLiteral("/b")));
    QCOMPARE(runHandOver(freshKey(), {QStringLiteral("x")}), 3);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
