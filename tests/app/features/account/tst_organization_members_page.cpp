// The workspace members page against a scriptable repository: the owner's
// list, initials and counts, the edit dialog's rules, updates and removals
// with their notices, refusals, and answering true when the owner gives up
// their own ownership or access.

#include "settings_fakes.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/features/account/organization_members_page.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace marvola;
using namespace fakes;

namespace {

// Runs what is already queued, including deferred deletions, without waiting for time to pass.
// Handling one event can queue another, for example a resumed coroutine that rebuilds rows and
// schedules the old ones for deletion, hence several rounds. For results that take an unknown time
// the tests poll with QTRY macros instead.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions when no event loop is running above
        // it, so they are sent by hand. Without this, widgets given to deleteLater() would still
        // be found by name after a rebuild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Reduces the diagnostics log to its operation names, in the order recorded. The log is one
// instance for the whole process, so a contains() check means something only because init()
// empties it before each test run.
QStringList recordedOperations()
{
    QStringList operations;
    for (const BetaDiagnosticEvent &event : BetaDiagnostics::instance().events())
        operations << event.operation;
    return operations;
}

// The default workspace, seen as its owner. Its id "band" comes back in the recorded repository
// calls, for example "list-members:band" or "update:band:u2:editor:active".
const OrganizationMembership band{QStringLiteral("band"), QStringLiteral("Harbour Band"), OrganizationRole::owner,
                                  OrganizationKind::shared};

// Holds one page with everything it depends on. A test first fills organizations and membership,
// then calls start(); the page takes both in its constructor, so a role changed after that is not
// part of the setup.
struct Harness {
    ScriptedOrganizationRepository organizations;
    // A copy of band, so a test can change the role without touching the shared constant.
    OrganizationMembership membership = band;
    std::unique_ptr<OrganizationMembersPage> page;
    std::unique_ptr<QSignalSpy> finished;

