// The account settings page in both forms, driven offscreen: which buttons
// each role gets, the dialogs' rules, what each action calls and how the page
// answers, failures on the error line, and the pages it pushes.

#include "settings_fakes.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/url_opener.h"
#include "app/features/account/account_dialogs.h"
#include "app/features/account/account_settings_page.h"
#include "app/features/account/beta_feedback_page.h"
#include "app/features/account/organization_members_page.h"
#include "app/features/account/settings_widgets.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// The order matters: roleDecidesTheButtons walks this list to collect what is present and compares
// the result with lists written in the same order. It is also the full set that the owner of a
// shared workspace gets.
const QStringList actionButtons{"workspace-create-open", "invitation-accept-open", "invitation-create-open",
                                "members-manage-open",   "workspace-rename-open",  "workspace-leave-open",
                                "workspace-delete-open"};

// Gives queued events, resumed coroutines and deferred deletions four turns to finish. It doesn't
// wait for time to pass, so a condition that may take longer needs a QTRY macro instead.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The diagnostics are one instance for the whole process. init() empties it before each test, so
// the names listed here come from the running test.
QStringList recordedOperations()
{
    QStringList operations;
    for (const BetaDiagnosticEvent &event : BetaDiagnostics::instance().events())
        operations << event.operation;
    return operations;
}

// A missing window, a missing bar and a bar without text all give an empty string, so "no message
// shown" needs just one check.
QString snackBarOf(QWidget *window)
{
    auto *bar = window ? window->findChild<QLabel *>(QStringLiteral("snack-bar")) : nullptr;
    return bar ? bar->text() : QString();
}

// Covers three cases: a personal workspace, a shared one owned by the user, and a shared one where
// the user is only an editor. The position counts: the rows are expected in this order, and index
// 1 is the workspace selected by default.
const QList<OrganizationMembership> threeWorkspaces{
    membership("personal", "My songs", OrganizationKind::personal, OrganizationRole::owner),
    membership("band", "Harbour Band", OrganizationKind::shared, OrganizationRole::owner),
    membership("choir", "Alto Choir", OrganizationKind::shared, OrganizationRole::editor),
};

// Builds the page on fakes and records what it calls back. The switches at the top are read once,
// in start(), so set them before it. The fakes are passed by pointer, so their steps can still be
// held or made to fail afterwards.
struct Harness {
    FakeAuthRepository auth;
    ScriptedOrganizationRepository organizations;
    FakeFeedbackRepository feedback;
    InMemoryUrlOpener opener;
    // Selects the form of the page: true gives it a callback for opening a workspace, false one
    // for closing the page.
    bool chooser = false;
    bool withFeedback = true;
    bool withOpener = true;
    QList<OrganizationMembership> memberships = threeWorkspaces;
    std::optional<QString> selected = QStringLiteral("band");
    // Empty by default; the page then goes straight to the dialog for an invitation code.
    std::function<QCoro::Task<bool>(OrganizationMembership)> showInvitations;

    // One entry for each time the page closes. An entry without a value is a close without an
    // answer, as after signing out.
    QList<std::optional<AccountAction>> closes;
    QStringList opened;
    int clears = 0;
    // Clearing the invitation and closing the page are entered as they happen, so a test can check
    // which came first.
    QStringList order; // "sign-out"/"delete"/"clear"/"close"
    // popPage schedules a pushed page for deletion, so these pointers may turn null on their own;
    // deleting a null one in the destructor does nothing.
    QList<QPointer<QWidget>> pushed;
    // Kept only to compare addresses. The widgets may already be gone, so don't dereference these.
    QList<QWidget *> popped;
    std::unique_ptr<AccountSettingsPage> page;

    // The page goes first, while the fakes and lists that it and its callbacks use still exist;
    // the members themselves are destroyed only after this body. Pushed pages that were not popped
    // are deleted next, and settle() finishes what has been deferred.
    ~Harness()
    {
        page.reset();
        for (const QPointer<QWidget> &widget : std::as_const(pushed))
            delete widget.data();
        settle();
    }

    // Turns the switches into the inputs of the page, then creates and shows it. Call it once per
    // harness, after the switches are set and before find(), click() or dialog(), which all go
    // through the page.
    void start()
    {
        auth.current = AuthenticatedAccount{QStringLiteral("u1"), QStringLiteral("ana@example.com")};
        AccountSettingsInputs inputs;
        inputs.account = *auth.current;
        inputs.memberships = memberships;
        inputs.selectedOrganizationId = selected;
        inputs.auth = &auth;
        inputs.organizations = &organizations;
        inputs.isWorkspaceChooser = chooser;
        // Exactly one of the two callbacks is set. The chooser has nowhere to go back to, so it
        // reports the workspace to open; the account form reports an answer, or none, and closes.
        if (chooser) {
            inputs.onOpenWorkspace = [this](QString organizationId) -> QCoro::Task<void> {
                opened << organizationId;
                co_return;
            };
        } else {
            inputs.onClose = [this](std::optional<AccountAction> action) {
                closes << action;
                order << QStringLiteral("close");
            };
        }
        inputs.clearInvitation = [this]() -> QCoro::Task<void> {
            ++clears;
            order << QStringLiteral("clear");
            co_return;
        };
        // A null repository hides the feedback entry, and a null opener makes the privacy page
        // action end in an error; both cases have a test.
        inputs.feedback = withFeedback ? &feedback : nullptr;
        inputs.urlOpener = withOpener ? &opener : nullptr;
        inputs.showInvitations = showInvitations;
        inputs.pushPage = [this](QWidget *widget) {
            pushed << widget;
            widget->resize(760, 620);
            widget->show();
        };
        inputs.popPage = [this](QWidget *widget) {
            popped << widget;
            // The call comes out of a signal of this very widget, such as its back button, so
            // deleting it at once would destroy the sender in the middle of the signal.
            widget->deleteLater();
        };
        page = std::make_unique<AccountSettingsPage>(std::move(inputs));
        page->resize(760, 820);
        page->show();
        // The tests ask for visibility, focus and positions, which mean something only once the
        // window is on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // Gives null when there is no such widget, which the tests use to prove that something is
    // absent. With the default type the check is for the name alone.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    // Works for push buttons and workspace rows alike, since both are abstract buttons. A click on
    // a disabled button would silently do nothing and show up much later as a missing call, so
    // that is checked first.
    void click(const QString &name) const
    {
        auto *button = find<QAbstractButton>(name);
        QVERIFY2(button, qPrintable(name));
        QVERIFY2(button->isEnabled(), qPrintable(name + " is disabled"));
        button->click();
    }
    // Only a visible dialog counts as open, as a closed one may remain a child of the page until
    // its deletion. Null therefore means closed or never opened.
    template <typename T = QDialog>
    T *dialog(const QString &name) const
    {
        for (T *found : page->findChildren<T *>(name)) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }
    // A hidden label counts as no error, whatever text it still holds.
    QString error() const
    {
        auto *label = find<QLabel>("account-error");
        return label && label->isVisible() ? label->text() : QString();
    }
};

// setText() replaces the whole content, respects the maximum length of the field and emits
// textChanged, so buttons that depend on the text follow at once.
void type(QLineEdit *field, const QString &text)
{
    QVERIFY(field);
    field->setText(text);
}

// Takes the result of dialog() as it is: a null dialog fails here and names the button that was
// wanted. The button isn't checked for being enabled, and clicking a disabled one has no effect.
void clickIn(QWidget *dialog, const QString &name)
{
    QVERIFY2(dialog, qPrintable("no dialog for " + name));
    auto *button = dialog->findChild<QPushButton *>(name);
    QVERIFY2(button, qPrintable(name));
    button->click();
}

} // namespace

