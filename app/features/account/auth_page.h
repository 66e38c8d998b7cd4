#pragma once

// The sign-in and sign-up screen, with its offline banner.

#include "app/data/remote/auth_repository.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QAction;
class QPropertyAnimation;

namespace marvola {

class ConnectivityNetworkStatusSource;
class ConnectivityService;

// A small raised pill over the top right corner telling that the device has no
// network. It takes no input; it slides in from above-right while fading in
// and leaves the same way.
class OfflineAuthBanner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)

public:
    static constexpr int enterMs = 260;
    static constexpr int leaveMs = 180;

    explicit OfflineAuthBanner(QWidget *parent = nullptr);

    bool isOffline() const noexcept { return m_offline; }
    void setOffline(bool offline);
    // 0: gone, 1: fully shown.
    qreal progress() const noexcept { return m_progress; }
    void setProgress(qreal progress);
    QPropertyAnimation *animation() const noexcept { return m_animation; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_offline = false;
    qreal m_progress = 0;
    QPropertyAnimation *m_animation;
};

class AuthPage : public QWidget {
    Q_OBJECT

public:
    using SignedIn = std::function<void(const AuthenticatedAccount &account)>;

    static inline const QString connectionMessage =
        QStringLiteral("Could not connect. Check your internet connection and try again.");

    // `summary`, when given, is shown at the top of the card above a divider
    // (an invitation being accepted); the page takes it over.
    AuthPage(AuthRepository &auth, ConnectivityService &connectivity, SignedIn signedIn,
             QWidget *summary = nullptr, QWidget *parent = nullptr);
    ~AuthPage() override;

    bool isRegistering() const noexcept { return m_registering; }
    bool isBusy() const noexcept { return m_busy; }
    bool isOffline() const noexcept { return m_offline; }
    std::optional<QString> errorMessage() const { return m_error; }
    OfflineAuthBanner *banner() const noexcept { return m_banner; }

    // The application came back to the foreground: ask about the network again.
    void applicationResumed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setRegistering(bool registering);
    void setBusy(bool busy);
    void setError(const std::optional<QString> &message);
    void setPasswordObscured(bool obscured);
    bool validate();
    void submit();
    void recoverPassword();
    void askOffline();
    void applyOffline(bool offline);
    void placeBanner();

    AuthRepository &m_auth;
    SignedIn m_signedIn;
    ConnectivityNetworkStatusSource *m_network;
    bool m_registering = false;
    bool m_busy = false;
    bool m_obscure = true;
    bool m_offline = false;
    bool m_started = false;
    quint64 m_networkGeneration = 0;
    std::optional<QString> m_error;

    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_displayNameRow;
    QLineEdit *m_displayName;
    QLabel *m_displayNameError;
    QLineEdit *m_email;
    QLabel *m_emailError;
    QLineEdit *m_password;
    QLabel *m_passwordError;
    QAction *m_passwordVisibility;
    QLabel *m_errorLabel;
    QPushButton *m_submit;
    QPushButton *m_recover;
    QPushButton *m_toggle;
    OfflineAuthBanner *m_banner;
};

} // namespace marvola
