// The workspace invitations page driven offscreen against a scriptable
// repository: the e-mail form and its idempotency keys, the link form and
// its limit, the link card's actions, the managed list, dates, keyboard use,
// closing, and screenshots of every tab and dialog.

#include "invitation_fakes.h"
#include "support/screenshots.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/share_sheet.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/email_invitation_form.h"
#include "app/features/account/invitation_role_field.h"
#include "app/features/account/invitation_widgets.h"
#include "app/features/account/managed_invitations_view.h"
#include "app/features/account/workspace_invitations_page.h"
#include "app/features/account/workspace_link_form.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <ctime>

using namespace marvola;
using namespace fakes;

namespace {

const QString sevenDays = QStringLiteral("Invitation links are valid for 7 days.");

// Gives the operation names recorded so far, in the order of the events. BetaDiagnostics is one
// instance for the whole process, so the list holds only what the running row recorded, because
// init() clears it beforehand. The tests look for names such as "send-email-invitation" to tell a
// recorded failure from an ordinary answer.
QStringList recordedOperations()
{
    QStringList operations;
    for (const BetaDiagnosticEvent &event : BetaDiagnostics::instance().events())
        operations << event.operation;
    return operations;
}

// Drains the event queue without waiting for time to pass. One turn can post more work, such as a
// layout after a widget is shown or a deletion after a dialog closes, so four turns let short
// chains run out. It gives no promise about an answer that arrives later; where a test depends on
// one it uses a QTRY_ macro, which polls.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        // Outside a running event loop processEvents() leaves objects passed to deleteLater()
        // alive. Asking for DeferredDelete by name, with a null receiver for every object,
        // destroys them here. The checks that an old view or a closed dialog is really gone depend
        // on this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The workspace that every page in these tests is opened for. Its two values come back in later
// expectations: "org-band" as the organizationId of the repository calls and "Harbour Band" in the
// shared text "Join Harbour Band on Marvola".
OrganizationMembership band()
{
    return membership(QStringLiteral("org-band"), QStringLiteral("Harbour Band"));
}

// The page in a window, with the fake repository and an in-memory share sheet.
struct Screen {
    // The order of these members matters. They are destroyed from last to first, so the window
    // goes before the finished list, the share sheet and the repository, and it takes its child
    // page with it. The page was handed the repository and the share sheet and must not outlive
    // them; the slot connected below writes to finished.
    FakeInvitationRepository repository;
    InMemoryShareSheet share;
    QList<bool> finished;
    QWidget window;
    // The window owns the page as parent and child. The QPointer only watches it and turns null
    // when answersForAClosedPageAreDropped deletes the page, after which find(), showTab() and the
    // form accessors must not be used.
    QPointer<WorkspaceInvitationsPage> page;

    // Builds the page and leaves it shown, active and settled on its first tab. With holdList the
    // first list request stays unanswered, so a test can look at the loading state or exchange the
    // invitations before it calls release(). Without it the list in listed is answered straight
    // away, which is why invitations wanted from the start are passed here.
    explicit Screen(bool holdList = false, QSize size = QSize(900, 760), QList<ManagedInvitation> listed = {})
    {
        // The script has to be in place before the page exists, since the page asks for the list
        // by itself, even when the manage tab is never opened.
        repository.invitations = std::move(listed);
        repository.listStep.hold = holdList;
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new WorkspaceInvitationsPage(band(), repository, &share, &window);
        layout->addWidget(page);
        // Each emission appends its value, so the list tells how often the page closed as well as
        // with which answer: {true} is one close for the legacy code, {false} one plain close, and
        // an empty list means the page is still open. The window is the context object, so the
        // connection ends with it.
        QObject::connect(page, &WorkspaceInvitationsPage::finished, &window, [this](bool legacy) { finished << legacy; });
        window.show();
        window.activateWindow();
        // Keyboard focus is given only in an active window, and the focus checks rely on that.
        // QVERIFY returns from the function it stands in, here the constructor, so a failure is
        // recorded but the calling test still goes on with its next line.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle();
    }

