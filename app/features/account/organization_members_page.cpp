/*
 * Lists the members of a workspace for its owner and lets the owner change a member's role and
 * access or remove the member. An edit goes from the row to the dialog, whose answer applyUpdate
 * turns into an update or a second question before removal. The page's fields are the single
 * source for what is shown: methods change them and then call render, which rebuilds the rows.
 * Requests run in static coroutines that hold the page by QPointer and test it after waiting.
 * m_busyUserId lets one change run at a time, and m_finished lets the page report its end once.
 */
#include "app/features/account/organization_members_page.h"

#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/core/errors/user_facing_error.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/settings_icons.h"
#include "app/features/account/settings_widgets.h"
#include "app/features/common/snack_bar.h"
#include "core/base/errors.h"
#include "core/base/white_space.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

namespace {

using Page = QPointer<OrganizationMembersPage>;

const QString activeHelp = QStringLiteral("Active members can access the workspace with their assigned role.");
const QString suspendedHelp = QStringLiteral("Suspended members cannot access this workspace.");

// The fallback after the switch is reached just by a value outside the enumeration, which then
// reads as "Active".
QString accessLabel(OrganizationMemberStatus status)
{
    switch (status) {
    case OrganizationMemberStatus::invited: return QStringLiteral("Invited");
    case OrganizationMemberStatus::active: return QStringLiteral("Active");
    case OrganizationMemberStatus::suspended: return QStringLiteral("Suspended");
    }
    return QStringLiteral("Active");
}

QLabel *chip(const QString &text, bool highlighted, const QString &objectName)
{
    QLabel *label = accountLabel(text, objectName);
    label->setWordWrap(false);
    label->setStyleSheet(highlighted
                             ? QStringLiteral("background: #dcefe2; color: #1d5a32; border-radius: 9px; padding: 2px 8px;")
                             : QStringLiteral("background: #eef0f1; color: #3c4043; border-radius: 9px; padding: 2px 8px;"));
    setPixelFont(label, 12, QFont::DemiBold);
    return label;
}

QLabel *initialsAvatar(const QString &text, int size)
{
    auto *avatar = new QLabel(text);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFixedSize(size, size);
    // A radius of half the size turns the square into a circle. At the 38 pixels used in the rows
    // the radius is 19 and the font below 38 * 2 / 5 = 15 pixels, rounded down.
    avatar->setStyleSheet(QStringLiteral("background: #e3eff1; color: #1e5b65; border-radius: %1px;").arg(size / 2));
    setPixelFont(avatar, size * 2 / 5, QFont::Bold);
    return avatar;
}


} // namespace

// --- The edit dialog ------------------------------------------------------------

