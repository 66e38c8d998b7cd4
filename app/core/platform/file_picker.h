#pragma once

// The platform's open and save dialogs, without a nested event loop: the
// caller awaits the answer and must check that its screen still exists.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace marvola {

struct FileFilter {
    QString label;          // "ChordPro"
    QStringList extensions; // without dots: "cho", "pro", "chordpro"
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen file, or nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickOpenFile(QString title, FileFilter filter) = 0;
    virtual QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString suggestedName,
                                                                 FileFilter filter) = 0;
};

// QFileDialog, opened window-modal over the active window.
class DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickOpenFile(QString title, FileFilter filter) override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString suggestedName,
                                                         FileFilter filter) override;
};

// Answers with the queued paths (nothing once they run out) and remembers the questions.
class InMemoryFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickOpenFile(QString title, FileFilter filter) override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString suggestedName,
                                                         FileFilter filter) override;

    QList<std::optional<QString>> answers;
    QStringList suggestedNames;
    int questions = 0;

private:
    std::optional<QString> next();
};

} // namespace marvola
