/*
 * Supplies the invitation screens with wording, date formatting, copy and share actions, two
 * dialogs and small building blocks for layout. Both dialogs start from dialogFrame, open without
 * blocking and delete themselves once closed, so a caller that keeps the returned pointer must
 * guard it. The confirmation reports through a callback, while the new link dialog calls the same
 * copy and share functions that are offered to the screens. Names given to inner widgets are often
 * derived from the outer widget's object name, which therefore has to be set first.
 */
#include "app/features/account/invitation_widgets.h"

#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/share_sheet.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/invitation_icons.h"
#include "app/features/common/screen_action.h"
#include "app/features/common/snack_bar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace marvola {

namespace {

// 7 becomes "07"; a value with two or more digits is left whole.
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QPushButton *dialogButton(const QString &text, const QString &objectName, const QString &style)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default unless told otherwise, and the focused one would
    // take over the default role. With that off, the role stays with the button a dialog passes to
    // setDefault.
    button->setAutoDefault(false);
    button->setStyleSheet(style);
    return button;
}

// Both places marked %1 take the same colour from a single arg() call, so background and border
// match. The text is no valid style sheet until that call has been made.
const QString filledButtonStyle = QStringLiteral(
    "QPushButton { background: %1; color: white; border: 2px solid %1; border-radius: 8px; padding: 7px 16px;"
    " font-weight: 600; }"
    "QPushButton:focus { border-color: #0b2f35; }"
    "QPushButton:disabled { background: #c6cacd; border-color: #c6cacd; }");
const QString plainButtonStyle = QStringLiteral(
    "QPushButton { background: transparent; color: #1e5b65; border: 1px solid #c9d3d5; border-radius: 8px;"
    " padding: 7px 16px; }"
    "QPushButton:hover { background: #eaf2f3; }"
    "QPushButton:focus { border-color: #1e5b65; }");

// The dialog needs its object name before this call, since the heading's name is built from it:
// "new-link-dialog" gives "new-link-dialog-title". The returned layout already holds the heading,
// and callers add their rows below it.
QVBoxLayout *dialogFrame(QDialog *dialog, const QString &title)
{
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setMinimumWidth(380);
    auto *rows = new QVBoxLayout(dialog);
    rows->setContentsMargins(24, 22, 24, 18);
    rows->setSpacing(12);
    QLabel *heading = accountLabel(title, dialog->objectName() + QStringLiteral("-title"));
    setPixelFont(heading, 18, QFont::Bold);
    rows->addWidget(heading);
    return rows;
}

} // namespace

QString formatInvitationDate(const Timestamp &at)
{
    return formatInvitationDate(at, QTimeZone::systemTimeZone());
}

QString formatInvitationDate(const Timestamp &at, const QTimeZone &zone)
{
    // Plain division rounds towards zero: -1 / 1000 is 0, which in UTC is already 1 January 1970.
    // The formula below gives -((1 + 999) / 1000) = -1, still 31 December 1969; -1000 also gives
    // -1, and -1001 gives -2.
    const qint64 micros = at.microsecondsSinceEpoch();
    // Floor, so that an instant just before the epoch stays on its own day.
    const qint64 millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    // The same instant can fall on different days in different zones, so the date is taken only
    // after the conversion to `zone`.
    const QDate day = QDateTime::fromMSecsSinceEpoch(millis, zone).date();
    // Day first: 5 March 2025 becomes "05-03-2025".
    return twoDigits(day.day()) + u'-' + twoDigits(day.month()) + u'-' + QString::number(day.year());
}

bool looksLikeEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(text.trimmed()).hasMatch();
}

// No value means that there is nothing to tell the user, as after a successful send.
std::optional<QString> emailInvitationMessage(EmailInvitationOutcome outcome)
{
    switch (outcome) {
    case EmailInvitationOutcome::sent: return std::nullopt;
    case EmailInvitationOutcome::inProgress:
        return QStringLiteral("This invitation is still being processed. Try again in a moment.");
    case EmailInvitationOutcome::retryLater: return QStringLiteral("Please wait a moment before retrying this invitation.");
    case EmailInvitationOutcome::rateLimited:
        return QStringLiteral("Too many invitations were sent recently. Try again later.");
    case EmailInvitationOutcome::retryLimitReached:
        return QStringLiteral("This invitation could not be delivered after several attempts.");
    case EmailInvitationOutcome::invalidRequest: return QStringLiteral("Check the email address and role, then try again.");
    case EmailInvitationOutcome::notAuthorized:
        return QStringLiteral("Only an active workspace owner can send invitations.");
    case EmailInvitationOutcome::deliveryFailed:
        return QStringLiteral("The invitation email could not be delivered. Try again.");
    }
    // Reached by a value without a case above; like sent, it yields no message.
    return std::nullopt;
}