// Each test builds its own Harness, so they don't depend on each other; the process-wide
// diagnostics are emptied in init(). Asynchronous calls are steered through steps of the fakes:
// hold keeps a call waiting, waiting counts those held, release() lets them go on, and failWith()
// makes them throw. That lets a test look at the page in the middle of an action. A _data function
// supplies the rows for the test of the same name.
class TestAccountSettingsPage : public QObject {
    Q_OBJECT

private slots:
    // The screenshots depend on the font, so it is set once before any page is created.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    // Runs before each test function and again before each data row, so counts such as "Events: 1"
    // start from nothing.
    void init() { BetaDiagnostics::instance().clear(); }

    void roleDecidesTheButtons_data();
    void roleDecidesTheButtons();
    void workspaceRowsShowKindRoleAndSelection();
    void noWorkspaceExplainsWhatToDo();
    void renameSaveIsEnabledOnlyForANewValidName_data();
    void renameSaveIsEnabledOnlyForANewValidName();
    void deleteWorkspaceNeedsTheExactName_data();
    void deleteWorkspaceNeedsTheExactName();
    void deleteAccountNeedsDeleteInCapitals_data();
    void deleteAccountNeedsDeleteInCapitals();
    void textDialogIgnoresBlanksAndAnswersTrimmedText();
    void accountFormActionsCloseWithTheirAnswer_data();
    void accountFormActionsCloseWithTheirAnswer();
    void chooserFormOpensTheWorkspaceAndClosesNothing_data();
    void chooserFormOpensTheWorkspaceAndClosesNothing();
    void failureStaysOnThePageWithItsMessage();
    void busyDisablesEveryActionButDiagnostics();
    void invitationCodeWithoutTheInvitationsPage();
    void invitationsPageAnswerDecidesTheCodeDialog_data();
    void invitationsPageAnswerDecidesTheCodeDialog();
    void manageMembersPushesTheMembersPage_data();
    void manageMembersPushesTheMembersPage();
    void signOutAndAccountDeletionClearTheInvitation_data();
    void signOutAndAccountDeletionClearTheInvitation();
    void privacyPageOpensInTheBrowser_data();
    void privacyPageOpensInTheBrowser();
    void diagnosticsDialogShowsCopiesAndClearsTheReport();
    void feedbackEntryOnlyWithARepository();
    void closedPageDropsTheAnswer();
    void screenshots_data();
    void screenshots();
};

// Owning alone doesn't decide: the owner of a personal workspace may rename it but gets no button
// to invite, manage, leave or delete. In a shared workspace the owner gets all of them, and the
// other roles listed here can only leave. Keep each list in the order of actionButtons.
void TestAccountSettingsPage::roleDecidesTheButtons_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("personal") << "personal" << QStringList{"workspace-create-open", "invitation-accept-open",
                                                           "workspace-rename-open"};
    QTest::newRow("shared owner") << "band" << actionButtons;
    QTest::newRow("shared editor") << "choir" << QStringList{"workspace-create-open", "invitation-accept-open",
                                                             "workspace-leave-open"};
    QTest::newRow("shared member") << "member" << QStringList{"workspace-create-open", "invitation-accept-open",
                                                              "workspace-leave-open"};
    QTest::newRow("shared music director") << "director" << QStringList{"workspace-create-open",
                                                                        "invitation-accept-open",
                                                                        "workspace-leave-open"};
    QTest::newRow("nothing selected") << "" << QStringList{"workspace-create-open", "invitation-accept-open"};
}

void TestAccountSettingsPage::roleDecidesTheButtons()
{
    QFETCH(QString, selected);
    QFETCH(QStringList, shown);
    Harness h;
    // Adds the two roles that the standard three workspaces lack.
    h.memberships << membership("member", "Choir B", OrganizationKind::shared, OrganizationRole::member)
                  << membership("director", "Choir C", OrganizationKind::shared, OrganizationRole::musicDirector);
    // The data column can't hold an optional, so an empty string stands for no selection.
    h.selected = selected.isEmpty() ? std::nullopt : std::optional(selected);
    h.start();
    QStringList present;
    for (const QString &name : actionButtons) {
        if (h.find<QPushButton>(name))
            present << name;
    }
    QCOMPARE(present, shown);
    // Shown for everyone, whatever the workspace.
    for (const char *name : {"beta-diagnostics-open", "account-sign-out", "account-deletion-web",
                             "account-delete-open", "beta-feedback-open"})
        QVERIFY2(h.find(name), name);
}

