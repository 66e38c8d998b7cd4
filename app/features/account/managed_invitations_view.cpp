/*
 * Shows a workspace's invitations as a column of cards and runs the regenerate and revoke actions
 * on them. Card signals lead to a confirmation dialog, then through runOnCard to a static
 * coroutine that makes the change and asks for the list again. List answers go through applyList
 * and messages through setError, and both end in render, which picks the page and the visible
 * parts. The coroutines hold the view by QPointer and test it after waiting, since it may be
 * destroyed meanwhile. m_generation numbers the list requests, so that an answer overtaken by a
 * newer request is dropped.
 */
#include "app/features/account/managed_invitations_view.h"

#include "app/core/errors/user_facing_error.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/invitation_icons.h"
#include "app/features/account/invitation_widgets.h"
#include "app/features/common/screen_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace marvola {

namespace {

// A spinning arc that turns only while it is shown.
class ProgressSpinner final : public QWidget {
public:
    explicit ProgressSpinner(int size, QWidget *parent = nullptr) : QWidget(parent), m_timer(new QTimer(this))
    {
        setFixedSize(size, size);
        // Twelve steps of 80 ms make one full turn in 960 ms.
        m_timer->setInterval(80);
        connect(m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 12;
            update();
        });
    }

protected:
    // The stacked widget hides the page that is not current, so the timer stops as soon as the
    // list page takes over.
    void showEvent(QShowEvent *) override { m_timer->start(); }
    void hideEvent(QHideEvent *) override { m_timer->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(accountAccentColor, width() / 10.0, Qt::SolidLine, Qt::RoundCap));
        // The inset leaves room for half the pen's width, so the stroke is not cut at the edge: at
        // 36 pixels the inset is 4.5 and the pen 3.6 wide, of which 1.8 lies outside the arc's
        // line.
        const qreal inset = width() / 8.0;
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Subtracting 30 degrees a step therefore turns the arc clockwise: step 0 starts at 90
        // degrees (twelve o'clock), step 3 at 0 (three o'clock). The arc spans 270 degrees and
        // leaves a quarter open.
        painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), (90 - 30 * m_step) * 16, 270 * 16);
    }

private:
    QTimer *m_timer;
    int m_step = 0;
};

// Gives just the colours; the card appends the shape and the font. There is no default case, so a
// compiler can warn when a new status is not handled here; such a value would get no colours.
QString statusColors(ManagedInvitationStatus status)
{
    switch (status) {
    case ManagedInvitationStatus::active: return QStringLiteral("background: #dcefe2; color: #1d5e31;");
    case ManagedInvitationStatus::expired: return QStringLiteral("background: #ecebe7; color: #5f6368;");
    case ManagedInvitationStatus::revoked: return QStringLiteral("background: #f9dedc; color: #8c1d18;");
    case ManagedInvitationStatus::exhausted: return QStringLiteral("background: #fbecc9; color: #6b4e00;");
    }
    return QString();
}

} // namespace

QString ManagedInvitationCard::titleOf(const ManagedInvitation &invitation)
{
    if (invitation.invitationKind == InvitationKind::workspaceLink)
        return QStringLiteral("Workspace-wide link");
    // A missing address and one of nothing but blanks are treated alike: both end up as "Email
    // invitation".
    const QString email = invitation.inviteeEmail.value_or(QString()).trimmed();
    return email.isEmpty() ? QStringLiteral("Email invitation") : email;
}