    template <typename T = QWidget>
    T *find(const QString &name, QWidget *within = nullptr) const
    {
        // Searches the page and everything nested in it, and returns the first match whether it is
        // shown or not, or null. Some names occur more than once, for example
        // "selected-role-description" in both forms and the buttons of each card, and for those
        // the caller passes within. The cast gives both branches the type QWidget *, as page
        // itself is a QPointer.
        return (within ? within : static_cast<QWidget *>(page))->findChild<T *>(name);
    }
    // The visible one among several controls of that name.
    template <typename T = QWidget>
    T *visible(const QString &name, QWidget *within) const
    {
        // A widget counts as visible only when all its parents are shown too. A control on a tab
        // that is not current is therefore passed over, and the result can be null although a
        // widget of that name exists.
        for (T *widget : within->findChildren<T *>(name)) {
            if (widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    EmailInvitationForm *emailForm() const { return page->emailForm(); }
    WorkspaceLinkForm *linkForm() const { return page->linkForm(); }
    // Ask again each time instead of keeping the pointer: after a change made in another tab the
    // page puts a new view in place of the old one, and the old one is deleted. A test that wants
    // to see that happen holds it in a QPointer.
    ManagedInvitationsView *managed() const { return page->managedView(); }
    QLineEdit *email() const { return find<QLineEdit>("invite-email-address"); }
    QComboBox *emailRole() const { return find<QComboBox>("invite-email-role"); }
    QPushButton *submit() const { return find<QPushButton>("invite-email-submit"); }
    QComboBox *linkRole() const { return find<QComboBox>("invite-link-role"); }
    QLineEdit *limit() const { return find<QLineEdit>("invite-link-custom-limit"); }
    // The shown error of a tab; empty when none shows.
    QString error(QWidget *tab) const
    {
        // A label that still has text but is hidden counts as no error. For the same reason the
        // tab must be the current one: for a tab in the background this returns an empty string
        // whatever its form would show.
        auto *label = visible<QLabel>("invitation-error", tab);
        return label ? label->text() : QString();
    }
    QString text(const QString &name, QWidget *within = nullptr) const
    {
        auto *label = find<QLabel>(name, within);
        // The marker keeps a missing label apart from an empty one. A comparison with a wrong name
        // then fails with "<missing>" in the output, and one that expects an empty string cannot
        // pass by accident.
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // Presses a button by its object name. QAbstractButton::click() does nothing on a disabled
    // button, so without the second check the test would fail much later and for no visible
    // reason. It needs neither the mouse nor a visible button. A failed check leaves this helper
    // only, not the test that called it.
    void click(const QString &name, QWidget *within = nullptr) const
    {
        auto *button = find<QAbstractButton>(name, within);
        QVERIFY2(button, qPrintable(name));
        QVERIFY2(button->isEnabled(), qPrintable(name + " is disabled"));
        button->click();
    }
    void showTab(int index)
    {
        page->tabs()->setCurrentIndex(index);
        settle();
    }
    QString snackBar() const
    {
        // The search starts at the window, not at the page, so the message is found wherever below
        // the window it is placed. Without a snack bar the result is empty.
        auto *bar = window.findChild<QLabel *>(QStringLiteral("snack-bar"));
        return bar ? bar->text() : QString();
    }
    QDialog *dialog(const QString &name) const
    {
        // Dialogs are looked up from the window as well. A dialog that has been closed may stay
        // among the children until its deferred deletion is delivered, so only a visible one
        // counts as open.
        for (QDialog *candidate : window.findChildren<QDialog *>(name)) {
            if (candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }
    // Answers the open confirmation with the button of that name.
    void answer(const QString &button)
    {
        QDialog *confirm = nullptr;
        // The assignment inside the macro is evaluated again at each poll, so confirm holds the
        // dialog as soon as one is open. The second pair of parentheses marks the assignment as
        // intended. This works because the dialog opens without blocking: the click that asked for
        // it has already returned.
        QTRY_VERIFY((confirm = dialog("invitation-confirm-dialog")));
        confirm->findChild<QPushButton *>(button)->click();
        settle();
    }
    void createLink(const QString &limitText = QStringLiteral("10"))
    {
        // Makes a link through the form, with the role that is selected at the moment. The form
        // must be the side that shows: if a link is still there, the wait below is satisfied at
        // once by the old one. That is why tests press "invite-link-another" before they call this
        // a second time.
        showTab(1);
        limit()->setText(limitText);
        click("invite-link-create");
        QTRY_VERIFY(linkForm()->link().has_value());
        settle();
    }
    QString url() const { return text("invite-link-url"); }
    ManagedInvitationCard *card(const QString &id) const
    {
        // Null while no such invitation is listed, so polling this with QTRY_VERIFY is how the
        // tests wait for a list answer to reach the screen. A reload may replace the cards, so the
        // card is looked up anew after one.
        return managed()->findChild<ManagedInvitationCard *>(QStringLiteral("managed-invitation-") + id);
    }
};

} // namespace

// QtTest runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot of the same name, which then runs once for each row with a Screen of its
// own, so that no row sees the widgets or calls of another. What they share is the process: the
// diagnostics, the clipboard, the application font and the time zone.
class TestWorkspaceInvitationsPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each row, not just once for each test function, so a failure recorded by one row
    // cannot satisfy or spoil a check in the next.
    void init() { BetaDiagnostics::instance().clear(); }
    // By now a Screen that was local to the test is destroyed. This delivers what it left in the
    // queue, so that it does not run in the middle of the next row.
    void cleanup() { settle(); }

    void frameHasTitleTabsAndMenu();
    void legacyCodeAndBackCloseOnce_data();
    void legacyCodeAndBackCloseOnce();
    void roleFieldOffersThreeRolesWithDescriptions();
    void roleDescriptionsAreCutAtTwoLines_data();
    void roleDescriptionsAreCutAtTwoLines();
    void addressIsCheckedBeforeSending_data();
    void addressIsCheckedBeforeSending();
    void idempotencyKey_data();
    void idempotencyKey();
    void outcomeMessages_data();
    void outcomeMessages();
    void sentCardShowsTheInvitation_data();
    void sentCardShowsTheInvitation();
    void sendingIsBusyAndTakesOneRequest();
    void sendFailureIsShownAndRecorded();
    void limitField_data();
    void limitField();
    void chipsFollowTheField_data();
    void chipsFollowTheField();
    void limitFieldTakesDigitsOnly_data();
    void limitFieldTakesDigitsOnly();
    void chipWritesItsNumberAndClearsTheError();
    void linkCardCopiesAndShares();
    void withoutAShareSheetThereIsNoShareButton();
    void regenerateAsksFirst_data();
    void regenerateAsksFirst();
    void revokeClearsTheLinkAndKeepsTheForm();
    void linkFailureShowsOnTheCard();
    void formatDate_data();
    void formatDate();
    void managedCards_data();
    void managedCards();
    void managedListKeepsTheOrderAndLines();
    void managedLoadingErrorAndEmpty();
    void managedRefreshesOnF5AndButton();
    void managedBusyCardIsTheOnlyOneDisabled();
    void managedRegenerateShowsTheNewLink();
    void managedRevokeAsksAndReloads_data();
    void managedRevokeAsksAndReloads();
    void changesInOtherTabsRebuildTheManageTab();
    void keyboardSubmitsAndMovesInOrder();
    void answersForAClosedPageAreDropped();
    void screenshots_data();
    void screenshots();
};

void TestWorkspaceInvitationsPage::initTestCase()
{
    // One fixed font for the whole run. Text widths, and with them the line breaks, the item
    // height and the screenshots, would otherwise change with the desktop's settings.
    QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
    // main() put the test in New Zealand: dates must follow the local zone.
    QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Pacific/Auckland"));
}

void TestWorkspaceInvitationsPage::frameHasTitleTabsAndMenu()
{
    // The window is wider than the content may become. At the usual 900 the 840 limit checked at
    // the end would hardly be put to the test; at 1400 a column without a limit would clearly
    // exceed it.
    Screen s(false, QSize(1400, 760));
    QCOMPARE(s.text("invitations-title"), QStringLiteral("Invite people"));
    QTabWidget *tabs = s.page->tabs();
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Email"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Workspace link"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Manage"));
    for (int index = 0; index < 3; ++index)
        QVERIFY(!tabs->tabIcon(index).isNull());
    // Three different pictures.
    const auto picture = [&](int index) { return tabs->tabIcon(index).pixmap(24).toImage(); };
    QVERIFY(picture(0) != picture(1));
    QVERIFY(picture(1) != picture(2));
    QCOMPARE(tabs->currentIndex(), 0);

    auto *more = s.find<QToolButton>("invitations-more");
    QCOMPARE(more->toolTip(), QStringLiteral("More invitation options"));
    auto *menu = s.find<QMenu>("invitations-menu");
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Create invitation code (legacy)"));
    QVERIFY(!menu->isVisible());
    more->click();
    // The click returns while the menu is open, so the test can go on and close it. Opening may
    // take some turns of the event loop, hence the polling.
    QTRY_VERIFY(menu->isVisible());
    menu->close();

    // Content is at most 840 wide however wide the window.
    for (const char *tab : {"invite-email-tab-column", "invite-link-tab-column", "managed-invitations-page-column"}) {
        // The tab is chosen by the start of the column's name: "invite-link" is tab 1, "managed"
        // is tab 2 and the rest tab 0. It has to be current before the measurement, because the
        // layout of a page that was never shown has not given its column a real width.
        s.page->tabs()->setCurrentIndex(QString(tab).startsWith("invite-link") ? 1
                                        : QString(tab).startsWith("managed")    ? 2
                                                                                : 0);
        settle();
        QWidget *column = s.find(tab);
        QVERIFY2(column, tab);
        // Two bounds: at most 840 for the limit, and more than 600 to show that the column does
        // grow into the space and is not merely small.
        QVERIFY2(column->width() <= 840 && column->width() > 600, tab);
    }
    // The title bar's "Back" closes with false.
    QCOMPARE(s.find<QPushButton>("invitations-back")->text(), QStringLiteral("Back"));
}

// The three ways in which the page can be left, each with the value that finished has to carry.
// Only the legacy code answers true; the "Done" button of the sent card counts as a plain close,
// just like "Back".
void TestWorkspaceInvitationsPage::legacyCodeAndBackCloseOnce_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("answer");
    QTest::newRow("legacy code") << "legacy" << true;
    QTest::newRow("back") << "back" << false;
    QTest::newRow("done on the sent card") << "done" << false;
}

void TestWorkspaceInvitationsPage::legacyCodeAndBackCloseOnce()
{
    QFETCH(QString, first);
    QFETCH(bool, answer);
    Screen s;
    if (first == "legacy") {
        // The action is triggered directly, so the menu need not be open.
        s.find<QMenu>("invitations-menu")->actions().first()->trigger();
    } else if (first == "back") {
        s.click("invitations-back");
    } else {
        s.email()->setText("nora@band.test");
        s.click("invite-email-submit");
        // "Done" belongs to the card that replaces the form, and the card appears only after the
        // repository has answered.
        QTRY_VERIFY(s.find("invite-email-success")->isVisible());
        s.click("invite-email-done");
    }
    // Comparing the whole list checks the value and the number of emissions together. The same
    // comparison after two more attempts to close proves that the page answers once.
    QCOMPARE(s.finished, QList<bool>{answer});
    // Whatever comes next, the page has answered.
    s.click("invitations-back");
    s.find<QMenu>("invitations-menu")->actions().first()->trigger();
    QCOMPARE(s.finished, QList<bool>{answer});
}

void TestWorkspaceInvitationsPage::roleFieldOffersThreeRolesWithDescriptions()
{
    Screen s;
    // Both tabs use the same kind of field, and the order found here is what the other tests build
    // on when they set an index: 0 is Member, 1 is Editor and 2 is Music director. findText()
    // returns -1 when there is no match, so "Owner" is not on offer.
    for (QComboBox *combo : {s.emailRole(), s.linkRole()}) {
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(0), QStringLiteral("Member"));
        QCOMPARE(combo->itemText(1), QStringLiteral("Editor"));
        QCOMPARE(combo->itemText(2), QStringLiteral("Music director"));
        QCOMPARE(combo->currentText(), QStringLiteral("Member"));
        QCOMPARE(combo->findText(QStringLiteral("Owner")), -1);
    }
    QWidget *emailTab = s.emailForm();
    QCOMPARE(s.text("selected-role-description", emailTab),
             QStringLiteral("Can view songs and setlists; cannot edit workspace content."));
    s.emailRole()->setCurrentIndex(2);
    // The form is passed as the place to search, because both forms have a label of this name and
    // a search of the whole page would return the first one it meets.
    QCOMPARE(s.text("selected-role-description", emailTab),
             QStringLiteral("Can manage setlists and lead performances; cannot edit songs."));
    // The other tab's choice is its own.
    QCOMPARE(s.text("selected-role-description", s.linkForm()),
             QStringLiteral("Can view songs and setlists; cannot edit workspace content."));
    s.linkRole()->setCurrentIndex(1);
    QCOMPARE(s.text("selected-role-description", s.linkForm()),
             QStringLiteral("Can edit songs and manage setlists; cannot lead performances."));

    // Open, the list is taller than one line per role: label over description.
    QComboBox *combo = s.emailRole();
    // The delegate is asked for the height of the first row directly, without opening the popup.
    // The rectangle offered is only 20 high, so the result has to come from the two lines of
    // content and not from the space on offer. Two line heights are the least that a label over a
    // description can need.
    const QModelIndex first = combo->model()->index(0, 0);
    QStyleOptionViewItem option;
    option.initFrom(combo->view());
    option.rect = QRect(0, 0, 360, 20);
    const int itemHeight = combo->itemDelegate()->sizeHint(option, first).height();
    QVERIFY(itemHeight >= 2 * combo->fontMetrics().height());

    // A disabled field cannot be opened.
    combo->setEnabled(false);
    QTest::mouseClick(combo, Qt::LeftButton);
    QTest::keyClick(combo, Qt::Key_Space);
    settle();
    QVERIFY(!combo->view()->isVisible());
    combo->setEnabled(true);
}

// Widths are given in average characters, so a row keeps its meaning when the pixel size of the
// font changes. The same description fits one line at 200, wraps without loss at 45 and has to be
// cut at 18. Eighty letters without a space offer no place to break, so they stay on one line and
// are cut there. An empty text gives no lines at all.
void TestWorkspaceInvitationsPage::roleDescriptionsAreCutAtTwoLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("widthInAverageCharacters");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("cut");
    const QString owner = roleDescription(OrganizationRole::owner);
    QTest::newRow("wide: one line, whole") << owner << 200 << 1 << false;
    QTest::newRow("two lines, whole") << owner << 45 << 2 << false;
    QTest::newRow("narrow: two lines, cut") << owner << 18 << 2 << true;
    QTest::newRow("one long word") << QString(80, u'x') << 20 << 1 << true;
    QTest::newRow("empty") << QString() << 20 << 0 << false;
}

void TestWorkspaceInvitationsPage::roleDescriptionsAreCutAtTwoLines()
{
    QFETCH(QString, text);
    QFETCH(int, widthInAverageCharacters);
    QFETCH(int, lines);
    QFETCH(bool, cut);
    const QFontMetrics metrics(QApplication::font());
    // For the row with 18 the limit is 18 times the average character width in pixels. Real
    // letters differ from that average, so each line is measured again below instead of counting
    // its characters.
    const int width = metrics.averageCharWidth() * widthInAverageCharacters;
    const QStringList result = elidedLines(text, metrics, width, 2);
    QCOMPARE(result.size(), lines);
    for (const QString &line : result)
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    // U+2026 is the ellipsis. It has to end the last line exactly when something was left out. The
    // test for an empty result comes first, because last() must not be called on an empty list.
    QCOMPARE(!result.isEmpty() && result.last().endsWith(QChar(0x2026)), cut);
    // When nothing was cut, joining the lines with single spaces must give back the text. No word
    // may be lost or doubled at a break, and the space at the break belongs to neither line.
    if (!cut && !result.isEmpty())
        QCOMPARE(result.join(u' '), text);
}

void TestWorkspaceInvitationsPage::addressIsCheckedBeforeSending_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent"); // empty: refused without a call
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks") << "   " << "";
    QTest::newRow("no at") << "nora.band.test" << "";
    QTest::newRow("no dot after the at") << "nora@band" << "";
    QTest::newRow("space inside") << "no ra@band.test" << "";
    QTest::newRow("two ats") << "nora@@band.test" << "";
    QTest::newRow("trimmed, case kept") << "  Nora@Band.TEST " << "Nora@Band.TEST";
    QTest::newRow("plain") << "a@b.co" << "a@b.co";
}

void TestWorkspaceInvitationsPage::addressIsCheckedBeforeSending()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    Screen s;
    s.email()->setText(typed);
    s.click("invite-email-submit");
    settle();
    if (sent.isEmpty()) {
        // A refused address never reaches the repository. No idempotency key is made for it
        // either, since a key belongs to a request that was sent.
        QCOMPARE(s.repository.emailCalls.size(), 0);
        QCOMPARE(s.error(s.emailForm()), QStringLiteral("Enter a valid email address."));
        QVERIFY(!s.emailForm()->idempotencyKey());
        // Correcting the address takes the message away.
        s.email()->setText(typed + "x");
        // For the empty row the text is now "x", which is no address either, and still the message
        // is gone. So editing clears it, and the next check comes with the next press of the
        // button.
        QCOMPARE(s.error(s.emailForm()), QString());
        return;
    }
    QTRY_COMPARE(s.repository.emailCalls.size(), 1);
    QCOMPARE(s.repository.emailCalls[0].email, sent);
    QCOMPARE(s.repository.emailCalls[0].organizationId, QStringLiteral("org-band"));
    // The role was not touched, so this is also the check that a new form starts with Member.
    QCOMPARE(s.repository.emailCalls[0].role, OrganizationRole::member);
}

