#pragma once

// A tester's feedback (bug report, idea, general remark), sent with the
// privacy-safe diagnostics report as it is when "Send feedback" is pressed.

#include "app/data/remote/feedback_repository.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace marvola {

class BetaFeedbackPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumMessageLength = 5000;

    // `diagnosticsReport` gives the report at the moment of sending (by default the diagnostics store's export).
    explicit BetaFeedbackPage(FeedbackRepository &feedback, std::function<QString()> diagnosticsReport = {},
                              QWidget *parent = nullptr);

    bool isSending() const noexcept { return m_isSending; }
    const std::optional<QString> &errorMessage() const noexcept { return m_errorMessage; }
    BetaFeedbackType type() const;

    void submit();

signals:
    // The user went back or closed the success dialog.
    void finished();

private:
    void setSending(bool sending);
    void setError(const std::optional<QString> &message);
    void limitMessage();
    void updateCount();
    void showSuccess();

    FeedbackRepository &m_feedback;
    std::function<QString()> m_diagnosticsReport;
    bool m_isSending = false;
    std::optional<QString> m_errorMessage;

    QComboBox *m_type;
    QPlainTextEdit *m_message;
    QLabel *m_messageError;
    QLabel *m_count;
    QLineEdit *m_contact;
    QLabel *m_error;
    QPushButton *m_submit;
};

} // namespace marvola
