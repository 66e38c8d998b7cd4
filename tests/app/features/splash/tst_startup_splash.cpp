/*
 * Checks the startup splash page and the animation it plays. The page tests hand the splash an
 * in-memory player, whose length or failure they set, and a callback that counts completions; they
 * then show the page and poll, since loading and completion arrive through the event loop. The
 * last test leaves the page out and runs the bundled asset through the real rlottie player,
 * looking at rendered pixels.
 */
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/animation_player.h"
#include "app/features/splash/startup_splash_page.h"
#include "core/base/errors.h"

#include <QFile>
#include <QtTest>

using namespace marvola;


class TestStartupSplash : public QObject {
    Q_OBJECT

private slots:
    void completionFollowsTheAnimation_data();
    void completionFollowsTheAnimation();
    void failedAnimationShowsTheBrandMark();
    void bundledAnimationPlays();
};

void TestStartupSplash::completionFollowsTheAnimation_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("delay");
    // The expected delay follows the animation's length plus 150 ms, within bounds: 3.0 s gives
    // 3150, while 0.5 s is raised to 1200 and 20 s is cut to 8000.
    QTest::newRow("short animation") << 0.5 << 1200;
    QTest::newRow("three seconds") << 3.0 << 3150;
    QTest::newRow("very long") << 20.0 << 8000;
}

void TestStartupSplash::completionFollowsTheAnimation()
{
    QFETCH(double, seconds);
    QFETCH(int, delay);
    InMemoryAnimationPlayer player;
    player.durationSeconds = seconds;
    // Declared before the splash so that it outlives the page, whose callback holds a reference to
    // it.
    int finished = 0;
    StartupSplashPage splash(player, "{}", [&] { ++finished; });
    splash.show();
    QVERIFY(splash.hardLimitActive());
    QTRY_VERIFY(splash.animationLoaded());
    QCOMPARE(splash.completionDelayMs(), delay);
    QVERIFY(!splash.showingFallback());
    // Only the 1200 ms row waits for completion; the longer delays would outlast the 3000 ms
    // timeout.
    if (delay <= 1200) {
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 3000);
        // Gives a second, unwanted callback time to show up before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(finished, 1); // exactly once
        QVERIFY(!splash.hardLimitActive());
    }
}

void TestStartupSplash::failedAnimationShowsTheBrandMark()
{
    BetaDiagnostics::instance().attach(nullptr);
    // The diagnostics instance is shared across the process, so events left from earlier would
    // break the count of one below.
    BetaDiagnostics::instance().clear();
    InMemoryAnimationPlayer player;
    player.failure = QStringLiteral("broken animation");
    int finished = 0;
    StartupSplashPage splash(player, "not lottie", [&] { ++finished; });
    splash.show();
    QTRY_VERIFY(splash.showingFallback());
    QCOMPARE(splash.completionDelayMs(), 1800);
    QVERIFY(splash.findChild<QWidget *>("startup-brand-mark")->isVisible());
    const auto &events = BetaDiagnostics::instance().events();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.front().category, QString("startup"));
    QCOMPARE(events.front().code, std::optional<QString>("rlottie_load_failed"));
    QCOMPARE(splash.accessibleName(), QString("Marvola is starting"));
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 4000);
}

void TestStartupSplash::bundledAnimationPlays()
{
    QFile asset(StartupSplashPage::animationAsset);
    QVERIFY(asset.open(QIODevice::ReadOnly));
    RlottieAnimationPlayer player;
    const auto animation = player.load(asset.readAll(), "test");
    QCOMPARE(animation->durationSeconds(), 1.5);
    // At the end the ring and the dot stand in the brand colour.
    const QImage frame = animation->renderFrame(89, QSize(120, 120));
    QCOMPARE(frame.pixelColor(60, 60).alpha(), 255);
    // Accepts blue values from 98 to 102.
    QVERIFY(qAbs(frame.pixelColor(60, 60).blue() - 0x64) <= 2);
    // The same centre pixel is fully transparent in the first frame, so the opaque one above must
    // come from the animation's progress.
    QCOMPARE(animation->renderFrame(0, QSize(120, 120)).pixelColor(60, 60).alpha(), 0);
    QVERIFY_THROWS_EXCEPTION(FormatError, player.load("{}", "bad"));
}

QTEST_MAIN(TestStartupSplash)
#include "tst_startup_splash.moc"