void TestWorkspaceInvitationsPage::idempotencyKey_data()
{
    QTest::addColumn<QString>("first");  // outcome name, or "network"
    QTest::addColumn<QString>("change"); // none, letter, role, role-and-back, retyped
    QTest::addColumn<bool>("sameKey");
    // Three first results with four changes each make twelve rows. The key must survive a plain
    // retry whatever the first result was, and must be dropped when the address or the role
    // changes. The two rows after the loop cover the border between a real change and none.
    for (const char *first : {"inProgress", "network", "retryLater"}) {
        QTest::addRow("%s, retried", first) << first << "none" << true;
        QTest::addRow("%s, one letter changed", first) << first << "letter" << false;
        QTest::addRow("%s, role changed", first) << first << "role" << false;
        QTest::addRow("%s, role changed and back", first) << first << "role-and-back" << false;
    }
    QTest::newRow("a letter typed and deleted") << "inProgress" << "typed-and-deleted" << false;
    QTest::newRow("the same text set again") << "network" << "same-text" << true;
}

// Sends once without success, changes the form or leaves it alone, sends again and compares the
// two keys. The same key tells the service that this is the same request again, so the retry is
// not taken for a second invitation. A changed request under the old key would be mistaken for the
// first one.
void TestWorkspaceInvitationsPage::idempotencyKey()
{
    QFETCH(QString, first);
    QFETCH(QString, change);
    QFETCH(bool, sameKey);
    Screen s;
    // The first send must not succeed, because success would replace the form with the sent card.
    // "network" makes the call throw; the other two come back as regular answers that carry an
    // outcome and no expiry.
    if (first == "network")
        s.repository.sendStep.failWith(networkDown());
    else
        s.repository.emailAnswer = {first == "inProgress" ? EmailInvitationOutcome::inProgress
                                                           : EmailInvitationOutcome::retryLater,
                                    std::nullopt};
    s.email()->setText("nora@band.test");
    s.emailRole()->setCurrentIndex(1);
    s.click("invite-email-submit");
    QTRY_COMPARE(s.repository.emailCalls.size(), 1);
    // The key is read from the recorded call and then compared with the one the form still holds.
    // Waiting for the end of the busy state makes sure that the result has been handled before the
    // form is examined.
    QTRY_VERIFY(!s.emailForm()->isBusy());
    const QString key = s.repository.emailCalls[0].key;
    // A key has 24 characters from the letters, the digits, "-" and "_". The anchors at both ends
    // make the length part of the check.
    QVERIFY2(QRegularExpression("^[A-Za-z0-9_-]{24}$").match(key).hasMatch(), qPrintable(key));
    QCOMPARE(s.emailForm()->idempotencyKey(), std::optional(key));
    QVERIFY(!s.error(s.emailForm()).isEmpty());
    // Only an answer makes "Try again"; a failure leaves "Send invitation".
    QCOMPARE(s.submit()->text(), first == "network" ? QStringLiteral("Send invitation") : QStringLiteral("Try again"));

    if (change == "letter") {
        // The changed address is still well formed. It has to be, since the second send would
        // otherwise be refused before it reached the repository and there would be no second key
        // to compare.
        s.email()->setText("nora@band.tesx");
    } else if (change == "role") {
        s.emailRole()->setCurrentIndex(2);
    } else if (change == "role-and-back") {
        // The role ends where it began, yet the key is gone: the form reacts to each change as it
        // happens and does not compare the final state with what was sent.
        s.emailRole()->setCurrentIndex(0);
        s.emailRole()->setCurrentIndex(1);
    } else if (change == "typed-and-deleted") {
        s.email()->setFocus();
        s.email()->end(false);
        QTest::keyClicks(s.email(), "x");
        QTest::keyClick(s.email(), Qt::Key_Backspace);
        QCOMPARE(s.email()->text(), QStringLiteral("nora@band.test"));
    } else if (change == "same-text") {
        // QLineEdit and QComboBox announce a change only when the value differs. Setting the same
        // text and the same index is therefore no change, and the key stays.
        s.email()->setText("nora@band.test");
        s.emailRole()->setCurrentIndex(1);
    }
    if (!sameKey) {
        // The changed request forgets the key, the answer and its message.
        QVERIFY(!s.emailForm()->idempotencyKey());
        QVERIFY(!s.emailForm()->result());
        QCOMPARE(s.error(s.emailForm()), QString());
        QCOMPARE(s.submit()->text(), QStringLiteral("Send invitation"));
    }
    // The second call must be answered in every row, so the scripted failure is removed. An
    // outcome other than success is chosen again, which keeps the form, and not the sent card, on
    // screen.
    s.repository.sendStep.fail = nullptr;
    s.repository.emailAnswer = {EmailInvitationOutcome::inProgress, std::nullopt};
    s.click("invite-email-submit");
    QTRY_COMPARE(s.repository.emailCalls.size(), 2);
    QTRY_VERIFY(!s.emailForm()->isBusy());
    const QString second = s.repository.emailCalls[1].key;
    // The comparison works in both directions: rows that expect the same key fail when a new one
    // is made, and the others fail when the old one is used again.
    QCOMPARE(second == key, sameKey);
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{24}$").match(second).hasMatch());
}

// One row for each outcome that is an answer but not a success, with the exact sentence the user
// reads. A new outcome of that sort needs a row here as well as a message.
void TestWorkspaceInvitationsPage::outcomeMessages_data()
{
    QTest::addColumn<EmailInvitationOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::newRow("inProgress") << EmailInvitationOutcome::inProgress
                                << "This invitation is still being processed. Try again in a moment.";
    QTest::newRow("retryLater") << EmailInvitationOutcome::retryLater
                                << "Please wait a moment before retrying this invitation.";
    QTest::newRow("rateLimited") << EmailInvitationOutcome::rateLimited
                                 << "Too many invitations were sent recently. Try again later.";
    QTest::newRow("retryLimitReached") << EmailInvitationOutcome::retryLimitReached
                                       << "This invitation could not be delivered after several attempts.";
    QTest::newRow("invalidRequest") << EmailInvitationOutcome::invalidRequest
                                    << "Check the email address and role, then try again.";
    QTest::newRow("notAuthorized") << EmailInvitationOutcome::notAuthorized
                                   << "Only an active workspace owner can send invitations.";
    QTest::newRow("deliveryFailed") << EmailInvitationOutcome::deliveryFailed
                                    << "The invitation email could not be delivered. Try again.";
}

void TestWorkspaceInvitationsPage::outcomeMessages()
{
    QFETCH(EmailInvitationOutcome, outcome);
    QFETCH(QString, message);
    Screen s;
    s.repository.emailAnswer = {outcome, std::nullopt};
    // The blank in front is there on purpose. The address is trimmed for sending, but the field
    // must keep exactly what was typed, and this is compared again further down.
    s.email()->setText(" nora@band.test");
    s.click("invite-email-submit");
    QTRY_COMPARE(s.error(s.emailForm()), message);
    QTRY_VERIFY(!s.emailForm()->isBusy());
    // Not a failure: nothing recorded, the form and its input stay, no refresh.
    QVERIFY(!recordedOperations().contains("send-email-invitation"));
    QVERIFY(s.email()->isVisible());
    QCOMPARE(s.email()->text(), QStringLiteral(" nora@band.test"));
    QVERIFY(!s.find("invite-email-success")->isVisible());
    QCOMPARE(s.submit()->text(), QStringLiteral("Try again"));
    // No invitation came into being, so the manage tab must not be rebuilt. refreshCount() counts
    // these rebuilds.
    QCOMPARE(s.page->refreshCount(), 0);
    // The form must not word the message by itself: the text on screen and the one from
    // emailInvitationMessage() are held to the same sentence.
    QCOMPARE(emailInvitationMessage(outcome), std::optional(message));
}

// The role column is an index into the role field, 2 for Music director and 0 for Member. When the
// answer has no expiry the card cannot name a day and falls back on the general sentence about 7
// days.
void TestWorkspaceInvitationsPage::sentCardShowsTheInvitation_data()
{
    QTest::addColumn<bool>("withExpiry");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("joinLine");
    QTest::addColumn<QString>("expiryLine");
    QTest::newRow("with expiry") << true << 2 << "nora@band.test will join as Music director."
                                 << "Expires 07-03-2026.";
    QTest::newRow("without expiry") << false << 0 << "nora@band.test will join as Member."
                                    << "The link is valid for 7 days.";
}

void TestWorkspaceInvitationsPage::sentCardShowsTheInvitation()
{
    QFETCH(bool, withExpiry);
    QFETCH(int, role);
    QFETCH(QString, joinLine);
    QFETCH(QString, expiryLine);
    Screen s;
    // Waits for the list request that the page makes on opening. Otherwise the count of 2 expected
    // after sending could not be told apart from a late first request.
    QTRY_COMPARE(s.repository.listedFor.size(), 1);
    // The fake's answer carries an expiry unless told otherwise, and the form asks only when the
    // button is pressed, so it can still be taken out here.
    if (!withExpiry)
        s.repository.emailAnswer.expiresAt.reset();
    s.email()->setText("  nora@band.test ");
    s.emailRole()->setCurrentIndex(role);
    s.click("invite-email-submit");
    QTRY_VERIFY(s.find("invite-email-success")->isVisible());
    QVERIFY(!s.email()->isVisible());
    // The line names the trimmed address, although the field held blanks on both sides.
    QCOMPARE(s.text("invite-email-sent-line"), joinLine);
    QCOMPARE(s.text("invite-email-sent-expiry"), expiryLine);
    QCOMPARE(s.error(s.emailForm()), QString());
    // The manage tab was rebuilt and loads again.
    QCOMPARE(s.page->refreshCount(), 1);
    // The count goes from 1 to 2 although the manage tab was never shown: a rebuilt view loads by
    // itself, as the first one did.
    QTRY_COMPARE(s.repository.listedFor.size(), 2);

    // "Invite another" starts from nothing. Address, key and answer are cleared together; if the
    // key stayed, the next invitation would look like a repetition of the last one. The page stays
    // open, so finished is still empty.
    s.click("invite-email-another");
    settle();
    QVERIFY(s.email()->isVisible());
    QCOMPARE(s.email()->text(), QString());
    QVERIFY(!s.emailForm()->idempotencyKey());
    QVERIFY(!s.emailForm()->result());
    QCOMPARE(s.submit()->text(), QStringLiteral("Send invitation"));
    QVERIFY(s.finished.isEmpty());
    // A new invitation has a new key.
    s.email()->setText("omar@band.test");
    s.click("invite-email-submit");
    QTRY_COMPARE(s.repository.emailCalls.size(), 2);
    QVERIFY(s.repository.emailCalls[0].key != s.repository.emailCalls[1].key);
}