EditOrganizationMemberDialog::EditOrganizationMemberDialog(const OrganizationMember &member, bool canRemove,
                                                           QWidget *parent)
    : AccountDialog(QStringLiteral("member-edit-dialog"), QStringLiteral("Edit ") + member.displayName, parent)
{
    setMinimumWidth(440);
    // The address is optional; without one the dialog starts with the role.
    if (member.email) {
        QLabel *email = addText(*member.email, QStringLiteral("member-email"));
        setPixelFont(email, 12);
    }
    QLabel *roleCaption = accountLabel(QStringLiteral("Role"));
    m_role = new RoleComboBox({OrganizationRole::member, OrganizationRole::editor, OrganizationRole::musicDirector,
                               OrganizationRole::owner},
                              QStringLiteral("member-role"));
    m_role->setRole(member.role);
    roleCaption->setBuddy(m_role);
    content()->addWidget(roleCaption);
    content()->addWidget(m_role);

    QLabel *statusCaption = accountLabel(QStringLiteral("Access"));
    m_status = new QComboBox;
    m_status->setObjectName(QStringLiteral("member-status"));
    m_status->setAccessibleName(QStringLiteral("Access"));
    m_status->setMinimumHeight(32);
    // Each entry carries its status as a number, which chosenStatus turns back into the
    // enumeration, so the texts can change freely. The order cannot: the line that picks the
    // initial entry relies on "Suspended" being at index 1.
    m_status->addItem(QStringLiteral("Active"), int(OrganizationMemberStatus::active));
    m_status->addItem(QStringLiteral("Suspended"), int(OrganizationMemberStatus::suspended));
    // An invitation not yet taken up counts as active access here.
    m_status->setCurrentIndex(member.status == OrganizationMemberStatus::suspended ? 1 : 0);
    statusCaption->setBuddy(m_status);
    content()->addWidget(statusCaption);
    content()->addWidget(m_status);
    QLabel *help = addText(QString(), QStringLiteral("member-status-help"));
    setPixelFont(help, 12);
    const auto explain = [this, help] {
        help->setText(chosenStatus() == OrganizationMemberStatus::suspended ? suspendedHelp : activeHelp);
    };
    // Called once by hand, because the initial entry was chosen before the connection below exists
    // and the help text would otherwise stay empty.
    explain();
    connect(m_status, &QComboBox::currentIndexChanged, this, explain);

    QList<QPushButton *> buttons;
    // The page passes false for the user's own row, so nobody can remove themselves here.
    if (canRemove) {
        QPushButton *remove = new QPushButton(QStringLiteral("Remove member"));
        remove->setObjectName(QStringLiteral("member-remove"));
        remove->setStyleSheet(QStringLiteral("QPushButton { color: #b3261e; border: 1px solid #e6b8b4;"
                                             " border-radius: 6px; padding: 6px 12px; background: white; }"
                                             "QPushButton:hover { background: #fbeeed; }"));
        connect(remove, &QPushButton::clicked, this, [this] {
            // Emitted before accept, while the dialog and its boxes are certain to exist. The role
            // and status travel along, but applyUpdate looks at the remove flag first and ignores
            // them.
            emit answered(MemberUpdate{chosenRole(), chosenStatus(), true});
            accept();
        });
        buttons << remove;
    }
    // Cancelling emits no answer from here, so the page has nothing to undo.
    buttons << cancelButton();
    auto *save = new QPushButton(QStringLiteral("Save changes"));
    save->setObjectName(QStringLiteral("member-save"));
    connect(save, &QPushButton::clicked, this, [this] {
        emit answered(MemberUpdate{chosenRole(), chosenStatus(), false});
        accept();
    });
    buttons << save;
    addButtons(buttons);
}

OrganizationRole EditOrganizationMemberDialog::chosenRole() const
{
    return m_role->role();
}

OrganizationMemberStatus EditOrganizationMemberDialog::chosenStatus() const
{
    // Relies on the entry's data being the number stored by the constructor, not on its position
    // or text.
    return OrganizationMemberStatus(m_status->currentData().toInt());
}

// --- The page -------------------------------------------------------------------

