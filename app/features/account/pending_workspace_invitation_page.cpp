/*
 * Leads the holder of an invitation token through preview, sign-in, acceptance and the opening of
 * the workspace, one screen at a time. render() alone picks the screen, from the loading flag, the
 * preview, the account, the acceptance outcome and the error; the tasks change that state and
 * render again. Each task remembers the value of m_generation it started with, and a new token or
 * another account raises that number, so answers to outdated requests are dropped. Signing in,
 * selecting the workspace and forgetting the token are left to the callbacks in the inputs.
 */
#include "app/features/account/pending_workspace_invitation_page.h"

#include "app/core/platform/connectivity_service.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/auth_page.h"
#include "app/features/common/screen_action.h"
#include "core/base/white_space.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace marvola {

namespace {

// Each kind is both the object name of a screen and the value render() compares with m_screenKind.
// The casts in render() rely on a kind standing for exactly one widget class.
const QString loadingKind = QStringLiteral("invitation-preview-loading");
const QString messageKind = QStringLiteral("invitation-message-page");
const QString authKind = QStringLiteral("invitation-auth-page");
const QString confirmationKind = QStringLiteral("invitation-confirmation-page");

// --- Pictures ------------------------------------------------------------------

enum class InvitationIcon { envelope, groupAdd };

// Drawn in a 24 x 24 box, in the manner of the other account icons.
QPixmap invitationIconPixmap(InvitationIcon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    // The pixmap is allocated in device pixels but painted in logical ones: size 44 at ratio 2.0
    // gives 88 x 88 pixels, addressed as 44 x 44.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    QPen pen(color, 2);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    if (icon == InvitationIcon::envelope) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The body spans 3 to 21 across and 5.5 to 18.5 down, centred on x = 12, where the tip of
        // the flap also lies.
        painter.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        QPainterPath flap;
        flap.moveTo(3.8, 7);
        flap.lineTo(12, 13);
        flap.lineTo(20.2, 7);
        painter.drawPath(flap);
    } else {
        // A plus beside two people, the nearer one in front.
        painter.setPen(pen);
        painter.drawLine(QPointF(2.5, 10), QPointF(7.5, 10));
        painter.drawLine(QPointF(5, 7.5), QPointF(5, 12.5));
        // Unlike the plus, the people are filled shapes; a pen left on would thicken them by one
        // unit on every side.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath back;
        back.addEllipse(QPointF(18.2, 8.2), 2.6, 2.6);
        back.moveTo(15.5, 20);
        // Both arcs start at the top of the ellipse, (19.25, 13.6). One runs to its left end
        // (15.5, 20), the other to its right end (23, 20), which together make shoulders with a
        // flat base at y = 20.
        back.arcTo(QRectF(15.5, 13.6, 7.5, 12.8), 90, 90);
        back.arcTo(QRectF(15.5, 13.6, 7.5, 12.8), 90, -90);
        back.lineTo(23, 20);
        back.closeSubpath();
        QPainterPath front;
        front.addEllipse(QPointF(12.5, 8), 3.3, 3.3);
        QPainterPath shoulders;
        shoulders.moveTo(6.5, 20);
        // A negative sweep runs clockwise: from (6.5, 20) over the top at (12.5, 13) to (18.5,
        // 20).
        shoulders.arcTo(QRectF(6.5, 13, 12, 14), 180, -180);
        shoulders.closeSubpath();
        front.addPath(shoulders);
        // The front figure is cut out of the back one, so the area they share is painted once; a
        // translucent colour would otherwise look denser there.
        painter.drawPath(back.subtracted(front.simplified()));
        painter.drawPath(front.simplified());
    }
    return pixmap;
}