void TestWorkspaceInvitationsPage::sendingIsBusyAndTakesOneRequest()
{
    Screen s;
    // Holding the step freezes the call halfway. waiting rises to 1 once the call has arrived, and
    // nothing is answered until release(), which leaves time to look at the busy state.
    s.repository.sendStep.hold = true;
    s.email()->setText("nora@band.test");
    s.click("invite-email-submit");
    QTRY_COMPARE(s.repository.sendStep.waiting, 1);
    QVERIFY(s.emailForm()->isBusy());
    QVERIFY(!s.email()->isEnabled());
    QVERIFY(!s.emailRole()->isEnabled());
    QVERIFY(!s.submit()->isEnabled());
    QVERIFY(s.submit()->property("showsProgress").toBool());
    // Enter while busy sends nothing more.
    emit s.email()->returnPressed();
    // Disabled controls are not enough, since send() can be reached without them. The form itself
    // has to refuse while a request is running, otherwise a second call would show up in
    // emailCalls.
    s.emailForm()->send();
    settle();
    QCOMPARE(s.repository.emailCalls.size(), 1);
    s.repository.sendStep.release();
    QTRY_VERIFY(!s.emailForm()->isBusy());
    QVERIFY(!s.submit()->property("showsProgress").toBool());
    QVERIFY(s.find("invite-email-success")->isVisible());
}

void TestWorkspaceInvitationsPage::sendFailureIsShownAndRecorded()
{
    Screen s;
    // A UserFacingException carries a sentence meant for the user, which is shown word for word.
    // In contrast to the answers in outcomeMessages, an exception counts as a failure and is
    // recorded in the diagnostics.
    s.repository.sendStep.failWith([] {
        throw UserFacingException(QStringLiteral("Could not reach the invitation service. Try again."));
    });
    s.email()->setText("nora@band.test");
    s.click("invite-email-submit");
    QTRY_COMPARE(s.error(s.emailForm()), QStringLiteral("Could not reach the invitation service. Try again."));
    QTRY_VERIFY(!s.emailForm()->isBusy());
    QVERIFY(recordedOperations().contains("send-email-invitation"));
    QCOMPARE(s.email()->text(), QStringLiteral("nora@band.test"));
    QVERIFY(s.submit()->isEnabled());
    QCOMPARE(s.page->refreshCount(), 0);

    // Any other failure shows the plain sentence for it.
    s.repository.sendStep.failWith(networkDown());
    s.click("invite-email-submit");
    // The second call is awaited before the busy state, because isBusy() is also false before a
    // send has begun. The error label could still hold the sentence of the first failure until
    // then.
    QTRY_COMPARE(s.repository.emailCalls.size(), 2);
    QTRY_VERIFY(!s.emailForm()->isBusy());
    // The expected text is computed with the same function instead of being repeated here, so the
    // test checks that the form uses it and does not fix its wording.
    QCOMPARE(s.error(s.emailForm()), userFacingErrorMessage(NetworkError(QStringLiteral("Host unreachable"))));
}

// The limits 1 and 100 are both allowed, and their neighbours 0 and 101 are refused. The row
// "huge" is too large for any integer type that might be used for parsing and must be refused, not
// wrapped round to some valid number. "025" is read as decimal 25.
void TestWorkspaceInvitationsPage::limitField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sent"); // 0: refused without a call
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("101") << "101" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("huge") << "99999999999999999999" << 0;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("100") << "100" << 100;
    QTest::newRow("leading zero") << "025" << 25;
    QTest::newRow("start value") << "10" << 10;
}

void TestWorkspaceInvitationsPage::limitField()
{
    QFETCH(QString, text);
    QFETCH(int, sent);
    Screen s;
    s.showTab(1);
    QCOMPARE(s.limit()->text(), QStringLiteral("10"));
    s.limit()->setText(text);
    s.linkRole()->setCurrentIndex(2);
    s.click("invite-link-create");
    // A refused value produces no call to wait for. Draining the queue first gives a call made by
    // mistake the chance to be noticed before the size is compared with 0.
    settle();
    if (sent == 0) {
        QCOMPARE(s.repository.linkCalls.size(), 0);
        QCOMPARE(s.error(s.linkForm()), QStringLiteral("Maximum uses must be between 1 and 100."));
        QVERIFY(!s.linkForm()->isBusy());
        return;
    }
    QTRY_COMPARE(s.repository.linkCalls.size(), 1);
    QCOMPARE(s.repository.linkCalls[0].maxUses, sent);
    QCOMPARE(s.repository.linkCalls[0].organizationId, QStringLiteral("org-band"));
    // Index 2 was chosen above, so this shows that the link form sends its own role and not that
    // of the e-mail form, which still stands at Member.
    QCOMPARE(s.repository.linkCalls[0].role, OrganizationRole::musicDirector);
    QTRY_VERIFY(s.find("invite-link-success")->isVisible());
}

// The field is compared as a number, so "05" selects the chip 5. A valid limit without a chip,
// such as 26 or 100, selects none, and an empty field selects none either.
void TestWorkspaceInvitationsPage::chipsFollowTheField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("selected"); // 0: none
    QTest::newRow("25") << "25" << 25;
    QTest::newRow("26") << "26" << 0;
    QTest::newRow("5") << "5" << 5;
    QTest::newRow("50") << "50" << 50;
    QTest::newRow("10") << "10" << 10;
    QTest::newRow("05") << "05" << 5;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("100") << "100" << 0;
}

void TestWorkspaceInvitationsPage::chipsFollowTheField()
{
    QFETCH(QString, typed);
    QFETCH(int, selected);
    Screen s;
    s.showTab(1);
    // At the start the field reads 10, and so chip 10 is chosen.
    QVERIFY(s.find<QPushButton>("invite-link-limit-10")->isChecked());
    s.limit()->setFocus();
    // The start value 10 is removed with the keyboard and the new one typed, so the chips have to
    // follow each key press. While "25" is typed the field reads "2" for a moment, which matches
    // no chip. In the empty row nothing is typed after the deletion.
    s.limit()->selectAll();
    QTest::keyClick(s.limit(), Qt::Key_Backspace);
    QTest::keyClicks(s.limit(), typed);
    QCOMPARE(s.limit()->text(), typed);
    // All chips are visited, not just the expected one, so a chip that stays checked next to the
    // new one is found too.
    for (int chip : WorkspaceLinkForm::chipLimits()) {
        auto *button = s.find<QPushButton>(QStringLiteral("invite-link-limit-%1").arg(chip));
        QCOMPARE(button->text(), QString::number(chip));
        QCOMPARE(button->isChecked(), chip == selected);
    }
}

// Characters that are not digits are dropped one at a time, and what follows them is still taken.
// " 3.5" becomes "35", because the dot does not end the number, and "-5" becomes "5".
void TestWorkspaceInvitationsPage::limitFieldTakesDigitsOnly_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("kept");
    QTest::newRow("letters between digits") << "a1b2c" << "12";
    QTest::newRow("minus") << "-5" << "5";
    QTest::newRow("blank and dot") << " 3.5" << "35";
    QTest::newRow("letters only") << "ten" << "";
}

void TestWorkspaceInvitationsPage::limitFieldTakesDigitsOnly()
{
    QFETCH(QString, keys);
    QFETCH(QString, kept);
    Screen s;
    s.showTab(1);
    s.limit()->setFocus();
    s.limit()->selectAll();
    QTest::keyClick(s.limit(), Qt::Key_Backspace);
    // Typed key by key on purpose: the filtering under test applies to what a user enters, and a
    // refused key must not stop the next one from being accepted.
    QTest::keyClicks(s.limit(), keys);
    QCOMPARE(s.limit()->text(), kept);
}

void TestWorkspaceInvitationsPage::chipWritesItsNumberAndClearsTheError()
{
    Screen s;
    s.showTab(1);
    // Produces the error without a repository call. The chip then has to do three things at once:
    // write its number, take the message away and take over the selection.
    s.limit()->setText("0");
    s.click("invite-link-create");
    QCOMPARE(s.error(s.linkForm()), QStringLiteral("Maximum uses must be between 1 and 100."));
    s.click("invite-link-limit-25");
    QCOMPARE(s.limit()->text(), QStringLiteral("25"));
    QCOMPARE(s.error(s.linkForm()), QString());
    QVERIFY(s.find<QPushButton>("invite-link-limit-25")->isChecked());
    QVERIFY(!s.find<QPushButton>("invite-link-limit-10")->isChecked());
    // Choosing the chip that is already chosen keeps it chosen.
    s.click("invite-link-limit-25");
    QVERIFY(s.find<QPushButton>("invite-link-limit-25")->isChecked());
    // Editing the field clears an error too.
    s.limit()->setText("101");
    s.click("invite-link-create");
    QVERIFY(!s.error(s.linkForm()).isEmpty());
    s.limit()->setText("10");
    QCOMPARE(s.error(s.linkForm()), QString());
    s.click("invite-link-create");
    QTRY_COMPARE(s.repository.linkCalls.size(), 1);
    // Both refused attempts left no trace: the only call is the one with the valid limit.
    QCOMPARE(s.repository.linkCalls[0].maxUses, 10);
}

