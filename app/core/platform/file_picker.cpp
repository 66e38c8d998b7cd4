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
    return filter.label + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")");
}

QCoro::Task<std::optional<QString>> runDialog(QFileDialog *dialog)
{
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!guard || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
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
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(nameFilter(filter));
    dialog->selectFile(suggestedName);
    co_return co_await runDialog(dialog);
}

std::optional<QString> InMemoryFilePicker::next()
{
    ++questions;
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
