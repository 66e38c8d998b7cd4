/*
 * Builds a feedback form and sends its contents through a coroutine. submit() is the shared entry
 * for the button, the Return key and callers: it checks the message, locks the form, takes the
 * diagnostics report and starts the request. The outcome comes back to the page if that still
 * exists, unlocks the form, and then shows an error or opens the success dialog, whose closing
 * emits finished(). m_isSending keeps a second request from starting while one is under way. Edits
 * of the message take their own path through limitMessage(), which cuts the text to its maximum
 * and refreshes the counter.
 */
#include "app/features/account/beta_feedback_page.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/diagnostics/crash_diagnostics.h"
#include "app/features/account/account_dialogs.h"
#include "app/features/account/account_widgets.h"
#include "app/features/account/settings_icons.h"
#include "app/features/account/settings_widgets.h"
#include "core/base/errors.h"
#include "core/base/white_space.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

namespace marvola {

namespace {

using Page = QPointer<BetaFeedbackPage>;

// A failure's own description: the user-facing sentence of our errors, the
// library's text otherwise.
QString descriptionOf(const std::exception &error)
{
    // The cast looks at the object's real type, so an Error caught as a plain std::exception still
    // yields its message.
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// Makes the small bold label above a field. The field must exist before its caption, since the
// label takes it as its buddy.
QLabel *caption(const QString &text, QWidget *buddy)
{
    QLabel *label = accountLabel(text);
    setPixelFont(label, 13, QFont::DemiBold);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// An empty function object tests false, so leaving the argument out selects the BetaDiagnostics
// export. m_diagnosticsReport is therefore callable in submit() without a check. The feedback
// repository is held by reference and has to outlive the page.
BetaFeedbackPage::BetaFeedbackPage(FeedbackRepository &feedback, std::function<QString()> diagnosticsReport,
                                   QWidget *parent)
    : QWidget(parent)
    , m_feedback(feedback)
    , m_diagnosticsReport(diagnosticsReport ? std::move(diagnosticsReport)
                                            : [] { return BetaDiagnostics::instance().exportReport(); })
{
    setObjectName(QStringLiteral("beta-feedback-page"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // pageHeader() hands both widgets back through these pointers; they are used right below.
    QPushButton *back = nullptr;
    QLabel *title = nullptr;
    layout->addWidget(pageHeader(QStringLiteral("Beta feedback"), QStringLiteral("beta-feedback-back"), &back, &title));
    title->setObjectName(QStringLiteral("beta-feedback-title"));
    connect(back, &QPushButton::clicked, this, &BetaFeedbackPage::finished);

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("beta-feedback-body"));
    layout->addWidget(body, 1);
    QVBoxLayout *form = addCenteredCard(body, 640);

    form->addWidget(accountLabel(QStringLiteral("Tell us what happened or what you would like to see next.")));

    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("beta-feedback-type"));
    m_type->setAccessibleName(QStringLiteral("Feedback type"));
    m_type->setMinimumHeight(32);
    // The enum value travels as the item's data, so type() does not depend on the order or wording
    // of the entries.
    for (BetaFeedbackType type : allFeedbackTypes())
        m_type->addItem(feedbackTypeLabel(type), int(type));
    form->addWidget(caption(QStringLiteral("Feedback type"), m_type));
    form->addWidget(m_type);

    m_message = new QPlainTextEdit;
    m_message->setObjectName(QStringLiteral("beta-feedback-message"));
    m_message->setAccessibleName(QStringLiteral("Message"));
    m_message->setPlaceholderText(QStringLiteral("What should we know?"));
    // Tab moves on to the next field instead of typing a tab character into the message.
    m_message->setTabChangesFocus(true);
    // The field grows between three and seven text lines, with 16 pixels to spare. At a line
    // spacing of 18 that is 70 to 142 pixels.
    const int lineHeight = m_message->fontMetrics().lineSpacing();
    m_message->setMinimumHeight(3 * lineHeight + 16);
    m_message->setMaximumHeight(7 * lineHeight + 16);
    form->addWidget(caption(QStringLiteral("Message"), m_message));
    form->addWidget(m_message);
    auto *under = new QHBoxLayout;
    m_messageError = accountErrorLabel(QStringLiteral("beta-feedback-message-error"));
    under->addWidget(m_messageError, 1);
    m_count = accountLabel(QString(), QStringLiteral("beta-feedback-count"));
    m_count->setAlignment(Qt::AlignRight);
    m_count->setWordWrap(false);
    setPixelFont(m_count, 12);
    under->addWidget(m_count, 0, Qt::AlignRight | Qt::AlignTop);
    form->addLayout(under);
    connect(m_message, &QPlainTextEdit::textChanged, this, &BetaFeedbackPage::limitMessage);

    m_contact = new QLineEdit;
    m_contact->setObjectName(QStringLiteral("beta-feedback-contact"));
    m_contact->setAccessibleName(QStringLiteral("Contact email (optional)"));
    m_contact->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_contact->setMinimumHeight(32);
    form->addWidget(caption(QStringLiteral("Contact email (optional)"), m_contact));
    form->addWidget(m_contact);
    QLabel *hint = accountLabel(QStringLiteral("Only add this if you would like a reply."));
    setPixelFont(hint, 12);
    // This palette is used again for the privacy line at the bottom.
    QPalette subtle = hint->palette();
    subtle.setColor(QPalette::WindowText, accountSubtleColor);
    hint->setPalette(subtle);
    form->addWidget(hint);

    m_error = accountErrorLabel(QStringLiteral("beta-feedback-error"));
    form->addWidget(m_error);

    m_submit = accountPrimaryButton(QStringLiteral("Send feedback"), QStringLiteral("beta-feedback-submit"));
    m_submit->setIcon(settingsIcon(SettingsIcon::send, Qt::white));
    form->addWidget(m_submit, 0, Qt::AlignLeft);
    connect(m_submit, &QPushButton::clicked, this, &BetaFeedbackPage::submit);
    // Return sends from the one-line contact field only; in the message it starts a new line.
    connect(m_contact, &QLineEdit::returnPressed, this, &BetaFeedbackPage::submit);

    QLabel *privacy = accountLabel(QStringLiteral("The submission includes operation/status diagnostics only. Song "
                                                  "content, workspace data, and device identifiers are not sent."),
                                   QStringLiteral("beta-feedback-privacy"));
    setPixelFont(privacy, 11);
    privacy->setPalette(subtle);
    form->addWidget(privacy);
    // No textChanged has been emitted yet, so the counter gets its first text, 0/5000, here.
    updateCount();
}

BetaFeedbackType BetaFeedbackPage::type() const
{
    return BetaFeedbackType(m_type->currentData().toInt());
}

// Runs after each change of the message, typed or pasted. Pasting 20 characters at position 100 of
// a 4990 character text gives 5010: the last 10 characters of the old text drop off and the cursor
// stays at 120. Pasting them at the end leaves the cursor at 5000.
void BetaFeedbackPage::limitMessage()
{
    // The field stops at the limit, as a one-line field's maximum length does.
    const QString text = m_message->toPlainText();
    if (text.size() > maximumMessageLength) {
        QTextCursor cursor = m_message->textCursor();
        // setPlainText() moves the cursor to the start, so its position is saved first, and
        // clamped because the old place may lie in the part cut off.
        const int position = qMin(cursor.position(), maximumMessageLength);
        // Without the blocker, setPlainText() would emit textChanged and call this method again
        // from within itself.
        const QSignalBlocker blocker(m_message);
        m_message->setPlainText(text.left(maximumMessageLength));
        // The cursor is fetched anew because the text was replaced, and has to be set back, as
        // textCursor() returns a copy.
        cursor = m_message->textCursor();
        cursor.setPosition(position);
        m_message->setTextCursor(cursor);
    }
    updateCount();
}

void BetaFeedbackPage::updateCount()
{
    m_count->setText(QStringLiteral("%1/%2").arg(m_message->toPlainText().size()).arg(maximumMessageLength));
}

// Locks or unlocks all inputs together. submit() relies on the flag set here as well as on the
// disabled button, because it can also be called directly.
void BetaFeedbackPage::setSending(bool sending)
{
    m_isSending = sending;
    m_type->setEnabled(!sending);
    m_message->setReadOnly(sending);
    m_message->setEnabled(!sending);
    m_contact->setEnabled(!sending);
    m_submit->setEnabled(!sending);
    // The send icon gives way to a progress mark while the feedback travels.
    m_submit->setIcon(settingsIcon(sending ? SettingsIcon::progress : SettingsIcon::send, Qt::white));
}

// Keeps the optional for errorMessage() and shows an empty text when there is no error.
void BetaFeedbackPage::setError(const std::optional<QString> &message)
{
    m_errorMessage = message;
    setAccountErrorText(m_error, message.value_or(QString()));
}

void BetaFeedbackPage::submit()
{
    if (m_isSending)
        return;
    // Spaces and line breaks alone count as no message. The page is not locked yet, so the user
    // can go on typing at once.
    if (isBlank(m_message->toPlainText())) {
        setAccountErrorText(m_messageError, QStringLiteral("Message is required."));
        m_message->setFocus();
        return;
    }
    setAccountErrorText(m_messageError, QString());
    setSending(true);
    setError(std::nullopt);
    // The report as it is now, not as it was when the page opened.
    const QString report = m_diagnosticsReport();
    // The lambda captures nothing on purpose: its temporary object is gone once this statement
    // ends, while the coroutine may still be waiting. Parameters are copied into the coroutine and
    // stay valid. The page goes in as a QPointer because it may be closed meanwhile.
    runDetached([](Page page, FeedbackRepository *feedback, QString contact, QString report, QString message,
                   BetaFeedbackType type) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            co_await feedback->submit(contact, report, message, type);
        } catch (const std::exception &error) {
            failure = descriptionOf(error);
        }
        // The page may have been destroyed during the wait; the request has then still run, but
        // there is nothing left to update. The check covers success and failure alike.
        if (!page)
            co_return;
        // Unlocks before either outcome is shown. After a failure the fields keep their contents,
        // so pressing the button again repeats the request.
        page->setSending(false);
        if (failure)
            page->setError(failure);
        else
            page->showSuccess();
    }(Page(this), &m_feedback, m_contact->text(), report, m_message->toPlainText(), type()));
}

void BetaFeedbackPage::showSuccess()
{
    auto *dialog = new ConfirmationDialog(
        QStringLiteral("beta-feedback-success"), QStringLiteral("Feedback sent"),
        QStringLiteral("Thanks for helping improve Marvola. Your privacy-safe beta diagnostics were included for "
                       "troubleshooting."),
        QStringLiteral("Done"), QStringLiteral("beta-feedback-done"), false, this);
    // Only "Done": the dialog has no second way to answer.
    if (auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("beta-feedback-success-cancel")))
        cancel->hide();
    // QDialog::finished comes for every way of closing, Escape included, so the page ends in each
    // case. open() returns at once, which is why the answer arrives by signal.
    connect(dialog, &QDialog::finished, this, &BetaFeedbackPage::finished);
    dialog->open();
}

} // namespace marvola