OrganizationMembersPage::OrganizationMembersPage(QString currentUserId, OrganizationMembership membership,
                                                 OrganizationRepository &organizations, QWidget *parent)
    : QWidget(parent)
    , m_currentUserId(std::move(currentUserId))
    , m_membership(std::move(membership))
    , m_organizations(organizations)
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPushButton *back = nullptr;
    QLabel *title = nullptr;
    layout->addWidget(pageHeader(QStringLiteral("Members"), QStringLiteral("members-back"), &back, &title));
    title->setObjectName(QStringLiteral("members-title"));
    connect(back, &QPushButton::clicked, this, [this] {
        // The page reports its end at most once. updateTask sets the same flag when users give up
        // their own access, so a click on Back after that does nothing. The argument is false for
        // simply leaving and true for lost access.
        if (!m_finished) {
            m_finished = true;
            emit finished(false);
        }
    });

    // The page for other roles ends here with a header, a working Back button and the message. The
    // widgets that render uses are not created, so render must not run in this state; loadMembers
    // tests the role for that reason.
    if (m_membership.role != OrganizationRole::owner) {
        setObjectName(QStringLiteral("members-access-denied-page"));
        QLabel *denied = accountLabel(QStringLiteral("Only workspace owners can manage members."),
                                      QStringLiteral("members-access-denied"));
        denied->setAlignment(Qt::AlignCenter);
        layout->addWidget(denied, 1);
        return;
    }
    setObjectName(QStringLiteral("organization-members-page"));

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("members-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
    auto *canvas = new QWidget;
    auto *columns = new QHBoxLayout(canvas);
    columns->setContentsMargins(24, 16, 24, 24);
    auto *column = new QWidget;
    column->setMaximumWidth(720);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    columns->addStretch(1);
    // The stretches of 1, 100 and 1 give a narrow window's width almost wholly to the column. Once
    // it reaches its maximum of 720 the rest goes to the two sides equally: with 952 pixels
    // between the margins, 116 on each side.
    columns->addWidget(column, 100);
    columns->addStretch(1);
    scroll->setWidget(canvas);
    auto *content = new QVBoxLayout(column);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);

    // The header row: the workspace and its member count.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    QLabel *avatar = settingsIconLabel(SettingsIcon::group, 44, accountAccentColor);
    // A smaller picture replaces the first one, so that the icon sits inside the round background
    // with some space around it.
    avatar->setPixmap(settingsIconPixmap(SettingsIcon::group, 28, accountAccentColor));
    avatar->setStyleSheet(QStringLiteral("background: #e3eff1; border-radius: 22px;"));
    header->addWidget(avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel *name = accountLabel(m_membership.organizationName, QStringLiteral("members-workspace-name"));
    setPixelFont(name, 16, QFont::Bold);
    names->addWidget(name);
    // Left empty here; render writes either the count or the loading text.
    m_count = accountLabel(QString(), QStringLiteral("members-count"));
    names->addWidget(m_count);
    header->addLayout(names, 1);
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("members-refresh"));
    refresh->setToolTip(QStringLiteral("Refresh members"));
    refresh->setAccessibleName(QStringLiteral("Refresh members"));
    refresh->setIcon(settingsIcon(SettingsIcon::refresh, accountAccentColor));
    refresh->setIconSize(QSize(22, 22));
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, &OrganizationMembersPage::loadMembers);
    header->addWidget(refresh);
    content->addLayout(header);
    // Kept so that render can disable it while a load or a change is running.
    m_refresh = refresh;

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("members-loading-bar"));
    // Equal limits of 0 make the bar show endless movement instead of a share of the work.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    content->addWidget(m_progress);

    m_errorRow = new QWidget;
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(settingsIconLabel(SettingsIcon::error, 20, accountErrorColor), 0, Qt::AlignTop);
    m_error = accountErrorLabel(QStringLiteral("members-error"));
    errorLayout->addWidget(m_error, 1);
    content->addWidget(m_errorRow);

    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    content->addWidget(m_list);
    content->addStretch(1);

    render();
    // Renders again with the loading state before control returns to the event loop, so the "No
    // members found." from the render above is not painted first.
    loadMembers();
}

// Takes the first character of each of the first two words, in upper case: "anna lee smith" gives
// "AL" and "anna" gives "A". The result can be longer than two characters, since upper case may
// expand, as "ß" does to "SS".
QString OrganizationMembersPage::initials(const QString &name)
{
    QString result;
    const QString trimmed = trimmedText(name);
    int taken = 0;
    qsizetype i = 0;
    while (i < trimmed.size() && taken < 2) {
        // Skips a whole run of blanks, so a double space between words does not use up one of the
        // two places.
        while (i < trimmed.size() && isWhiteSpace(trimmed.at(i).unicode()))
            ++i;
        if (i >= trimmed.size())
            break;
        // The first character of the piece, a surrogate pair kept whole.
        const qsizetype start = i;
        // A character outside the 16-bit range takes two units, and cutting between them would
        // leave half a character. A high surrogate at the very end has no partner and is taken
        // alone.
        const qsizetype length = trimmed.at(i).isHighSurrogate() && i + 1 < trimmed.size() ? 2 : 1;
        result += trimmed.mid(start, length).toUpper();
        ++taken;
        while (i < trimmed.size() && !isWhiteSpace(trimmed.at(i).unicode()))
            ++i;
    }
    // A name that is empty or all blanks still gets a mark in its circle.
    return result.isEmpty() ? QStringLiteral("?") : result;
}

QString OrganizationMembersPage::memberCountText(qsizetype count)
{
    // One takes the singular; zero reads "0 members".
    return QString::number(count) + (count == 1 ? QStringLiteral(" member") : QStringLiteral(" members"));
}

