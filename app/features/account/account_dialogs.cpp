/*
 * Builds the account and workspace dialogs on a common frame: a heading, a content column and a
 * row of buttons. Each dialog fills the column, adds its buttons and connects them. Those that ask
 * for something report it by emitting a signal and then call accept, which closes and deletes the
 * dialog, so the answer has to travel in the signal. The dialogs that delete for good keep their
 * button disabled until the typed text matches. A role drop-down with its own item painting serves
 * the invitation dialog.
 */
#include "app/features/account/account_dialogs.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/features/account/account_widgets.h"
#include "app/features/common/snack_bar.h"
#include "core/base/white_space.h"

#include <QClipboard>
#include <QStyle>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace marvola {

namespace {

// Used by both paint and sizeHint, so the row height follows when it changes.
constexpr int roleItemPadding = 8;

// Lays `text` out in `width` pixels and answers at most `maxLines` lines' height,
// drawing them when a painter is given.
int drawWrapped(QPainter *painter, const QFont &font, const QString &text, const QPointF &origin, int width,
                int maxLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    // Text beyond maxLines is never laid out, so it is cut without an ellipsis and does not count
    // towards the height.
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how much text this line takes, and with it where the next createLine
        // starts, so it has to be set before the height is added.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, origin);
    // Rounded up so that no part of a line is lost: two lines of 15.3 pixels give 31.
    return int(std::ceil(y));
}

// The open list of a role drop-down: the label in bold over the description.
class RoleItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in two passes: the style draws the row's background and selection, then the label and
    // the description are drawn over it by hand.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // Without this the style would draw the label as well, underneath the bold one.
        background.text.clear();
        QStyle *style = background.widget ? background.widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);
        const bool selected = option.state & QStyle::State_Selected;
        const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // The text starts 12 pixels in from the left and ends 8 from the right, so a row 280 wide
        // leaves 260 for it.
        const QRect area = option.rect.adjusted(roleItemPadding + 4, roleItemPadding, -roleItemPadding, 0);
        // The view uses the same painter for other rows, so the pen and font set below must not
        // leak out.
        painter->save();
        painter->setPen(ink);
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        const QFontMetrics boldMetrics(bold);
        painter->drawText(QRect(area.left(), area.top(), area.width(), boldMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        // The description takes the label's colour at 75% opacity, so it stays matched to the row
        // whether selected or not.
        QColor subtle = ink;
        subtle.setAlphaF(0.75);
        painter->setPen(subtle);
        // RoleComboBox stores the description under the tooltip role. The limit of two lines must
        // agree with the room sizeHint reserves.
        drawWrapped(painter, option.font, index.data(Qt::ToolTipRole).toString(),
                    QPointF(area.left(), area.top() + boldMetrics.height() + 2), area.width(), 2);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // Room for two description lines whatever width the list gets.
        QFont bold = option.font;
        bold.setBold(true);
        const QFontMetrics metrics(option.font);
        // Mirrors the offsets in paint: bold label, gap of 2, two description lines. With a bold
        // height of 18 and a line spacing of 17 this is 54, and 70 with the padding.
        const int text = QFontMetrics(bold).height() + 2 + 2 * metrics.lineSpacing();
        return QSize(280, text + 2 * roleItemPadding);
    }
};

