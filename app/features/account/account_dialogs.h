#pragma once

// The dialogs of the account settings and members pages. Each is opened with
// open() and answers through a signal, so no nested event loop runs under a
// page that may go away; a dialog closed without an answer emits nothing.

#include "app/data/remote/organization_records.h"

#include <QComboBox>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace marvola {

// A drop-down of roles: each entry shows the role's label in bold over its
// description; the closed field shows the label only.
class RoleComboBox : public QComboBox {
    Q_OBJECT

public:
    RoleComboBox(const QList<OrganizationRole> &roles, const QString &objectName, QWidget *parent = nullptr);
    OrganizationRole role() const;
    void setRole(OrganizationRole role);
};

// A push button in the error colours, for actions that cannot be undone.
QPushButton *destructiveButton(const QString &text, const QString &objectName);

// The common frame: a title, content rows and a row of buttons at the bottom.
class AccountDialog : public QDialog {
    Q_OBJECT

public:
    AccountDialog(const QString &objectName, const QString &title, QWidget *parent);

protected:
    QVBoxLayout *content() const noexcept { return m_content; }
    QLabel *addText(const QString &text, const QString &objectName = QString());
    QLineEdit *addField(const QString &label, const QString &objectName);
    // Buttons in order, right-aligned; none of them reacts to Enter by itself.
    void addButtons(const QList<QPushButton *> &buttons);
    QPushButton *cancelButton();

private:
    QVBoxLayout *m_content;
};

// One text field; answers the trimmed text, never an empty one.
class TextInputDialog : public AccountDialog {
    Q_OBJECT

public:
    TextInputDialog(const QString &title, const QString &fieldLabel, const QString &actionLabel,
                    const QString &identifierPrefix, QWidget *parent);

signals:
    void textEntered(const QString &text);

private:
    void submit();

    QLineEdit *m_field;
};

class RenameWorkspaceDialog : public AccountDialog {
    Q_OBJECT

public:
    static constexpr int maximumNameLength = 120;

    RenameWorkspaceDialog(const OrganizationMembership &membership, QWidget *parent);
    // Whether "Save" may answer `text`: trimmed, not empty, at most 120 characters, a new name.
    static bool canSave(const QString &text, const QString &currentName);

signals:
    void nameEntered(const QString &name);

private:
    void submit();

    QString m_currentName;
    QLineEdit *m_field;
    QPushButton *m_save;
};

class DeleteWorkspaceDialog : public AccountDialog {
    Q_OBJECT

public:
    DeleteWorkspaceDialog(const OrganizationMembership &membership, QWidget *parent);
    // The typed text, trimmed, must be the name exactly (case counts).
    static bool canDelete(const QString &typed, const QString &name);

signals:
    void confirmed();
};

class DeleteAccountDialog : public AccountDialog {
    Q_OBJECT

public:
    explicit DeleteAccountDialog(QWidget *parent);
    // Exactly "DELETE": case and blanks count.
    static bool canDelete(const QString &typed);

signals:
    void confirmed();
};

// A question with "Cancel" and one confirming button.
class ConfirmationDialog : public AccountDialog {
    Q_OBJECT

public:
    ConfirmationDialog(const QString &objectName, const QString &title, const QString &text,
                       const QString &confirmLabel, const QString &confirmObjectName, bool destructive,
                       QWidget *parent);

signals:
    void confirmed();
};

struct InvitationRequest {
    QString email;
    OrganizationRole role = OrganizationRole::member;

    friend bool operator==(const InvitationRequest &, const InvitationRequest &) = default;
};

// The invitation code by e-mail address (the older way to invite).
class InviteMemberDialog : public AccountDialog {
    Q_OBJECT

public:
    explicit InviteMemberDialog(QWidget *parent);

signals:
    void requested(const marvola::InvitationRequest &request);

private:
    void submit();

    QLineEdit *m_email;
    RoleComboBox *m_role;
};

// The new invitation code, selectable, with "Copy" and "Done".
class InvitationReadyDialog : public AccountDialog {
    Q_OBJECT

public:
    InvitationReadyDialog(const QString &email, const QString &code, QWidget *parent);
};

// The diagnostics report, with "Clear", "Copy" and "Done".
class DiagnosticsDialog : public AccountDialog {
    Q_OBJECT

public:
    explicit DiagnosticsDialog(QWidget *parent);
};

} // namespace marvola