ManagedInvitationCard::ManagedInvitationCard(const ManagedInvitation &invitation, QWidget *parent)
    : QFrame(parent)
    , m_invitationId(invitation.invitationId)
{
    setObjectName(QStringLiteral("managed-invitation-") + invitation.invitationId);
    setFrameShape(QFrame::StyledPanel);
    // The property has to be set before the style sheet, whose selector tests it. The selector
    // keeps the border and background to the card: QLabel is a QFrame too, so a plain QFrame rule
    // would also frame the labels inside.
    setProperty("invitationCard", true);
    setStyleSheet(QStringLiteral("QFrame[invitationCard=\"true\"] { background: white; border: 1px solid #ddd8cc;"
                                 " border-radius: 10px; }"));
    const bool isLink = invitation.invitationKind == InvitationKind::workspaceLink;

    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(16, 14, 16, 14);
    columns->setSpacing(14);
    columns->addWidget(invitationIconLabel(isLink ? InvitationIcon::link : InvitationIcon::envelope, 24,
                                           accountAccentColor),
                       0, Qt::AlignTop);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(4);
    auto *titleRow = new QHBoxLayout;
    QLabel *title = accountLabel(titleOf(invitation), QStringLiteral("managed-invitation-title"));
    title->setWordWrap(false);
    // With the Ignored policy the width of the text does not count, so a long address is cut off
    // instead of pushing the status out of the card. The minimum of 80 pixels keeps some of it
    // readable.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setMinimumWidth(80);
    setPixelFont(title, 15, QFont::DemiBold);
    titleRow->addWidget(title, 1);
    QLabel *status = accountLabel(invitationStatusLabel(invitation.status), QStringLiteral("managed-invitation-status"));
    status->setWordWrap(false);
    status->setStyleSheet(statusColors(invitation.status)
                          + QStringLiteral(" border-radius: 10px; padding: 2px 10px; font-weight: 600;"));
    titleRow->addWidget(status, 0, Qt::AlignRight | Qt::AlignVCenter);
    rows->addLayout(titleRow);
    rows->addWidget(invitationSubtleLabel(roleLabel(invitation.grantedRole) + QStringLiteral(" \u2022 Expires ")
                                              + formatInvitationDate(invitation.expiresAt),
                                          QStringLiteral("managed-invitation-details")));
    if (isLink) {
        // The three numbers are taken from the record as they are, nothing is computed here. With
        // 3, 10 and 7 the line reads "3 of 10 uses", a bullet and "7 remaining".
        rows->addWidget(invitationSubtleLabel(QStringLiteral("%1 of %2 uses \u2022 %3 remaining")
                                                  .arg(invitation.useCount)
                                                  .arg(invitation.maxUses)
                                                  .arg(invitation.remainingUses),
                                              QStringLiteral("managed-invitation-uses")));
    }
    // Other statuses get no buttons, so m_regenerate and m_revoke stay null, as does m_regenerate
    // on an active e-mail invitation. setBusy depends on these null values.
    if (invitation.status == ManagedInvitationStatus::active) {
        auto *actions = new QHBoxLayout;
        actions->setSpacing(6);
        if (isLink) {
            m_regenerate = accountTextButton(QStringLiteral("Regenerate"), QStringLiteral("managed-invitation-regenerate"));
            m_regenerate->setIcon(invitationIcon(InvitationIcon::refresh, accountAccentColor));
            actions->addWidget(m_regenerate);
            // The signal passes a reference to the card's own member. The view's slots copy the id
            // into their callbacks, because a list answer may replace this card before the dialog
            // is answered.
            connect(m_regenerate, &QPushButton::clicked, this, [this] { emit regenerateRequested(m_invitationId); });
        }
        m_revoke = accountTextButton(QStringLiteral("Revoke"), QStringLiteral("managed-invitation-revoke"));
        m_revoke->setIcon(invitationIcon(InvitationIcon::block, accountErrorColor));
        // Appended to the button's present style sheet, so that rules already there are kept.
        m_revoke->setStyleSheet(m_revoke->styleSheet() + QStringLiteral("QPushButton { color: #b3261e; }"));
        m_revokeProgress = new ButtonProgress(m_revoke, accountErrorColor);
        actions->addWidget(m_revoke);
        actions->addStretch(1);
        connect(m_revoke, &QPushButton::clicked, this, [this] { emit revokeRequested(m_invitationId); });
        rows->addLayout(actions);
    }
    columns->addLayout(rows, 1);
}

// Regenerate is disabled along with Revoke although only Revoke spins, so a second action cannot
// be started on the same card. m_revokeProgress is created together with m_revoke and needs no
// check of its own.
void ManagedInvitationCard::setBusy(bool busy)
{
    if (m_regenerate)
        m_regenerate->setEnabled(!busy);
    if (m_revoke) {
        m_revoke->setEnabled(!busy);
        m_revokeProgress->setRunning(busy);
    }
}

