#pragma once

#include "app/features/reader/reader_annotations.h"
#include "app/features/reader/reader_theme.h"

#include <QDialog>

#include <functional>

class QVBoxLayout;

namespace marvola {

// "Manage annotations": a sheet from the bottom of the window listing the
// annotations loaded when it opened. It keeps its own copy of that list;
// only the user's own entries can be deleted.
class AnnotationManager : public QDialog {
    Q_OBJECT

public:
    // `remove` deletes one annotation and says whether it went; the entry
    // leaves the sheet only then.
    AnnotationManager(QList<PerformanceAnnotation> annotations, QString ownerUserId, const ReaderTheme &theme,
                      std::function<bool(const PerformanceAnnotation &)> remove, QWidget *parent = nullptr);

    // The entries still listed.
    const QList<PerformanceAnnotation> &annotations() const noexcept { return m_annotations; }

    static QString titleOf(const PerformanceAnnotation &annotation);
    static QString subtitleOf(const PerformanceAnnotation &annotation);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildList();

    QList<PerformanceAnnotation> m_annotations;
    QString m_ownerUserId;
    ReaderTheme m_theme;
    std::function<bool(const PerformanceAnnotation &)> m_remove;
    QVBoxLayout *m_list;
};

} // namespace marvola