void TestWorkspaceInvitationsPage::linkCardCopiesAndShares()
{
    Screen s;
    s.showTab(1);
    // The role is set before createLink(), which touches only the limit. Editor and 25 then appear
    // in the summary checked below.
    s.linkRole()->setCurrentIndex(1);
    s.createLink("25");
    QVERIFY(s.find("invite-link-success")->isVisible());
    QVERIFY(!s.limit()->isVisible());
    QCOMPARE(s.page->refreshCount(), 1);
    const WorkspaceInvitationLink link = *s.linkForm()->link();
    // The address is put together by hand from its parts, so the test does not depend on the
    // function that the page uses for it.
    const QString url = QStringLiteral("https://") + productWebSiteHost() + QStringLiteral("/invite/") + link.rawToken;
    QCOMPARE(s.url(), url);
    QVERIFY(s.find<QLabel>("invite-link-url")->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(s.text("invite-link-summary"), QStringLiteral("Editor \u2022 0 of 25 uses \u2022 Expires 07-03-2026"));

    // The clipboard belongs to the whole desktop session and may still hold a link from an earlier
    // test. Emptying it first means that only this click can make the comparison pass.
    QGuiApplication::clipboard()->clear();
    s.click("invite-link-copy");
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
    QCOMPARE(s.snackBar(), QStringLiteral("Invitation link copied."));

    auto *shareButton = s.find<QPushButton>("invite-link-share");
    s.click("invite-link-share");
    QTRY_COMPARE(s.share.sharedTexts.size(), 1);
    QCOMPARE(s.share.sharedTexts[0].text, QStringLiteral("Join Harbour Band on Marvola: ") + url);
    QCOMPARE(s.share.sharedTexts[0].subject, QStringLiteral("Join Harbour Band on Marvola"));
    // The anchor is the button's rectangle in screen coordinates, which lets a platform's share
    // sheet open next to the button. mapToGlobal() turns the button's own corner (0, 0) into that
    // position.
    QCOMPARE(s.share.sharedTexts[0].anchor, QRect(shareButton->mapToGlobal(QPoint(0, 0)), shareButton->size()));
}

void TestWorkspaceInvitationsPage::withoutAShareSheetThereIsNoShareButton()
{
    // Screen always hands the page a share sheet, so this test builds its own window with nullptr
    // in that place. The repository is declared first here too and therefore outlives the window
    // and its page.
    FakeInvitationRepository repository;
    repository.invitations = {managed("a", InvitationKind::workspaceLink, std::nullopt)};
    QWidget window;
    window.resize(900, 760);
    auto *layout = new QVBoxLayout(&window);
    auto *page = new WorkspaceInvitationsPage(band(), repository, nullptr, &window);
    layout->addWidget(page);
    window.show();
    settle();
    page->tabs()->setCurrentIndex(1);
    page->findChild<QPushButton *>("invite-link-create")->click();
    QTRY_VERIFY(page->linkForm()->link());
    settle();
    QVERIFY(page->findChild<QPushButton *>("invite-link-copy")->isVisible());
    // The button exists but is hidden; the lookup must not return null. The same holds for the
    // button in the dialog at the end, which is the second place where a link can be shared.
    QVERIFY(!page->findChild<QPushButton *>("invite-link-share")->isVisible());
    page->tabs()->setCurrentIndex(2);
    // Creating the link has replaced the managed view, so it is asked for again and its card
    // awaited.
    QTRY_VERIFY(page->managedView()->findChild<ManagedInvitationCard *>("managed-invitation-a"));
    page->managedView()
        ->findChild<ManagedInvitationCard *>("managed-invitation-a")
        ->findChild<QPushButton *>("managed-invitation-regenerate")
        ->click();
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = window.findChild<QDialog *>("invitation-confirm-dialog")));
    confirm->findChild<QPushButton *>("invitation-confirm-action")->click();
    QDialog *ready = nullptr;
    QTRY_VERIFY((ready = window.findChild<QDialog *>("new-link-dialog")));
    // Lets the dialog finish being shown. Before that the buttons could report themselves as
    // hidden, and the check for the missing "Share" would pass for the wrong reason.
    settle();
    QVERIFY(ready->findChild<QPushButton *>("new-link-copy")->isVisible());
    QVERIFY(!ready->findChild<QPushButton *>("new-link-share")->isVisible());
}

// Escape has to mean the same as "Cancel". Neither may call the repository.
void TestWorkspaceInvitationsPage::regenerateAsksFirst_data()
{
    QTest::addColumn<QString>("answer"); // the button pressed, or "escape"
    QTest::addColumn<bool>("regenerated");
    QTest::newRow("cancel") << "invitation-confirm-cancel" << false;
    QTest::newRow("escape") << "escape" << false;
    QTest::newRow("regenerate") << "invitation-confirm-action" << true;
}

void TestWorkspaceInvitationsPage::regenerateAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(bool, regenerated);
    Screen s;
    s.createLink("5");
    // The address before the question. It must be unchanged after a refusal and different after a
    // regeneration.
    const QString before = s.url();
    s.click("invite-link-regenerate");
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = s.dialog("invitation-confirm-dialog")));
    QCOMPARE(s.text("invitation-confirm-dialog-title", confirm), QStringLiteral("Regenerate this link?"));
    QCOMPARE(s.text("invitation-confirm-message", confirm),
             QStringLiteral("The current link will stop working immediately."));
    QCOMPARE(confirm->findChild<QPushButton *>("invitation-confirm-action")->text(), QStringLiteral("Regenerate"));
    QCOMPARE(confirm->findChild<QPushButton *>("invitation-confirm-cancel")->text(), QStringLiteral("Cancel"));
    // Not destructive: the action is not in the error colour.
    QVERIFY(!confirm->findChild<QPushButton *>("invitation-confirm-action")->styleSheet().contains(
        accountErrorColor.name()));
    if (answer == "escape")
        QTest::keyClick(confirm, Qt::Key_Escape);
    else
        confirm->findChild<QPushButton *>(answer)->click();
    settle();
    QTRY_VERIFY(!s.dialog("invitation-confirm-dialog"));
    if (!regenerated) {
        QCOMPARE(s.repository.regenerated.size(), 0);
        QCOMPARE(s.url(), before);
        // The 1 comes from creating the link. A question that was turned down adds nothing, while
        // a regeneration makes it 2.
        QCOMPARE(s.page->refreshCount(), 1);
        return;
    }
    QTRY_COMPARE(s.repository.regenerated, QStringList{"link-1"});
    QTRY_VERIFY(s.url() != before);
    QCOMPARE(s.url(), workspaceInvitationUri(s.linkForm()->link()->rawToken).toString());
    // The link was created as Member with 5 uses, and the card now reads Editor and 25. So the
    // summary shows what the repository returned for the new link, not what is still in the fields
    // of the form.
    QCOMPARE(s.text("invite-link-summary"), QStringLiteral("Editor \u2022 0 of 25 uses \u2022 Expires 07-03-2026"));
    QCOMPARE(s.page->refreshCount(), 2);
}

void TestWorkspaceInvitationsPage::revokeClearsTheLinkAndKeepsTheForm()
{
    Screen s;
    s.showTab(1);
    s.linkRole()->setCurrentIndex(2);
    // Role and limit both differ from the start values, Member and 10. Only so can the check
    // further down tell a form that kept its input from one that was reset.
    s.createLink("50");
    s.click("invite-link-revoke");
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = s.dialog("invitation-confirm-dialog")));
    QCOMPARE(s.text("invitation-confirm-dialog-title", confirm), QStringLiteral("Revoke this link?"));
    QCOMPARE(s.text("invitation-confirm-message", confirm),
             QStringLiteral("Anyone who has this link will no longer be able to use it."));
    QCOMPARE(confirm->findChild<QPushButton *>("invitation-confirm-action")->text(), QStringLiteral("Revoke"));
    // The counterpart of the check in regenerateAsksFirst: revoking is destructive, so its button
    // carries the error colour in its style sheet.
    QVERIFY(confirm->findChild<QPushButton *>("invitation-confirm-action")->styleSheet().contains(
        accountErrorColor.name()));
    s.repository.revokeAnswer = false; // the answer is not used
    s.answer("invitation-confirm-action");
    QTRY_COMPARE(s.repository.revoked, QStringList{"link-1"});
    QTRY_VERIFY(!s.linkForm()->link());
    QCOMPARE(s.snackBar(), QStringLiteral("Invitation link revoked."));
    // One rebuild for creating the link and one for revoking it.
    QCOMPARE(s.page->refreshCount(), 2);
    // The form comes back with the previous role and limit.
    QVERIFY(s.limit()->isVisible());
    QCOMPARE(s.limit()->text(), QStringLiteral("50"));
    QCOMPARE(s.linkRole()->currentText(), QStringLiteral("Music director"));

    // "Create another link" does the same without revoking.
    s.createLink("7");
    s.click("invite-link-another");
    settle();
    QVERIFY(!s.linkForm()->link());
    QCOMPARE(s.limit()->text(), QStringLiteral("7"));
    QCOMPARE(s.repository.revoked.size(), 1);
    // Creating the second link adds the third rebuild. Going back to the form changes nothing in
    // the repository and adds none.
    QCOMPARE(s.page->refreshCount(), 3);
}

void TestWorkspaceInvitationsPage::linkFailureShowsOnTheCard()
{
    Screen s;
    s.createLink();
    const QString before = s.url();
    // The failure is armed only after the link exists. A failed regeneration must leave the old
    // link on the card, since the repository has not replaced it.
    s.repository.regenerateStep.failWith([] {
        throw UserFacingException(QStringLiteral("Too many invitation links were created recently. Try again later."));
    });
    s.click("invite-link-regenerate");
    s.answer("invitation-confirm-action");
    QTRY_COMPARE(s.error(s.linkForm()), QStringLiteral("Too many invitation links were created recently. Try again later."));
    QTRY_VERIFY(!s.linkForm()->isBusy());
    QCOMPARE(s.url(), before);
    QVERIFY(recordedOperations().contains("regenerate-invitation"));
    QCOMPARE(s.page->refreshCount(), 1);
    // After a failure the card must be fully usable again, with all five buttons enabled, so that
    // the user can try once more or do something else.
    for (const char *name : {"invite-link-copy", "invite-link-share", "invite-link-regenerate", "invite-link-revoke",
                             "invite-link-another"})
        QVERIFY2(s.find<QPushButton>(name)->isEnabled(), name);

    // While a revocation runs every button of the card waits.
    s.repository.revokeStep.hold = true;
    s.click("invite-link-revoke");
    s.answer("invitation-confirm-action");
    QTRY_COMPARE(s.repository.revokeStep.waiting, 1);
    // The message of the failed regeneration is gone as soon as the next action starts, not only
    // when that action has succeeded.
    QCOMPARE(s.error(s.linkForm()), QString());
    for (const char *name : {"invite-link-copy", "invite-link-share", "invite-link-regenerate", "invite-link-revoke",
                             "invite-link-another"})
        QVERIFY2(!s.find<QPushButton>(name)->isEnabled(), name);
    // The failure is set while the call is already waiting and takes effect when the call is
    // released. One call thus shows the busy state first and the error afterwards.
    s.repository.revokeStep.failWith([] { throw UserFacingException(QStringLiteral("This invitation no longer exists.")); });
    s.repository.revokeStep.release();
    QTRY_COMPARE(s.error(s.linkForm()), QStringLiteral("This invitation no longer exists."));
    // The revocation was refused, so the link stays on the card.
    QVERIFY(s.linkForm()->link());
}