    // The page is destroyed first, while the repository it was given still exists. The settling
    // afterwards lets queued deletions and resumed calls finish against a living harness.
    ~Harness()
    {
        page.reset();
        settle();
    }
    // Builds and shows the page and returns once its first load has ended, whether it succeeded or
    // failed. It returns void because the QVERIFY macros leave a function with a plain return.
    void start()
    {
        // "u1" is the signed-in user throughout these tests, so a member with the id "u1" is the
        // user's own row and the others are somebody else's.
        page = std::make_unique<OrganizationMembersPage>(QStringLiteral("u1"), membership, organizations);
        // The spy is connected before the page is shown and before the load is awaited, so a
        // finished signal sent from here on is counted.
        finished = std::make_unique<QSignalSpy>(page.get(), &OrganizationMembersPage::finished);
        page->resize(760, 560);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // A list step that is held before start() would keep the page loading until this times
        // out. Tests that want to look at the loading state therefore hold the step afterwards and
        // reload.
        QTRY_VERIFY(!page->isLoading());
        settle();
    }
    // Searches all descendants by object name and gives null when there is none. A widget waiting
    // for its deferred deletion is still found, so call settle() before checking that something is
    // gone.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    // A missing label reads as an empty text, so comparing with a non-empty text fails cleanly
    // instead of dereferencing null.
    QString text(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // Clicks the edit button in a member's row and returns the dialog that is open straight after
    // the click. A missing or disabled button gives null, which busyMemberDisablesEveryRow() uses
    // as its proof that editing is blocked.
    EditOrganizationMemberDialog *edit(const QString &userId)
    {
        auto *button = find<QToolButton>("member-edit-" + userId);
        if (!button || !button->isEnabled())
            return nullptr;
        button->click();
        // A dialog closed earlier can still be a child of the page until its deletion runs, so the
        // visible one is picked and not the first one found.
        for (auto *dialog : page->findChildren<EditOrganizationMemberDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // Gives null while no confirmation is visible. Callers poll it inside QTRY_VERIFY with an
    // assignment, which evaluates the call again until a dialog turns up and leaves its pointer in
    // their variable.
    QDialog *removeConfirmation() const
    {
        for (auto *dialog : page->findChildren<QDialog *>("member-remove-dialog")) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // No snack bar reads as an empty text, so isEmpty() also covers the case where no notice was
    // created.
    QString snackBar() const
    {
        auto *bar = page->findChild<QLabel *>(QStringLiteral("snack-bar"));
        return bar ? bar->text() : QString();
    }
};

// Sets the dialog's fields without saving. An empty optional leaves that field as the dialog
// filled it, so a test can change the role alone or the access alone.
void choose(EditOrganizationMemberDialog *dialog, std::optional<OrganizationRole> role,
            std::optional<OrganizationMemberStatus> status)
{
    QVERIFY(dialog);
    if (role)
        dialog->findChild<RoleComboBox *>("member-role")->setRole(*role);
    if (status) {
        auto *access = dialog->findChild<QComboBox *>("member-status");
        // The access box has active at index 0 and suspended at index 1. There is no entry of its
        // own for invited, which would select index 0 like active.
        access->setCurrentIndex(*status == OrganizationMemberStatus::suspended ? 1 : 0);
    }
}

// Clicks a button by name and accepts null, so the result of edit() can be passed straight in and
// a dialog that did not open fails with the button's name. Clicking a disabled button has no
// effect and is not reported here; the checks that follow in the test have to show it.
void press(QWidget *dialog, const QString &name)
{
    QVERIFY2(dialog, qPrintable("no dialog for " + name));
    auto *button = dialog->findChild<QPushButton *>(name);
    QVERIFY2(button, qPrintable(name));
    button->click();
}

} // namespace

// QtTest runs the private slots as tests, and a slot with a matching _data slot once per row.
// Every test builds its own Harness, so the diagnostics log is the state they share.
class TestOrganizationMembersPage : public QObject {
    Q_OBJECT

private slots:
    // Text size and shape depend on the application font, so it is fixed once for all tests to
    // keep the grabs in screenshots() comparable with their references.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10)); }
    void init() { BetaDiagnostics::instance().clear(); }

    void initials_data();
    void initials();
    void countUsesTheRightWord_data();
    void countUsesTheRightWord();
    void onlyOwnersSeeTheList_data();
    void onlyOwnersSeeTheList();
    void rowsShowNameRoleAndAccess();
    void loadFailureShowsTheMessageAndTryAgainReloads();
    void unchangedSaveMakesNoCall();
    void invitedMemberIsShownAsActive();
    void updateChangesTheRowAfterTheBackendAccepted();
    void refusedUpdateLeavesTheListUnchanged();
    void ownChangesCloseThePageOnlyWhenAccessIsGivenUp_data();
    void ownChangesCloseThePageOnlyWhenAccessIsGivenUp();
    void removingAMemberAsksFirst();
    void busyMemberDisablesEveryRow();
    void closedPageDropsTheAnswer();
    void screenshots_data();
    void screenshots();
};

void TestOrganizationMembersPage::initials_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    // Blanks at the ends and between words do not count, and the initials stop after two words:
    // "ada", "lovelace" and "king" give "AL", not "ALK".
    QTest::newRow("three words with extra blanks") << "   ada  lovelace \t king  " << "AL";
    QTest::newRow("one word") << "cher" << "C";
    // The no-break space U+00A0 and the mark U+FEFF count as blanks too. No word is left, so the
    // placeholder "?" is expected, as for the empty name.
    QTest::newRow("blank") << " \u00A0 \uFEFF" << "?";
    QTest::newRow("empty") << "" << "?";
    QTest::newRow("accented") << "\u00E9mile zola" << "\u00C9Z";
    QTest::newRow("already capitals") << "Olga Ivanova" << "OI";
    // U+1D11E takes two UTF-16 units in a QString. The initial must keep both, so the expected
    // text has three units: the pair and then "C". Taking the first QChar would leave half a
    // character.
    QTest::newRow("character outside the basic plane") << "\U0001D11E clef" << "\U0001D11EC";
}

void TestOrganizationMembersPage::initials()
{
    QFETCH(QString, name);
    QFETCH(QString, initials);
    QCOMPARE(OrganizationMembersPage::initials(name), initials);
}

void TestOrganizationMembersPage::countUsesTheRightWord_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "0 members";
    QTest::newRow("one") << 1 << "1 member";
    QTest::newRow("two") << 2 << "2 members";
}

void TestOrganizationMembersPage::countUsesTheRightWord()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    // For a count of 2 the members are m0 "Player 0" and m1 "Player 1". With 0 the loop adds
    // nothing and the page must show its placeholder, which is absent for the other counts.
    Harness h;
    for (int i = 0; i < count; ++i)
        h.organizations.members << member(QStringLiteral("m%1").arg(i), QStringLiteral("Player %1").arg(i));
    h.start();
    QCOMPARE(h.text("members-count"), text);
    QCOMPARE(h.find("members-empty") != nullptr, count == 0);
    if (count == 0)
        QCOMPARE(h.text("members-empty-text"), QStringLiteral("No members found."));
}

void TestOrganizationMembersPage::onlyOwnersSeeTheList_data()
{
    QTest::addColumn<OrganizationRole>("role");
    QTest::newRow("editor") << OrganizationRole::editor;
    QTest::newRow("member") << OrganizationRole::member;
    QTest::newRow("music director") << OrganizationRole::musicDirector;
}

void TestOrganizationMembersPage::onlyOwnersSeeTheList()
{
    QFETCH(OrganizationRole, role);
    Harness h;
    // Has to come before start(), because the membership is passed to the page's constructor.
    h.membership.role = role;
    h.start();
    QCOMPARE(h.text("members-access-denied"), QStringLiteral("Only workspace owners can manage members."));
    QVERIFY(h.organizations.calls.isEmpty());
    QVERIFY(!h.find("members-refresh"));
    // Calling the load directly shows that the load itself refuses a non-owner. A missing refresh
    // button alone would not prove that no request can go out.
    h.page->loadMembers();
    QVERIFY(h.organizations.calls.isEmpty());
}

void TestOrganizationMembersPage::rowsShowNameRoleAndAccess()
{
    Harness h;
    // The three rows cover the status and e-mail variants: "u1" is the signed-in user and has an
    // address, "u2" is invited, "u3" is suspended. The lower-case name "ivan petrov" must appear
    // as received.
    h.organizations.members = {member("u1", "Ana Silva", OrganizationRole::owner, OrganizationMemberStatus::active,
                                      QStringLiteral("ana@example.com")),
                               member("u2", "ivan petrov", OrganizationRole::musicDirector,
                                      OrganizationMemberStatus::invited),
                               member("u3", "Olga", OrganizationRole::editor, OrganizationMemberStatus::suspended)};
    h.start();
    QCOMPARE(h.organizations.calls, QStringList{"list-members:band"});
    QCOMPARE(h.text("members-workspace-name"), QStringLiteral("Harbour Band"));
    QCOMPARE(h.text("members-count"), QStringLiteral("3 members"));
    struct Expected {
        const char *id;
        const char *name;
        const char *role;
        const char *access;
        // Null means that the row shows no address. The check below treats a missing label and an
        // empty one alike.
        const char *email;
    };
    for (const Expected &e : {Expected{"u1", "Ana Silva (you)", "Owner", "Active", "ana@example.com"},
                              Expected{"u2", "ivan petrov", "Music director", "Invited", nullptr},
                              Expected{"u3", "Olga", "Editor", "Suspended", nullptr}}) {
        auto *row = h.find(QStringLiteral("organization-member-") + e.id);
        QVERIFY2(row, e.id);
        QCOMPARE(row->findChild<QLabel *>("member-name")->text(), QString::fromUtf8(e.name));
        QCOMPARE(row->findChild<QLabel *>("member-role-label")->text(), QString::fromUtf8(e.role));
        QCOMPARE(row->findChild<QLabel *>("member-access-label")->text(), QString::fromUtf8(e.access));
        auto *email = row->findChild<QLabel *>("member-email");
        QCOMPARE(email ? email->text() : QString(), e.email ? QString::fromUtf8(e.email) : QString());
        auto *editButton = row->findChild<QToolButton *>(QStringLiteral("member-edit-") + e.id);
        QVERIFY(editButton);
        // The tooltip uses the bare name, so the marker for the own row is cut from the expected
        // text: "Ana Silva (you)" becomes "Edit Ana Silva".
        QCOMPARE(editButton->toolTip(), "Edit " + QString::fromUtf8(e.name).remove(" (you)"));
    }
    // In the order received.
    QVERIFY(h.find("organization-member-u1")->y() < h.find("organization-member-u2")->y());
    QVERIFY(h.find("organization-member-u2")->y() < h.find("organization-member-u3")->y());
}

void TestOrganizationMembersPage::loadFailureShowsTheMessageAndTryAgainReloads()
{
    Harness h;
    // The repository refuses the first load with a message meant for the user, which the page must
    // show word for word. start() still returns, since a failed load also ends the loading state.
    h.organizations.listMembersStep.failWith(
        [] { throw UserFacingException(QStringLiteral("Only workspace owners can manage members.")); });
    h.start();
    QCOMPARE(h.text("members-error"), QStringLiteral("Only workspace owners can manage members."));
    QVERIFY(recordedOperations().contains("load-members"));
    QCOMPARE(h.text("members-count"), QStringLiteral("0 members"));
    h.organizations.listMembersStep.fail = {};
    // The second load is held so that the loading state can be inspected before any answer
    // arrives.
    h.organizations.listMembersStep.hold = true;
    h.organizations.members = {member("u2", "Ivan")};
    h.find<QPushButton>("members-retry")->click();
    // Waits until the retried call has reached the repository. From here until release() the page
    // is certain to be in the middle of its load.
    QTRY_COMPARE(h.organizations.listMembersStep.waiting, 1);
    QCOMPARE(h.text("members-count"), QStringLiteral("Loading members\u2026"));
    QVERIFY(h.find("members-loading"));
    QVERIFY(!h.find("members-refresh")->isEnabled());
    // The error label stays in the page and is hidden, so its visibility is checked and not its
    // absence.
    QVERIFY(!h.find<QLabel>("members-error")->isVisible());
    h.organizations.listMembersStep.release();
    QTRY_VERIFY(!h.page->isLoading());
    QCOMPARE(h.text("members-count"), QStringLiteral("1 member"));
    QVERIFY(h.find("members-refresh")->isEnabled());
    // One call from start() and one from the retry button, so the retry sent exactly one request.
    QCOMPARE(h.organizations.calls.size(), 2);
}

void TestOrganizationMembersPage::unchangedSaveMakesNoCall()
{
    Harness h;
    h.organizations.members = {member("u2", "Ivan", OrganizationRole::editor)};
    h.start();
    EditOrganizationMemberDialog *dialog = h.edit("u2");
    QVERIFY(dialog);
    press(dialog, "member-save");
    // When no call is expected there is no condition to wait for. Settling gives a stray request
    // the chance to be recorded before the list of calls is compared.
    settle();
    QCOMPARE(h.organizations.calls, QStringList{"list-members:band"});
    // Cancelling answers nothing either.
    dialog = h.edit("u2");
    // Both fields are changed before cancelling, so the check fails if the dialog passes its edits
    // on when it is cancelled.
    choose(dialog, OrganizationRole::owner, OrganizationMemberStatus::suspended);
    press(dialog, "member-edit-dialog-cancel");
    settle();
    QCOMPARE(h.organizations.calls, QStringList{"list-members:band"});
    QVERIFY(h.snackBar().isEmpty());
}

void TestOrganizationMembersPage::invitedMemberIsShownAsActive()
{
    Harness h;
    // The dialog offers active and suspended as access, so an invited member opens as active.
    // Saving another role then sends that status along, which the last check pins down as
    // "editor:active".
    h.organizations.members = {member("u2", "Ivan", OrganizationRole::member, OrganizationMemberStatus::invited,
                                      QStringLiteral("ivan@example.com"))};
    h.start();
    EditOrganizationMemberDialog *dialog = h.edit("u2");
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QComboBox *>("member-status")->currentText(), QStringLiteral("Active"));
    QCOMPARE(dialog->chosenStatus(), OrganizationMemberStatus::active);
    QCOMPARE(dialog->findChild<QLabel *>("member-status-help")->text(),
             QStringLiteral("Active members can access the workspace with their assigned role."));
    QCOMPARE(dialog->findChild<QLabel *>("member-email")->text(), QStringLiteral("ivan@example.com"));
    auto *role = dialog->findChild<RoleComboBox *>("member-role");
    QCOMPARE(role->count(), 4);
    QCOMPARE(role->itemText(3), QStringLiteral("Owner"));
    // The remove button is there because "u2" is not the signed-in user;
    // refusedUpdateLeavesTheListUnchanged() checks the opposite for "u1".
    QVERIFY(dialog->findChild<QPushButton *>("member-remove"));
    choose(dialog, OrganizationRole::editor, std::nullopt);
    press(dialog, "member-save");
    // Waiting for the size first also makes the index below valid, because a failed wait leaves
    // the test here.
    QTRY_COMPARE(h.organizations.calls.size(), 2);
    QCOMPARE(h.organizations.calls[1], QStringLiteral("update:band:u2:editor:active"));
}

