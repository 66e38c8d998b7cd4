/*
 * Lets a signed-in visitor replace their password: the form checks the length, hands the new
 * password to the repository and reports through finished() that the page is done. save() starts
 * the request with runScreenTask, whose callbacks drive the saving flag and the message line. Back
 * emits the same finished() signal, so a listener cannot tell a changed password from a cancelled
 * one.
 */
#include "app/features/account/password_update_page.h"

#include "app/features/account/account_widgets.h"
#include "app/features/common/screen_action.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

PasswordUpdatePage::PasswordUpdatePage(AuthRepository &auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
{
    setObjectName(QStringLiteral("password-update-page"));
    setAutoFillBackground(true);
    QVBoxLayout *card = addCenteredCard(this, 440);

    auto *back = accountTextButton(QStringLiteral("Back"), QStringLiteral("password-update-back"));
    card->addWidget(back, 0, Qt::AlignLeft);
    QLabel *title = accountLabel(QStringLiteral("Choose a new password"), QStringLiteral("password-update-title"));
    setPixelFont(title, 22, QFont::Bold);
    card->addWidget(title);
    card->addSpacing(6);
    QLabel *caption = accountLabel(QStringLiteral("New password"));
    card->addWidget(caption);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("password-update-input"));
    m_input->setAccessibleName(QStringLiteral("New password"));
    m_input->setEchoMode(QLineEdit::Password);
    m_input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_input->setMinimumHeight(34);
    m_input->setTextMargins(6, 0, 6, 0);
    caption->setBuddy(m_input);
    card->addWidget(m_input);
    m_message = accountErrorLabel(QStringLiteral("password-update-message"));
    card->addWidget(m_message);
    card->addSpacing(4);
    m_submit = accountPrimaryButton(QStringLiteral("Update password"), QStringLiteral("password-update-submit"));
    m_submit->setDefault(true);
    card->addWidget(m_submit);

    connect(m_submit, &QPushButton::clicked, this, &PasswordUpdatePage::save);
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        if (!m_saving)
            save();
    });
    connect(back, &QPushButton::clicked, this, &PasswordUpdatePage::finished);
    setFocusProxy(m_input);
}

PasswordUpdatePage::~PasswordUpdatePage()
{
    // Runs while the field still exists; the QWidget base deletes the children only after this
    // body has ended.
    m_input->clear();
}

void PasswordUpdatePage::save()
{
    if (m_saving)
        return;
    const QString password = m_input->text();
    // size() counts UTF-16 units and nothing is trimmed, so seven letters are refused, while seven
    // letters and a space pass.
    if (password.size() < 8) {
        setMessage(QStringLiteral("Use at least 8 characters."));
        return;
    }
    AuthRepository *auth = &m_auth;
    // The page can be destroyed while the request runs. The task therefore works with its own
    // copies and checks `self` before it emits; the repository must outlive the request.
    const QPointer<PasswordUpdatePage> self(this);
    runScreenTask(
        this, QStringLiteral("update-password"),
        [self, auth, password]() -> QCoro::Task<void> {
            co_await auth->updatePassword(password);
            if (self)
                emit self->finished();
        },
        {[this](bool saving) { setSaving(saving); }, [this] { setMessage(QString()); },
         [this](const QString &message) { setMessage(message); }});
}

void PasswordUpdatePage::setSaving(bool saving)
{
    m_saving = saving;
    m_submit->setEnabled(!saving);
}

void PasswordUpdatePage::setMessage(const QString &message)
{
    setAccountErrorText(m_message, message);
}

} // namespace marvola