// A personal workspace is described by its kind, though the user is its owner; a shared one is
// described by the user's role. Only "band", the default selection of the harness, may be
// highlighted.
void TestAccountSettingsPage::workspaceRowsShowKindRoleAndSelection()
{
    Harness h;
    h.start();
    auto *personal = h.find<ListTile>("account-workspace-personal");
    auto *band = h.find<ListTile>("account-workspace-band");
    auto *choir = h.find<ListTile>("account-workspace-choir");
    QVERIFY(personal && band && choir);
    QCOMPARE(personal->subtitle(), QStringLiteral("Personal \u2022 Private"));
    QCOMPARE(band->subtitle(), QStringLiteral("Owner"));
    QCOMPARE(choir->subtitle(), QStringLiteral("Editor"));
    QCOMPARE(band->title(), QStringLiteral("Harbour Band"));
    QVERIFY(band->isHighlighted());
    QVERIFY(!personal->isHighlighted());
    QVERIFY(!choir->isHighlighted());
    // In list order.
    QVERIFY(personal->y() < band->y());
    // Positions are set by the layout, so this comparison needs the page to have been shown, which
    // start() takes care of.
    QVERIFY(band->y() < choir->y());
    QCOMPARE(h.find<QLabel>("account-email")->text(), QStringLiteral("ana@example.com"));
    QCOMPARE(h.find<QLabel>("account-title")->text(), QStringLiteral("Account"));
    QVERIFY(h.find("account-back"));
    QVERIFY(!h.find("account-no-workspace"));
}

// The chooser without any workspace: another title, no way back, and a text in place of the list.
void TestAccountSettingsPage::noWorkspaceExplainsWhatToDo()
{
    Harness h;
    h.chooser = true;
    h.memberships.clear();
    h.selected.reset();
    h.start();
    QCOMPARE(h.find<QLabel>("account-title")->text(), QStringLiteral("Choose your workspace"));
    QVERIFY(!h.find("account-back"));
    QVERIFY(h.find<QLabel>("account-no-workspace")->text().startsWith("You do not have an active workspace."));
    // Searches by the beginning of the name, so a row for whatever workspace id would be found.
    QVERIFY(h.page->findChildren<ListTile *>(QRegularExpression("^account-workspace-")).isEmpty());
}

void TestAccountSettingsPage::renameSaveIsEnabledOnlyForANewValidName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("unchanged") << "Harbour Band" << false;
    QTest::newRow("unchanged with blanks around") << "  Harbour Band \u00A0" << false;
    QTest::newRow("blanks only") << "   " << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("120 characters") << QString(120, u'x') << true;
    QTest::newRow("121 characters") << QString(121, u'x') << false;
    QTest::newRow("other case") << "harbour band" << true;
    QTest::newRow("new name") << " Harbour Band II " << true;
}

// Checks the rule twice: directly through canSave(), then through the dialog with its field,
// button and Return key. The two can differ, because the field shortens its text before the rule
// sees it.
void TestAccountSettingsPage::renameSaveIsEnabledOnlyForANewValidName()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    QCOMPARE(RenameWorkspaceDialog::canSave(typed, QStringLiteral("Harbour Band")), enabled);

    Harness h;
    h.start();
    h.click("workspace-rename-open");
    QDialog *dialog = h.dialog("workspace-rename-dialog");
    QVERIFY(dialog);
    auto *field = dialog->findChild<QLineEdit *>("workspace-rename-input");
    QCOMPARE(field->text(), QStringLiteral("Harbour Band"));
    // The old name starts out selected, so typing replaces it.
    QCOMPARE(field->selectedText(), QStringLiteral("Harbour Band"));
    auto *save = dialog->findChild<QPushButton *>("workspace-rename-submit");
    QVERIFY(!save->isEnabled());
    // The field holds at most 120 characters; what was typed beyond is cut.
    field->setText(typed);
    // For 121 characters canSave() on the typed text says no, but the field keeps only the first
    // 120, which is a valid new name, so the button is enabled. In the other rows nothing is cut
    // and the column applies as it stands.
    const bool cut = typed.size() > RenameWorkspaceDialog::maximumNameLength;
    QCOMPARE(save->isEnabled(), cut ? RenameWorkspaceDialog::canSave(typed.left(120), "Harbour Band") : enabled);
    const bool saves = save->isEnabled();
    // Worked out before Return is pressed, since the field may be gone afterwards. " Harbour Band
    // II " becomes "rename:band:Harbour Band II".
    const QString expected = "rename:band:" + field->text().trimmed();
    // Turns null when the dialog is deleted. After a save only this pointer may be used, as the
    // plain one then points to a destroyed object.
    const QPointer<QDialog> open(dialog);
    // Return must follow the same rule as the button: it saves when saving is allowed and
    // otherwise leaves the dialog open without a call.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    if (saves) {
        QTRY_COMPARE(h.organizations.calls.size(), 1);
        QCOMPARE(h.organizations.calls[0], expected);
        QVERIFY(!open);
    } else {
        QVERIFY(h.organizations.calls.isEmpty());
        QVERIFY(dialog->isVisible());
    }
}

// Blanks around the name are forgiven, while a different case or just a part of the name is not.
void TestAccountSettingsPage::deleteWorkspaceNeedsTheExactName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("exact") << "Harbour Band" << true;
    QTest::newRow("exact with blanks around") << "  Harbour Band  " << true;
    QTest::newRow("other case") << "harbour band" << false;
    QTest::newRow("part of it") << "Harbour" << false;
    QTest::newRow("empty") << "" << false;
}