// An instant is shown as the day it falls on for the reader, whatever offset it was written with.
// The rows lie close to midnight, where taking the day straight from the text would give a wrong
// date.
void TestWorkspaceInvitationsPage::formatDate_data()
{
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QByteArray>("zone"); // empty: the local zone (Pacific/Auckland)
    QTest::addColumn<QString>("shown");
    // 10:00 at +09:00 is 01:00 UTC and 02:00 in Berlin, still 7 March.
    QTest::newRow("Tokyo answer, Berlin reader") << "2026-03-07T10:00:00+09:00" << QByteArray("Europe/Berlin")
                                                 << "07-03-2026";
    // 01:00 at +09:00 is 16:00 UTC on the day before, 17:00 in Berlin, so the reader sees 6 March
    // although the text says the 7th.
    QTest::newRow("Tokyo answer, Berlin reader, day before") << "2026-03-07T01:00:00+09:00"
                                                             << QByteArray("Europe/Berlin") << "06-03-2026";
    QTest::newRow("Tokyo answer, Tokyo reader") << "2026-03-07T01:00:00+09:00" << QByteArray("Asia/Tokyo")
                                                << "07-03-2026";
    // 20:00 at -08:00 is 04:00 UTC on the next day, so here the date moves forward.
    QTest::newRow("Los Angeles answer, UTC reader") << "2026-03-06T20:00:00-08:00" << QByteArray("UTC")
                                                    << "07-03-2026";
    // In early March New Zealand is 13 hours ahead of UTC. Noon UTC on the 6th is therefore 01:00
    // on the 7th there, which shows that the local zone is used when none is given.
    QTest::newRow("UTC answer, local reader") << "2026-03-06T12:00:00Z" << QByteArray() << "07-03-2026";
    // The fraction must not be rounded up to the next second, which would turn the last day of the
    // year into the first of January.
    QTest::newRow("microseconds before midnight") << "2026-12-31T23:59:59.999999Z" << QByteArray("UTC")
                                                  << "31-12-2026";
    QTest::newRow("first of January") << "2027-01-01T00:00:00Z" << QByteArray("UTC") << "01-01-2027";
}

void TestWorkspaceInvitationsPage::formatDate()
{
    QFETCH(QString, iso);
    QFETCH(QByteArray, zone);
    QFETCH(QString, shown);
    const Timestamp time = Timestamp::parseIso8601(iso);
    if (zone.isEmpty()) {
        QCOMPARE(formatInvitationDate(time), shown);
    } else {
        // QTimeZone gives an invalid zone for a name missing from the system's database. Checking
        // this first separates a gap in the test machine from a wrong date.
        QVERIFY(QTimeZone(zone).isValid());
        QCOMPARE(formatInvitationDate(time, QTimeZone(zone)), shown);
    }
}

// Two rules lie behind the table. Only active invitations can be revoked, and of those only links
// can be regenerated, so an active e-mail has one button, an active link two and the others none.
// An address that is missing or blank is replaced by the title "Email invitation".
void TestWorkspaceInvitationsPage::managedCards_data()
{
    QTest::addColumn<int>("kind");   // 0 e-mail, 1 link
    QTest::addColumn<QString>("email"); // "-" for none
    QTest::addColumn<int>("status");    // ManagedInvitationStatus
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<bool>("regenerate");
    QTest::addColumn<bool>("revoke");
    using S = ManagedInvitationStatus;
    QTest::newRow("active e-mail") << 0 << "nora@band.test" << int(S::active) << "nora@band.test" << "Active" << false
                                   << true;
    QTest::newRow("e-mail without address") << 0 << "-" << int(S::active) << "Email invitation" << "Active" << false
                                            << true;
    QTest::newRow("e-mail with blank address") << 0 << "  " << int(S::active) << "Email invitation" << "Active"
                                               << false << true;
    QTest::newRow("active link") << 1 << "-" << int(S::active) << "Workspace-wide link" << "Active" << true << true;
    QTest::newRow("revoked link") << 1 << "-" << int(S::revoked) << "Workspace-wide link" << "Revoked" << false
                                  << false;
    QTest::newRow("expired link") << 1 << "-" << int(S::expired) << "Workspace-wide link" << "Expired" << false
                                  << false;
    QTest::newRow("used-up link") << 1 << "-" << int(S::exhausted) << "Workspace-wide link" << "Used up" << false
                                  << false;
    QTest::newRow("revoked e-mail") << 0 << "omar@band.test" << int(S::revoked) << "omar@band.test" << "Revoked"
                                    << false << false;
    QTest::newRow("expired e-mail") << 0 << "omar@band.test" << int(S::expired) << "omar@band.test" << "Expired"
                                    << false << false;
}

void TestWorkspaceInvitationsPage::managedCards()
{
    QFETCH(int, kind);
    QFETCH(QString, email);
    QFETCH(int, status);
    QFETCH(QString, title);
    QFETCH(QString, chip);
    QFETCH(bool, regenerate);
    QFETCH(bool, revoke);
    Screen s(true);
    // The list request is held since the page was opened, so the invitation of this row can still
    // be put in before the answer is released. The "-" of the table becomes nullopt here, which is
    // not the same as the row with a blank address.
    s.repository.invitations = {managed("inv-1", kind ? InvitationKind::workspaceLink : InvitationKind::email,
                                        email == "-" ? std::nullopt : std::optional(email),
                                        ManagedInvitationStatus(status), OrganizationRole::editor)};
    s.repository.listStep.release();
    s.showTab(2);
    QTRY_VERIFY(s.managed()->invitations());
    settle();
    ManagedInvitationCard *card = s.card("inv-1");
    QVERIFY(card);
    QVERIFY(card->isVisible());
    QCOMPARE(s.text("managed-invitation-title", card), title);
    QCOMPARE(s.text("managed-invitation-status", card), chip);
    QCOMPARE(s.text("managed-invitation-details", card), QStringLiteral("Editor \u2022 Expires 07-03-2026"));
    QCOMPARE(card->findChild<QPushButton *>("managed-invitation-regenerate") != nullptr, regenerate);
    QCOMPARE(card->findChild<QPushButton *>("managed-invitation-revoke") != nullptr, revoke);
    // Counting all buttons of the card as the sum of the two flags also catches a button that has
    // some other name.
    QCOMPARE(int(card->findChildren<QAbstractButton *>().size()), int(regenerate) + int(revoke));
}

void TestWorkspaceInvitationsPage::managedListKeepsTheOrderAndLines()
{
    Screen s(true);
    // The ids c, a, b are in no sorted order, neither up nor down, so a view that sorted them
    // would be found out. The three also differ in kind, status and uses.
    s.repository.invitations = {
        managed("c", InvitationKind::workspaceLink, std::nullopt, ManagedInvitationStatus::active,
                OrganizationRole::member, 10, 3),
        managed("a", InvitationKind::email, QStringLiteral("nora@band.test")),
        managed("b", InvitationKind::workspaceLink, std::nullopt, ManagedInvitationStatus::exhausted,
                OrganizationRole::musicDirector, 5, 5),
    };
    s.repository.listStep.release();
    s.showTab(2);
    QTRY_VERIFY(s.managed()->invitations());
    settle();
    // One request only: opening the tab does not load again what the page is already loading.
    QCOMPARE(s.repository.listedFor, QStringList{"org-band"});
    QStringList order;
    for (auto *card : s.managed()->findChildren<ManagedInvitationCard *>())
        order << card->invitationId();
    QCOMPARE(order, (QStringList{"c", "a", "b"}));
    // Cards sit in the list from top to bottom in that order.
    QVERIFY(s.card("c")->y() < s.card("a")->y());
    QVERIFY(s.card("a")->y() < s.card("b")->y());
    // The remainder is the maximum minus the uses, 10 - 3 = 7 here and 5 - 5 = 0 for the used-up
    // link below.
    QCOMPARE(s.text("managed-invitation-uses", s.card("c")), QStringLiteral("3 of 10 uses \u2022 7 remaining"));
    QCOMPARE(s.text("managed-invitation-uses", s.card("b")), QStringLiteral("5 of 5 uses \u2022 0 remaining"));
    QCOMPARE(s.text("managed-invitation-details", s.card("b")),
             QStringLiteral("Music director \u2022 Expires 07-03-2026"));
    QVERIFY(!s.card("a")->findChild<QLabel *>("managed-invitation-uses"));
    QVERIFY(s.find("managed-invitations-list")->isVisible());
    QVERIFY(!s.find("managed-invitations-empty")->isVisible());
}

void TestWorkspaceInvitationsPage::managedLoadingErrorAndEmpty()
{
    Screen s(true);
    s.showTab(2);
    // Neither a list nor an error yet: a centred progress indicator.
    QTRY_COMPARE(s.repository.listStep.waiting, 1);
    QVERIFY(s.find("managed-invitations-loading")->isVisible());
    QVERIFY(!s.find("managed-invitations-list")->isVisible());

    s.repository.listStep.failWith([] {
        throw UserFacingException(QStringLiteral("Only workspace owners can manage invitations."));
    });
    // The hold is lifted before the release, so that the waiting call fails now and the later
    // retry is answered without stopping. The failure itself was set just before, while the call
    // was waiting.
    s.repository.listStep.hold = false;
    s.repository.listStep.release();
    QTRY_COMPARE(s.error(s.managed()), QStringLiteral("Only workspace owners can manage invitations."));
    QVERIFY(s.find("managed-invitations-list")->isVisible());
    QVERIFY(s.find<QPushButton>("managed-invitations-retry")->isVisible());
    // A failed load must not claim that there are no invitations: the list area appears with the
    // error and "Retry", and the sentence for an empty list stays hidden.
    QVERIFY(!s.find("managed-invitations-empty")->isVisible());
    QVERIFY(recordedOperations().contains("load-invitations"));

    s.repository.listStep.fail = nullptr;
    // The retry is a second request, which succeeds with an empty list. Only now may the view say
    // that there is nothing.
    s.click("managed-invitations-retry");
    QTRY_VERIFY(s.managed()->invitations());
    settle();
    QCOMPARE(s.repository.listedFor.size(), 2);
    QCOMPARE(s.error(s.managed()), QString());
    QVERIFY(!s.find<QPushButton>("managed-invitations-retry")->isVisible());
    QVERIFY(s.find("managed-invitations-empty")->isVisible());
    bool saysNone = false;
    for (auto *label : s.find("managed-invitations-empty")->findChildren<QLabel *>())
        saysNone = saysNone || label->text() == QStringLiteral("No invitations yet");
    QVERIFY(saysNone);

    // A failed reload keeps the list that was there.
    s.repository.invitations = {managed("a", InvitationKind::email, QStringLiteral("nora@band.test"))};
    s.click("managed-invitations-refresh");
    QTRY_VERIFY(s.card("a"));
    s.repository.listStep.failWith(networkDown());
    s.click("managed-invitations-refresh");
    QTRY_VERIFY(!s.error(s.managed()).isEmpty());
    settle();
    // The error is shown together with the old card. A reload that fails has learned nothing new,
    // so it must not empty the list.
    QVERIFY(s.card("a"));
    QVERIFY(s.card("a")->isVisible());
}

