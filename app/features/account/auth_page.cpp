/*
 * Shows the sign-in form, which doubles as the registration form, with an offline pill floating
 * over its top right corner. A submission is validated, its values are copied, and a coroutine
 * calls the repository and then hands the account to the signed-in callback. Submitting and
 * password recovery share one busy flag, so they never overlap, and they report failures in the
 * same error line. Connectivity is followed from the first show onwards, through change signals
 * and through queries whose late answers are dropped. Coming back online also removes a connection
 * error from the form.
 */
#include "app/features/account/auth_page.h"

#include "app/core/connectivity/connectivity_network_status_source.h"
#include "app/features/account/account_icons.h"
#include "app/features/account/account_widgets.h"
#include "app/features/common/screen_action.h"
#include "app/features/common/snack_bar.h"

#include <QAccessible>
#include <QAction>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace marvola {

namespace {

const QString offlineAnnouncement = QStringLiteral("No network connection.");

// Room the pill slides over: from this far above and to the right.
constexpr int slideUp = 14;
constexpr int slideRight = 10;
constexpr int pillHeight = 34;

// Both the size hint and the painting measure with this font, so the reserved width matches what
// is drawn.
QFont bannerFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    font.setPixelSize(14);
    return font;
}

} // namespace

// The animation moves progress between 0 (gone) and 1 (in place). Its end hides the widget only
// when the state is online, since the same signal also ends the slide in.
OfflineAuthBanner::OfflineAuthBanner(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QPropertyAnimation(this, "progress", this))
{
    setObjectName(QStringLiteral("offline-auth-banner"));
    // The banner lies on top of the page, so clicks have to pass through to whatever is beneath
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (!m_offline)
            hide();
    });
    hide();
}