// The button starts out disabled, so an untouched field can't delete anything. For the accepted
// rows the test goes on to the call and to the close, which carries the id of the deleted
// workspace and no message.
void TestAccountSettingsPage::deleteWorkspaceNeedsTheExactName()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    Harness h;
    h.start();
    h.click("workspace-delete-open");
    QDialog *dialog = h.dialog("workspace-delete-dialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>("workspace-delete-dialog-title")->text(), QStringLiteral("Delete Harbour Band?"));
    auto *confirm = dialog->findChild<QPushButton *>("workspace-delete-confirm");
    QVERIFY(!confirm->isEnabled());
    type(dialog->findChild<QLineEdit *>("workspace-delete-name"), typed);
    QCOMPARE(confirm->isEnabled(), enabled);
    if (enabled) {
        confirm->click();
        QTRY_COMPARE(h.closes.size(), 1);
        QCOMPARE(h.organizations.calls, QStringList{"delete:band"});
        QCOMPARE(h.closes[0], std::optional(AccountAction{"band", std::nullopt}));
    }
}

// Unlike the workspace name, this word isn't trimmed: " DELETE" and "DELETE " are both refused.
void TestAccountSettingsPage::deleteAccountNeedsDeleteInCapitals_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("DELETE") << "DELETE" << true;
    QTest::newRow("delete") << "delete" << false;
    QTest::newRow("Delete") << "Delete" << false;
    QTest::newRow("blank before") << " DELETE" << false;
    QTest::newRow("blank after") << "DELETE " << false;
    QTest::newRow("empty") << "" << false;
}

// Looks only at the state of the button. Each row ends with Cancel, even where the button is
// enabled, so no deletion may reach the fake; the real one is run in
// signOutAndAccountDeletionClearTheInvitation.
void TestAccountSettingsPage::deleteAccountNeedsDeleteInCapitals()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    Harness h;
    h.start();
    h.click("account-delete-open");
    QDialog *dialog = h.dialog("delete-account-dialog");
    QVERIFY(dialog);
    auto *confirm = dialog->findChild<QPushButton *>("delete-account-confirm");
    QVERIFY(!confirm->isEnabled());
    type(dialog->findChild<QLineEdit *>("delete-account-input"), typed);
    QCOMPARE(confirm->isEnabled(), enabled);
    clickIn(dialog, "delete-account-dialog-cancel");
    settle();
    QCOMPARE(h.auth.deleteStep.calls, 0);
    QVERIFY(h.closes.isEmpty());
}

// Blanks are tried with both the button and Return; each must leave the dialog open without a
// call. Only then is a code with blanks around it entered, and "  abc-123 " arrives as "abc-123".
void TestAccountSettingsPage::textDialogIgnoresBlanksAndAnswersTrimmedText()
{
    Harness h;
    h.start();
    h.click("invitation-accept-open");
    QDialog *dialog = h.dialog("invitation-accept-dialog");
    QVERIFY(dialog);
    auto *field = dialog->findChild<QLineEdit *>("invitation-accept-input");
    QVERIFY(field);
    // The window may not be the active one on an offscreen platform, and then the application has
    // no focus widget. The focus that the dialog itself remembers is accepted instead.
    QCOMPARE(QApplication::focusWidget() == field || dialog->focusWidget() == field, true);
    field->setText("   ");
    clickIn(dialog, "invitation-accept-submit");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    QVERIFY(dialog->isVisible());
    QVERIFY(h.organizations.calls.isEmpty());
    field->setText("  abc-123 ");
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(h.organizations.calls, QStringList{"accept:abc-123"});
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes[0], std::optional(AccountAction{"org-joined", std::nullopt}));
}

// An empty call means that the repository isn't asked at all, and an empty message means that the
// close carries none. The ids "org-new" and "org-joined" are the answers of the fake; the other
// rows close with the id of the workspace they acted on.
void TestAccountSettingsPage::accountFormActionsCloseWithTheirAnswer_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("organizationId");
    QTest::addColumn<QString>("message");
    QTest::newRow("create") << "create" << "create:Night Owls" << "org-new" << "";
    QTest::newRow("join") << "join" << "accept:tok" << "org-joined" << "";
    QTest::newRow("rename") << "rename" << "rename:band:Harbour Quartet" << "band"
                            << "Workspace renamed to \u201CHarbour Quartet\u201D.";
    QTest::newRow("leave") << "leave" << "leave:band" << "band" << "You left \u201CHarbour Band\u201D.";
    QTest::newRow("delete") << "delete" << "delete:band" << "band" << "";
    QTest::newRow("pick a workspace") << "pick" << "" << "choir" << "";
}

// Takes each action through its own dialog and then compares the same three things: the one call
// made, the one close with its answer, and an empty error line. The blanks typed around some names
// must not show up in the call.
void TestAccountSettingsPage::accountFormActionsCloseWithTheirAnswer()
{
    QFETCH(QString, action);
    QFETCH(QString, call);
    QFETCH(QString, organizationId);
    QFETCH(QString, message);
    Harness h;
    h.start();
    if (action == "create") {
        h.click("workspace-create-open");
        QDialog *dialog = h.dialog("workspace-create-dialog");
        type(dialog->findChild<QLineEdit *>("workspace-create-input"), " Night Owls ");
        clickIn(dialog, "workspace-create-submit");
    } else if (action == "join") {
        h.click("invitation-accept-open");
        QDialog *dialog = h.dialog("invitation-accept-dialog");
        type(dialog->findChild<QLineEdit *>("invitation-accept-input"), "tok");
        clickIn(dialog, "invitation-accept-submit");
    } else if (action == "rename") {
        h.click("workspace-rename-open");
        QDialog *dialog = h.dialog("workspace-rename-dialog");
        type(dialog->findChild<QLineEdit *>("workspace-rename-input"), "Harbour Quartet ");
        clickIn(dialog, "workspace-rename-submit");
    } else if (action == "leave") {
        h.click("workspace-leave-open");
        QDialog *dialog = h.dialog("workspace-leave-dialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>("workspace-leave-dialog-title")->text(), "Leave Harbour Band?");
        QCOMPARE(dialog->findChild<QLabel *>("workspace-leave-dialog-text")->text(),
                 "You will lose access, but the workspace and its content will remain available to other members. "
                 "Another active owner must exist before you can leave.");
        clickIn(dialog, "workspace-leave-confirm");
    } else if (action == "delete") {
        h.click("workspace-delete-open");
        QDialog *dialog = h.dialog("workspace-delete-dialog");
        type(dialog->findChild<QLineEdit *>("workspace-delete-name"), "Harbour Band");
        clickIn(dialog, "workspace-delete-confirm");
    } else {
        // Picking a row needs no dialog and no repository: the page closes with the id of that
        // row.
        h.click("account-workspace-choir");
    }
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.organizations.calls, call.isEmpty() ? QStringList{} : QStringList{call});
    // Turns the empty strings of the data table back into a missing message, which is what the
    // page passes when it has nothing to say.
    QCOMPARE(h.closes[0], std::optional(AccountAction{
                              organizationId, message.isEmpty() ? std::nullopt : std::optional(message)}));
    QVERIFY(h.error().isEmpty());
}