void TestOrganizationMembersPage::updateChangesTheRowAfterTheBackendAccepted()
{
    Harness h;
    h.organizations.members = {member("u2", "Ivan", OrganizationRole::member)};
    h.start();
    // Holding the update separates the request from its answer, so the busy state and the
    // unchanged list can be seen in between.
    h.organizations.updateStep.hold = true;
    EditOrganizationMemberDialog *dialog = h.edit("u2");
    choose(dialog, std::nullopt, OrganizationMemberStatus::suspended);
    QCOMPARE(dialog->findChild<QLabel *>("member-status-help")->text(),
             QStringLiteral("Suspended members cannot access this workspace."));
    press(dialog, "member-save");
    QTRY_COMPARE(h.organizations.updateStep.waiting, 1);
    QCOMPARE(h.page->busyUserId(), std::optional<QString>("u2"));
    // The list changes only once the backend accepted.
    QCOMPARE(h.page->members().value(0).status, OrganizationMemberStatus::active);
    QVERIFY(h.find("member-busy"));
    h.organizations.updateStep.release();
    QTRY_VERIFY(!h.page->busyUserId());
    // The role was not touched in the dialog, yet the request carries it: "member" goes out
    // together with the new "suspended".
    QCOMPARE(h.organizations.calls.value(1), QStringLiteral("update:band:u2:member:suspended"));
    QCOMPARE(h.page->members().value(0).status, OrganizationMemberStatus::suspended);
    QCOMPARE(h.page->members().value(0).role, OrganizationRole::member);
    // Compares with the join date of any member made by the helper, so the updated entry must keep
    // the fields that the dialog does not edit.
    QCOMPARE(h.page->members().value(0).joinedAt, member("x", "x").joinedAt);
    QCOMPARE(h.find("organization-member-u2")->findChild<QLabel *>("member-access-label")->text(),
             QStringLiteral("Suspended"));
    QCOMPARE(h.snackBar(), QStringLiteral("Ivan updated."));
    // Suspending somebody else does not cost the owner their access, so the page must stay open.
    QCOMPARE(h.finished->count(), 0);
}

