// The beta feedback form offscreen: refused without a message, the message's
// limit and count, what is handed to the repository (the report as it is at
// the moment of sending), the success dialog and failures kept on the page.

#include "settings_fakes.h"
#include "app/features/account/beta_feedback_page.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// Turns the loop several times because handling one event may post another. DeferredDelete is sent
// by hand, since processEvents alone leaves objects given to deleteLater alive.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Each test builds its own page on a fake repository. The repository is declared before the page,
// so the reference handed to the page stays valid for the page's whole life.
struct Harness {
    FakeFeedbackRepository feedback;
    // Counts calls of the report callback and numbers its text, so "report 2" proves that a second
    // report was made rather than the first one reused.
    int reports = 0;
    std::unique_ptr<BetaFeedbackPage> page;
    std::unique_ptr<QSignalSpy> finished;

    Harness()
    {
        // The callback keeps this harness's address. The declared destructor and the unique_ptr
        // members keep the struct from being moved or copied, so the address holds.
        page = std::make_unique<BetaFeedbackPage>(feedback, [this] {
            ++reports;
            return QStringLiteral("report %1").arg(reports);
        });
        finished = std::make_unique<QSignalSpy>(page.get(), &BetaFeedbackPage::finished);
        page->resize(760, 720);
        // A child widget counts as visible once its window is shown; visibleText() and success()
        // would find nothing without this.
        page->show();
    }
    ~Harness()
    {
        // The page goes first, while the repository and the counter it uses still exist; the
        // deletions it left pending are then carried out.
        page.reset();
        settle();
    }
    // Looks a widget up by object name and gives null when the name or the class does not match.
    // The default QWidget fits checks that do not care about the class.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    // A missing label, a hidden one and a blank one all give an empty string, so an empty result
    // means that the user sees no text there.
    QString visibleText(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label && label->isVisible() ? label->text() : QString();
    }
    // Filters by visibility because a closed dialog can remain a child of the page until it is
    // deleted.
    QDialog *success() const
    {
        for (auto *dialog : page->findChildren<QDialog *>("beta-feedback-success")) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
};

} // namespace

class TestBetaFeedbackPage : public QObject {
    Q_OBJECT

private slots:
    // Text size decides the layout, so the font is fixed once, before any page is built, to keep
    // the screenshots comparable.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }

    void formOffersTheThreeTypesInOrder();
    void blankMessageIsRefusedByTheForm_data();
    void blankMessageIsRefusedByTheForm();
    void messageStopsAtTheLimitAndShowsTheCount();
    void sendsWhatWasTypedWithTheReportOfThatMoment();
    void successDialogClosesThePage();
    void failureKeepsTheTextAndShowsItsDescription_data();
    void failureKeepsTheTextAndShowsItsDescription();
    void sendingDisablesTheForm();
    void closedPageDropsTheAnswer();
    void screenshots_data();
    void screenshots();
};

void TestBetaFeedbackPage::formOffersTheThreeTypesInOrder()
{
    Harness h;
    auto *type = h.find<QComboBox>("beta-feedback-type");
    QCOMPARE(type->count(), 3);
    QCOMPARE(type->itemText(0), QStringLiteral("Bug report"));
    QCOMPARE(type->itemText(1), QStringLiteral("Feature suggestion"));
    QCOMPARE(type->itemText(2), QStringLiteral("General feedback"));
    // A fresh page stands on the first entry. The order checked above matters to code that selects
    // by index: index 1 has to mean a feature suggestion.
    QCOMPARE(h.page->type(), BetaFeedbackType::bug);
    QCOMPARE(h.find<QPlainTextEdit>("beta-feedback-message")->placeholderText(), QStringLiteral("What should we know?"));
    QCOMPARE(h.find<QPushButton>("beta-feedback-submit")->text(), QStringLiteral("Send feedback"));
    QVERIFY(h.find<QLineEdit>("beta-feedback-contact"));
    QVERIFY(h.visibleText("beta-feedback-error").isEmpty());
}

void TestBetaFeedbackPage::blankMessageIsRefusedByTheForm_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "";
    // Mixes ordinary blanks with a no-break space and U+FEFF. Qt does not class U+FEFF as a space,
    // so QString::trimmed() alone would leave this message non-empty.
    QTest::newRow("blanks and line breaks") << "  \n\t \u00A0\uFEFF ";
}