QString invitationStatusLabel(ManagedInvitationStatus status)
{
    switch (status) {
    case ManagedInvitationStatus::active: return QStringLiteral("Active");
    case ManagedInvitationStatus::expired: return QStringLiteral("Expired");
    case ManagedInvitationStatus::revoked: return QStringLiteral("Revoked");
    case ManagedInvitationStatus::exhausted: return QStringLiteral("Used up");
    }
    return QString();
}

// Joined with + instead of chained arg() calls, so that a workspace name containing "%1" or a
// percent sign in the link comes through unchanged.
QString invitationShareText(const QString &workspaceName, const QString &url)
{
    return QStringLiteral("Join ") + workspaceName + QStringLiteral(" on Marvola: ") + url;
}

QString invitationShareSubject(const QString &workspaceName)
{
    return QStringLiteral("Join ") + workspaceName + QStringLiteral(" on Marvola");
}

void copyInvitationUrl(QWidget *screen, const QString &url)
{
    QGuiApplication::clipboard()->setText(url);
    showSnackBar(screen, QStringLiteral("Invitation link copied."));
}

// Does nothing without a sheet. `sheet` is kept as a plain pointer and must outlive the task,
// whereas the texts and the rectangle are copied beforehand, so the anchor is not needed once this
// returns.
void shareInvitationUrl(QWidget *screen, ShareSheet *sheet, const QAbstractButton *anchor, const QString &url,
                        const QString &workspaceName)
{
    if (!sheet)
        return;
    // The button's area in screen coordinates, or an empty rectangle when there is no anchor.
    const QRect rectangle = anchor ? QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()) : QRect();
    const QString text = invitationShareText(workspaceName, url);
    const QString subject = invitationShareSubject(workspaceName);
    runScreenTask(screen, QStringLiteral("share-invitation"), [sheet, text, subject, rectangle] {
        // The values go in as parameters because a coroutine copies those into its own frame.
        // Captures would stay in the lambda object, a temporary that is gone by the time the
        // coroutine resumes.
        return [](ShareSheet *target, QString body, QString title, QRect at) -> QCoro::Task<void> {
            co_await target->shareText(body, title, at);
        }(sheet, text, subject, rectangle);
    });
}

// Returns while the question is still open; `answer` comes later, with true for the action button
// and false for Cancel, Escape or closing the window.
QDialog *confirmInvitationAction(QWidget *parent, const ConfirmRequest &request, std::function<void(bool)> answer)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("invitation-confirm-dialog"));
    QVBoxLayout *rows = dialogFrame(dialog, request.title);
    rows->addWidget(accountLabel(request.message, QStringLiteral("invitation-confirm-message")));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = dialogButton(QStringLiteral("Cancel"), QStringLiteral("invitation-confirm-cancel"),
                                       plainButtonStyle);
    QPushButton *action = dialogButton(request.actionLabel, QStringLiteral("invitation-confirm-action"),
                                       filledButtonStyle.arg(request.destructive ? accountErrorColor.name()
                                                                                 : accountAccentColor.name()));
    action->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(action);
    rows->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(action, &QPushButton::clicked, dialog, &QDialog::accept);
    // `finished` comes once, for every way of closing; the connection dies with the dialog.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer = std::move(answer)](int result) {
        // Calling an empty std::function throws, so a caller may pass none.
        if (answer)
            answer(result == QDialog::Accepted);
    });
    cancel->setFocus();
    dialog->open();
    return dialog;
}