void TestOrganizationMembersPage::refusedUpdateLeavesTheListUnchanged()
{
    Harness h;
    // The signed-in owner edits their own row. Had the backend accepted the change to editor, the
    // page would have closed, so the refusal must leave the role, the row and the page as they
    // were.
    h.organizations.members = {member("u1", "Ana", OrganizationRole::owner)};
    h.start();
    const QString refusal = QStringLiteral("Assign another active owner before changing this owner.");
    h.organizations.updateStep.failWith([refusal] { throw UserFacingException(refusal); });
    EditOrganizationMemberDialog *dialog = h.edit("u1");
    // No removal of oneself.
    QVERIFY(!dialog->findChild<QPushButton *>("member-remove"));
    choose(dialog, OrganizationRole::editor, std::nullopt);
    press(dialog, "member-save");
    QTRY_COMPARE(h.text("members-error"), refusal);
    QCOMPARE(h.page->members().value(0).role, OrganizationRole::owner);
    QVERIFY(recordedOperations().contains("update-member"));
    QCOMPARE(h.finished->count(), 0);
    QVERIFY(!h.page->busyUserId());
}

void TestOrganizationMembersPage::ownChangesCloseThePageOnlyWhenAccessIsGivenUp_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<OrganizationRole>("role");
    QTest::addColumn<OrganizationMemberStatus>("status");
    QTest::addColumn<bool>("closes");
    // The page closes when the edited row is the user's own ("u1") and ownership or access is
    // lost; either loss is enough. The same two changes to "u9" must leave it open.
    QTest::newRow("self to editor") << "u1" << OrganizationRole::editor << OrganizationMemberStatus::active << true;
    QTest::newRow("self suspended") << "u1" << OrganizationRole::owner << OrganizationMemberStatus::suspended << true;
    QTest::newRow("other owner to editor") << "u9" << OrganizationRole::editor << OrganizationMemberStatus::active
                                           << false;
    QTest::newRow("other owner suspended") << "u9" << OrganizationRole::owner << OrganizationMemberStatus::suspended
                                           << false;
}