ManagedInvitationsView::ManagedInvitationsView(OrganizationMembership membership,
                                               CachingOrganizationRepository &repository, ShareSheet *shareSheet,
                                               QWidget *parent)
    : QWidget(parent)
    , m_membership(std::move(membership))
    , m_repository(repository)
    , m_shareSheet(shareSheet)
    , m_pages(new QStackedWidget)
{
    setObjectName(QStringLiteral("managed-invitations-view"));
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    // Adding m_pages to the layout also gives it this view as parent; it was created without one.
    frame->addWidget(m_pages);

    auto *loading = new QWidget;
    loading->setObjectName(QStringLiteral("managed-invitations-loading"));
    auto *centre = new QVBoxLayout(loading);
    centre->addWidget(new ProgressSpinner(36), 0, Qt::AlignCenter);
    // The order of the two addWidget calls on m_pages matters: render selects the pages by index,
    // 0 for loading and 1 for the list.
    m_pages->addWidget(loading);

    auto *listPage = new QWidget;
    listPage->setObjectName(QStringLiteral("managed-invitations-page"));
    QScrollArea *scroll = nullptr;
    QVBoxLayout *column = addInvitationColumn(listPage, &scroll);
    scroll->setObjectName(QStringLiteral("managed-invitations-list"));
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(invitationHeading(QStringLiteral("Manage invitations")), 1);
    auto *refresh = accountTextButton(QString(), QStringLiteral("managed-invitations-refresh"));
    refresh->setIcon(invitationIcon(InvitationIcon::refresh, accountAccentColor));
    refresh->setToolTip(QStringLiteral("Refresh (F5)"));
    // The button shows an icon and no text, so a screen reader needs this name.
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    headingRow->addWidget(refresh, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(headingRow);
    column->addWidget(invitationSubtleLabel(QStringLiteral("Review active, expired, exhausted, and revoked invites.")));
    m_errorLabel = invitationErrorLabel();
    column->addWidget(m_errorLabel);
    m_retry = accountTextButton(QStringLiteral("Try again"), QStringLiteral("managed-invitations-retry"));
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("managed-invitations-empty"));
    auto *emptyRows = new QVBoxLayout(m_empty);
    emptyRows->setContentsMargins(0, 40, 0, 40);
    emptyRows->addWidget(invitationIconLabel(InvitationIcon::envelope, 48, accountSubtleColor), 0, Qt::AlignHCenter);
    QLabel *none = invitationSubtleLabel(QStringLiteral("No invitations yet"));
    none->setAlignment(Qt::AlignHCenter);
    emptyRows->addWidget(none);
    column->addWidget(m_empty);

    m_cards = new QWidget;
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(0, 6, 0, 0);
    m_cardsLayout->setSpacing(10);
    column->addWidget(m_cards);
    column->addStretch(1);
    m_pages->addWidget(listPage);

    connect(refresh, &QPushButton::clicked, this, &ManagedInvitationsView::load);
    connect(m_retry, &QPushButton::clicked, this, &ManagedInvitationsView::load);
    // The desktop's pull to refresh.
    auto *reloadKey = new QShortcut(QKeySequence::Refresh, this);
    // Limits the key to when the focus is in this view, so it does not compete with a refresh
    // shortcut elsewhere in the window.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, &ManagedInvitationsView::load);
    // Puts the loading page up before the first request starts: there is neither a list nor an
    // error yet.
    render();
    load();
}

