// The platform services' own behaviour: identifiers, links from the command
// line, the desktop share sheet's file, and the in-memory doubles the screen
// tests rely on.

#include "app/core/platform/clock.h"
#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/random_source.h"
#include "app/core/platform/secure_storage.h"
#include "app/core/platform/share_sheet.h"

#include <QCoro/QCoroTask>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

using namespace marvola;

namespace {

// Returns null until a file dialog is on screen, so a caller can poll it. The visibility check
// passes over dialogs that exist but are not shown.
QFileDialog *openFileDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// Each test builds its own objects and shares nothing through the class. A slot ending in _data
// fills the table for the slot with the rest of its name.
class TestPlatformServices : public QObject {
    Q_OBJECT

private slots:
    void uuidsAreVersionFourAndDistinct()
    {
        SystemRandomSource random;
        // The 4 that starts the third group is the version. The fourth group starts with 8, 9, a
        // or b, the digits whose top two bits are the variant 10.
        const QRegularExpression v4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = random.uuidV4();
            QVERIFY2(v4.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // The set drops duplicates, so a single repeated identifier would leave fewer than 200.
        QCOMPARE(seen.size(), 200);
        // The seeded source repeats itself, which is what tests need.
        SeededRandomSource a(7), b(7);
        QCOMPARE(a.uuidV4(), b.uuidV4());
    }

    void commandLineLinks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // An empty string here means that no link is expected.
        QTest::addColumn<QString>("expected");
        QTest::newRow("app scheme") << QStringList{"marvola", "marvola://join?token=abc"} << "marvola://join?token=abc";
        QTest::newRow("web link after an option") << QStringList{"marvola", "--verbose", "https://marvola.app/join/x"}
                                                  << "https://marvola.app/join/x";
        QTest::newRow("other scheme ignored") << QStringList{"marvola", "file:///etc/passwd"} << QString();
        QTest::newRow("plain path ignored") << QStringList{"marvola", "/tmp/song.cho"} << QString();
        // The first argument is the program's name and is skipped even when it has an accepted
        // scheme.
        QTest::newRow("program name never a link") << QStringList{"marvola://x"} << QString();
    }

    void commandLineLinks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        CommandLineDeepLinkSource source(arguments, {QStringLiteral("marvola"), QStringLiteral("https")});
        // value_or turns a missing link into an empty QUrl, whose text equals the empty string in
        // the rows above.
        QCOMPARE(source.initialLink().value_or(QUrl()).toString(), expected);
    }

