// The reader as a person sees it, compared with stored reference images.

#include "app/core/platform/preferences_store.h"
#include "app/features/reader/performance_settings_sheet.h"
#include "app/features/reader/reader_content.h"
#include "core/chordpro/chordpro_parser.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtTest>

using namespace marvola;

namespace {

QString sampleSong()
{
    QFile file(QStringLiteral(MARVOLA_FIXTURES_DIR "/../../assets/test/fixtures/chordpro/"
                              "01_sections_adjacent_chords_unicode.cho"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QImage shotOf(ReaderPreferences preferences, QSize size = QSize(800, 600), const QString &song = sampleSong())
{
    InMemoryPreferencesStore backing;
    ReaderPreferencesStore store(backing);
    ReaderInputs inputs;
    inputs.document = ChordProParser().parse(song);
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
    void stageLargestZoom();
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

void TestReaderScreenshots::stageLargestZoom()
{
    // Descenders of a large title stay inside the header card.
    const ReaderModePreferences largest = ReaderModePreferences().copyWith(std::nullopt, 1.75);
    compareWithReference(shotOf(ReaderPreferences().copyWith({.vertical = largest, .stageMode = true}), QSize(900, 560),
                                "{title: Amazing Grace}\n{artist: John Newton}\n{key: G}\n"
                                "[G]Amazing [G7]grace, how [C]sweet the [G]sound"),
                         "reader-stage-largest-zoom");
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