void ManagedInvitationsView::load()
{
    // Taking a new number makes earlier requests stale. If F5 starts request 2 while 1 is still
    // under way, the answer to 1 finds m_generation at 2 and is ignored, in whatever order the two
    // arrive.
    const int generation = ++m_generation;
    CachingOrganizationRepository *repository = &m_repository;
    const QString organizationId = m_membership.organizationId;
    const QPointer<ManagedInvitationsView> self(this);
    runScreenTask(this, QStringLiteral("load-invitations"),
                  [self, repository, organizationId, generation] {
                      // The lambda is not a coroutine itself but calls one that takes its
                      // arguments by value. They are copied into the coroutine's frame, so they
                      // stay valid even if the lambda and its captures are destroyed during the
                      // wait.
                      return fetch(self, repository, organizationId, generation);
                  },
                  {{},
                   [this] { setError(QString()); },
                   [this, generation](const QString &message) {
                       // An outdated request may not show its failure over the result of a newer
                       // one.
                       if (generation == m_generation)
                           setError(message);
                   }});
}

// Does not catch anything: a failure leaves through the task, and load's message callback shows
// it. reload differs in that it handles its failures itself.
QCoro::Task<void> ManagedInvitationsView::fetch(QPointer<ManagedInvitationsView> self,
                                                CachingOrganizationRepository *repository, QString organizationId,
                                                int generation)
{
    const QList<ManagedInvitation> invitations = co_await repository->listWorkspaceInvitations(organizationId);
    if (self && generation == self->m_generation)
        self->applyList(invitations);
}

// Runs as the second half of a change that has already succeeded. It keeps a failed list request
// to itself, so that the change is not reported as failed and regenerateOne still goes on to show
// the new link.
QCoro::Task<void> ManagedInvitationsView::reload(QPointer<ManagedInvitationsView> self,
                                                 CachingOrganizationRepository *repository, QString organizationId)
{
    // The view may have been closed while the change was under way; its counter must not be
    // touched then.
    if (!self)
        co_return;
    // Also overtakes a load started before the change, whose answer could still hold the old
    // state.
    const int generation = ++self->m_generation;
    try {
        const QList<ManagedInvitation> invitations = co_await repository->listWorkspaceInvitations(organizationId);
        if (self && generation == self->m_generation)
            self->applyList(invitations);
    } catch (const std::exception &error) {
        // Recorded before the check, so the failure is noted even when the view is gone or a newer
        // request has taken over.
        recordHandledError(error, QStringLiteral("load-invitations"));
        if (self && generation == self->m_generation)
            self->setError(userFacingErrorMessage(error));
    }
}

// Runs a change with its card marked busy. The mark spans the whole of `work`, including the
// reload at its end.
void ManagedInvitationsView::runOnCard(const QString &operation, const QString &invitationId,
                                       std::function<QCoro::Task<void>()> work)
{
    runScreenTask(this, operation, std::move(work),
                  {[this, invitationId](bool busy) {
                       setBusyInvitation(busy ? std::optional(invitationId) : std::nullopt);
                   },
                   [this] { setError(QString()); }, [this](const QString &message) { setError(message); }});
}

void ManagedInvitationsView::regenerate(const QString &invitationId)
{
    const QPointer<ManagedInvitationsView> self(this);
    confirmInvitationAction(
        this,
        {QStringLiteral("Regenerate this link?"), QStringLiteral("The current link will stop working immediately."),
         QStringLiteral("Regenerate")},
        [self, invitationId](bool confirmed) {
            // Cancel and closing the dialog both arrive as false. What the work needs is read from
            // the view here, while it is known to exist.
            if (!confirmed || !self)
                return;
            CachingOrganizationRepository *repository = &self->m_repository;
            const QString organizationId = self->m_membership.organizationId;
            self->runOnCard(QStringLiteral("regenerate-invitation"), invitationId,
                            [self, repository, organizationId, invitationId] {
                                return regenerateOne(self, repository, organizationId, invitationId);
                            });
        });
}

QCoro::Task<void> ManagedInvitationsView::regenerateOne(QPointer<ManagedInvitationsView> self,
                                                        CachingOrganizationRepository *repository,
                                                        QString organizationId, QString invitationId)
{
    // If this throws, the steps below are skipped: the list stays as it was and no link is shown.
    const WorkspaceInvitationLink link = co_await repository->regenerateWorkspaceInvitation(invitationId);
    co_await reload(self, repository, organizationId);
    // Tested again because the view may have gone during the reload. The dialog comes last, over a
    // list that has already been asked for again.
    if (self) {
        showNewLinkDialog(self, self->m_shareSheet, workspaceInvitationUri(link.rawToken).toString(),
                          self->m_membership.organizationName);
    }
}

