/*
 * Assembles the invitation page from a title bar and three tabs, and links the forms to the list
 * of invitations. A change reported by the e-mail or link form leads to refreshManagement(), which
 * replaces the list view with a new one. The ways out, namely Back, Done and the legacy menu
 * entry, meet in finish(), which lets only the first answer through.
 */
#include "app/features/account/workspace_invitations_page.h"

#include "app/features/account/account_widgets.h"
#include "app/features/account/email_invitation_form.h"
#include "app/features/account/invitation_icons.h"
#include "app/features/account/managed_invitations_view.h"
#include "app/features/account/workspace_link_form.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace marvola {

// The repository is kept by reference and passed on to both forms and to each new list view, so it
// must outlive the page. The `membership` parameter is moved from here, which is why the body uses
// m_membership.
WorkspaceInvitationsPage::WorkspaceInvitationsPage(OrganizationMembership membership,
                                                   CachingOrganizationRepository &repository, ShareSheet *shareSheet,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_membership(std::move(membership))
    , m_repository(repository)
    , m_shareSheet(shareSheet)
{
    setObjectName(QStringLiteral("workspace-invitations-page"));
    setAutoFillBackground(true);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The title bar.
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("invitations-title-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The selector names the bar's object, so the white background and the border do not spread to
    // the widgets inside it.
    bar->setStyleSheet(QStringLiteral("#invitations-title-bar { background: white; border-bottom: 1px solid #e2ddd2; }"));
    auto *barColumns = new QHBoxLayout(bar);
    barColumns->setContentsMargins(8, 6, 8, 6);
    QPushButton *back = accountTextButton(QStringLiteral("Back"), QStringLiteral("invitations-back"));
    back->setIcon(invitationIcon(InvitationIcon::back, accountAccentColor));
    // The platform's Back key clicks the button and so closes the page with the same answer,
    // false.
    back->setShortcut(QKeySequence::Back);
    barColumns->addWidget(back);
    QLabel *title = accountLabel(QStringLiteral("Invite people"), QStringLiteral("invitations-title"));
    title->setWordWrap(false);
    setPixelFont(title, 18, QFont::Bold);
    barColumns->addWidget(title, 1);
    m_more = new QToolButton;
    m_more->setObjectName(QStringLiteral("invitations-more"));
    m_more->setToolTip(QStringLiteral("More invitation options"));
    m_more->setAccessibleName(QStringLiteral("More invitation options"));
    m_more->setIcon(invitationIcon(InvitationIcon::more, accountSubtleColor));
    m_more->setAutoRaise(true);
    m_more->setIconSize(QSize(22, 22));
    barColumns->addWidget(m_more);
    rows->addWidget(bar);

    // Opened with popup(), not exec(): no event loop runs inside the page.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("invitations-menu"));
    QAction *legacy = m_menu->addAction(QStringLiteral("Create invitation code (legacy)"));
    legacy->setObjectName(QStringLiteral("invitations-legacy-code"));

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("invitations-tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(18, 18));
    m_emailForm = new EmailInvitationForm(m_membership, m_repository);
    m_linkForm = new WorkspaceLinkForm(m_membership, m_repository, m_shareSheet);
    // A fixed container for the list view: the view inside can be replaced without removing the
    // tab, so the tab order and the user's current tab stay as they are.
    m_manageTab = new QWidget;
    m_manageTab->setObjectName(QStringLiteral("invitations-manage-tab"));
    m_manageLayout = new QVBoxLayout(m_manageTab);
    m_manageLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs->addTab(m_emailForm, invitationIcon(InvitationIcon::envelope, accountAccentColor), QStringLiteral("Email"));
    m_tabs->addTab(m_linkForm, invitationIcon(InvitationIcon::link, accountAccentColor),
                   QStringLiteral("Workspace link"));
    m_tabs->addTab(m_manageTab, invitationIcon(InvitationIcon::group, accountAccentColor), QStringLiteral("Manage"));
    rows->addWidget(m_tabs, 1);

    m_managedView = new ManagedInvitationsView(m_membership, m_repository, m_shareSheet);
    m_manageLayout->addWidget(m_managedView);

    connect(back, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_more, &QToolButton::clicked, this, [this] {
        // Lines up the right edges of menu and button. With a button 30 wide and a menu 220 wide,
        // the menu starts at x -190 and ends at 30. The size hint is used because the menu may not
        // have been shown yet and so has no final width.
        m_menu->popup(m_more->mapToGlobal(QPoint(m_more->width() - m_menu->sizeHint().width(), m_more->height())));
    });
    connect(legacy, &QAction::triggered, this, [this] { finish(true); });
    connect(m_emailForm, &EmailInvitationForm::invitationSent, this, &WorkspaceInvitationsPage::refreshManagement);
    connect(m_emailForm, &EmailInvitationForm::doneRequested, this, [this] { finish(false); });
    connect(m_linkForm, &WorkspaceLinkForm::invitationsChanged, this, &WorkspaceInvitationsPage::refreshManagement);
}

void WorkspaceInvitationsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus goes to the current tab on the first show only; when the page is hidden and shown
    // again, the user's focus is left alone.
    if (!m_focused) {
        m_focused = true;
        m_tabs->currentWidget()->setFocus();
    }
}

void WorkspaceInvitationsPage::refreshManagement()
{
    ++m_refreshCount;
    // A new view loads a fresh list; the old one's late answers are dropped with it.
    ManagedInvitationsView *old = m_managedView;
    m_managedView = new ManagedInvitationsView(m_membership, m_repository, m_shareSheet);
    // replaceWidget() returns the layout item of the old view, which the caller must delete. That
    // does not delete the view itself.
    delete m_manageLayout->replaceWidget(old, m_managedView);
    // Once out of the layout the old view would still be drawn as a child of the tab, so it is
    // hidden at once and deleted when control returns to the event loop.
    old->hide();
    old->deleteLater();
}

void WorkspaceInvitationsPage::finish(bool legacyCodeRequested)
{
    if (m_closed)
        return;
    // Set before the signal, so that a receiver which leads back into finish() does not cause a
    // second answer.
    m_closed = true;
    emit finished(legacyCodeRequested);
}

} // namespace marvola