void TestAccountSettingsPage::chooserFormOpensTheWorkspaceAndClosesNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("opened");
    QTest::newRow("create") << "create" << "org-new";
    QTest::newRow("join") << "join" << "org-joined";
}

// In the chooser a new or joined workspace is opened directly. The page then has to be ready for
// use again, with no message left and not busy.
void TestAccountSettingsPage::chooserFormOpensTheWorkspaceAndClosesNothing()
{
    QFETCH(QString, action);
    QFETCH(QString, opened);
    Harness h;
    h.chooser = true;
    h.memberships.clear();
    h.selected.reset();
    h.start();
    // The widgets of both dialogs are named alike, with the endings -open, -dialog, -input and
    // -submit, so one prefix serves both rows.
    const QString prefix = action == "create" ? "workspace-create" : "invitation-accept";
    h.click(prefix + "-open");
    QDialog *dialog = h.dialog(prefix + "-dialog");
    type(dialog->findChild<QLineEdit *>(prefix + "-input"), "Harbour");
    clickIn(dialog, prefix + "-submit");
    QTRY_COMPARE(h.opened, QStringList{opened});
    // The workspace is recorded while the page is still inside its action; these turns let the
    // action end before the busy state is read.
    settle();
    QVERIFY(h.closes.isEmpty());
    QVERIFY(snackBarOf(h.page.get()).isEmpty());
    QVERIFY(!h.page->isBusy());
}

// Two failures in a row on the same page: the first shows that its text reaches the error line and
// the page stays open, the second that an old text is removed when a new action starts.
void TestAccountSettingsPage::failureStaysOnThePageWithItsMessage()
{
    Harness h;
    h.start();
    const QString refusal = QStringLiteral("Only workspace owners can rename this workspace.");
    // The step takes a function that throws, so the exception arises inside the fake's call, just
    // as a real failure would.
    h.organizations.renameStep.failWith([refusal] { throw UserFacingException(refusal); });
    h.click("workspace-rename-open");
    QDialog *dialog = h.dialog("workspace-rename-dialog");
    type(dialog->findChild<QLineEdit *>("workspace-rename-input"), "Other");
    clickIn(dialog, "workspace-rename-submit");
    QTRY_COMPARE(h.error(), refusal);
    QCOMPARE(h.page->errorMessage(), std::optional(refusal));
    QVERIFY(h.closes.isEmpty());
    QVERIFY(!h.page->isBusy());
    // The failure is also entered in the diagnostics under this operation name.
    QVERIFY(recordedOperations().contains("account-action"));

    // A database refusal shows the general sentence; the next action clears the line first.
    h.organizations.leaveStep.failWith([] { throw DatabaseError("denied", QStringLiteral("42501")); });
    // Held as well as failing: the call waits first and throws only after release(). In between
    // the error line can be read while the action is still running.
    h.organizations.leaveStep.hold = true;
    h.click("workspace-leave-open");
    clickIn(h.dialog("workspace-leave-dialog"), "workspace-leave-confirm");
    QTRY_COMPARE(h.organizations.leaveStep.waiting, 1);
    // The refusal of the rename was on show until the click, so an empty line here proves that it
    // is cleared at the start of an action and not at its end.
    QVERIFY(h.error().isEmpty());
    h.organizations.leaveStep.release();
    // The exception's own text, "denied", must not reach the user; for the code 42501 the page
    // shows a sentence about permission.
    QTRY_COMPARE(h.error(), QStringLiteral("You do not have permission to do that."));
}

// Holds the creation of a workspace to catch the page while it is busy, and afterwards checks that
// everything works again.
void TestAccountSettingsPage::busyDisablesEveryActionButDiagnostics()
{
    Harness h;
    h.start();
    h.organizations.createStep.hold = true;
    h.click("workspace-create-open");
    QDialog *dialog = h.dialog("workspace-create-dialog");
    type(dialog->findChild<QLineEdit *>("workspace-create-input"), "Band");
    clickIn(dialog, "workspace-create-submit");
    QTRY_COMPARE(h.organizations.createStep.waiting, 1);
    QVERIFY(h.page->isBusy());
    // The default selection is a shared workspace that the user owns, so all the action buttons
    // exist and find() can't give null in the loops below.
    QStringList controls = actionButtons;
    controls << "beta-feedback-open" << "account-sign-out" << "account-deletion-web" << "account-delete-open"
             << "account-workspace-personal" << "account-workspace-band" << "account-workspace-choir";
    for (const QString &name : controls)
        QVERIFY2(!h.find(name)->isEnabled(), qPrintable(name));
    QVERIFY(h.find("beta-diagnostics-open")->isEnabled());
    // A tap on a row while busy does nothing.
    h.find<ListTile>("account-workspace-choir")->click();
    h.organizations.createStep.release();
    QTRY_COMPARE(h.closes.size(), 1);
    // This is the answer of the creation. Had the tap on the choir row counted, there would be a
    // close with "choir".
    QCOMPARE(h.closes[0]->organizationId, QStringLiteral("org-new"));
    // The harness only records the close and leaves the page alive, so its controls can be checked
    // once more.
    for (const QString &name : controls)
        QVERIFY2(h.find(name)->isEnabled(), qPrintable(name));
}

