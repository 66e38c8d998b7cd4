#pragma once

#include "app/features/reader/reader_annotations.h"
#include "app/features/reader/reader_theme.h"

#include <QFrame>
#include <QMap>

class QAction;
class QToolButton;

namespace marvola {

// The bar of annotation tools over the song: Read, Note, Highlight, Ink and
// Erase, the visibility of new marks (Private or Shared) and "Manage
// annotations". Scrolls sideways when the window is narrow. Its buttons are
// reached with Tab.
class ReaderAnnotationPalette : public QFrame {
    Q_OBJECT

public:
    ReaderAnnotationPalette(bool canShare, QWidget *parent = nullptr);

    void setTool(ReaderAnnotationTool tool);
    void setVisibility(AnnotationVisibility visibility);
    void applyTheme(const ReaderTheme &theme);

    QToolButton *toolButton(ReaderAnnotationTool tool) const { return m_tools.value(tool); }
    QToolButton *visibilityButton() const noexcept { return m_visibility; }
    QAction *privateAction() const noexcept { return m_private; }
    QAction *sharedAction() const noexcept { return m_shared; }

signals:
    void toolSelected(ReaderAnnotationTool tool);
    void visibilitySelected(AnnotationVisibility visibility);
    void manageRequested();

private:
    void refreshIcons();

    QMap<ReaderAnnotationTool, QToolButton *> m_tools;
    QToolButton *m_visibility;
    QToolButton *m_manage;
    QAction *m_private;
    QAction *m_shared;
    ReaderTheme m_theme = ReaderTheme::light();
    ReaderAnnotationTool m_tool = ReaderAnnotationTool::read;
    AnnotationVisibility m_visibilityValue = AnnotationVisibility::privateToOwner;
};

} // namespace marvola
