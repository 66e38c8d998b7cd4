#pragma once

// The role an invitation grants: a drop-down of the roles an owner may hand
// out (never owner), each shown as its label in bold over its description,
// and under the field the chosen role's description.

#include "app/core/organization_role.h"

#include <QFontMetrics>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

namespace marvola {

class InvitationRoleField : public QWidget {
    Q_OBJECT

public:
    // `fieldName` names the drop-down (its stable identifier).
    InvitationRoleField(OrganizationRole role, const QString &fieldName, QWidget *parent = nullptr);

    OrganizationRole role() const;
    void setRole(OrganizationRole role);
    QComboBox *comboBox() const { return m_combo; }

    // The roles offered, in order.
    static QList<OrganizationRole> offeredRoles();

signals:
    void roleChanged(marvola::OrganizationRole role);

private:
    QComboBox *m_combo;
    QLabel *m_description;
};

// `text` wrapped at word boundaries into at most `maximumLines` lines of
// `width` pixels; the last line ends in an ellipsis when text was cut.
QStringList elidedLines(const QString &text, const QFontMetrics &metrics, int width, int maximumLines);

} // namespace marvola