void TestOrganizationMembersPage::ownChangesCloseThePageOnlyWhenAccessIsGivenUp()
{
    QFETCH(QString, userId);
    QFETCH(OrganizationRole, role);
    QFETCH(OrganizationMemberStatus, status);
    QFETCH(bool, closes);
    Harness h;
    h.organizations.members = {member("u1", "Ana", OrganizationRole::owner),
                               member("u9", "Zoe", OrganizationRole::owner)};
    h.start();
    EditOrganizationMemberDialog *dialog = h.edit(userId);
    choose(dialog, role, status);
    press(dialog, "member-save");
    // The call is awaited before the busy state, because the page is also not busy before the save
    // has been handled. Checking the busy state alone could pass too early.
    QTRY_COMPARE(h.organizations.calls.size(), 2);
    QTRY_VERIFY(!h.page->busyUserId());
    settle();
    QCOMPARE(h.finished->count(), closes ? 1 : 0);
    // The argument is read only in the closing rows, since at(0) needs a recorded signal. True
    // tells the receiver that the user's own ownership or access has changed.
    if (closes)
        QCOMPARE(h.finished->at(0).at(0).toBool(), true);
}

void TestOrganizationMembersPage::removingAMemberAsksFirst()
{
    Harness h;
    // Three rounds follow on the same member: cancelled, refused and accepted. Only the last may
    // shorten the list.
    h.organizations.members = {member("u1", "Ana", OrganizationRole::owner), member("u2", "Ivan")};
    h.start();
    EditOrganizationMemberDialog *dialog = h.edit("u2");
    press(dialog, "member-remove");
    QDialog *confirm = nullptr;
    // The pointer is fetched anew in each round, because the dialog of the round before has been
    // closed and may be deleted.
    QTRY_VERIFY((confirm = h.removeConfirmation()));
    QCOMPARE(confirm->findChild<QLabel *>("member-remove-dialog-title")->text(), QStringLiteral("Remove Ivan?"));
    QCOMPARE(confirm->findChild<QLabel *>("member-remove-dialog-text")->text(),
             QStringLiteral("They will lose access to this workspace. Shared songs and setlists will remain available "
                            "to the workspace."));
    press(confirm, "member-remove-dialog-cancel");
    settle();
    QCOMPARE(h.organizations.calls.size(), 1);
    QCOMPARE(h.page->members().size(), 2);

    // A refusal keeps the row.
    h.organizations.removeStep.failWith(
        [] { throw UserFacingException(QStringLiteral("This member is no longer part of the workspace.")); });
    press(h.edit("u2"), "member-remove");
    QTRY_VERIFY((confirm = h.removeConfirmation()));
    press(confirm, "member-remove-confirm");
    QTRY_COMPARE(h.text("members-error"), QStringLiteral("This member is no longer part of the workspace."));
    QCOMPARE(h.page->members().size(), 2);
    QVERIFY(recordedOperations().contains("remove-member"));

    // The error message of the refused round is still showing at this point, so the successful
    // removal also has to hide it.
    h.organizations.removeStep.fail = {};
    press(h.edit("u2"), "member-remove");
    QTRY_VERIFY((confirm = h.removeConfirmation()));
    press(confirm, "member-remove-confirm");
    QTRY_COMPARE(h.page->members().size(), 1);
    QCOMPARE(h.organizations.calls.last(), QStringLiteral("remove:band:u2"));
    QCOMPARE(h.snackBar(), QStringLiteral("Ivan removed."));
    QVERIFY(!h.find<QLabel>("members-error")->isVisible());
    // The member list is already one shorter, but the widget of the old row may still wait for its
    // deletion. It has to run before the row is searched for by name.
    settle();
    QVERIFY(!h.find("organization-member-u2"));
    QCOMPARE(h.text("members-count"), QStringLiteral("1 member"));
    QCOMPARE(h.finished->count(), 0);
}