// The button has no parent yet; it gets one when addButtons puts it in the dialog's layout.
// Auto-default is off because push buttons in a QDialog otherwise answer Enter, which would act on
// top of a field's own returnPressed.
QPushButton *plainButton(const QString &text, const QString &objectName = QString())
{
    auto *button = new QPushButton(text);
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Each item carries its role as an int, which role and setRole use to translate between selection
// and enum, and its description under the tooltip role, where RoleItemDelegate looks for it.
RoleComboBox::RoleComboBox(const QList<OrganizationRole> &roles, const QString &objectName, QWidget *parent)
    : QComboBox(parent)
{
    setObjectName(objectName);
    setAccessibleName(QStringLiteral("Role"));
    for (OrganizationRole role : roles) {
        addItem(roleLabel(role), QVariant::fromValue(int(role)));
        setItemData(count() - 1, roleDescription(role), Qt::ToolTipRole);
    }
    setItemDelegate(new RoleItemDelegate(this));
    setMinimumHeight(34);
}

OrganizationRole RoleComboBox::role() const
{
    // With no current item the data is invalid and toInt gives 0, so the result is the role whose
    // value is 0.
    return OrganizationRole(currentData().toInt());
}

void RoleComboBox::setRole(OrganizationRole role)
{
    const int index = findData(QVariant::fromValue(int(role)));
    // A role that was not offered to the constructor leaves the selection as it was.
    if (index >= 0)
        setCurrentIndex(index);
}

// The disabled colours matter because the two deletion dialogs open with this button disabled, and
// a style sheet with a fixed background would otherwise look the same in both states.
QPushButton *destructiveButton(const QString &text, const QString &objectName)
{
    QPushButton *button = plainButton(text, objectName);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #b3261e; color: white; border: 1px solid #b3261e; border-radius: 6px;"
        " padding: 6px 14px; font-weight: 600; }"
        "QPushButton:hover { background: #c63a31; }"
        "QPushButton:disabled { background: #f0d4d2; border-color: #f0d4d2; color: #ffffff; }"));
    return button;
}

AccountDialog::AccountDialog(const QString &objectName, const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
    // accept, reject and closing the window all delete the dialog, so it must be created with new,
    // and its fields cannot be read after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    QLabel *heading = accountLabel(title, objectName + QStringLiteral("-title"));
    setPixelFont(heading, 18, QFont::Bold);
    layout->addWidget(heading);
    // Nested between the heading and the button row: whatever goes into this layout stays above
    // the buttons, even if it is added after them.
    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    layout->addLayout(m_content);
}

QLabel *AccountDialog::addText(const QString &text, const QString &objectName)
{
    QLabel *label = accountLabel(text, objectName);
    m_content->addWidget(label);
    return label;
}

QLineEdit *AccountDialog::addField(const QString &label, const QString &objectName)
{
    QLabel *caption = accountLabel(label);
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setMinimumHeight(32);
    caption->setBuddy(field);
    m_content->addWidget(caption);
    m_content->addWidget(field);
    return field;
}

// Buttons appear from left to right in list order, pushed to the right edge by the stretch in
// front of them.
void AccountDialog::addButtons(const QList<QPushButton *> &buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *button : buttons) {
        // With neither auto-default nor default set, Enter in a text field presses no button; a
        // dialog that wants Enter connects returnPressed itself.
        button->setAutoDefault(false);
        button->setDefault(false);
        row->addWidget(button);
    }
    // The cast relies on the constructor having installed a QVBoxLayout as the dialog's top
    // layout.
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
}

