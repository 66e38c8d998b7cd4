/*
 * Builds a centred card with a message and two buttons, one to try again and one to sign out. Each
 * button runs the action handed to the constructor as a screen task, and the two tasks share one
 * busy hook. The message can be replaced later without building the page anew.
 */
#include "app/features/account/account_failure_page.h"

#include "app/features/account/account_icons.h"
#include "app/features/account/account_widgets.h"
#include "app/features/common/screen_action.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

AccountFailurePage::AccountFailurePage(const QString &message, Action retry, Action signOut, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("account-failure-page"));
    setAutoFillBackground(true);
    QVBoxLayout *card = addCenteredCard(this, 440);
    QLabel *icon = accountIconLabel(AccountIcon::cloudOff, 48, accountSubtleColor);
    icon->setObjectName(QStringLiteral("account-failure-icon"));
    card->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *heading = accountLabel(QStringLiteral("Could not load your workspaces"),
                                   QStringLiteral("account-failure-title"));
    heading->setAlignment(Qt::AlignHCenter);
    setPixelFont(heading, 20, QFont::Bold);
    card->addWidget(heading);
    m_message = accountLabel(message, QStringLiteral("account-failure-message"));
    m_message->setAlignment(Qt::AlignHCenter);
    card->addWidget(m_message);
    card->addSpacing(8);
    m_retry = accountPrimaryButton(QStringLiteral("Try again"), QStringLiteral("account-failure-retry"));
    card->addWidget(m_retry);
    m_signOut = accountTextButton(QStringLiteral("Sign out"), QStringLiteral("account-failure-sign-out"));
    card->addWidget(m_signOut, 0, Qt::AlignHCenter);

    // Copied into both click handlers, because this local is gone by the time a button is clicked.
    const ScreenActionHooks hooks{[this](bool busy) { setBusy(busy); }, {}, {}};
    connect(m_retry, &QPushButton::clicked, this, [this, retry = std::move(retry), hooks] {
        runScreenTask(this, QStringLiteral("load-memberships"), retry, hooks);
    });
    connect(m_signOut, &QPushButton::clicked, this, [this, signOut = std::move(signOut), hooks] {
        runScreenTask(this, QStringLiteral("account-action"), signOut, hooks);
    });
}

// Lets render() of the gate show a newer failure text in the page that is already up; the buttons
// keep their state, so a running task stays visible as such.
void AccountFailurePage::setMessage(const QString &message)
{
    m_message->setText(message);
}

QString AccountFailurePage::message() const
{
    return m_message->text();
}

// Locks both buttons together, so a retry and a sign-out cannot be started side by side.
void AccountFailurePage::setBusy(bool busy)
{
    m_retry->setEnabled(!busy);
    m_signOut->setEnabled(!busy);
}

} // namespace marvola