// Without a showInvitations callback the button leads directly to the code dialog. The test
// follows it from a refused address through the created code to copying and closing.
void TestAccountSettingsPage::invitationCodeWithoutTheInvitationsPage()
{
    Harness h;
    h.start();
    h.click("invitation-create-open");
    QDialog *dialog = h.dialog("invitation-create-dialog");
    QVERIFY(dialog);
    auto *role = dialog->findChild<RoleComboBox *>("invitation-role");
    // Owner isn't among the roles that can be given away with an invitation.
    QCOMPARE(role->count(), 3);
    QCOMPARE(role->itemText(0), QStringLiteral("Member"));
    QCOMPARE(role->itemText(1), QStringLiteral("Editor"));
    QCOMPARE(role->itemText(2), QStringLiteral("Music director"));
    QCOMPARE(role->role(), OrganizationRole::member);
    // Without "@" nothing happens.
    type(dialog->findChild<QLineEdit *>("invitation-email"), "  ivan.example.com ");
    clickIn(dialog, "invitation-create-submit");
    settle();
    QVERIFY(h.organizations.calls.isEmpty());
    QVERIFY(dialog->isVisible());
    type(dialog->findChild<QLineEdit *>("invitation-email"), "  Ivan@Example.com ");
    role->setCurrentIndex(1);
    clickIn(dialog, "invitation-create-submit");
    // The address is trimmed but keeps its case, and index 1 of the role list arrives as "editor".
    QTRY_COMPARE(h.organizations.calls, QStringList{"invite:band:Ivan@Example.com:editor"});
    QDialog *ready = nullptr;
    // The second dialog appears only after the repository has answered, so it is searched for
    // repeatedly; the assignment inside the condition keeps the one found.
    QTRY_VERIFY((ready = h.dialog("invitation-created")));
    const QList<QLabel *> texts = ready->findChildren<QLabel *>();
    QVERIFY(std::any_of(texts.cbegin(), texts.cend(),
                        [](QLabel *label) { return label->text() == "Send this code to Ivan@Example.com:"; }));
    auto *code = ready->findChild<QLabel *>("invitation-code");
    QCOMPARE(code->text(), QStringLiteral("code-1234"));
    QVERIFY(code->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Emptied first, so that a text left over from an earlier copy can't pass the comparison.
    QGuiApplication::clipboard()->clear();
    clickIn(ready, "invitation-code-copy");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("code-1234"));
    // The message appears in the dialog itself, so the bar is looked for there and not on the
    // page.
    QCOMPARE(snackBarOf(ready), QStringLiteral("Invitation code copied."));
    clickIn(ready, "invitation-code-done");
    settle();
    QVERIFY(!h.dialog("invitation-created"));
    // The page stays open.
    QVERIFY(h.closes.isEmpty());
}

void TestAccountSettingsPage::invitationsPageAnswerDecidesTheCodeDialog_data()
{
    QTest::addColumn<bool>("wantsCode");
    QTest::newRow("done") << false;
    QTest::newRow("asked for a code") << true;
}

// Here the callback is set, so the page hands over to it and waits for a yes or no. Only a yes,
// meaning that a code is wanted after all, may open the code dialog.
void TestAccountSettingsPage::invitationsPageAnswerDecidesTheCodeDialog()
{
    QFETCH(bool, wantsCode);
    Harness h;
    QList<OrganizationMembership> shownFor;
    // Plays the time the user spends on the invitations page: the callback waits in it until the
    // test releases it.
    Step invitationsPage;
    invitationsPage.hold = true;
    h.showInvitations = [&shownFor, &invitationsPage, wantsCode](OrganizationMembership membership)
        -> QCoro::Task<bool> {
        shownFor << membership;
        co_await invitationsPage.enter();
        co_return wantsCode;
    };
    h.start();
    h.click("invitation-create-open");
    QTRY_COMPARE(invitationsPage.waiting, 1);
    // The callback must receive the selected workspace, which is the one at index 1.
    QCOMPARE(shownFor, QList{threeWorkspaces[1]});
    QVERIFY(!h.dialog("invitation-create-dialog"));
    invitationsPage.release();
    settle();
    QTRY_COMPARE(invitationsPage.waiting, 0);
    // In the row without a code there is nothing to wait for, so the page gets further turns to
    // open the dialog wrongly before its absence is checked.
    settle();
    QCOMPARE(h.dialog("invitation-create-dialog") != nullptr, wantsCode);
    QVERIFY(h.closes.isEmpty());
}

void TestAccountSettingsPage::manageMembersPushesTheMembersPage_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("back") << false;
    QTest::newRow("gave up own access") << true;
}

// The members page reports through its finished signal whether the user has given up their own
// access. Both answers pop the page; only true also closes the account page, with the id of the
// workspace.
void TestAccountSettingsPage::manageMembersPushesTheMembersPage()
{
    QFETCH(bool, answer);
    Harness h;
    h.organizations.members = {member("u1", "Ana", OrganizationRole::owner)};
    h.start();
    h.click("members-manage-open");
    QCOMPARE(h.pushed.size(), 1);
    auto *members = qobject_cast<OrganizationMembersPage *>(h.pushed[0].data());
    QVERIFY(members);
    // The members page asks for its list as soon as it is opened, with the id of the selected
    // workspace.
    QCOMPARE(h.organizations.calls, QStringList{"list-members:band"});
    // The signal is emitted by hand, so no change of membership has to be played through.
    emit members->finished(answer);
    // The pointer is still valid at this point, because popPage only schedules the deletion and no
    // event has been processed since.
    QCOMPARE(h.popped, QList<QWidget *>{members});
    if (answer) {
        QTRY_COMPARE(h.closes.size(), 1);
        QCOMPARE(h.closes[0], std::optional(AccountAction{"band", std::nullopt}));
    } else {
        settle();
        QVERIFY(h.closes.isEmpty());
    }
}

void TestAccountSettingsPage::signOutAndAccountDeletionClearTheInvitation_data()
{
    QTest::addColumn<bool>("chooser");
    QTest::addColumn<bool>("deleting");
    QTest::newRow("sign out, account form") << false << false;
    QTest::newRow("sign out, chooser form") << true << false;
    QTest::newRow("delete account, account form") << false << true;
    QTest::newRow("delete account, chooser form") << true << true;
}

