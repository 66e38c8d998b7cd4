/*
 * Checks what runScreenAction and runScreenTask do when the work succeeds, throws at once, or
 * throws after its screen has been deleted. Both take the screen, an operation name, the work and
 * optional hooks that report the busy state and the message to show. Failures of runScreenAction
 * are counted in the shared BetaDiagnostics instance, so it is cleared before each test.
 */
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/features/common/screen_action.h"
#include "core/base/errors.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace marvola;

class TestScreenAction : public QObject {
    Q_OBJECT

private slots:
    void init() { BetaDiagnostics::instance().clear(); }

    void failureIsRecordedShownAndBusyCleared()
    {
        QWidget screen;
        QList<bool> busy;
        QStringList shown;
        int cleared = 0;
        const bool completed = runScreenAction(
            &screen, QStringLiteral("song-trash"), [] { throw StateError(QStringLiteral("No local song exists with id x.")); },
            {[&](bool b) { busy << b; }, [&] { ++cleared; }, [&](const QString &m) { shown << m; }});
        QVERIFY(!completed);
        // The false at the end matters most: the busy state is lifted although the work threw.
        QCOMPARE(busy, (QList<bool>{true, false}));
        QCOMPARE(cleared, 1);
        QCOMPARE(shown.size(), 1);
        QVERIFY(!shown.first().isEmpty());
        QCOMPARE(BetaDiagnostics::instance().events().size(), 1);
        QCOMPARE(BetaDiagnostics::instance().events().first().operation, QStringLiteral("song-trash"));
    }

    void defaultShowsSnackBarOnTheWindow()
    {
        QWidget window;
        auto *screen = new QWidget(&window);
        runScreenAction(screen, QStringLiteral("op"), [] { throw std::runtime_error("boom"); });
        // No hooks were passed, so the message goes to a default label. It is searched from the
        // window because the screen is only a child of it.
        auto *bar = window.findChild<QLabel *>(QStringLiteral("snack-bar"));
        QVERIFY(bar);
        QVERIFY(!bar->text().isEmpty());
    }

    void successRunsWorkAndShowsNothing()
    {
        QWidget window;
        int ran = 0;
        QVERIFY(runScreenAction(&window, QStringLiteral("op"), [&] { ++ran; }));
        QCOMPARE(ran, 1);
        QVERIFY(!window.findChild<QLabel *>(QStringLiteral("snack-bar")));
        QVERIFY(BetaDiagnostics::instance().events().isEmpty());
    }

    // Work that fails before it ever waits is reported at once, like any other.
    void taskFailingBeforeItWaitsIsReported()
    {
        QWidget screen;
        QList<bool> busy;
        QStringList shown;
        runScreenTask(
            &screen, QStringLiteral("op"),
            []() -> QCoro::Task<void> {
                throw std::runtime_error("at once");
                // Never reached, but it makes the lambda a coroutine. Without it the exception
                // would be thrown straight at the caller instead of inside the task.
                co_return;
            },
            {[&](bool b) { busy << b; }, {}, [&](const QString &m) { shown << m; }});
        QTRY_COMPARE(busy, (QList<bool>{true, false}));
        QCOMPARE(shown.size(), 1);
    }

    // The screen closes while the work waits: its hooks must not run and
    // nothing touches freed memory.
    void answerForAClosedScreenIsDropped()
    {
        auto *screen = new QWidget;
        // Turns true only when the hook is called with false, so the first busy call, made while
        // the screen still exists, does not count.
        bool busyAfter = false;
        bool shown = false;
        bool finished = false;
        runScreenTask(
            screen, QStringLiteral("op"),
            [&]() -> QCoro::Task<void> {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(20);
                co_await timer;
                // Set just before the throw, so the checks after the wait also cover the handling
                // of the late failure.
                finished = true;
                throw std::runtime_error("late");
            },
            {[&](bool b) { busyAfter = !b ? true : busyAfter; }, {}, [&](const QString &) { shown = true; }});
        delete screen;
        QTRY_VERIFY(finished);
        QVERIFY(!busyAfter);
        QVERIFY(!shown);
    }
};

QTEST_MAIN(TestScreenAction)
#include "tst_screen_action.moc"