// A reversal in mid-slide starts from the current progress and so does not jump: going online at
// 0.4 animates from 0.4 to 0. The widget is shown before sliding in, but hidden only after sliding
// out has finished.
void OfflineAuthBanner::setOffline(bool offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(offline ? 1.0 : 0.0);
    m_animation->setDuration(offline ? enterMs : leaveMs);
    m_animation->setEasingCurve(offline ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    // The name has to be set before the alert below is sent, as it holds the words to be
    // announced.
    setAccessibleName(offline ? offlineAnnouncement : QString());
    if (offline) {
        show();
        raise();
        // A live region: assistive technology announces the change.
        QAccessibleEvent announcement(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&announcement);
    }
    m_animation->start();
}

void OfflineAuthBanner::setProgress(qreal progress)
{
    m_progress = progress;
    update();
}

// The pill's width is 12 padding, an 18 pixel icon, an 8 gap, the text and 14 padding. The height
// is 34 + 14 + 6 = 54: at rest the pill spans 16 to 50 and its shadow reaches 53, so nothing is
// clipped.
QSize OfflineAuthBanner::sizeHint() const
{
    const QFontMetrics metrics(bannerFont(font()));
    const int pillWidth = 12 + 18 + 8 + metrics.horizontalAdvance(QStringLiteral("Offline")) + 14;
    return {pillWidth + slideRight + 4, pillHeight + slideUp + 6};
}

void OfflineAuthBanner::paintEvent(QPaintEvent *)
{
    if (m_progress <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_progress);
    const QFont font = bannerFont(this->font());
    const QFontMetrics metrics(font);
    // This sum must stay equal to the one in sizeHint, or the pill no longer fits the widget.
    const int pillWidth = 12 + 18 + 8 + metrics.horizontalAdvance(QStringLiteral("Offline")) + 14;
    // The share of the slide still to go. At progress 0.5 the pill is painted at half opacity, 5
    // pixels right of its resting place and 7 above it.
    const qreal hidden = 1.0 - m_progress;
    const QRectF pill(width() - pillWidth - slideRight - 2 + hidden * slideRight, slideUp + 2 - hidden * slideUp,
                      pillWidth, pillHeight);

    // Raised: a soft shadow under a light surface.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 28));
    painter.drawRoundedRect(pill.translated(0, 2).adjusted(-1, -1, 1, 1), pillHeight / 2.0 + 1, pillHeight / 2.0 + 1);
    painter.setBrush(QColor(0xFF2B3137));
    painter.drawRoundedRect(pill, pillHeight / 2.0, pillHeight / 2.0);

    const QColor ink(0xFFFFFFFF);
    // Subtracting 9, half the icon's size, centres it vertically. The device pixel ratio is passed
    // along for high-density screens.
    painter.drawPixmap(QPointF(pill.left() + 12, pill.center().y() - 9),
                       accountIconPixmap(AccountIcon::cloudOff, 18, ink, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(pill.left() + 12 + 18 + 8, pill.top(), pillWidth, pill.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Offline"));
}

// Builds the form from top to bottom, with the optional summary above it. Texts that depend on the
// mode stay empty until setRegistering fills them at the end.
AuthPage::AuthPage(AuthRepository &auth, ConnectivityService &connectivity, SignedIn signedIn, QWidget *summary,
                   QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_signedIn(std::move(signedIn))
    , m_network(new ConnectivityNetworkStatusSource(connectivity, this))
{
    // Must precede addCenteredCard, which derives the names of the scroll area, canvas and card
    // from it.
    setObjectName(QStringLiteral("auth-page"));
    setAutoFillBackground(true);
    QVBoxLayout *card = addCenteredCard(this, 440);

    if (summary) {
        card->addWidget(summary);
        card->addWidget(accountDivider());
    }
    QLabel *icon = accountIconLabel(AccountIcon::musicLibrary, 48, accountAccentColor);
    icon->setObjectName(QStringLiteral("auth-icon"));
    card->addWidget(icon, 0, Qt::AlignHCenter);
    m_title = accountLabel(QString(), QStringLiteral("auth-title"));
    m_title->setAlignment(Qt::AlignHCenter);
    setPixelFont(m_title, 24, QFont::Bold);
    card->addWidget(m_title);
    m_subtitle = accountLabel(QString(), QStringLiteral("auth-subtitle"));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    QPalette subtle = m_subtitle->palette();
    subtle.setColor(QPalette::WindowText, accountSubtleColor);
    m_subtitle->setPalette(subtle);
    card->addWidget(m_subtitle);
    card->addSpacing(8);

    // Adds one caption, input and hidden error line to the card and hands the last two back
    // through the pointers. The error's name follows the input's, so "auth-email" gets
    // "auth-email-error". The returned row lets the display name be hidden as a whole.
    const auto field = [card](const QString &label, const QString &objectName, QLineEdit **edit, QLabel **error) {
        auto *row = new QWidget;
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        QLabel *caption = accountLabel(label);
        *edit = new QLineEdit;
        (*edit)->setObjectName(objectName);
        (*edit)->setAccessibleName(label);
        (*edit)->setMinimumHeight(34);
        (*edit)->setTextMargins(6, 0, 6, 0);
        caption->setBuddy(*edit);
        *error = accountErrorLabel(objectName + QStringLiteral("-error"));
        rowLayout->addWidget(caption);
        rowLayout->addWidget(*edit);
        rowLayout->addWidget(*error);
        card->addWidget(row);
        return row;
    };
    m_displayNameRow = field(QStringLiteral("Display name"), QStringLiteral("auth-display-name"), &m_displayName,
                             &m_displayNameError);
    field(QStringLiteral("Email"), QStringLiteral("auth-email"), &m_email, &m_emailError);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    field(QStringLiteral("Password"), QStringLiteral("auth-password"), &m_password, &m_passwordError);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_passwordVisibility = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_passwordVisibility->setObjectName(QStringLiteral("auth-password-visibility"));
    connect(m_passwordVisibility, &QAction::triggered, this, [this] { setPasswordObscured(!m_obscure); });
    // The action was created without icon or text, so this first call supplies them along with the
    // echo mode.
    setPasswordObscured(true);

    m_errorLabel = accountErrorLabel(QStringLiteral("auth-error"));
    card->addWidget(m_errorLabel);
    card->addSpacing(4);
    m_submit = accountPrimaryButton(QString(), QStringLiteral("auth-submit"));
    m_submit->setDefault(true);
    card->addWidget(m_submit);
    m_recover = accountTextButton(QStringLiteral("Forgot password?"), QStringLiteral("auth-recover"));
    card->addWidget(m_recover, 0, Qt::AlignHCenter);
    card->addWidget(accountDivider());
    m_toggle = accountTextButton(QString(), QStringLiteral("auth-toggle-mode"));
    card->addWidget(m_toggle, 0, Qt::AlignHCenter);

    connect(m_submit, &QPushButton::clicked, this, &AuthPage::submit);
    connect(m_recover, &QPushButton::clicked, this, &AuthPage::recoverPassword);
    // Switching modes clears the messages under the fields, but the shared error line needs its
    // own reset.
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        setRegistering(!m_registering);
        setError(std::nullopt);
    });
    // Enter moves from field to field and submits from the last one.
    connect(m_displayName, &QLineEdit::returnPressed, m_email, qOverload<>(&QWidget::setFocus));
    connect(m_email, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy)
            submit();
    });
    // A field's message goes once the user corrects it.
    for (auto [edit, error] : {std::pair{m_displayName, m_displayNameError}, std::pair{m_email, m_emailError},
                               std::pair{m_password, m_passwordError}}) {
        // textEdited reports only the user's edits, so changing a field from code leaves its
        // message alone. The label is the context object, which ends the connection when it is
        // destroyed.
        connect(edit, &QLineEdit::textEdited, error, [error = error] { setAccountErrorText(error, QString()); });
    }

    // The banner is in no layout, so placeBanner has to position it.
    m_banner = new OfflineAuthBanner(this);
    setFocusProxy(m_email);
    // Has to come after the title, rows and buttons exist, because it writes to them all.
    setRegistering(false);
}

AuthPage::~AuthPage()
{
    // What was typed, the password included, does not outlive the screen.
    for (QLineEdit *edit : {m_displayName, m_email, m_password})
        edit->clear();
}

// Switches between registration and sign-in while keeping what was typed. The buttons' accessible
// names are set again because they were fixed when the buttons were created with empty text. The
// shared error line is left to the caller.
void AuthPage::setRegistering(bool registering)
{
    m_registering = registering;
    m_title->setText(registering ? QStringLiteral("Create your account") : QStringLiteral("Welcome back"));
    m_subtitle->setText(registering ? QStringLiteral("Start a workspace for your band.")
                                    : QStringLiteral("Sign in to open your songbooks."));
    m_displayNameRow->setVisible(registering);
    m_submit->setText(registering ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
    m_submit->setAccessibleName(m_submit->text());
    m_recover->setVisible(!registering);
    m_toggle->setText(registering ? QStringLiteral("Already have an account? Sign in")
                                  : QStringLiteral("New here? Create an account"));
    m_toggle->setAccessibleName(m_toggle->text());
    for (QLabel *error : {m_displayNameError, m_emailError, m_passwordError})
        setAccountErrorText(error, QString());
}

// The fields stay editable during a request, which does not affect it because submit and
// recoverPassword work on copies.
void AuthPage::setBusy(bool busy)
{
    m_busy = busy;
    m_submit->setEnabled(!busy);
    m_recover->setEnabled(!busy);
    m_toggle->setEnabled(!busy);
}

// The message is kept next to the label so that applyOffline can tell a connection error from
// others. No message means empty text, which hides the line.
void AuthPage::setError(const std::optional<QString> &message)
{
    m_error = message;
    setAccountErrorText(m_errorLabel, message.value_or(QString()));
}

// Icon and text describe what the next click does, not the current state: while the password is
// hidden they offer to show it.
void AuthPage::setPasswordObscured(bool obscured)
{
    m_obscure = obscured;
    m_password->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    m_passwordVisibility->setIcon(accountIcon(obscured ? AccountIcon::eye : AccountIcon::eyeOff, accountSubtleColor));
    const QString text = obscured ? QStringLiteral("Show password") : QStringLiteral("Hide password");
    m_passwordVisibility->setText(text);
    m_passwordVisibility->setToolTip(text);
}

// Runs every check without stopping at the first failure, so all messages appear together. The
// name counts only when registering, as its row is hidden otherwise. The email merely needs an @
// ("a@b" passes), and the password is measured untrimmed: 7 characters are refused, 8 accepted.
bool AuthPage::validate()
{
    bool valid = true;
    const auto check = [&valid](QLabel *error, bool ok, const QString &message) {
        setAccountErrorText(error, ok ? QString() : message);
        valid = valid && ok;
    };
    if (m_registering)
        check(m_displayNameError, !m_displayName->text().trimmed().isEmpty(), QStringLiteral("Enter your name."));
    check(m_emailError, m_email->text().trimmed().contains(u'@'), QStringLiteral("Enter a valid email address."));
    check(m_passwordError, m_password->text().size() >= 8, QStringLiteral("Use at least 8 characters."));
    return valid;
}

// Copies the mode and the inputs before starting, so the coroutine does not read the form after a
// wait. The three callbacks at the end set the busy state, clear the error line and fill it.
void AuthPage::submit()
{
    if (m_busy || !validate())
        return;
    const bool registering = m_registering;
    const QString displayName = m_displayName->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    AuthRepository *auth = &m_auth;
    // Turns null when the page is destroyed. The coroutine must test it after each co_await before
    // touching the page; the repository is reached through its own pointer and has to outlive the
    // task.
    const QPointer<AuthPage> self(this);
    runScreenTask(
        this, QStringLiteral("authenticate"),
        [self, auth, registering, displayName, email, password]() -> QCoro::Task<void> {
            if (registering) {
                const RegistrationResult result = co_await auth->signUp(displayName, email, password);
                if (!self)
                    co_return;
                // The account exists but still needs confirming, so the callback is not called.
                // The page returns to sign-in with the email kept and the password emptied, ready
                // for use after confirmation.
                if (result.requiresEmailConfirmation) {
                    self->setRegistering(false);
                    self->m_password->clear();
                    self->setError(std::nullopt);
                    showSnackBar(self, QStringLiteral("Check your email to confirm your account."), 4000);
                    co_return;
                }
                // Calls a local copy, because the callback may lead to the page's destruction, and
                // a member function object would then be destroyed while running.
                const SignedIn signedIn = self->m_signedIn;
                signedIn(result.account);
            } else {
                const AuthenticatedAccount account = co_await auth->signIn(email, password);
                if (!self)
                    co_return;
                const SignedIn signedIn = self->m_signedIn;
                signedIn(account);
            }
        },
        {[this](bool busy) { setBusy(busy); }, [this] { setError(std::nullopt); },
         [this](const QString &message) { setError(message); }});
}

// Needs only the email, so it skips validate and its password rule. A missing or malformed address
// is reported in the shared error line, not under the field.
void AuthPage::recoverPassword()
{
    if (m_busy)
        return;
    const QString email = m_email->text().trimmed();
    if (email.isEmpty() || !email.contains(u'@')) {
        setError(QStringLiteral("Enter your email address first."));
        return;
    }
    AuthRepository *auth = &m_auth;
    const QPointer<AuthPage> self(this);
    runScreenTask(
        this, QStringLiteral("recover-password"),
        [self, auth, email]() -> QCoro::Task<void> {
            co_await auth->sendPasswordRecovery(email);
            if (self)
                showSnackBar(self, QStringLiteral("Password recovery email sent."), 4000);
        },
        {[this](bool busy) { setBusy(busy); }, [this] { setError(std::nullopt); },
         [this](const QString &message) { setError(message); }});
}

// Watching starts with the first show; later shows only put the banner back in place. The signal
// is connected before the first query, so a change arriving in between is not lost.
void AuthPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeBanner();
    if (m_started)
        return;
    m_started = true;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationResumed();
    });
    connect(m_network, &ConnectivityNetworkStatusSource::offlineChanged, this, [this](bool offline) {
        // Counting up before applying makes any answer still waiting in askOffline outdated.
        ++m_networkGeneration;
        applyOffline(offline);
    });
    askOffline();
}