// Both ways of ending a session follow the same course: wait for the repository, clear the pending
// invitation, then close. The step is held to show that nothing is cleared too early.
void TestAccountSettingsPage::signOutAndAccountDeletionClearTheInvitation()
{
    QFETCH(bool, chooser);
    QFETCH(bool, deleting);
    Harness h;
    h.chooser = chooser;
    h.start();
    // A reference to the step in question, so the rest of the test is the same for both. Signing
    // out has no dialog, while the deletion asks for the word DELETE.
    Step &step = deleting ? h.auth.deleteStep : h.auth.signOutStep;
    step.hold = true;
    if (deleting) {
        h.click("account-delete-open");
        QDialog *dialog = h.dialog("delete-account-dialog");
        type(dialog->findChild<QLineEdit *>("delete-account-input"), "DELETE");
        clickIn(dialog, "delete-account-confirm");
    } else {
        h.click("account-sign-out");
    }
    QTRY_COMPARE(step.waiting, 1);
    QCOMPARE(h.clears, 0); // not before the session has ended
    step.release();
    QTRY_COMPARE(h.clears, 1);
    settle();
    QCOMPARE(step.calls, 1);
    // The chooser has no callback for closing, so clearing is the only entry. The account form
    // closes afterwards, and without an answer.
    if (chooser) {
        QCOMPARE(h.order, QStringList{"clear"});
    } else {
        QCOMPARE(h.order, (QStringList{"clear", "close"}));
        QCOMPARE(h.closes, QList<std::optional<AccountAction>>{std::nullopt});
    }

    // A failure keeps the page and the invitation.
    Harness failing;
    // A second harness with its own fakes, in the account form, so the counts of the first one
    // don't play into it.
    failing.start();
    failing.auth.signOutStep.failWith(networkDown());
    failing.click("account-sign-out");
    QTRY_COMPARE(failing.error(), QStringLiteral("Could not connect. Check your internet connection and try again."));
    QCOMPARE(failing.clears, 0);
    QVERIFY(failing.closes.isEmpty());
}

// A browser that refuses and no browser at all must look the same to the user, so both rows expect
// the same sentence.
void TestAccountSettingsPage::privacyPageOpensInTheBrowser_data()
{
    QTest::addColumn<bool>("withOpener");
    QTest::addColumn<bool>("opens");
    QTest::newRow("opened") << true << true;
    QTest::newRow("browser refused") << true << false;
    QTest::newRow("no browser") << false << false;
}

// The opener records the address even when it answers with a refusal, so the list is empty only in
// the row without an opener.
void TestAccountSettingsPage::privacyPageOpensInTheBrowser()
{
    QFETCH(bool, withOpener);
    QFETCH(bool, opens);
    Harness h;
    h.withOpener = withOpener;
    h.opener.succeeds = opens;
    h.start();
    h.click("account-deletion-web");
    settle();
    // Built from the host name function of the product, so the test follows when the host changes.
    const QUrl expected(QStringLiteral("https://") + productWebSiteHost() + QStringLiteral("/privacy"));
    QCOMPARE(AccountSettingsPage::privacyPageUrl(), expected);
    QCOMPARE(h.opener.opened, withOpener ? QList{expected} : QList<QUrl>{});
    QTRY_COMPARE(h.error(), opens ? QString()
                                  : QStringLiteral("Could not open the account deletion page. Try again later."));
    QVERIFY(h.closes.isEmpty());
}

// The event is recorded before the page exists, and init() has emptied the diagnostics, so the
// report must count exactly one.
void TestAccountSettingsPage::diagnosticsDialogShowsCopiesAndClearsTheReport()
{
    BetaDiagnostics::instance().record(QStringLiteral("sync"), QStringLiteral("songs"), QStringLiteral("synced"));
    Harness h;
    h.start();
    h.click("beta-diagnostics-open");
    QDialog *dialog = h.dialog("beta-diagnostics-dialog");
    QVERIFY(dialog);
    auto *report = dialog->findChild<QPlainTextEdit *>("beta-diagnostics-report");
    const QStringList lines = report->toPlainText().split(u'\n');
    QCOMPARE(lines.value(0), QStringLiteral("Marvola beta diagnostics"));
    QCOMPARE(lines.value(3), QStringLiteral("Events: 1"));
    // The line begins with the time of the event, which differs in each run, so only its end is
    // compared.
    QVERIFY(lines.value(4).endsWith(" | sync | songs | synced"));
    QVERIFY(report->isReadOnly());
    QCOMPARE(report->width(), 560);
    QGuiApplication::clipboard()->clear();
    clickIn(dialog, "beta-diagnostics-copy");
    QCOMPARE(QGuiApplication::clipboard()->text(), report->toPlainText());
    QCOMPARE(snackBarOf(dialog), QStringLiteral("Diagnostics copied."));
    // Clearing empties the diagnostics at once and also closes the dialog.
    clickIn(dialog, "beta-diagnostics-clear");
    QVERIFY(BetaDiagnostics::instance().events().isEmpty());
    settle();
    QVERIFY(!h.dialog("beta-diagnostics-dialog"));
}

void TestAccountSettingsPage::feedbackEntryOnlyWithARepository()
{
    {
        // The inner block destroys this harness, with its page, before the next one is created.
        Harness h;
        h.withFeedback = false;
        h.start();
        QVERIFY(!h.find("beta-feedback-open"));
        QVERIFY(h.find("beta-diagnostics-open"));
    }
    Harness h;
    h.start();
    h.click("beta-feedback-open");
    // The page is pushed within the click itself, so no waiting is needed.
    QCOMPARE(h.pushed.size(), 1);
    auto *feedback = qobject_cast<BetaFeedbackPage *>(h.pushed[0].data());
    QVERIFY(feedback);
    QCOMPARE(feedback->objectName(), QStringLiteral("beta-feedback-page"));
    feedback->findChild<QPushButton *>("beta-feedback-back")->click();
    QCOMPARE(h.popped, QList<QWidget *>{feedback});
    QVERIFY(h.closes.isEmpty());
}

