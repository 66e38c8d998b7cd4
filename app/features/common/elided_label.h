#pragma once

#include <QLabel>

namespace marvola {

// One line of plain text, elided at the end when it does not fit; text()
// and the tooltip keep the whole line, so a long name is never lost.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Line breaks in the text become spaces.
    void setLine(const QString &text);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace marvola