// No layout moves the banner, so it has to follow the page's width here.
void AuthPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBanner();
}

// Picks up a connectivity change that happened while the application was inactive, even if no
// signal reported it.
void AuthPage::applicationResumed()
{
    askOffline();
}

// The state is read now but applied on the next pass of the event loop. If it is read as offline
// at generation 3 and a change to online arrives first, the count becomes 4 and the old answer is
// dropped. With the page as context, the timer does nothing once the page is gone.
void AuthPage::askOffline()
{
    // The answer stands only if no change was reported before it is applied.
    const quint64 generation = m_networkGeneration;
    const bool offline = m_network->isOffline();
    QTimer::singleShot(0, this, [this, generation, offline] {
        if (generation == m_networkGeneration)
            applyOffline(offline);
    });
}

// Repeated reports of the same state end here, so the banner is not restarted. Back online, only
// the connection message is removed; an error with another cause, such as a refused sign-in, stays
// visible.
void AuthPage::applyOffline(bool offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    m_banner->setOffline(offline);
    if (!offline && m_error == connectionMessage)
        setError(std::nullopt);
}

// Keeps the banner 8 pixels from the top and right edges. As its size includes the room for the
// slide, the resting pill sits 24 below the page's top and 20 from its right edge. Raising it
// keeps it above the scroll area.
void AuthPage::placeBanner()
{
    const QSize size = m_banner->sizeHint();
    m_banner->setGeometry(width() - size.width() - 8, 8, size.width(), size.height());
    m_banner->raise();
}

} // namespace marvola