// Destroys the page while its rename is still waiting and only then lets the fake answer. The rest
// of the action must neither report a close nor leave a "crash" entry in the diagnostics.
void TestAccountSettingsPage::closedPageDropsTheAnswer()
{
    Harness h;
    h.start();
    h.organizations.renameStep.hold = true;
    h.click("workspace-rename-open");
    QDialog *dialog = h.dialog("workspace-rename-dialog");
    type(dialog->findChild<QLineEdit *>("workspace-rename-input"), "Other");
    clickIn(dialog, "workspace-rename-submit");
    QTRY_COMPARE(h.organizations.renameStep.waiting, 1);
    h.page.reset();
    h.organizations.renameStep.release();
    // Waits until the fake has let its call go; the turns after it give a late answer the chance
    // to do harm before the checks.
    QTRY_COMPARE(h.organizations.renameStep.waiting, 0);
    settle();
    QVERIFY(h.closes.isEmpty());
    QVERIFY(!recordedOperations().contains("crash"));
}

// Each name serves three purposes: it labels the row, selects the branch in screenshots(), and
// names the picture. A name without a branch gives the plain account page.
void TestAccountSettingsPage::screenshots_data()
{
    QTest::addColumn<QString>("screen");
    for (const char *name : {"account-settings", "account-settings-chooser", "account-settings-editor",
                             "account-settings-error", "account-dialog-create", "account-dialog-rename",
                             "account-dialog-delete-workspace", "account-dialog-delete-account",
                             "account-dialog-leave", "account-dialog-invite", "account-dialog-invite-roles",
                             "account-dialog-invitation-ready",
                             "account-dialog-diagnostics"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Brings the page into the state named by the row, chooses the widget to picture, and compares it
// with the reference. What concerns the harness is set before start(), the rest through the
// widgets afterwards.
void TestAccountSettingsPage::screenshots()
{
    QFETCH(QString, screen);
    BetaDiagnostics::instance().clear();
    Harness h;
    if (screen == "account-settings-chooser") {
        h.chooser = true;
        h.memberships.clear();
        h.selected.reset();
    } else if (screen == "account-settings-editor") {
        h.selected = QStringLiteral("choir");
        h.withFeedback = false;
    }
    h.start();
    QWidget *target = h.page.get();
    // Opens a dialog and makes it the widget to picture. Branches that don't change target picture
    // the page itself.
    const auto openDialog = [&h, &target](const char *button, const char *name) {
        h.click(button);
        target = h.dialog(name);
    };
    if (screen == "account-settings-error") {
        h.organizations.leaveStep.failWith(
            [] { throw UserFacingException("Transfer ownership before leaving this workspace."); });
        h.click("workspace-leave-open");
        clickIn(h.dialog("workspace-leave-dialog"), "workspace-leave-confirm");
        QTRY_VERIFY(!h.error().isEmpty());
    } else if (screen == "account-dialog-create") {
        openDialog("workspace-create-open", "workspace-create-dialog");
    } else if (screen == "account-dialog-rename") {
        openDialog("workspace-rename-open", "workspace-rename-dialog");
    } else if (screen == "account-dialog-delete-workspace") {
        openDialog("workspace-delete-open", "workspace-delete-dialog");
        type(target->findChild<QLineEdit *>("workspace-delete-name"), "Harbour Band");
    } else if (screen == "account-dialog-delete-account") {
        openDialog("account-delete-open", "delete-account-dialog");
        // In lower case, so the picture shows the dialog with its button still disabled.
        type(target->findChild<QLineEdit *>("delete-account-input"), "delete");
    } else if (screen == "account-dialog-leave") {
        openDialog("workspace-leave-open", "workspace-leave-dialog");
    } else if (screen == "account-dialog-invite") {
        openDialog("invitation-create-open", "invitation-create-dialog");
        type(target->findChild<QLineEdit *>("invitation-email"), "ivan@example.com");
    } else if (screen == "account-dialog-invite-roles") {
        openDialog("invitation-create-open", "invitation-create-dialog");
        // The open list: each role's label in bold over its description.
        auto *roles = target->findChild<RoleComboBox *>("invitation-role");
        roles->showPopup();
        QTRY_VERIFY(roles->view()->isVisible());
        // The open list is a window of its own, so a picture of the dialog would not contain it.
        target = roles->view()->window();
        // Each entry has a label and a description, so a row must be taller than two lines of
        // text.
        QVERIFY(roles->view()->sizeHintForRow(0) > 2 * roles->fontMetrics().height());
    } else if (screen == "account-dialog-invitation-ready") {
        h.click("invitation-create-open");
        QDialog *dialog = h.dialog("invitation-create-dialog");
        type(dialog->findChild<QLineEdit *>("invitation-email"), "ivan@example.com");
        clickIn(dialog, "invitation-create-submit");
        QTRY_VERIFY((target = h.dialog("invitation-created")));
    } else if (screen == "account-dialog-diagnostics") {
        openDialog("beta-diagnostics-open", "beta-diagnostics-dialog");
        // The report's time stamps change with every run.
        auto *report = target->findChild<QPlainTextEdit *>("beta-diagnostics-report");
        // Replaces the whole report with a fixed one, so the picture is the same in each run.
        report->setPlainText("Marvola beta diagnostics\nGenerated: 2026-03-07T10:00:00.000000Z\n"
                             "Privacy: operation/status metadata only; no content, account, workspace, or device "
                             "identifiers.\nEvents: 1\n2026-03-07T09:59:00.000000Z | sync | songs | synced");
    }
    // Catches a dialog that didn't open, before it is used for the picture.
    QVERIFY(target);
    settle();
    const QImage shot = target->grab().toImage();
    // Saved before the comparison, so the new picture is there even when it doesn't match. Without
    // the variable nothing is written.
    if (qEnvironmentVariableIsSet("MARVOLA_SHOTS_DIR"))
        shot.save(QDir(qEnvironmentVariable("MARVOLA_SHOTS_DIR")).filePath(screen + ".png"));
    compareWithReference(shot, screen);
}

QTEST_MAIN(TestAccountSettingsPage)
#include "tst_account_settings_page.moc"