// reject closes the dialog without emitting any of the answer signals. The object name derives
// from the dialog's own, so the constructor must have set that first.
QPushButton *AccountDialog::cancelButton()
{
    QPushButton *cancel = plainButton(QStringLiteral("Cancel"), objectName() + QStringLiteral("-cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    return cancel;
}

// --- One text field -----------------------------------------------------------

TextInputDialog::TextInputDialog(const QString &title, const QString &fieldLabel, const QString &actionLabel,
                                 const QString &identifierPrefix, QWidget *parent)
    : AccountDialog(identifierPrefix + QStringLiteral("-dialog"), title, parent)
{
    setMinimumWidth(400);
    // Names are derived from the prefix: "tag" gives "tag-dialog", "tag-input" and "tag-submit",
    // while the cancel button, named after the dialog, becomes "tag-dialog-cancel".
    m_field = addField(fieldLabel, identifierPrefix + QStringLiteral("-input"));
    QPushButton *action = plainButton(actionLabel, identifierPrefix + QStringLiteral("-submit"));
    addButtons({cancelButton(), action});
    connect(action, &QPushButton::clicked, this, &TextInputDialog::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &TextInputDialog::submit);
    m_field->setFocus();
}

// Serves both the button and Enter. The button is never disabled, so blank input is caught here
// and simply leaves the dialog open.
void TextInputDialog::submit()
{
    const QString text = trimmedText(m_field->text());
    if (text.isEmpty())
        return;
    // Emitted before accept, while the dialog still exists; the text is sent trimmed.
    emit textEntered(text);
    accept();
}

// --- Rename ---------------------------------------------------------------------

RenameWorkspaceDialog::RenameWorkspaceDialog(const OrganizationMembership &membership, QWidget *parent)
    : AccountDialog(QStringLiteral("workspace-rename-dialog"), QStringLiteral("Rename workspace"), parent)
    , m_currentName(membership.organizationName)
{
    setMinimumWidth(400);
    m_field = addField(QStringLiteral("Workspace name"), QStringLiteral("workspace-rename-input"));
    m_field->setMaxLength(maximumNameLength);
    m_field->setText(membership.organizationName);
    m_field->selectAll();
    m_save = plainButton(QStringLiteral("Save"), QStringLiteral("workspace-rename-submit"));
    addButtons({cancelButton(), m_save});
    // Starts disabled because the prefilled name is unchanged. textChanged is connected after
    // setText, so filling the field does not run the check.
    m_save->setEnabled(false);
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_save->setEnabled(canSave(text, m_currentName)); });
    connect(m_save, &QPushButton::clicked, this, &RenameWorkspaceDialog::submit);
    connect(m_field, &QLineEdit::returnPressed, this, &RenameWorkspaceDialog::submit);
    m_field->setFocus();
}

// Shared by the button's enabled state and by submit, so both follow one rule. With a current name
// of "Choir", " Choir " is refused because it trims to the same name, while "choir" is accepted
// because case counts.
bool RenameWorkspaceDialog::canSave(const QString &text, const QString &currentName)
{
    const QString name = trimmedText(text);
    return !name.isEmpty() && name.size() <= maximumNameLength && name != currentName;
}

void RenameWorkspaceDialog::submit()
{
    // Enter reaches this slot even while the Save button is disabled, so the check has to be
    // repeated.
    if (!canSave(m_field->text(), m_currentName))
        return;
    emit nameEntered(trimmedText(m_field->text()));
    accept();
}

// --- Delete workspace -----------------------------------------------------------

DeleteWorkspaceDialog::DeleteWorkspaceDialog(const OrganizationMembership &membership, QWidget *parent)
    : AccountDialog(QStringLiteral("workspace-delete-dialog"),
                    QStringLiteral("Delete ") + membership.organizationName + u'?', parent)
{
    setMinimumWidth(440);
    setMaximumWidth(560);
    addText(QStringLiteral("This permanently deletes the workspace for every member, including all songs, "
                           "revisions, setlists, invitations, notes, and performance data. This cannot be undone."));
    addText(QStringLiteral("Type \u201C") + membership.organizationName + QStringLiteral("\u201D to confirm."));
    QLineEdit *field = addField(QStringLiteral("Workspace name"), QStringLiteral("workspace-delete-name"));
    QPushButton *confirm = destructiveButton(QStringLiteral("Delete permanently"),
                                             QStringLiteral("workspace-delete-confirm"));
    confirm->setEnabled(false);
    addButtons({cancelButton(), confirm});
    // Copied because the lambda runs long after the constructor, when the membership reference may
    // no longer be valid.
    const QString name = membership.organizationName;
    connect(field, &QLineEdit::textChanged, this,
            [confirm, name](const QString &text) { confirm->setEnabled(canDelete(text, name)); });
    // Only a click confirms: returnPressed is deliberately not connected here, so Enter in the
    // name field deletes nothing.
    connect(confirm, &QPushButton::clicked, this, [this] {
        emit confirmed();
        accept();
    });
    field->setFocus();
}