void TestWorkspaceInvitationsPage::managedRefreshesOnF5AndButton()
{
    Screen s;
    s.showTab(2);
    QTRY_COMPARE(s.repository.listedFor.size(), 1);
    QTRY_VERIFY(s.managed()->invitations());
    s.repository.invitations = {managed("a", InvitationKind::email, QStringLiteral("nora@band.test"))};
    // The key press goes to the focused widget, so the focus is put inside the manage tab first.
    // F5 then has to take effect from there.
    s.find("managed-invitations-refresh")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QTRY_COMPARE(s.repository.listedFor.size(), 2);
    QTRY_VERIFY(s.card("a"));
    s.click("managed-invitations-refresh");
    QTRY_COMPARE(s.repository.listedFor.size(), 3);
    settle();
    // The list stays on screen while it reloads.
    s.repository.listStep.hold = true;
    s.click("managed-invitations-refresh");
    QTRY_COMPARE(s.repository.listStep.waiting, 1);
    QVERIFY(s.card("a") && s.card("a")->isVisible());
    // The progress indicator belongs to the first load, when there is nothing to show yet. During
    // a reload it would hide the cards that the user is reading.
    QVERIFY(!s.find("managed-invitations-loading")->isVisible());
    s.repository.listStep.hold = false;
    s.repository.listStep.release();
}

void TestWorkspaceInvitationsPage::managedBusyCardIsTheOnlyOneDisabled()
{
    // Two links of the same kind: the second is there only to show what must stay usable while the
    // first is being revoked.
    Screen s(false, QSize(900, 760),
             {managed("a", InvitationKind::workspaceLink, std::nullopt),
              managed("b", InvitationKind::workspaceLink, std::nullopt)});
    s.showTab(2);
    QTRY_VERIFY(s.card("b"));
    s.repository.revokeStep.hold = true;
    // Both cards have a button of this name, so the card is given as the place to search.
    s.click("managed-invitation-revoke", s.card("a"));
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = s.dialog("invitation-confirm-dialog")));
    QCOMPARE(s.text("invitation-confirm-dialog-title", confirm), QStringLiteral("Revoke this invitation?"));
    QCOMPARE(s.text("invitation-confirm-message", confirm), QStringLiteral("It will stop working immediately."));
    QVERIFY(confirm->findChild<QPushButton *>("invitation-confirm-action")->styleSheet().contains(
        accountErrorColor.name()));
    s.answer("invitation-confirm-action");
    QTRY_COMPARE(s.repository.revokeStep.waiting, 1);
    // The view remembers the id of the one invitation being worked on. Only that card is disabled,
    // and only its pressed button shows progress.
    QCOMPARE(s.managed()->busyInvitationId(), std::optional<QString>("a"));
    auto *revokeA = s.find<QPushButton>("managed-invitation-revoke", s.card("a"));
    QVERIFY(!revokeA->isEnabled());
    QVERIFY(!s.find<QPushButton>("managed-invitation-regenerate", s.card("a"))->isEnabled());
    QVERIFY(revokeA->property("showsProgress").toBool());
    QVERIFY(s.find<QPushButton>("managed-invitation-revoke", s.card("b"))->isEnabled());
    QVERIFY(s.find<QPushButton>("managed-invitation-regenerate", s.card("b"))->isEnabled());
    QVERIFY(!s.find<QPushButton>("managed-invitation-revoke", s.card("b"))->property("showsProgress").toBool());

    s.repository.revokeStep.release();
    // After the revocation the view loads the list again by itself, which makes the second entry
    // in listedFor. The first came from opening the page.
    QTRY_VERIFY(!s.managed()->busyInvitationId());
    QTRY_COMPARE(s.repository.listedFor.size(), 2);
    settle();
    QCOMPARE(s.repository.revoked, QStringList{"a"});
    // Reloaded: the revoked invitation has no buttons any more.
    QCOMPARE(s.text("managed-invitation-status", s.card("a")), QStringLiteral("Revoked"));
    QVERIFY(!s.card("a")->findChild<QPushButton *>());
    QVERIFY(s.find<QPushButton>("managed-invitation-revoke", s.card("b"))->isEnabled());
    // The list's own changes do not rebuild the tab.
    QCOMPARE(s.page->refreshCount(), 0);
}

void TestWorkspaceInvitationsPage::managedRegenerateShowsTheNewLink()
{
    Screen s(false, QSize(900, 760), {managed("a", InvitationKind::workspaceLink, std::nullopt)});
    s.showTab(2);
    QTRY_VERIFY(s.card("a"));
    s.click("managed-invitation-regenerate", s.card("a"));
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = s.dialog("invitation-confirm-dialog")));
    QCOMPARE(s.text("invitation-confirm-dialog-title", confirm), QStringLiteral("Regenerate this link?"));
    s.answer("invitation-confirm-action");
    QDialog *ready = nullptr;
    QTRY_VERIFY((ready = s.dialog("new-link-dialog")));
    QCOMPARE(s.repository.regenerated, QStringList{"a"});
    // By the time the dialog is open the list has been requested again, so the view behind it is
    // already being brought up to date.
    QCOMPARE(s.repository.listedFor.size(), 2);
    QCOMPARE(s.text("new-link-dialog-title", ready), QStringLiteral("New link ready"));
    // The token expected from the fake has 43 characters, the five of "tok1_" followed by 38 times
    // "A". The address is built with the same function that the link card is checked against.
    const QString url = workspaceInvitationUri(QStringLiteral("tok1_") + QString(38, u'A')).toString();
    QCOMPARE(s.text("new-link-url", ready), url);
    QVERIFY(ready->findChild<QLabel *>("new-link-url")->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(ready->findChild<QPushButton *>("new-link-copy")->text(), QStringLiteral("Copy"));
    QCOMPARE(ready->findChild<QPushButton *>("new-link-share")->text(), QStringLiteral("Share"));
    QCOMPARE(ready->findChild<QPushButton *>("new-link-done")->text(), QStringLiteral("Done"));
    // The card is free again while the dialog is still open; the busy state does not last until
    // "Done".
    QTRY_VERIFY(!s.managed()->busyInvitationId());

    QGuiApplication::clipboard()->clear();
    ready->findChild<QPushButton *>("new-link-copy")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
    QCOMPARE(s.snackBar(), QStringLiteral("Invitation link copied."));
    ready->findChild<QPushButton *>("new-link-share")->click();
    QTRY_COMPARE(s.share.sharedTexts.size(), 1);
    QCOMPARE(s.share.sharedTexts[0].text, QStringLiteral("Join Harbour Band on Marvola: ") + url);
    QCOMPARE(s.share.sharedTexts[0].subject, QStringLiteral("Join Harbour Band on Marvola"));
    // "Done" must destroy the dialog, not just hide it. The raw pointer cannot show that and must
    // not be used after the click, while the QPointer becomes null once settle() has delivered the
    // deletion.
    const QPointer<QDialog> guard(ready);
    ready->findChild<QPushButton *>("new-link-done")->click();
    settle();
    QVERIFY(!guard);
    QCOMPARE(s.page->refreshCount(), 0);
}

// The pair decides how far the action gets: cancelled before any call, carried out, or refused by
// the repository after the user has confirmed.
void TestWorkspaceInvitationsPage::managedRevokeAsksAndReloads_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("fails");
    QTest::newRow("cancelled") << false << false;
    QTest::newRow("revoked") << true << false;
    QTest::newRow("refused") << true << true;
}

void TestWorkspaceInvitationsPage::managedRevokeAsksAndReloads()
{
    QFETCH(bool, confirmed);
    QFETCH(bool, fails);
    Screen s(false, QSize(900, 760), {managed("a", InvitationKind::email, QStringLiteral("nora@band.test"))});
    s.showTab(2);
    QTRY_VERIFY(s.card("a"));
    if (fails)
        s.repository.revokeStep.failWith([] {
            throw UserFacingException(QStringLiteral("Only workspace owners can manage invitations."));
        });
    s.click("managed-invitation-revoke", s.card("a"));
    s.answer(confirmed ? "invitation-confirm-action" : "invitation-confirm-cancel");
    settle();
    QTRY_VERIFY(!s.managed()->busyInvitationId());
    // The fake notes the id when the call arrives, so a refused revocation counts as one call as
    // well. Only the cancelled row leaves the list empty.
    QCOMPARE(s.repository.revoked.size(), confirmed ? 1 : 0);
    if (fails) {
        QTRY_COMPARE(s.error(s.managed()), QStringLiteral("Only workspace owners can manage invitations."));
        // Nothing changed after a refusal, so the list is not loaded again. The card keeps its
        // button and the user can try once more.
        QCOMPARE(s.repository.listedFor.size(), 1);
        QVERIFY(recordedOperations().contains("revoke-invitation"));
        QVERIFY(s.find<QPushButton>("managed-invitation-revoke", s.card("a"))->isEnabled());
        return;
    }
    // One request for opening the page, and a second one only after a successful revocation.
    QTRY_COMPARE(s.repository.listedFor.size(), confirmed ? 2 : 1);
    settle();
    QCOMPARE(s.text("managed-invitation-status", s.card("a")), QString(confirmed ? "Revoked" : "Active"));
}