void TestBetaFeedbackPage::blankMessageIsRefusedByTheForm()
{
    QFETCH(QString, message);
    Harness h;
    h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(message);
    h.find<QPushButton>("beta-feedback-submit")->click();
    // Gives a submission time to reach the repository; otherwise the empty list below would prove
    // little.
    settle();
    QVERIFY(h.feedback.submitted.isEmpty());
    // The refusal comes before the report callback is called, so a blank message costs no report.
    QCOMPARE(h.reports, 0);
    QCOMPARE(h.visibleText("beta-feedback-message-error"), QStringLiteral("Message is required."));
    QVERIFY(!h.page->isSending());
}

void TestBetaFeedbackPage::messageStopsAtTheLimitAndShowsTheCount()
{
    Harness h;
    auto *message = h.find<QPlainTextEdit>("beta-feedback-message");
    QCOMPARE(h.find<QLabel>("beta-feedback-count")->text(), QStringLiteral("0/5000"));
    // One short of the limit, so exactly one more character fits: of the typed "bcd" the b is kept
    // and c and d are dropped.
    message->setPlainText(QString(4999, u'a'));
    QCOMPARE(h.find<QLabel>("beta-feedback-count")->text(), QStringLiteral("4999/5000"));
    // setPlainText leaves the cursor at the start. Without this move the b would go in at the
    // front and the endsWith check would fail.
    message->moveCursor(QTextCursor::End);
    QTest::keyClicks(message, QStringLiteral("bcd"));
    QCOMPARE(message->toPlainText().size(), 5000);
    QVERIFY(message->toPlainText().endsWith(u'b'));
    QCOMPARE(h.find<QLabel>("beta-feedback-count")->text(), QStringLiteral("5000/5000"));
    // Text set in one go is cut as well, from 6000 to 5000, so the limit does not depend on key
    // presses.
    message->setPlainText(QString(6000, u'x'));
    QCOMPARE(message->toPlainText().size(), 5000);
}

void TestBetaFeedbackPage::sendsWhatWasTypedWithTheReportOfThatMoment()
{
    Harness h;
    settle();
    QCOMPARE(h.reports, 0); // not when the page opened
    h.find<QComboBox>("beta-feedback-type")->setCurrentIndex(1);
    // The blanks around the message and the contact are expected back unchanged: the page hands
    // over the raw text and does no trimming.
    h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("  Dark mode please \n"));
    h.find<QLineEdit>("beta-feedback-contact")->setText(QStringLiteral(" ana@example.com "));
    h.find<QPushButton>("beta-feedback-submit")->click();
    QTRY_COMPARE(h.feedback.submitted.size(), 1);
    const SubmittedFeedback sent = h.feedback.submitted[0];
    QCOMPARE(sent.type, BetaFeedbackType::feature);
    QCOMPARE(sent.message, QStringLiteral("  Dark mode please \n"));
    QCOMPARE(sent.contact, QStringLiteral(" ana@example.com "));
    QCOMPARE(sent.report, QStringLiteral("report 1"));
    QCOMPARE(h.reports, 1);
}

void TestBetaFeedbackPage::successDialogClosesThePage()
{
    Harness h;
    h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("Crash on start"));
    h.find<QPushButton>("beta-feedback-submit")->click();
    QDialog *dialog = nullptr;
    // The assignment sits inside the macro so that every retry looks again and the dialog found
    // last stays available below.
    QTRY_VERIFY((dialog = h.success()));
    QCOMPARE(dialog->findChild<QLabel *>("beta-feedback-success-title")->text(), QStringLiteral("Feedback sent"));
    QCOMPARE(dialog->findChild<QLabel *>("beta-feedback-success-text")->text(),
             QStringLiteral("Thanks for helping improve Marvola. Your privacy-safe beta diagnostics were included for "
                            "troubleshooting."));
    // Success alone does not close the page: finished is emitted once the dialog's button is
    // pressed, although sending is already over.
    QCOMPARE(h.finished->count(), 0);
    QVERIFY(!h.page->isSending());
    dialog->findChild<QPushButton *>("beta-feedback-done")->click();
    QCOMPARE(h.finished->count(), 1);
}

void TestBetaFeedbackPage::failureKeepsTheTextAndShowsItsDescription_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user-facing") << "user" << "Your feedback is too long or contains an invalid value.";
    QTest::newRow("network") << "network" << "Host unreachable";
}