bool DeleteWorkspaceDialog::canDelete(const QString &typed, const QString &name)
{
    // Spaces around the typed text are forgiven, but case is not: "choir" does not confirm
    // "Choir".
    return trimmedText(typed) == name;
}

// --- Delete account -------------------------------------------------------------

DeleteAccountDialog::DeleteAccountDialog(QWidget *parent)
    : AccountDialog(QStringLiteral("delete-account-dialog"), QStringLiteral("Permanently delete account?"), parent)
{
    setFixedWidth(560);
    // The paragraphs scroll when the window is short.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("delete-account-scroll"));
    // Lets the body follow the width of the scroll area instead of keeping its own preferred size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *paragraphs = new QVBoxLayout(body);
    paragraphs->setContentsMargins(0, 0, 0, 0);
    paragraphs->setSpacing(10);
    for (const QString &text :
         {QStringLiteral("This permanently deletes your sign-in, personal workspace, personal songs and setlists, "
                         "annotations, preferences, and submitted beta feedback."),
          QStringLiteral("You will leave shared workspaces. Content shared with those workspaces is retained so other "
                         "members keep access; only a pseudonymous historical creator identifier remains. Limited "
                         "records may also be retained when required for security or law."),
          QStringLiteral("If you are the only owner of a shared workspace with other members, transfer ownership or "
                         "remove those members first."),
          QStringLiteral("This cannot be undone. Type DELETE to continue.")}) {
        paragraphs->addWidget(accountLabel(text));
    }
    // The body's layout has to be in place before this call, or the scroll area would not show the
    // paragraphs. The scroll area owns the body from here on.
    scroll->setWidget(body);
    scroll->setMinimumHeight(220);
    // The stretch of 1 gives spare height to the paragraphs rather than to the field below them.
    content()->addWidget(scroll, 1);
    QLineEdit *field = addField(QStringLiteral("Confirmation"), QStringLiteral("delete-account-input"));
    // These are hints to on-screen keyboards and input methods only; they do not restrict what can
    // be typed, so canDelete still decides.
    field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    QPushButton *confirm = destructiveButton(QStringLiteral("Delete account"), QStringLiteral("delete-account-confirm"));
    confirm->setEnabled(false);
    addButtons({cancelButton(), confirm});
    connect(field, &QLineEdit::textChanged, this,
            [confirm](const QString &text) { confirm->setEnabled(canDelete(text)); });
    connect(confirm, &QPushButton::clicked, this, [this] {
        emit confirmed();
        accept();
    });
    field->setFocus();
}

bool DeleteAccountDialog::canDelete(const QString &typed)
{
    // An exact match without trimming, stricter than the workspace dialog: "delete" and "DELETE "
    // both leave the button disabled.
    return typed == QStringLiteral("DELETE");
}

// --- Confirmation ---------------------------------------------------------------

ConfirmationDialog::ConfirmationDialog(const QString &objectName, const QString &title, const QString &text,
                                       const QString &confirmLabel, const QString &confirmObjectName,
                                       bool destructive, QWidget *parent)
    : AccountDialog(objectName, title, parent)
{
    setMinimumWidth(400);
    setMaximumWidth(560);
    addText(text, objectName + QStringLiteral("-text"));
    // The flag changes only the button's look. Either kind is enabled from the start, since this
    // dialog asks for a click and no typed text.
    QPushButton *confirm =
        destructive ? destructiveButton(confirmLabel, confirmObjectName) : plainButton(confirmLabel, confirmObjectName);
    addButtons({cancelButton(), confirm});
    connect(confirm, &QPushButton::clicked, this, [this] {
        emit confirmed();
        accept();
    });
}

// --- Invitation code ------------------------------------------------------------