QLabel *invitationIconLabel(InvitationIcon icon, int size, const QColor &color)
{
    auto *label = new QLabel;
    // Rendered at a fixed ratio of 2.0, whatever the screen, and shown at the logical size that
    // setFixedSize gives the label.
    label->setPixmap(invitationIconPixmap(icon, size, color, 2.0));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A turning arc: the small progress indicator of buttons and of the loading screen.
class ProgressArc final : public QWidget {
public:
    ProgressArc(int size, const QColor &color, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(size, size);
        // The arc lies on top of a button in setButtonBusy(); mouse events have to pass through to
        // what is beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Loading"));
        m_timer.setInterval(60);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 60 ms make one turn in about 720 ms; the remainder
            // keeps the angle between 0 and 330.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer follows visibility, so a hidden arc, such as that of an idle button, causes no
    // repaints.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A ninth of the width, but at least 2: an 18-pixel arc gets 2, a 40-pixel arc about 4.4.
        const qreal thickness = std::max(2.0, width() / 9.0);
        painter.setPen(QPen(m_color, thickness, Qt::SolidLine, Qt::RoundCap));
        // Half of the pen falls outside the drawn line, so the rectangle shrinks by that half and
        // one more pixel to keep the stroke inside the widget.
        const qreal inset = thickness / 2 + 1;
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes
        // the arc turn clockwise, and a span of 270 degrees leaves a quarter open.
        painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
    }

private:
    QColor m_color;
    QTimer m_timer;
    int m_angle = 0;
};

// While busy the button shows a small progress indicator instead of its label
// and keeps its width.
void setButtonBusy(QPushButton *button, const QString &label, bool busy)
{
    // The arc is added at the first call and reused afterwards, since display() calls this at each
    // update.
    auto *arc = button->findChild<ProgressArc *>();
    if (!arc) {
        arc = new ProgressArc(18, accountAccentColor, button);
        arc->setObjectName(button->objectName() + QStringLiteral("-progress"));
        auto *layout = new QHBoxLayout(button);
        layout->setSizeConstraint(QLayout::SetNoConstraint); // the button keeps its own size
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(arc, 0, Qt::AlignCenter);
        arc->hide();
    }
    // The width has to be taken before the text is emptied. On a repeated busy call the text is
    // already empty, and measuring again would shrink the button, so the earlier minimum is kept.
    if (busy && !button->text().isEmpty())
        button->setMinimumWidth(button->sizeHint().width());
    if (!busy)
        button->setMinimumWidth(0);
    button->setText(busy ? QString() : label);
    // The accessible name keeps the label even while the visible text is empty, so assistive tools
    // can still announce the button.
    button->setAccessibleName(label);
    arc->setVisible(busy);
}

QLabel *centredLabel(const QString &text, const QString &objectName)
{
    QLabel *label = accountLabel(text, objectName);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

void setSubtle(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, accountSubtleColor);
    label->setPalette(palette);
}

QString availabilityTitle(InvitationAvailability availability)
{
    switch (availability) {
    // An available invitation needs no title and falls through to the empty string. With no
    // default case, compilers can warn when a new enumerator is not handled here.
    case InvitationAvailability::available: break;
    case InvitationAvailability::invalid: return QStringLiteral("Invalid invitation");
    case InvitationAvailability::expired: return QStringLiteral("Invitation expired");
    case InvitationAvailability::revoked: return QStringLiteral("Invitation revoked");
    case InvitationAvailability::exhausted: return QStringLiteral("Invitation used up");
    case InvitationAvailability::rateLimited: return QStringLiteral("Too many attempts");
    }
    return {};
}

QString availabilityText(InvitationAvailability availability)
{
    switch (availability) {
    case InvitationAvailability::available: break;
    case InvitationAvailability::invalid:
        return QStringLiteral("This invitation link is incomplete or no longer exists.");
    case InvitationAvailability::expired: return QStringLiteral("Ask a workspace owner to send a new invitation.");
    case InvitationAvailability::revoked: return QStringLiteral("This link was disabled by a workspace owner.");
    case InvitationAvailability::exhausted: return QStringLiteral("This link has reached its maximum number of uses.");
    case InvitationAvailability::rateLimited: return QStringLiteral("Wait a moment, then try this invitation again.");
    }
    return {};
}

// The outcomes that end the invitation read as the availability of the same name.
std::optional<InvitationAvailability> finalAvailability(InvitationAcceptanceOutcome outcome)
{
    // The remaining outcomes give nullopt; render() has cases of its own for joining, existing
    // membership, a different email and rate limiting.
    switch (outcome) {
    case InvitationAcceptanceOutcome::expired: return InvitationAvailability::expired;
    case InvitationAcceptanceOutcome::revoked: return InvitationAvailability::revoked;
    case InvitationAcceptanceOutcome::exhausted: return InvitationAvailability::exhausted;
    case InvitationAcceptanceOutcome::invalid: return InvitationAvailability::invalid;
    default: return std::nullopt;
    }
}

QCoro::Task<void> nothing()
{
    // A task that finishes at once, for callers that must return a task although their callback is
    // not set.
    co_return;
}

bool isMissing(const std::optional<QString> &text)
{
    // Absent and blank text count as the same, so callers need only one test before they show a
    // name or an email.
    return !text || isBlank(*text);
}

// --- The screens -----------------------------------------------------------------

QWidget *loadingScreen()
{
    // Created without a parent; showScreen() adds it to the page's layout, which makes the page
    // its owner.
    auto *screen = new QWidget;
    screen->setObjectName(loadingKind);
    screen->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(screen);
    auto *arc = new ProgressArc(40, accountAccentColor);
    arc->setObjectName(loadingKind + QStringLiteral("-indicator"));
    layout->addStretch(1);
    layout->addWidget(arc, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return screen;
}

// What the workspace offers: used above the sign-in form (interactive, with
// its own way out) and on the confirmation screen.
QWidget *invitationSummary(const InvitationPreview &preview, std::function<void()> cancel)
{
    // An empty `cancel` leaves out the sign-in prompt and the cancel button, which is how the
    // confirmation screen uses it.
    auto *summary = new QWidget;
    summary->setObjectName(QStringLiteral("invitation-summary"));
    auto *layout = new QVBoxLayout(summary);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *icon = invitationIconLabel(InvitationIcon::groupAdd, 44, accountAccentColor);
    icon->setObjectName(QStringLiteral("invitation-summary-icon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *name = centredLabel(QStringLiteral("Join \u201C") + preview.workspaceName.value_or(QString())
                                    + QStringLiteral("\u201D?"),
                                QStringLiteral("invitation-workspace-name"));
    setPixelFont(name, 20, QFont::Bold);
    layout->addWidget(name);
    // render() shows a summary only after it has found a name and a role in the preview; the
    // fallbacks here just keep the optionals from being dereferenced empty.
    const OrganizationRole role = preview.offeredRole.value_or(OrganizationRole::member);
    layout->addWidget(centredLabel(QStringLiteral("You will join as ") + roleLabel(role) + u'.',
                                   QStringLiteral("invitation-role")));
    QLabel *description = centredLabel(roleDescription(role), QStringLiteral("invitation-role-description"));
    setSubtle(description);
    layout->addWidget(description);
    // The count appears only for a workspace link that reports one, for example "3 invitation uses
    // remaining".
    if (preview.invitationKind == InvitationKind::workspaceLink && preview.remainingUses) {
        QLabel *uses = centredLabel(QString::number(*preview.remainingUses) + QStringLiteral(" invitation uses remaining"),
                                    QStringLiteral("invitation-remaining-uses"));
        setSubtle(uses);
        layout->addWidget(uses);
    }
    if (cancel) {
        layout->addWidget(centredLabel(QStringLiteral("Sign in or create an account to continue."),
                                       QStringLiteral("invitation-auth-prompt")));
        QPushButton *button = accountTextButton(QStringLiteral("Cancel invitation"),
                                                QStringLiteral("invitation-auth-cancel"));
        QObject::connect(button, &QPushButton::clicked, summary, [cancel = std::move(cancel)] {
            const auto action = cancel; // the action may replace this widget
            action();
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    return summary;
}

// Everything the message screen shows, apart from the busy state, in one value. render() builds it
// anew each time, so nothing from an earlier message lingers.
struct InvitationMessage {
    QString title;
    QString text;
    QString error;
    QString primaryLabel;
    bool primaryEnabled = true;
    std::function<void()> primary;
    QString secondaryLabel; // empty: no secondary button
    std::function<void()> secondary;
};

// A card with an envelope, a title, a text, an optional error line and one
// or two buttons; updated in place as the state changes.
class InvitationMessagePage final : public QWidget {
public:
    InvitationMessagePage()
    {
        setObjectName(messageKind);
        setAutoFillBackground(true);
        QVBoxLayout *card = addCenteredCard(this, 520);
        QLabel *icon = invitationIconLabel(InvitationIcon::envelope, 48, accountAccentColor);
        icon->setObjectName(QStringLiteral("invitation-message-icon"));
        card->addWidget(icon, 0, Qt::AlignHCenter);
        m_title = centredLabel(QString(), QStringLiteral("invitation-message-title"));
        setPixelFont(m_title, 20, QFont::Bold);
        card->addWidget(m_title);
        m_text = centredLabel(QString(), QStringLiteral("invitation-message-text"));
        card->addWidget(m_text);
        m_error = accountErrorLabel(QStringLiteral("invitation-message-error"));
        m_error->setAlignment(Qt::AlignHCenter);
        card->addWidget(m_error);
        card->addSpacing(8);
        m_primary = accountPrimaryButton(QString(), QStringLiteral("invitation-message-primary"));
        card->addWidget(m_primary);
        m_secondary = accountTextButton(QString(), QStringLiteral("invitation-message-secondary"));
        card->addWidget(m_secondary, 0, Qt::AlignHCenter);
        connect(m_primary, &QPushButton::clicked, this, [this] {
            const auto action = m_message.primary; // the action may show another message
            if (action)
                action();
        });
        connect(m_secondary, &QPushButton::clicked, this, [this] {
            // Copied before the call because the action can lead to render() and display(), which
            // overwrite m_message and with it the function that is still running.
            const auto action = m_message.secondary;
            if (action)
                action();
        });
    }

    // Replaces the whole content in place. The widgets stay the same, so repeated calls neither
    // rebuild the screen nor move the focus to a new one.
    void display(InvitationMessage message, bool busy)
    {
        m_message = std::move(message);
        m_title->setText(m_message.title);
        m_text->setText(m_message.text);
        setAccountErrorText(m_error, m_message.error);
        setButtonBusy(m_primary, m_message.primaryLabel, busy);
        // Busy overrides the message's own setting, so a second click cannot start the action
        // again while a task runs.
        m_primary->setEnabled(m_message.primaryEnabled && !busy);
        m_secondary->setText(m_message.secondaryLabel);
        m_secondary->setAccessibleName(m_message.secondaryLabel);
        // An empty label removes the second button from view, as in the messages that offer only
        // "Done".
        m_secondary->setVisible(!m_message.secondaryLabel.isEmpty());
        m_secondary->setEnabled(!busy);
    }

private:
    InvitationMessage m_message;
    QLabel *m_title;
    QLabel *m_text;
    QLabel *m_error;
    QPushButton *m_primary;
    QPushButton *m_secondary;
};

// The signed-in user confirms joining.
class InvitationConfirmationPage final : public QWidget {
public:
    // The summary is fixed when the screen is built; only the email, the error and the busy state
    // change later, through display().
    InvitationConfirmationPage(const InvitationPreview &preview, std::function<void()> join,
                               std::function<void()> cancel)
    {
        setObjectName(confirmationKind);
        setAutoFillBackground(true);
        QVBoxLayout *card = addCenteredCard(this, 560);
        // The empty function drops the summary's own way out, since this card has a cancel button
        // below.
        card->addWidget(invitationSummary(preview, {}));
        card->addWidget(accountDivider());
        m_signedInAs = centredLabel(QString(), QStringLiteral("invitation-signed-in-as"));
        setSubtle(m_signedInAs);
        card->addWidget(m_signedInAs);
        m_error = accountErrorLabel(QStringLiteral("invitation-accept-error"));
        m_error->setAlignment(Qt::AlignHCenter);
        card->addWidget(m_error);
        card->addSpacing(4);
        m_join = accountPrimaryButton(QStringLiteral("Join workspace"), QStringLiteral("invitation-join"));
        m_join->setDefault(true);
        card->addWidget(m_join);
        m_cancel = accountTextButton(QStringLiteral("Cancel"), QStringLiteral("invitation-cancel"));
        card->addWidget(m_cancel, 0, Qt::AlignHCenter);
        connect(m_join, &QPushButton::clicked, this, [join = std::move(join)] {
            // The local copy keeps the function alive until it returns, even if the action removes
            // this screen and its connections.
            const auto action = join;
            action();
        });
        connect(m_cancel, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
            const auto action = cancel;
            action();
        });
        // When showScreen() gives the focus to this screen, it lands on the join button.
        setFocusProxy(m_join);
    }

    void display(const std::optional<QString> &email, const QString &error, bool busy)
    {
        // An account without a usable email reads "Signed in as this account" instead of ending in
        // a gap.
        m_signedInAs->setText(QStringLiteral("Signed in as ")
                              + (isMissing(email) ? QStringLiteral("this account") : *email));
        setAccountErrorText(m_error, error);
        setButtonBusy(m_join, QStringLiteral("Join workspace"), busy);
        m_join->setEnabled(!busy);
        m_cancel->setEnabled(!busy);
    }

private:
    QLabel *m_signedInAs;
    QLabel *m_error;
    QPushButton *m_join;
    QPushButton *m_cancel;
};

} // namespace

// --- The page --------------------------------------------------------------------

PendingWorkspaceInvitationPage::PendingWorkspaceInvitationPage(PendingInvitationPageInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("pending-workspace-invitation-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!m_inputs.connectivity) {
        // The sign-in form asks about the network; without a monitor it counts as online.
        m_fallbackConnectivity = std::make_unique<InMemoryConnectivityService>();
    }
    // Comes last because the task's hooks call render(), which needs the layout for showScreen()
    // and may need the fallback monitor for the sign-in form.
    loadPreview();
}

// Members are destroyed before the QWidget base deletes its children, so without this step the
// form would outlive m_fallbackConnectivity. The search also finds replaced screens that still
// wait for deleteLater().
PendingWorkspaceInvitationPage::~PendingWorkspaceInvitationPage()
{
    // The screens go first: the sign-in form listens to the fallback monitor.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

void PendingWorkspaceInvitationPage::setInputs(PendingInvitationPageInputs inputs)
{
    // Accounts are compared by id alone: a changed email under the same id only renders again,
    // while signing in or out counts as another account.
    const auto idOf = [](const std::optional<AuthenticatedAccount> &account) {
        return account ? std::optional<QString>(account->id) : std::nullopt;
    };
    // Both comparisons need the old inputs, so they stand before the move into m_inputs.
    const bool newToken = inputs.token != m_inputs.token;
    const bool otherAccount = idOf(inputs.account) != idOf(m_inputs.account);
    // Once created, the fallback is kept even if later inputs bring a monitor, because a sign-in
    // form already on screen may still refer to it.
    if (!inputs.connectivity && !m_fallbackConnectivity)
        m_fallbackConnectivity = std::make_unique<InMemoryConnectivityService>();
    m_inputs = std::move(inputs);
    if (newToken) {
        resetFor(true);
        loadPreview();
    } else if (otherAccount) {
        // The preview belongs to the token, not to the account, so it survives; an acceptance
        // outcome belongs to the account that got it and is dropped.
        resetFor(false);
        render();
    } else {
        render();
    }
}

void PendingWorkspaceInvitationPage::resetFor(bool newToken)
{
    // From here on, tasks and hooks that captured the old number no longer match and leave the
    // page's state alone.
    ++m_generation;
    if (newToken)
        m_preview.reset();
    m_outcome.reset();
    m_resolvedWorkspaceId.reset();
    m_errorMessage.reset();
    // The hooks of a task still running are now outdated and will not clear this flag, so without
    // the reset the buttons could stay disabled.
    m_busy = false;
}

// Builds the callbacks that tie a task to the page. They hold the generation of this moment: if a
// task starts at 4 and setInputs() moves on to 5, its later busy and error reports are ignored.
// They also hold a plain `this`, so they may run only while the page exists.
ScreenActionHooks PendingWorkspaceInvitationPage::actionHooks(bool loadsPreview)
{
    const quint64 generation = m_generation;
    ScreenActionHooks hooks;
    hooks.setBusy = [this, generation, loadsPreview](bool busy) {
        if (generation != m_generation)
            return;
        (loadsPreview ? m_loadingPreview : m_busy) = busy;
        render();
    };
    hooks.clearError = [this, generation] {
        if (generation == m_generation)
            setError(std::nullopt);
    };
    hooks.showError = [this, generation](const QString &message) {
        if (generation == m_generation)
            setError(message);
    };
    return hooks;
}

void PendingWorkspaceInvitationPage::setError(std::optional<QString> message)
{
    // An empty value clears the error. Either way the page renders, since an error can change
    // which message and buttons are offered.
    m_errorMessage = std::move(message);
    render();
}

void PendingWorkspaceInvitationPage::loadPreview()
{
    const QPointer<PendingWorkspaceInvitationPage> self(this);
    // Token, repository and generation are read now, because setInputs() may replace the inputs
    // while the request runs.
    CachingOrganizationRepository *organizations = m_inputs.organizations;
    const QString token = m_inputs.token;
    const quint64 generation = m_generation;
    // Unlike accept(), this has no busy check: the loading screen shown while the preview is
    // fetched has no button that could start it again.
    runScreenTask(
        this, QStringLiteral("preview-invitation"),
        [self, organizations, token, generation] { return fetchPreview(self, organizations, token, generation); },
        actionHooks(true));
}

QCoro::Task<void> PendingWorkspaceInvitationPage::fetchPreview(QPointer<PendingWorkspaceInvitationPage> page,
                                                               CachingOrganizationRepository *organizations,
                                                               QString token, quint64 generation)
{
    // If this throws, m_preview stays unset and render() offers "Try again".
    const InvitationPreview preview = co_await organizations->previewWorkspaceInvitation(token);
    // A late answer for an earlier token must not replace the current preview. Nothing is rendered
    // here; the new preview shows at the next render(), such as the one the busy hook makes.
    if (page && page->m_generation == generation)
        page->m_preview = preview;
}

void PendingWorkspaceInvitationPage::accept()
{
    // Buttons are disabled while busy, but the check also covers a call that arrives by another
    // way, so that only one acceptance runs.
    if (m_busy)
        return;
    const QPointer<PendingWorkspaceInvitationPage> self(this);
    CachingOrganizationRepository *organizations = m_inputs.organizations;
    const QString token = m_inputs.token;
    const quint64 generation = m_generation;
    runScreenTask(
        this, QStringLiteral("accept-invitation"),
        [self, organizations, token, generation] { return acceptAndOpen(self, organizations, token, generation); },
        actionHooks(false));
}

QCoro::Task<void> PendingWorkspaceInvitationPage::acceptAndOpen(QPointer<PendingWorkspaceInvitationPage> page,
                                                                CachingOrganizationRepository *organizations,
                                                                QString token, quint64 generation)
{
    const InvitationAcceptanceResult result = co_await organizations->acceptWorkspaceInvitation(token);
    // During the wait the page may have been destroyed or moved on to another token or account;
    // the result then belongs to nothing on screen.
    if (!page || page->m_generation != generation)
        co_return;
    page->m_outcome = result.outcome;
    page->m_resolvedWorkspaceId = result.workspaceId;
    // Rendered before the workspace is opened, so that "Workspace joined" and "Opening" are
    // visible during the next request.
    page->render();
    // Only a fresh join opens the workspace by itself; for someone who is already a member,
    // render() offers a button that calls openResolvedWorkspace().
    if (result.outcome == InvitationAcceptanceOutcome::joined)
        co_await openWorkspace(page, generation);
}

void PendingWorkspaceInvitationPage::openResolvedWorkspace()
{
    if (m_busy)
        return;
    // Without a workspace id there is nothing to open, so the error is shown and no task is
    // started.
    if (!m_resolvedWorkspaceId) {
        setError(incompleteResponse);
        return;
    }
    const QPointer<PendingWorkspaceInvitationPage> self(this);
    const quint64 generation = m_generation;
    runScreenTask(
        this, QStringLiteral("open-invitation-workspace"),
        [self, generation] { return openWorkspace(self, generation); }, actionHooks(false));
}

QCoro::Task<void> PendingWorkspaceInvitationPage::openWorkspace(QPointer<PendingWorkspaceInvitationPage> page,
                                                                quint64 generation)
{
    // Reached both from acceptAndOpen() and from a task of its own, so it checks the page itself
    // before touching it.
    if (!page || page->m_generation != generation)
        co_return;
    if (!page->m_resolvedWorkspaceId) {
        page->setError(incompleteResponse);
        co_return;
    }
    // Everything needed after the first wait is copied here, since the page may be gone or reset
    // by the time the callback returns.
    const QString workspaceId = *page->m_resolvedWorkspaceId;
    const bool alreadyMember = page->m_outcome == InvitationAcceptanceOutcome::alreadyMember;
    const auto resolve = page->m_inputs.onResolvedWorkspace;
    const auto clear = page->m_inputs.onClearInvitation;
    bool selected = false;
    // Without a callback `selected` stays false, which ends in the error below and not in a
    // cleared invitation.
    if (resolve)
        selected = co_await resolve(workspaceId);
    // Checked again because the callback may have changed the account or token, or removed the
    // page, while it was awaited.
    if (!page || page->m_generation != generation)
        co_return;
    if (selected) {
        // The gate shows the workspace once the invitation is gone.
        if (clear)
            co_await clear();
        // The page is not touched after clear(), which may have led to its removal.
        co_return;
    }
    // The invitation is kept when the workspace was not selected. After a fresh join the error
    // makes render() offer "Try again"; an existing member sees it beneath the "Open workspace"
    // message.
    page->setError(alreadyMember ? accessSuspended : notOpenedYet);
}

void PendingWorkspaceInvitationPage::switchAccount()
{
    if (m_busy)
        return;
    // Signs out but keeps the invitation. When setInputs() then arrives without an account, the
    // mismatch outcome is dropped and render() shows the sign-in form with the same preview.
    const auto signOut = m_inputs.onSignOut;
    runScreenTask(
        this, QStringLiteral("switch-account"),
        [signOut] { return signOut ? signOut() : nothing(); },
        actionHooks(false));
}

void PendingWorkspaceInvitationPage::clearInvitation()
{
    if (m_busy)
        return;
    // Changes no outcome or preview here; the callback forgets the token, and a missing callback
    // turns this into a task that ends at once.
    const auto clear = m_inputs.onClearInvitation;
    runScreenTask(
        this, QStringLiteral("clear-invitation"),
        [clear] { return clear ? clear() : nothing(); }, actionHooks(false));
}

void PendingWorkspaceInvitationPage::retryAfterRateLimit()
{
    if (m_busy)
        return;
    // Sends nothing. With the outcome gone, render() returns to the confirmation screen, where the
    // user presses "Join workspace" again.
    m_outcome.reset();
    m_resolvedWorkspaceId.reset();
    m_errorMessage.reset();
    render();
}

// Picks the screen from the current state and can be called at any time. The order of the branches
// matters: each one relies on the earlier ones having ruled out a missing preview, name, role,
// account or outcome, and the later ones dereference these without asking. A screen is built only
// when its kind changes; otherwise the present one is updated or left alone.
void PendingWorkspaceInvitationPage::render()
{
    const QPointer<PendingWorkspaceInvitationPage> self(this);
    // Turns a member function into a button action that does nothing once the page is gone.
    const auto act = [self](void (PendingWorkspaceInvitationPage::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };
    const QString error = m_errorMessage.value_or(QString());

    // Loading comes first, so an earlier preview or error is not shown while a new preview is on
    // its way.
    if (m_loadingPreview) {
        if (m_screenKind != loadingKind)
            showScreen(loadingScreen(), loadingKind);
        return;
    }

    std::optional<InvitationMessage> message;
    if (!m_preview) {
        // The error serves as the main text here, so the separate error line stays empty and the
        // message does not appear twice.
        message = InvitationMessage{QStringLiteral("Could not open invitation"),
                                    m_errorMessage.value_or(QStringLiteral("Check your connection and try again.")),
                                    QString(),
                                    QStringLiteral("Try again"),
                                    true,
                                    act(&PendingWorkspaceInvitationPage::loadPreview),
                                    QStringLiteral("Cancel"),
                                    act(&PendingWorkspaceInvitationPage::clearInvitation)};
    } else if (m_preview->availability != InvitationAvailability::available) {
        // Checked before the account, so nobody is asked to sign in for an invitation that can no
        // longer be used.
        message = InvitationMessage{availabilityTitle(m_preview->availability),
                                    availabilityText(m_preview->availability),
                                    QString(),
                                    QStringLiteral("Done"),
                                    true,
                                    act(&PendingWorkspaceInvitationPage::clearInvitation),
                                    QString(),
                                    {}};
    } else if (isMissing(m_preview->workspaceName) || !m_preview->offeredRole) {
        // An available invitation without a name or role cannot be described to the user, so it
        // ends like an invalid one.
        message = InvitationMessage{QStringLiteral("Invalid invitation"),
                                    incompleteResponse,
                                    QString(),
                                    QStringLiteral("Done"),
                                    true,
                                    act(&PendingWorkspaceInvitationPage::clearInvitation),
                                    QString(),
                                    {}};
    } else if (!m_inputs.account) {
        // A form already on screen is left alone, as rebuilding it at each render() would discard
        // what the user has typed.
        if (m_screenKind != authKind) {
            // The form takes references, so the inputs must contain an AuthRepository by the time
            // this branch is reached.
            AuthRepository *auth = m_inputs.auth;
            ConnectivityService *connectivity =
                m_inputs.connectivity ? m_inputs.connectivity : m_fallbackConnectivity.get();
            auto *page = new AuthPage(*auth, *connectivity, m_inputs.onAccountChanged,
                                      invitationSummary(*m_preview, act(&PendingWorkspaceInvitationPage::clearInvitation)));
            page->setObjectName(authKind);
            showScreen(page, authKind);
        }
        return;
    } else if (!m_outcome) {
        if (m_screenKind != confirmationKind) {
            showScreen(new InvitationConfirmationPage(*m_preview, act(&PendingWorkspaceInvitationPage::accept),
                                                      act(&PendingWorkspaceInvitationPage::clearInvitation)),
                       confirmationKind);
        }
        // The cast holds because m_screenKind equals confirmationKind at this point, either from
        // before or through showScreen() just above.
        static_cast<InvitationConfirmationPage *>(m_screen)->display(m_inputs.account->email, error, m_busy);
        return;
    } else {
        const QString name = *m_preview->workspaceName;
        switch (*m_outcome) {
        case InvitationAcceptanceOutcome::joined:
            // An error after a successful join concerns only the opening, so "Try again" opens the
            // workspace and does not accept the invitation a second time.
            if (m_errorMessage) {
                message = InvitationMessage{QStringLiteral("Workspace joined"),
                                            *m_errorMessage,
                                            QString(),
                                            QStringLiteral("Try again"),
                                            true,
                                            act(&PendingWorkspaceInvitationPage::openResolvedWorkspace),
                                            QStringLiteral("Cancel"),
                                            act(&PendingWorkspaceInvitationPage::clearInvitation)};
            } else {
                // Shown while the opening runs: the main button is disabled and has no action, and
                // there is no second button.
                message = InvitationMessage{QStringLiteral("Workspace joined"),
                                            QStringLiteral("Opening ") + name + QStringLiteral("\u2026"),
                                            QString(),
                                            QStringLiteral("Opening\u2026"),
                                            false,
                                            {},
                                            QString(),
                                            {}};
            }
            break;
        case InvitationAcceptanceOutcome::alreadyMember:
            message = InvitationMessage{QStringLiteral("Already a workspace member"),
                                        QStringLiteral("This account already belongs to ") + name
                                            + QStringLiteral(". Opening the invitation will not change its role or access."),
                                        error,
                                        QStringLiteral("Open workspace"),
                                        true,
                                        act(&PendingWorkspaceInvitationPage::openResolvedWorkspace),
                                        QStringLiteral("Done"),
                                        act(&PendingWorkspaceInvitationPage::clearInvitation)};
            break;
        case InvitationAcceptanceOutcome::emailMismatch:
            message = InvitationMessage{QStringLiteral("Use the invited account"),
                                        QStringLiteral("This email invitation belongs to a different account. Sign in "
                                                       "with the email address that received it."),
                                        error,
                                        QStringLiteral("Use another account"),
                                        true,
                                        act(&PendingWorkspaceInvitationPage::switchAccount),
                                        QStringLiteral("Cancel"),
                                        act(&PendingWorkspaceInvitationPage::clearInvitation)};
            break;
        case InvitationAcceptanceOutcome::rateLimited:
            message = InvitationMessage{availabilityTitle(InvitationAvailability::rateLimited),
                                        availabilityText(InvitationAvailability::rateLimited),
                                        QString(),
                                        QStringLiteral("Try again"),
                                        true,
                                        act(&PendingWorkspaceInvitationPage::retryAfterRateLimit),
                                        QStringLiteral("Cancel"),
                                        act(&PendingWorkspaceInvitationPage::clearInvitation)};
            break;
        default: {
            // Outcomes without a matching availability are shown as an invalid invitation, so this
            // branch always has a title and a text.
            const InvitationAvailability ended = finalAvailability(*m_outcome).value_or(InvitationAvailability::invalid);
            message = InvitationMessage{availabilityTitle(ended),
                                        availabilityText(ended),
                                        QString(),
                                        QStringLiteral("Done"),
                                        true,
                                        act(&PendingWorkspaceInvitationPage::clearInvitation),
                                        QString(),
                                        {}};
            break;
        }
        }
    }

    // Successive messages share one page: going from "Opening" to an error changes the texts and
    // buttons without replacing the widget.
    if (m_screenKind != messageKind)
        showScreen(new InvitationMessagePage, messageKind);
    // The branches that leave `message` empty have returned above, so it holds a value here.
    static_cast<InvitationMessagePage *>(m_screen)->display(std::move(*message), m_busy);
}

// Swaps the visible screen and records its kind; the new widget must be of the class that the kind
// stands for.
void PendingWorkspaceInvitationPage::showScreen(QWidget *screen, const QString &kind)
{
    QWidget *old = m_screen;
    // Has to be read before the old screen is hidden, since hiding a widget takes the focus away
    // from it.
    const bool hadFocus = old && old->isAncestorOf(QApplication::focusWidget());
    m_screen = screen;
    m_screenKind = kind;
    layout()->addWidget(screen);
    screen->show();
    if (old) {
        layout()->removeWidget(old);
        old->hide();
        // The swap often starts from a click on a button inside the old screen. Deleting at once
        // would destroy that button during its own signal, so the screen is only hidden now and
        // goes when control is back in the event loop.
        old->deleteLater();
    }
    // Takes the focus if the old screen had it, or if the page is visible in the active window and
    // no widget has it. A change in the background thus does not pull the focus out of a field
    // elsewhere.
    if (hadFocus || (isVisible() && isActiveWindow() && !QApplication::focusWidget()))
        screen->setFocus();
    // Renewed at each swap, so that focusing the page reaches the current screen and not the one
    // about to be deleted.
    setFocusProxy(screen);
}

} // namespace marvola