void TestOrganizationMembersPage::busyMemberDisablesEveryRow()
{
    Harness h;
    h.organizations.members = {member("u1", "Ana", OrganizationRole::owner), member("u2", "Ivan"),
                               member("u3", "Olga")};
    h.start();
    h.organizations.updateStep.hold = true;
    EditOrganizationMemberDialog *dialog = h.edit("u2");
    choose(dialog, OrganizationRole::editor, std::nullopt);
    press(dialog, "member-save");
    QTRY_COMPARE(h.organizations.updateStep.waiting, 1);
    // Only "u2" is being changed, but the rows of the others must be disabled too, so that no
    // second change can start while one is under way.
    for (const char *id : {"u1", "u2", "u3"})
        QVERIFY2(!h.find(QStringLiteral("organization-member-") + id)->isEnabled(), id);
    QVERIFY(!h.find("member-edit-u2")); // the progress indicator stands in its place
    QVERIFY(!h.find("members-refresh")->isEnabled());
    // The button in the row of "u3" counts as disabled through its disabled row, so edit() returns
    // null without clicking.
    QVERIFY(!h.edit("u3"));
    h.organizations.updateStep.release();
    QTRY_VERIFY(!h.page->busyUserId());
    for (const char *id : {"u1", "u2", "u3"})
        QVERIFY2(h.find(QStringLiteral("organization-member-") + id)->isEnabled(), id);
}