void ManagedInvitationsView::revoke(const QString &invitationId)
{
    const QPointer<ManagedInvitationsView> self(this);
    confirmInvitationAction(this,
                            {QStringLiteral("Revoke this invitation?"), QStringLiteral("It will stop working immediately."),
                             QStringLiteral("Revoke"), true},
                            [self, invitationId](bool confirmed) {
                                if (!confirmed || !self)
                                    return;
                                CachingOrganizationRepository *repository = &self->m_repository;
                                const QString organizationId = self->m_membership.organizationId;
                                self->runOnCard(QStringLiteral("revoke-invitation"), invitationId,
                                                [self, repository, organizationId, invitationId] {
                                                    return revokeOne(self, repository, organizationId, invitationId);
                                                });
                            });
}

QCoro::Task<void> ManagedInvitationsView::revokeOne(QPointer<ManagedInvitationsView> self,
                                                    CachingOrganizationRepository *repository, QString organizationId,
                                                    QString invitationId)
{
    // A failure here skips the reload and reaches the message callback in runOnCard.
    co_await repository->revokeWorkspaceInvitation(invitationId);
    co_await reload(self, repository, organizationId);
}

void ManagedInvitationsView::applyList(const QList<ManagedInvitation> &invitations)
{
    // Stored first, because rebuildCards and render both read m_invitations.
    m_invitations = invitations;
    rebuildCards();
    render();
}

// An empty message clears the error. While no list has arrived, that also brings the loading page
// back, which is how "Try again" returns to the spinner.
void ManagedInvitationsView::setError(const QString &message)
{
    m_error = message;
    render();
}

void ManagedInvitationsView::setBusyInvitation(std::optional<QString> invitationId)
{
    m_busyInvitationId = std::move(invitationId);
    // An empty optional equals no id, so std::nullopt frees the cards, while an id marks its own
    // card and frees the others.
    for (ManagedInvitationCard *card : std::as_const(m_cardWidgets))
        card->setBusy(m_busyInvitationId == card->invitationId());
}

void ManagedInvitationsView::rebuildCards()
{
    // The old cards may be the sender of the click being handled: they leave
    // the view now and are deleted later.
    for (ManagedInvitationCard *card : std::as_const(m_cardWidgets)) {
        // Hidden before it loses its parent, since a widget without a parent is a window of its
        // own.
        m_cardsLayout->removeWidget(card);
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    // The pointers must go now: the cards are deleted once control is back in the event loop, and
    // setBusyInvitation walks this list.
    m_cardWidgets.clear();
    for (const ManagedInvitation &invitation : m_invitations.value_or(QList<ManagedInvitation>())) {
        auto *card = new ManagedInvitationCard(invitation, m_cards);
        // After a change the list is rebuilt while the action still counts as running, so the new
        // card has to take over the busy state of the old one.
        card->setBusy(m_busyInvitationId == invitation.invitationId);
        connect(card, &ManagedInvitationCard::regenerateRequested, this, &ManagedInvitationsView::regenerate);
        connect(card, &ManagedInvitationCard::revokeRequested, this, &ManagedInvitationsView::revoke);
        m_cardsLayout->addWidget(card);
        m_cardWidgets << card;
    }
}

void ManagedInvitationsView::render()
{
    // The spinner is for the time before any answer. A failed first request shows the list page
    // with the error and "Try again", and a later load keeps the old cards on screen.
    const bool loading = !m_invitations && m_error.isEmpty();
    m_pages->setCurrentIndex(loading ? 0 : 1);
    setAccountErrorText(m_errorLabel, m_error);
    m_retry->setVisible(!m_error.isEmpty());
    // An absent list is not an empty one: "No invitations yet" needs an answer that holds none, so
    // it does not appear beside a failed first load.
    m_empty->setVisible(m_invitations && m_invitations->isEmpty());
}

} // namespace marvola
