/*
 * Asks for a file path without blocking the event loop. The dialog pickers configure a
 * heap-allocated QFileDialog and pass it to runDialog(), which opens it, suspends until it
 * finishes and takes charge of deleting it. The in-memory picker answers from a queue instead and
 * never suspends.
 */
#include "app/core/platform/file_picker.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QPointer>

namespace marvola {

namespace {

QString nameFilter(const FileFilter &filter)
{
    QStringList patterns;
    for (const QString &extension : filter.extensions)
        patterns << QStringLiteral("*.") + extension;
    // Label "ChordPro" with extensions "cho" and "pro" gives "ChordPro (*.cho *.pro)"; QFileDialog
    // takes the patterns from the parentheses.
    return filter.label + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")");
}

QCoro::Task<std::optional<QString>> runDialog(QFileDialog *dialog)
{
    // Deleted by us once the answer is read: a dialog deleted on close may
    // already be gone when the awaiting code resumes.
    QPointer<QFileDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    // The active window is the dialog's parent and deletes it when destroyed itself, so the
    // pointer is checked before it is used again.
    if (!guard)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    // Deferred, because this code may still be running inside the dialog's own finished signal.
    dialog->deleteLater();
    // The result code decides first: a cancelled dialog can still report selected files.
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst();
}

} // namespace

QCoro::Task<std::optional<QString>> DialogFilePicker::pickOpenFile(QString title, FileFilter filter)
{
    auto *dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter(filter));
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> DialogFilePicker::pickSaveLocation(QString title, QString suggestedName,
                                                                       FileFilter filter)
{
    auto *dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, as a new file needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(nameFilter(filter));
    dialog->selectFile(suggestedName);
    co_return co_await runDialog(dialog);
}

std::optional<QString> InMemoryFilePicker::next()
{
    ++questions;
    // A queued nullopt plays a cancelled dialog; an exhausted queue gives the same answer.
    return answers.isEmpty() ? std::nullopt : answers.takeFirst();
}

QCoro::Task<std::optional<QString>> InMemoryFilePicker::pickOpenFile(QString, FileFilter)
{
    co_return next();
}

QCoro::Task<std::optional<QString>> InMemoryFilePicker::pickSaveLocation(QString, QString suggestedName, FileFilter)
{
    suggestedNames << suggestedName;
    co_return next();
}

} // namespace marvola