void TestBetaFeedbackPage::failureKeepsTheTextAndShowsItsDescription()
{
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    Harness h;
    // The step takes a callable that throws. It holds its own copy of the text, so it does not
    // depend on this function's variables.
    if (kind == "user")
        h.feedback.step.failWith([shown] { throw UserFacingException(shown); });
    else
        h.feedback.step.failWith(networkDown());
    h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("Crash on start"));
    h.find<QLineEdit>("beta-feedback-contact")->setText(QStringLiteral("ana@example.com"));
    h.find<QPushButton>("beta-feedback-submit")->click();
    QTRY_COMPARE(h.visibleText("beta-feedback-error"), shown);
    QCOMPARE(h.page->errorMessage(), std::optional(shown));
    QVERIFY(!h.success());
    QCOMPARE(h.find<QPlainTextEdit>("beta-feedback-message")->toPlainText(), QStringLiteral("Crash on start"));
    QCOMPARE(h.find<QLineEdit>("beta-feedback-contact")->text(), QStringLiteral("ana@example.com"));
    QVERIFY(h.find<QPushButton>("beta-feedback-submit")->isEnabled());
    QCOMPARE(h.finished->count(), 0);
    // Sending again clears the line and takes a fresh report.
    h.feedback.step.fail = {};
    h.find<QPushButton>("beta-feedback-submit")->click();
    QTRY_VERIFY(h.success());
    QVERIFY(h.visibleText("beta-feedback-error").isEmpty());
    // The failed attempt is in the list too, so the second submission is at index 1.
    QCOMPARE(h.feedback.submitted.size(), 2);
    QCOMPARE(h.feedback.submitted[1].report, QStringLiteral("report 2"));
}

void TestBetaFeedbackPage::sendingDisablesTheForm()
{
    Harness h;
    // Holds the fake's answer back, which keeps the page in its sending state for as long as the
    // checks need.
    h.feedback.step.hold = true;
    h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("Crash"));
    h.find<QPushButton>("beta-feedback-submit")->click();
    QTRY_COMPARE(h.feedback.step.waiting, 1);
    QVERIFY(h.page->isSending());
    for (const char *name : {"beta-feedback-type", "beta-feedback-message", "beta-feedback-contact",
                             "beta-feedback-submit"})
        QVERIFY2(!h.find(name)->isEnabled(), name);
    // Called directly because a click on the disabled button would do nothing; this reaches the
    // guard in submit() itself.
    h.page->submit(); // a second press while sending sends nothing
    QCOMPARE(h.feedback.submitted.size(), 1);
    h.feedback.step.release();
    QTRY_VERIFY(!h.page->isSending());
    QVERIFY(h.find("beta-feedback-submit")->isEnabled());
}

void TestBetaFeedbackPage::closedPageDropsTheAnswer()
{
    Harness h;
    h.feedback.step.hold = true;
    h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("Crash"));
    h.find<QPushButton>("beta-feedback-submit")->click();
    QTRY_COMPARE(h.feedback.step.waiting, 1);
    // Destroys the page while its submission is still suspended in the repository.
    h.page.reset();
    h.feedback.step.release();
    // Waits for the suspended call to leave the step, so that a late answer has had its chance to
    // do harm before the count is read. The spy outlives the page and keeps its count.
    QTRY_COMPARE(h.feedback.step.waiting, 0);
    settle();
    QCOMPARE(h.finished->count(), 0);
}

void TestBetaFeedbackPage::screenshots_data()
{
    QTest::addColumn<QString>("screen");
    for (const char *name : {"feedback-page", "feedback-page-error", "feedback-success"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestBetaFeedbackPage::screenshots()
{
    QFETCH(QString, screen);
    Harness h;
    QWidget *target = h.page.get();
    if (screen == "feedback-page-error") {
        // This press meets an empty message and is refused by the form; the later one has text and
        // reaches the failing repository. The page thus passes through both kinds of error.
        h.find<QPushButton>("beta-feedback-submit")->click();
        h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("The reader froze."));
        h.feedback.step.failWith([] { throw UserFacingException("Enter a valid contact email address."); });
        h.find<QLineEdit>("beta-feedback-contact")->setText(QStringLiteral("ana"));
        h.find<QPushButton>("beta-feedback-submit")->click();
        QTRY_VERIFY(h.page->errorMessage());
    } else if (screen == "feedback-success") {
        h.find<QPlainTextEdit>("beta-feedback-message")->setPlainText(QStringLiteral("Thanks!"));
        h.find<QPushButton>("beta-feedback-submit")->click();
        // Replaces the target, so this picture shows the dialog without the page behind it.
        QTRY_VERIFY((target = h.success()));
    }
    settle();
    const QImage shot = target->grab().toImage();
    // Saved before the comparison, so the picture is there even when the comparison fails.
    if (qEnvironmentVariableIsSet("MARVOLA_SHOTS_DIR"))
        shot.save(QDir(qEnvironmentVariable("MARVOLA_SHOTS_DIR")).filePath(screen + ".png"));
    compareWithReference(shot, screen);
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestBetaFeedbackPage)
#include "tst_beta_feedback_page.moc"