void TestOrganizationMembersPage::closedPageDropsTheAnswer()
{
    Harness h;
    h.organizations.members = {member("u2", "Ivan")};
    h.start();
    h.organizations.removeStep.hold = true;
    press(h.edit("u2"), "member-remove");
    QDialog *confirm = nullptr;
    QTRY_VERIFY((confirm = h.removeConfirmation()));
    press(confirm, "member-remove-confirm");
    QTRY_COMPARE(h.organizations.removeStep.waiting, 1);
    // The page is destroyed while its removal is still waiting in the repository. The answer
    // released next must find its way to an end without using the page.
    h.page.reset();
    h.organizations.removeStep.release();
    // The count falling to 0 shows that the held call has gone on; settling then runs whatever it
    // queued before the log is read.
    QTRY_COMPARE(h.organizations.removeStep.waiting, 0);
    settle();
    QVERIFY(!recordedOperations().contains("crash"));
}

void TestOrganizationMembersPage::screenshots_data()
{
    QTest::addColumn<QString>("screen");
    // Each name selects the setup in screenshots() and also names the saved image and the
    // reference it is compared with.
    for (const char *name : {"members-page", "members-empty", "members-denied", "members-error",
                             "members-edit-dialog", "members-remove-dialog"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestOrganizationMembersPage::screenshots()
{
    QFETCH(QString, screen);
    Harness h;
    // The members, the role and the load failure have to be in place before start(), because they
    // shape the first load. The two dialogs are opened afterwards from the loaded list.
    if (screen != "members-empty")
        h.organizations.members = {
            member("u1", "Ana Silva", OrganizationRole::owner, OrganizationMemberStatus::active,
                   QStringLiteral("ana@example.com")),
            member("u2", "ivan petrov", OrganizationRole::musicDirector, OrganizationMemberStatus::invited,
                   QStringLiteral("ivan@example.com")),
            member("u3", "Olga", OrganizationRole::editor, OrganizationMemberStatus::suspended)};
    if (screen == "members-denied")
        h.membership.role = OrganizationRole::editor;
    if (screen == "members-error")
        h.organizations.listMembersStep.failWith(networkDown());
    h.start();
    QWidget *target = h.page.get();
    if (screen == "members-edit-dialog") {
        // The dialog is grabbed by itself, without the page behind it. edit() can return null,
        // which the check below catches before the grab.
        target = h.edit("u2");
    } else if (screen == "members-remove-dialog") {
        press(h.edit("u2"), "member-remove");
        QTRY_VERIFY((target = h.removeConfirmation()));
    }
    QVERIFY(target);
    settle();
    const QImage shot = target->grab().toImage();
    // Saving is optional and comes before the comparison, so the picture is also written when the
    // comparison fails.
    if (qEnvironmentVariableIsSet("MARVOLA_SHOTS_DIR"))
        shot.save(QDir(qEnvironmentVariable("MARVOLA_SHOTS_DIR")).filePath(screen + ".png"));
    compareWithReference(shot, screen);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestOrganizationMembersPage)
#include "tst_organization_members_page.moc"
