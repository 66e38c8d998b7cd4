#pragma once

// Where a password-recovery link leads: choose a new password.

#include "app/data/remote/auth_repository.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marvola {

class PasswordUpdatePage : public QWidget {
    Q_OBJECT

public:
    explicit PasswordUpdatePage(AuthRepository &auth, QWidget *parent = nullptr);
    ~PasswordUpdatePage() override;

    bool isSaving() const noexcept { return m_saving; }

signals:
    // The password was changed, or the user went back: the page is done.
    void finished();

private:
    void save();
    void setSaving(bool saving);
    void setMessage(const QString &message);

    AuthRepository &m_auth;
    bool m_saving = false;
    QLineEdit *m_input;
    QLabel *m_message;
    QPushButton *m_submit;
};

} // namespace marvola