void OrganizationMembersPage::loadMembers()
{
    // A second request during a running one is ignored rather than queued, so two answers cannot
    // compete for m_members.
    if (m_membership.role != OrganizationRole::owner || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.reset();
    // Shows the loading state at once. The old members are kept until the answer, so a refresh
    // leaves the rows visible under the moving bar.
    render();
    // The task gets copies and pointers instead of the page itself, because the page may be closed
    // before the answer comes.
    runDetached(loadTask(Page(this), &m_organizations, m_membership.organizationId));
}

QCoro::Task<void> OrganizationMembersPage::loadTask(Page page, OrganizationRepository *organizations,
                                                   QString organizationId)
{
    QList<OrganizationMember> members;
    std::exception_ptr failure;
    try {
        members = co_await organizations->listOrganizationMembers(organizationId);
    } catch (...) {
        // The failure is only stored here. The page has to be tested before either outcome is
        // used, and this way one test serves both.
        failure = std::current_exception();
    }
    if (!page)
        co_return;
    // A failed load leaves m_members untouched, so rows from an earlier load stay next to the
    // error.
    if (failure)
        page->fail(failure, QStringLiteral("load-members"));
    else
        page->m_members = members;
    // Reset on both paths and before render; otherwise Refresh would stay disabled and loadMembers
    // would refuse to start again.
    page->m_isLoading = false;
    page->render();
}

// Turns a stored failure into the text for the error row. It does not render: callers do that
// after they have updated the rest of their state.
void OrganizationMembersPage::fail(std::exception_ptr error, const QString &operation)
{
    try {
        // Throwing the stored exception again is the way to get at its type. Anything not derived
        // from std::exception is replaced by a general Error, so that it is recorded and shown as
        // well.
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        recordHandledError(failure, operation);
        m_errorMessage = userFacingErrorMessage(failure);
    } catch (...) {
        const Error failure(QStringLiteral("Unknown failure"));
        recordHandledError(failure, operation);
        m_errorMessage = userFacingErrorMessage(failure);
    }
}

void OrganizationMembersPage::editMember(const OrganizationMember &member)
{
    if (m_busyUserId)
        return;
    // The comparison is false for the user's own row, which leaves "Remove member" out of the
    // dialog.
    auto *dialog = new EditOrganizationMemberDialog(member, member.userId != m_currentUserId, this);
    // The member is captured by value: the row and the entry in m_members it came from may both be
    // replaced while the dialog is open.
    connect(dialog, &EditOrganizationMemberDialog::answered, this,
            [this, member](const MemberUpdate &update) { applyUpdate(member, update); });
    dialog->open();
}

void OrganizationMembersPage::applyUpdate(const OrganizationMember &member, const MemberUpdate &update)
{
    // Comes before the comparison below, since a removal usually carries an unchanged role and
    // status.
    if (update.remove) {
        removeMember(member);
        return;
    }
    // Compared with the member as it was when the dialog opened. Saving without a difference sends
    // no request and shows no message.
    if (update.role == member.role && update.status == member.status)
        return;
    // Tested again although editMember did so: another change may have begun between opening the
    // dialog and answering it.
    if (m_busyUserId)
        return;
    // Set before render, which then disables the rows and Refresh and puts a moving bar in this
    // member's row.
    m_busyUserId = member.userId;
    m_errorMessage.reset();
    render();
    runDetached(updateTask(Page(this), &m_organizations, m_membership.organizationId, member, update));
}

QCoro::Task<void> OrganizationMembersPage::updateTask(Page page, OrganizationRepository *organizations,
                                                     QString organizationId, OrganizationMember member,
                                                     MemberUpdate update)
{
    std::exception_ptr failure;
    try {
        co_await organizations->updateOrganizationMember(organizationId, update.role, update.status, member.userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page)
        co_return;
    // Comes before the outcome is looked at, so that the rows are usable again after a failure
    // too.
    page->m_busyUserId.reset();
    if (failure) {
        page->fail(failure, QStringLiteral("update-member"));
        page->render();
        co_return;
    }
    // The shown entry is corrected in place, without asking for the list again. It is searched by
    // id because the member held here is a copy; if the id is no longer listed, nothing changes.
    for (OrganizationMember &shown : page->m_members) {
        if (shown.userId == member.userId) {
            shown.role = update.role;
            shown.status = update.status;
        }
    }
    page->render();
    showSnackBar(page, member.displayName + QStringLiteral(" updated."));
    // True when users change their own entry so that they are no longer an active owner, for
    // instance from owner to editor or from active to suspended. The page is for owners, so it
    // ends then.
    const bool gaveUpOwnAccess = member.userId == page->m_currentUserId
                                 && (update.role != OrganizationRole::owner
                                     || update.status != OrganizationMemberStatus::active);
    // Back may have been pressed during the wait, in which case the end is already reported. The
    // signal is the last step because a receiver may delete the page, and nothing may touch it
    // afterwards.
    if (gaveUpOwnAccess && !page->m_finished) {
        page->m_finished = true;
        emit page->finished(true);
    }
}

void OrganizationMembersPage::removeMember(const OrganizationMember &member)
{
    if (m_busyUserId)
        return;
    // Reached from the edit dialog's answer: removal asks a second time, and nothing is sent
    // before that confirmation.
    auto *dialog = new ConfirmationDialog(
        QStringLiteral("member-remove-dialog"), QStringLiteral("Remove ") + member.displayName + u'?',
        QStringLiteral("They will lose access to this workspace. Shared songs and setlists will remain available to "
                       "the workspace."),
        QStringLiteral("Remove member"), QStringLiteral("member-remove-confirm"), true, this);
    connect(dialog, &ConfirmationDialog::confirmed, this, [this, member] {
        // The question can stay open for a while, so the test from the start is repeated at the
        // moment of the answer.
        if (m_busyUserId)
            return;
        m_busyUserId = member.userId;
        m_errorMessage.reset();
        render();
        runDetached(removeTask(Page(this), &m_organizations, m_membership.organizationId, member));
    });
    dialog->open();
}

QCoro::Task<void> OrganizationMembersPage::removeTask(Page page, OrganizationRepository *organizations,
                                                     QString organizationId, OrganizationMember member)
{
    // Follows the pattern of updateTask but has no step for the user's own entry, because the edit
    // dialog offers no removal there.
    std::exception_ptr failure;
    try {
        co_await organizations->removeOrganizationMember(organizationId, member.userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page)
        co_return;
    page->m_busyUserId.reset();
    // After a failure the member stays in the list and the error row says why.
    if (failure) {
        page->fail(failure, QStringLiteral("remove-member"));
        page->render();
        co_return;
    }
    // Drops the entry locally by id instead of loading again. An id that is no longer there
    // changes nothing.
    page->m_members.removeIf([&member](const OrganizationMember &shown) { return shown.userId == member.userId; });
    page->render();
    showSnackBar(page, member.displayName + QStringLiteral(" removed."));
}

// Brings the widgets in line with the fields and may be called after any change to them. It needs
// the widgets that the constructor creates for owners.
void OrganizationMembersPage::render()
{
    m_count->setText(m_isLoading ? QStringLiteral("Loading members\u2026") : memberCountText(m_members.size()));
    // Refresh is also closed during a change: a list requested before the change took effect could
    // otherwise overwrite it on screen.
    m_refresh->setEnabled(!m_isLoading && !m_busyUserId);
    m_progress->setVisible(m_isLoading);
    setAccountErrorText(m_error, m_errorMessage.value_or(QString()));
    m_errorRow->setVisible(m_errorMessage.has_value());

    // The list is rebuilt: it is short, and every change comes from one answer.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        // Deletion is postponed because render can be running inside a click on a button in these
        // very rows, such as "Try again".
        if (QWidget *widget = item->widget()) {
            // Out of the page at once, so that nothing finds the old rows.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // A layout item taken out belongs to the caller. Deleting it does not delete the widget,
        // which is dealt with above.
        delete item;
    }
    // Applies while there is nothing to show yet. With members already present the rows are drawn
    // as usual and the thin bar above tells of the refresh.
    if (m_isLoading && m_members.isEmpty()) {
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("members-loading"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(160);
        m_listLayout->addWidget(spinner, 0, Qt::AlignCenter);
        return;
    }
    // Also the outcome of a failed first load: the error row then stands above this text, and "Try
    // again" starts a new load.
    if (m_members.isEmpty()) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("members-empty"));
        auto *column = new QVBoxLayout(empty);
        column->setContentsMargins(0, 24, 0, 24);
        column->addWidget(settingsIconLabel(SettingsIcon::group, 40, accountSubtleColor), 0, Qt::AlignCenter);
        QLabel *text = accountLabel(QStringLiteral("No members found."), QStringLiteral("members-empty-text"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        QPushButton *retry = outlinedButton(QStringLiteral("Try again"), QStringLiteral("members-retry"));
        retry->setEnabled(!m_isLoading);
        connect(retry, &QPushButton::clicked, this, &OrganizationMembersPage::loadMembers);
        column->addWidget(retry, 0, Qt::AlignCenter);
        m_listLayout->addWidget(empty);
        return;
    }
    for (const OrganizationMember &member : std::as_const(m_members))
        m_listLayout->addWidget(memberRow(member));
}

// Builds one row without a parent; adding it to the list's layout gives it one. The row holds a
// copy of the member, so it does not depend on the entry in m_members.
QWidget *OrganizationMembersPage::memberRow(const OrganizationMember &member)
{
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("organization-member-") + member.userId);
    // Selecting by object name keeps the border and background to the row itself. A rule for
    // QFrame would reach the labels too, as QLabel is derived from it.
    row->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #e2ddd2; border-radius: 10px; }")
                           .arg(row->objectName()));
    // While any member's change is running the rows are disabled as a whole, which matches the
    // tests of m_busyUserId in the edit and removal steps.
    row->setEnabled(!m_busyUserId);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);
    layout->addWidget(initialsAvatar(initials(member.displayName), 38), 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    const bool isSelf = member.userId == m_currentUserId;
    QLabel *name = accountLabel(member.displayName + (isSelf ? QStringLiteral(" (you)") : QString()),
                                QStringLiteral("member-name"));
    setPixelFont(name, 14, QFont::DemiBold);
    text->addWidget(name);
    if (member.email) {
        QLabel *email = accountLabel(*member.email, QStringLiteral("member-email"));
        // Changes one colour in a copy of the label's palette and leaves its other colours as they
        // were.
        QPalette subtle = email->palette();
        subtle.setColor(QPalette::WindowText, accountSubtleColor);
        email->setPalette(subtle);
        text->addWidget(email);
    }
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    chips->addWidget(chip(roleLabel(member.role), false, QStringLiteral("member-role-label")));
    // Green is for active members; invited and suspended ones get the grey chip, as does the role
    // beside it.
    chips->addWidget(chip(accessLabel(member.status), member.status == OrganizationMemberStatus::active,
                          QStringLiteral("member-access-label")));
    chips->addStretch(1);
    text->addLayout(chips);
    layout->addLayout(text, 1);
    // An empty optional equals no id, so when nothing is running each row gets its edit button.
    // During a change the affected row shows the moving bar in its place.
    if (m_busyUserId == member.userId) {
        auto *busy = new QProgressBar;
        busy->setObjectName(QStringLiteral("member-busy"));
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(40, 6);
        layout->addWidget(busy, 0, Qt::AlignVCenter);
    } else {
        auto *edit = new QToolButton;
        edit->setObjectName(QStringLiteral("member-edit-") + member.userId);
        edit->setToolTip(QStringLiteral("Edit ") + member.displayName);
        edit->setAccessibleName(QStringLiteral("Edit ") + member.displayName);
        edit->setIcon(settingsIcon(SettingsIcon::edit, accountAccentColor));
        edit->setIconSize(QSize(20, 20));
        edit->setAutoRaise(true);
        edit->setEnabled(!m_busyUserId);
        // Captures the member by value, since m_members may be replaced by a load before the
        // click.
        connect(edit, &QToolButton::clicked, this, [this, member] { editMember(member); });
        layout->addWidget(edit, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace marvola