    void laterLinksAreDelivered()
    {
        CommandLineDeepLinkSource source({QStringLiteral("marvola")}, {QStringLiteral("marvola")});
        QSignalSpy received(&source, &DeepLinkSource::linkReceived);
        // Its scheme is not in the accepted list, so it is dropped without a signal and the count
        // below stays at one.
        source.deliver(QStringLiteral("ftp://nope"));
        source.deliver(QStringLiteral("marvola://auth-callback#code=1"));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toUrl().scheme(), QString("marvola"));
    }

    // A shared file's name cannot point outside the temporary folder.
    void shareSheetWritesOnlyIntoTheTemporaryFolder()
    {
        InMemoryUrlOpener opener;
        DesktopShareSheet sheet(opener);
        const QByteArray bytes("{title: Shared}");
        // The folder parts of the name are cut off and escape.cho is left. waitFor runs the event
        // loop until the task ends and gives its result.
        QVERIFY(QCoro::waitFor(sheet.shareFile(QStringLiteral("../../escape.cho"), bytes, {})));
        QCOMPARE(opener.opened.size(), 1);
        // The in-memory opener keeps the URL it was asked to open, which is how the test learns
        // where the file went.
        const QString written = opener.opened.first().toLocalFile();
        QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(QFileInfo(written).fileName(), QString("escape.cho"));
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // The sheet leaves its file in the real temporary folder, so the test removes it.
        file.remove();
    }

    // A shared text becomes a new mail whose subject and body read back exactly,
    // whatever characters a workspace's name holds.
    void shareTextOpensAMailWithSubjectAndBody_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << "Join Band on Marvola"
                               << "Join Band on Marvola: https://marvola.example/invite/abc_DEF-123";
        // Unescaped, the & would begin another query item, the # would end the query and the %
        // would be taken for an escape. The + has to come back as a plus and not as a space.
        QTest::newRow("query characters") << "Join Rock & Roll #1 + 100% = fun? on Marvola"
                                          << "Join Rock & Roll #1 + 100% = fun? on Marvola: https://x.test/invite/t";
        QTest::newRow("non-ASCII and a line break") << QString::fromUtf8("Join Café Señor on Marvola")
                                                    << QString::fromUtf8("Join Café Señor\non Marvola: x");
    }
    void shareTextOpensAMailWithSubjectAndBody()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        InMemoryUrlOpener opener;
        DesktopShareSheet sheet(opener);
        // The body comes before the subject, the reverse of the order in the table.
        QVERIFY(QCoro::waitFor(sheet.shareText(body, subject, QRect(10, 20, 30, 40))));
        QCOMPARE(opener.opened.size(), 1);
        const QUrl mail = opener.opened.first();
        QVERIFY(mail.isValid());
        QCOMPARE(mail.scheme(), QString("mailto"));
        // The path of a mailto link holds the recipient; it stays empty so that the user can
        // choose one.
        QCOMPARE(mail.path(), QString());
        const QUrlQuery query(mail);
        // Exactly two items shows that no character of the texts has split the query.
        QCOMPARE(query.queryItems().size(), 2);
        // The default decoding would leave some escapes, such as that of the percent sign, in the
        // text.
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded), body);

        // A refusal by the opener has to reach the caller as false.
        opener.succeeds = false;
        QVERIFY(!QCoro::waitFor(sheet.shareText(body, subject, {})));
    }

    // The real dialog, answered as a user would: the chosen path comes back
    // (the save dialog shares the same road).
    void fileDialogsAnswerWithTheChosenPath()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("song.cho"));
        QFile file(existing);
        // An open dialog accepts only a file that exists, so an empty one is created first.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        DialogFilePicker picker;
        const FileFilter chordPro{QStringLiteral("ChordPro"), {QStringLiteral("cho")}};

        // Not waited for yet: the task finishes when the dialog is answered, and the lines below
        // have to do that first.
        auto opened = picker.pickOpenFile(QStringLiteral("Import ChordPro"), chordPro);
        QFileDialog *dialog = nullptr;
        // Each try runs the assignment again, so dialog holds the window once it has appeared.
        QTRY_VERIFY((dialog = openFileDialog()));
        dialog->selectFile(existing);
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        QCOMPARE(QCoro::waitFor(std::move(opened)), std::optional<QString>(existing));
    }

    void inMemoryDoubles()
    {
        InMemorySecureStorage secrets;
        QCoro::waitFor(secrets.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(QCoro::waitFor(secrets.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));
        QCoro::waitFor(secrets.remove(QStringLiteral("k")));
        QVERIFY(!QCoro::waitFor(secrets.read(QStringLiteral("k"))));

        InMemoryFilePicker picker;
        // The one answer is used up by the first question. The second gets nothing, as if the user
        // had cancelled, but its suggested name is still recorded.
        picker.answers = {QStringLiteral("/tmp/a.cho")};
        QCOMPARE(QCoro::waitFor(picker.pickOpenFile(QString(), {})), std::optional<QString>(QStringLiteral("/tmp/a.cho")));
        QVERIFY(!QCoro::waitFor(picker.pickSaveLocation(QString(), QStringLiteral("Song.cho"), {})));
        QCOMPARE(picker.suggestedNames, QStringList{"Song.cho"});

        ManualClock clock(Timestamp::fromMicrosecondsSinceEpoch(1'000'000));
        // The manual clock moves only when told to: 1,000,000 and 5 microseconds give 1,000,005.
        clock.advanceMicroseconds(5);
        QCOMPARE(clock.now().microsecondsSinceEpoch(), 1'000'005);
    }
};

// Unlike the guiless variant this creates a QApplication, which the file dialog test needs for its
// widgets.
QTEST_MAIN(TestPlatformServices)
#include "tst_platform_services.moc"
