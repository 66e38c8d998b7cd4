// The reader as a person sees it, compared with stored reference images: a
// broken layout changes many pixels and fails. Regenerate the references with
// MARVOLA_UPDATE_SCREENSHOTS=1 after an intended change, and look at them.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/performance_settings_sheet.h"
#include "app/features/reader/reader_content.h"
#include "core/chordpro/chordpro_parser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtTest>

using namespace marvola;

namespace {

const QString referenceDir = QStringLiteral(MARVOLA_FIXTURES_DIR "/screens");

QString sampleSong()
{
    QFile file(QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                              "01_sections_adjacent_chords_unicode.cho"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The share of pixels that differ clearly from the reference.
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 96)
                ++differing;
        }
    }
    return double(differing) / double(a.width() * a.height());
}

void compareWithReference(const QImage &shot, const QString &name)
{
    const QString path = QDir(referenceDir).filePath(name + ".png");
    if (qEnvironmentVariableIsSet("MARVOLA_UPDATE_SCREENSHOTS")) {
        QVERIFY(shot.save(path));
        return;
    }
    const QImage reference(path);
    QVERIFY2(!reference.isNull(), qPrintable("missing reference image " + path));
    const double share = differingShare(shot.convertToFormat(QImage::Format_RGB32),
                                        reference.convertToFormat(QImage::Format_RGB32));
    if (share > 0.005)
        shot.save(QDir::temp().filePath(name + "-actual.png"));
    QVERIFY2(share <= 0.005, qPrintable(QStringLiteral("%1: %2 % of the pixels differ").arg(name).arg(share * 100)));
}

QImage shotOf(ReaderPreferences preferences, QSize size = QSize(800, 600))
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(sampleSong());
    ReaderContent screen(inputs, preferences, store, "screenshot");
    screen.resize(size);
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.show();
    QTest::qWait(10);
    return screen.grab().toImage();
}

} // namespace

class TestReaderScreenshots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void scroll();
    void pages();
    void stageNarrow();
    void performanceSheet();
};

void TestReaderScreenshots::scroll()
{
    compareWithReference(shotOf(ReaderPreferences()), "reader-scroll");
}

void TestReaderScreenshots::pages()
{
    compareWithReference(
        shotOf(ReaderPreferences().copyWith({.navigationMode = ReaderNavigationMode::horizontalPages, .capo = 2})),
        "reader-pages");
}

void TestReaderScreenshots::stageNarrow()
{
    compareWithReference(shotOf(ReaderPreferences().copyWith({.transposeSemitones = 2, .stageMode = true}), QSize(420, 700)),
                         "reader-stage-narrow");
}

void TestReaderScreenshots::performanceSheet()
{
    PerformanceSettingsSheet sheet(QString("G"), 0, {2, 3, AccidentalPreference::flats, false});
    sheet.resize(560, 420);
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    QTest::qWait(10);
    compareWithReference(sheet.grab().toImage(), "performance-settings");
}

QTEST_MAIN(TestReaderScreenshots)
#include "tst_reader_screenshots.moc"