InviteMemberDialog::InviteMemberDialog(QWidget *parent)
    : AccountDialog(QStringLiteral("invitation-create-dialog"), QStringLiteral("Invite member"), parent)
{
    setMinimumWidth(420);
    m_email = addField(QStringLiteral("Email"), QStringLiteral("invitation-email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    QLabel *caption = accountLabel(QStringLiteral("Role"));
    // Only these three roles can be invited from here. A combo box selects the first item added to
    // it, so member is the preset.
    m_role = new RoleComboBox({OrganizationRole::member, OrganizationRole::editor, OrganizationRole::musicDirector},
                              QStringLiteral("invitation-role"));
    caption->setBuddy(m_role);
    content()->addWidget(caption);
    content()->addWidget(m_role);
    QPushButton *create = plainButton(QStringLiteral("Create invitation"), QStringLiteral("invitation-create-submit"));
    addButtons({cancelButton(), create});
    connect(create, &QPushButton::clicked, this, &InviteMemberDialog::submit);
    connect(m_email, &QLineEdit::returnPressed, this, &InviteMemberDialog::submit);
    m_email->setFocus();
}

void InviteMemberDialog::submit()
{
    const QString email = trimmedText(m_email->text());
    // The one check made on the address: "anna" keeps the dialog open, "anna@choir" goes through.
    if (!email.contains(u'@'))
        return;
    // The dialog closes as soon as the request is sent and does not wait for its outcome; the code
    // is shown by a separate InvitationReadyDialog.
    emit requested(InvitationRequest{email, m_role->role()});
    accept();
}

InvitationReadyDialog::InvitationReadyDialog(const QString &email, const QString &code, QWidget *parent)
    : AccountDialog(QStringLiteral("invitation-created"), QStringLiteral("Invitation ready"), parent)
{
    setMinimumWidth(420);
    addText(QStringLiteral("Send this code to ") + email + u':');
    QLabel *codeLabel = addText(code, QStringLiteral("invitation-code"));
    // Lets the code be selected and copied by hand as well as with the button.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    codeLabel->setStyleSheet(QStringLiteral("background: #f4f1ea; border-radius: 6px; padding: 8px;"));
    QPushButton *copy = plainButton(QStringLiteral("Copy"), QStringLiteral("invitation-code-copy"));
    QPushButton *done = plainButton(QStringLiteral("Done"), QStringLiteral("invitation-code-done"));
    addButtons({copy, done});
    // The code is captured by value because the parameter is a reference that may not outlive the
    // constructor. Copying leaves the dialog open, so it can be repeated until Done.
    connect(copy, &QPushButton::clicked, this, [this, code] {
        QGuiApplication::clipboard()->setText(code);
        showSnackBar(this, QStringLiteral("Invitation code copied."));
    });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

// --- Diagnostics ----------------------------------------------------------------

DiagnosticsDialog::DiagnosticsDialog(QWidget *parent)
    : AccountDialog(QStringLiteral("beta-diagnostics-dialog"), QStringLiteral("Beta diagnostics"), parent)
{
    // Taken once when the dialog opens. The view and the Copy button both use this text, so what
    // is copied is what is shown, even if more has been recorded since.
    const QString report = BetaDiagnostics::instance().exportReport();
    auto *view = new QPlainTextEdit(report);
    view->setObjectName(QStringLiteral("beta-diagnostics-report"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Keeps each line of the report on one row; long ones scroll sideways.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setFixedWidth(560);
    view->setMinimumHeight(240);
    content()->addWidget(view);
    QPushButton *clear = plainButton(QStringLiteral("Clear"), QStringLiteral("beta-diagnostics-clear"));
    QPushButton *copy = plainButton(QStringLiteral("Copy"), QStringLiteral("beta-diagnostics-copy"));
    QPushButton *done = plainButton(QStringLiteral("Done"), QStringLiteral("beta-diagnostics-done"));
    addButtons({clear, copy, done});
    // Closes the dialog after clearing, since the view would otherwise go on showing the report
    // taken before.
    connect(clear, &QPushButton::clicked, this, [this] {
        BetaDiagnostics::instance().clear();
        accept();
    });
    connect(copy, &QPushButton::clicked, this, [this, report] {
        QGuiApplication::clipboard()->setText(report);
        showSnackBar(this, QStringLiteral("Diagnostics copied."));
    });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace marvola