QDialog *showNewLinkDialog(QWidget *parent, ShareSheet *sheet, const QString &url, const QString &workspaceName)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("new-link-dialog"));
    QVBoxLayout *rows = dialogFrame(dialog, QStringLiteral("New link ready"));
    QLabel *address = accountLabel(url, QStringLiteral("new-link-url"));
    // Keeps the address on one line, unbroken for reading and selecting.
    address->setWordWrap(false);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address->setStyleSheet(QStringLiteral("background: #f4f1ea; border-radius: 6px; padding: 8px 10px;"));
    rows->addWidget(address);
    auto *buttons = new QHBoxLayout;
    QPushButton *copy = dialogButton(QStringLiteral("Copy"), QStringLiteral("new-link-copy"), plainButtonStyle);
    copy->setIcon(invitationIcon(InvitationIcon::copy, accountAccentColor));
    buttons->addWidget(copy);
    QPushButton *share = dialogButton(QStringLiteral("Share"), QStringLiteral("new-link-share"), plainButtonStyle);
    share->setIcon(invitationIcon(InvitationIcon::share, accountAccentColor));
    share->setVisible(sheet != nullptr);
    buttons->addWidget(share);
    buttons->addStretch(1);
    QPushButton *done = dialogButton(QStringLiteral("Done"), QStringLiteral("new-link-done"),
                                     filledButtonStyle.arg(accountAccentColor.name()));
    done->setDefault(true);
    buttons->addWidget(done);
    rows->addLayout(buttons);

    // Copying reports on the screen behind the dialog, through a guarded pointer; with no parent,
    // the click does nothing.
    const QPointer<QWidget> screen(parent);
    QObject::connect(copy, &QPushButton::clicked, dialog, [screen, url] {
        if (screen)
            copyInvitationUrl(screen, url);
    });
    // Here the dialog itself is the screen and the Share button the anchor. With the dialog as
    // context the connection ends when it is destroyed, so both pointers are valid in the slot;
    // `sheet` must outlive the dialog.
    QObject::connect(share, &QPushButton::clicked, dialog, [dialog, sheet, share, url, workspaceName] {
        shareInvitationUrl(dialog, sheet, share, url, workspaceName);
    });
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

// The 7 days are fixed text, not worked out from an invitation. The widget has no parent yet, so
// the caller has to place it in a layout or own it.
QWidget *invitationExpiryNotice()
{
    auto *notice = new QWidget;
    notice->setObjectName(QStringLiteral("invitation-expiry-notice"));
    auto *columns = new QHBoxLayout(notice);
    columns->setContentsMargins(0, 2, 0, 2);
    columns->setSpacing(8);
    columns->addWidget(invitationIconLabel(InvitationIcon::clock, 18, accountSubtleColor), 0, Qt::AlignTop);
    columns->addWidget(invitationSubtleLabel(QStringLiteral("Invitation links are valid for 7 days.")), 1);
    return notice;
}

QLabel *invitationErrorLabel()
{
    return accountErrorLabel(QStringLiteral("invitation-error"));
}

QLabel *invitationHeading(const QString &text, int pixels)
{
    QLabel *heading = accountLabel(text);
    setPixelFont(heading, pixels, QFont::Bold);
    return heading;
}

QLabel *invitationSubtleLabel(const QString &text, const QString &objectName)
{
    QLabel *label = accountLabel(text, objectName);
    // Changes a copy of the label's own palette, so that every colour except the text's stays as
    // it was.
    QPalette subtle = label->palette();
    subtle.setColor(QPalette::WindowText, accountSubtleColor);
    label->setPalette(subtle);
    return label;
}

// Nests scroll area, canvas and column, and returns the column's empty layout for the content.
// `tab` must not have a layout yet, and needs its object name before the call.
QVBoxLayout *addInvitationColumn(QWidget *tab, QScrollArea **scrollArea)
{
    auto *scroll = new QScrollArea(tab);
    // Lets the canvas follow the width of the visible area; otherwise it would keep its own size
    // and the column could not adapt.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->addWidget(scroll);

    auto *canvas = new QWidget;
    canvas->setObjectName(tab->objectName() + QStringLiteral("-canvas"));
    auto *columns = new QHBoxLayout(canvas);
    columns->setContentsMargins(20, 20, 20, 20);
    columns->addStretch(1);
    auto *column = new QWidget;
    column->setObjectName(tab->objectName() + QStringLiteral("-column"));
    column->setMaximumWidth(840);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes nearly all the width until it reaches 840, then the two stretches share the
    // rest and centre it. A canvas 1000 wide has 960 inside its margins, which leaves about 60 on
    // each side. Top alignment keeps a short column from being stretched downwards.
    columns->addWidget(column, 100, Qt::AlignTop);
    columns->addStretch(1);
    // The canvas has to have its layout before it is handed over, and from here on it belongs to
    // the scroll area.
    scroll->setWidget(canvas);
    // The out parameter is optional; a null pointer means that the caller does not need the scroll
    // area.
    if (scrollArea)
        *scrollArea = scroll;

    auto *content = new QVBoxLayout(column);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    return content;
}

QWidget *invitationCard(const QString &objectName)
{
    auto *card = new QFrame;
    card->setObjectName(objectName);
    card->setFrameShape(QFrame::StyledPanel);
    // The selector names this one frame. A bare QFrame rule would also reach the frames inside it,
    // and a QLabel is a QFrame, so each label would get a border. Renaming the card later would
    // lose the style.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #ddd8cc; border-radius: 12px; }")
                            .arg(objectName));
    return card;
}

} // namespace marvola
