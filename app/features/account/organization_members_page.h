#pragma once

// The members of a shared workspace as its owner manages them: roles, access
// (active or suspended) and removal. It answers true when the current user
// has just given up their own ownership or access, so that the account page
// finishes and the workspaces are loaded again.

#include "app/data/remote/organization_repository.h"
#include "app/features/account/account_dialogs.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace marvola {

// The edit dialog's answer.
struct MemberUpdate {
    OrganizationRole role;
    OrganizationMemberStatus status;
    bool remove = false;

    friend bool operator==(const MemberUpdate &, const MemberUpdate &) = default;
};

class EditOrganizationMemberDialog : public AccountDialog {
    Q_OBJECT

public:
    // `canRemove` is false for the current user's own row. An invited member is shown as active.
    EditOrganizationMemberDialog(const OrganizationMember &member, bool canRemove, QWidget *parent);

    OrganizationRole chosenRole() const;
    OrganizationMemberStatus chosenStatus() const;

signals:
    void answered(const marvola::MemberUpdate &update);

private:
    RoleComboBox *m_role;
    QComboBox *m_status;
};

class OrganizationMembersPage : public QWidget {
    Q_OBJECT

public:
    OrganizationMembersPage(QString currentUserId, OrganizationMembership membership,
                            OrganizationRepository &organizations, QWidget *parent = nullptr);

    // The first letters of the first two words, upper-cased; "?" for a blank name.
    static QString initials(const QString &name);
    // "1 member", "0 members", "3 members".
    static QString memberCountText(qsizetype count);

    const QList<OrganizationMember> &members() const noexcept { return m_members; }
    bool isLoading() const noexcept { return m_isLoading; }
    const std::optional<QString> &busyUserId() const noexcept { return m_busyUserId; }
    const std::optional<QString> &errorMessage() const noexcept { return m_errorMessage; }

    void loadMembers();
    void editMember(const OrganizationMember &member);
    void removeMember(const OrganizationMember &member);

signals:
    // True when the current user just gave up ownership or access.
    void finished(bool membershipChanged);

private:
    void render();
    QWidget *memberRow(const OrganizationMember &member);
    void applyUpdate(const OrganizationMember &member, const MemberUpdate &update);
    void fail(std::exception_ptr error, const QString &operation);
    static QCoro::Task<void> loadTask(QPointer<OrganizationMembersPage> page, OrganizationRepository *organizations,
                                      QString organizationId);
    static QCoro::Task<void> updateTask(QPointer<OrganizationMembersPage> page,
                                        OrganizationRepository *organizations, QString organizationId,
                                        OrganizationMember member, MemberUpdate update);
    static QCoro::Task<void> removeTask(QPointer<OrganizationMembersPage> page,
                                        OrganizationRepository *organizations, QString organizationId,
                                        OrganizationMember member);

    QString m_currentUserId;
    OrganizationMembership m_membership;
    OrganizationRepository &m_organizations;
    QList<OrganizationMember> m_members;
    bool m_isLoading = false;
    std::optional<QString> m_busyUserId;
    std::optional<QString> m_errorMessage;
    bool m_finished = false;

    QLabel *m_count = nullptr;
    QWidget *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};

} // namespace marvola