void TestWorkspaceInvitationsPage::changesInOtherTabsRebuildTheManageTab()
{
    Screen s;
    QTRY_COMPARE(s.repository.listedFor.size(), 1);
    // The QPointer watches the view that belongs to the page's first state. It turns null when the
    // page has really deleted that view.
    QPointer<ManagedInvitationsView> first = s.managed();
    s.email()->setText("nora@band.test");
    s.click("invite-email-submit");
    QTRY_COMPARE(s.page->refreshCount(), 1);
    settle();
    QVERIFY(!first); // the old view is gone
    QPointer<ManagedInvitationsView> second = s.managed();
    QVERIFY(second);
    QTRY_COMPARE(s.repository.listedFor.size(), 2);
    // The new view sits in the same container as the old one. The tab itself stays, so the index
    // and title of "Manage" are not affected by the exchange.
    QCOMPARE(second->parentWidget(), s.find("invitations-manage-tab"));

    s.createLink();
    QCOMPARE(s.page->refreshCount(), 2);
    settle();
    QVERIFY(!second);
    QTRY_COMPARE(s.repository.listedFor.size(), 3);
    s.showTab(2);
    QVERIFY(s.managed()->isVisible());
    // Exactly one view: an old one left in the container would load and draw beside the new one.
    QCOMPARE(s.find("invitations-manage-tab")->findChildren<ManagedInvitationsView *>().size(), 1);

    // The other tabs kept their state meanwhile.
    s.showTab(0);
    QVERIFY(s.find("invite-email-success")->isVisible());
    s.showTab(1);
    QVERIFY(s.find("invite-link-success")->isVisible());

    // A late list answer for a replaced view goes nowhere.
    s.repository.listStep.hold = true;
    s.click("invite-link-another");
    s.createLink("3");
    QTRY_COMPARE(s.repository.listStep.waiting, 1);
    s.click("invite-link-another");
    s.createLink("4");
    QTRY_COMPARE(s.repository.listStep.waiting, 2);
    // The invitation is put in before the release. Both waiting calls are then answered, and the
    // one whose view is gone must neither crash nor add a second view. The card appears in the
    // view that is left.
    s.repository.invitations = {managed("a", InvitationKind::email, QStringLiteral("nora@band.test"))};
    s.repository.listStep.hold = false;
    s.repository.listStep.release();
    QTRY_VERIFY(s.card("a"));
    QCOMPARE(s.find("invitations-manage-tab")->findChildren<ManagedInvitationsView *>().size(), 1);
}

void TestWorkspaceInvitationsPage::keyboardSubmitsAndMovesInOrder()
{
    Screen s;
    s.window.activateWindow();
    // The page puts the focus into the address field when it opens, so typing can begin without a
    // click.
    QTRY_VERIFY(s.email()->hasFocus());
    QTest::keyClicks(s.email(), "nora@band.test");
    QTest::keyClick(s.email(), Qt::Key_Tab);
    QVERIFY(s.emailRole()->hasFocus());
    QTest::keyClick(s.emailRole(), Qt::Key_Tab);
    QVERIFY(s.submit()->hasFocus());
    QTest::keyClick(s.submit(), Qt::Key_Backtab);
    // The second step back goes to whatever has the focus now, which after the first is the role
    // field. Tab and Backtab must pass through the same controls in opposite order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(s.email()->hasFocus());
    QTest::keyClick(s.email(), Qt::Key_Return);
    QTRY_COMPARE(s.repository.emailCalls.size(), 1);
    QCOMPARE(s.repository.emailCalls[0].email, QStringLiteral("nora@band.test"));
    // After the answer the focus is on the card's own button, not lost.
    QTRY_VERIFY(s.find<QPushButton>("invite-email-done")->hasFocus());

    s.showTab(1);
    s.limit()->setFocus();
    s.limit()->selectAll();
    // The old value is selected, so the first key replaces it: "10" becomes "12" and not "1012".
    QTest::keyClicks(s.limit(), "12");
    // Key_Enter is the key on the number pad, while the address form above was sent with
    // Key_Return. Between them both keys are covered.
    QTest::keyClick(s.limit(), Qt::Key_Enter);
    QTRY_COMPARE(s.repository.linkCalls.size(), 1);
    QCOMPARE(s.repository.linkCalls[0].maxUses, 12);
    // The limit field disappears with the form, and the focus moves on to "Copy". The space bar
    // then presses it, so the link can be made and copied without the mouse.
    QTRY_VERIFY(s.find<QPushButton>("invite-link-copy")->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(QGuiApplication::clipboard()->text(), s.url());
}

void TestWorkspaceInvitationsPage::answersForAClosedPageAreDropped()
{
    // The list is held from the start and the other two steps right after, so three different
    // calls are open at the moment the page is deleted.
    auto s = std::make_unique<Screen>(true);
    s->repository.sendStep.hold = true;
    s->repository.createStep.hold = true;
    s->email()->setText("nora@band.test");
    s->click("invite-email-submit");
    s->showTab(1);
    s->click("invite-link-create");
    QTRY_COMPARE(s->repository.sendStep.waiting + s->repository.createStep.waiting + s->repository.listStep.waiting,
                 3);
    // The repository lives on in the Screen, so its answers really arrive after the page has gone.
    // Deleting through the QPointer leaves s->page null, and from here on only the repository and
    // the finished list are used.
    delete s->page;
    settle();
    // Lifting the hold before the release keeps the step from catching a call again. The following
    // check, that nobody waits any more, proves that the answers were given and not merely left
    // pending.
    for (Step *step : {&s->repository.sendStep, &s->repository.createStep, &s->repository.listStep}) {
        step->hold = false;
        step->release();
    }
    settle();
    QTRY_COMPARE(s->repository.sendStep.waiting + s->repository.createStep.waiting + s->repository.listStep.waiting,
                 0);
    settle();
    QVERIFY(s->finished.isEmpty());
    // A page that was closed is not a failure: a late answer may neither emit finished nor leave
    // an entry in the diagnostics.
    QVERIFY(recordedOperations().isEmpty());
    s.reset();
}

// The name of a row is also its picture's name: it selects the branch below, names the saved file
// and is passed to the comparison.
void TestWorkspaceInvitationsPage::screenshots_data()
{
    QTest::addColumn<QString>("screen");
    for (const char *name : {"invitations-email", "invitations-email-sent", "invitations-link", "invitations-link-ready",
                             "invitations-manage", "invitations-confirm-revoke", "invitations-new-link",
                             "invitations-role-menu"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWorkspaceInvitationsPage::screenshots()
{
    QFETCH(QString, screen);
    // One list for all pictures, with both kinds and all four statuses, an e-mail without an
    // address and links at different counts, so that the picture of the manage tab shows each sort
    // of card.
    Screen s(false, QSize(900, 760),
             {
        managed("a", InvitationKind::email, QStringLiteral("nora@band.test"), ManagedInvitationStatus::active,
                OrganizationRole::editor),
        managed("b", InvitationKind::workspaceLink, std::nullopt, ManagedInvitationStatus::active,
                OrganizationRole::member, 25, 4),
        managed("c", InvitationKind::email, std::nullopt, ManagedInvitationStatus::expired),
        managed("d", InvitationKind::workspaceLink, std::nullopt, ManagedInvitationStatus::revoked,
                OrganizationRole::musicDirector, 10, 2),
        managed("e", InvitationKind::workspaceLink, std::nullopt, ManagedInvitationStatus::exhausted,
                OrganizationRole::member, 5, 5),
             });
    QWidget *target = &s.window;
    if (screen == "invitations-email") {
        // There is no dot after the "@", so the form refuses the address and the picture includes
        // the error message.
        s.email()->setText("nora@band");
        s.emailRole()->setCurrentIndex(1);
        s.click("invite-email-submit");
    } else if (screen == "invitations-email-sent") {
        s.email()->setText("nora@band.test");
        s.emailRole()->setCurrentIndex(2);
        s.click("invite-email-submit");
        QTRY_VERIFY(s.find("invite-email-success")->isVisible());
    } else if (screen == "invitations-link") {
        s.showTab(1);
        s.limit()->setText("25");
    } else if (screen == "invitations-link-ready" || screen == "invitations-confirm-revoke") {
        s.linkRole()->setCurrentIndex(1);
        s.createLink("25");
        if (screen == "invitations-confirm-revoke") {
            s.click("invite-link-revoke");
            // A dialog is a window of its own and does not appear in a picture of the main window,
            // so it becomes the target itself. The polled assignment waits for it to open.
            QTRY_VERIFY((target = s.dialog("invitation-confirm-dialog")));
        }
    } else if (screen == "invitations-role-menu") {
        s.emailRole()->setCurrentIndex(1);
        s.emailRole()->showPopup();
        QTRY_VERIFY(s.emailRole()->view()->isVisible());
        // The open list of a combo box lives in a separate popup window. The picture is taken of
        // that window, with its frame, and not just of the view inside.
        target = s.emailRole()->view()->window();
    } else if (screen == "invitations-manage" || screen == "invitations-new-link") {
        s.showTab(2);
        // "e" is the last of the five, so the list has been filled when its card is there.
        QTRY_VERIFY(s.card("e"));
        if (screen == "invitations-new-link") {
            s.click("managed-invitation-regenerate", s.card("b"));
            s.answer("invitation-confirm-action");
            QTRY_VERIFY((target = s.dialog("new-link-dialog")));
            // The picture is taken only after the work is finished, so that it does not depend on
            // how far the reload has come.
            QTRY_VERIFY(!s.managed()->busyInvitationId());
        }
    }
    settle();
    QWidget *focus = QApplication::focusWidget();
    // Only for the main window. A dialog or popup keeps its focus, because the focused button is
    // part of how it looks, and taking the focus away could close a popup.
    if (focus && target == &s.window)
        focus->clearFocus(); // a blinking caret is not part of the picture
    settle();
    const QImage shot = target->grab().toImage();
    // Saving is optional and for looking at the pictures by hand: with MARVOLA_SHOTS_DIR set, the
    // row "invitations-link" writes invitations-link.png there. The comparison after it runs in
    // either case.
    if (qEnvironmentVariableIsSet("MARVOLA_SHOTS_DIR"))
        shot.save(QDir(qEnvironmentVariable("MARVOLA_SHOTS_DIR")).filePath(screen + ".png"));
    compareWithReference(shot, screen);
}

// Written out by hand because the time zone has to be set before Qt is started, which the usual
// QtTest macros leave no room for. The macro below supplies the source path that they would
// otherwise have set.
int main(int argc, char **argv)
{
    // Far from UTC, so that an instant's day in local time differs from its UTC day.
    qputenv("TZ", "Pacific/Auckland");
    // Makes the C library read TZ again. This comes before QApplication so that nothing can pick
    // up the machine's own zone first; initTestCase() checks that Qt sees the new one.
    tzset();
    QApplication app(argc, argv);
    TestWorkspaceInvitationsPage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workspace_invitations_page.moc"
