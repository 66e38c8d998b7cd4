#pragma once

// Shown when the account's workspaces could not be loaded and none is shown.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace marvola {

class AccountFailurePage : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<void>()>;

    AccountFailurePage(const QString &message, Action retry, Action signOut, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    QString message() const;

private:
    void setBusy(bool busy);

    QLabel *m_message;
    QPushButton *m_retry;
    QPushButton *m_signOut;
};

} // namespace marvola
