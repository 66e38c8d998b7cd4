#pragma once

// The two presentations of a song: one continuous scroll, or fixed pages
// filled from the measured block heights and turned one at a time.

#include "app/features/reader/song_sheet_view.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <functional>

namespace marvola {

class VerticalReader : public QScrollArea {
    Q_OBJECT

public:
    explicit VerticalReader(QWidget *parent = nullptr);

    // Shows the song and scrolls to the position once the new content has its scroll range.
    void setSong(std::shared_ptr<SongBlockRenderer> renderer, double semanticPosition);
    SongSheetView *sheet() const noexcept { return m_sheet; }

    // Scroll offset over the largest offset, 0 when the song fits.
    double semanticPosition() const;
    void restoreSemanticPosition(double position);

signals:
    // A scroll by the reader (keys, wheel, scroll bar), never the view's own
    // restoring after a relayout.
    void positionChanged(double semanticPosition);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void applyPosition();

    SongSheetView *m_sheet;
    std::shared_ptr<SongBlockRenderer> m_renderer;
    // The position to keep while the content or the viewport changes size.
    double m_position = 0;
    bool m_restoring = false;
};

class HorizontalReader : public QWidget {
    Q_OBJECT

public:
    explicit HorizontalReader(QWidget *parent = nullptr);

    void setSong(std::shared_ptr<SongBlockRenderer> renderer, double semanticPosition);
    SongSheetView *sheet() const noexcept { return m_sheet; }

    const ReaderPages &pages() const noexcept { return m_pages; }
    qsizetype currentPage() const noexcept { return m_currentPage; }
    // False when the target is the current page (the first or last page was reached).
    bool movePage(int delta);
    void showPage(qsizetype page);

signals:
    void positionChanged(double semanticPosition);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void repaginate();
    void updateBar();

    SongSheetView *m_sheet;
    QWidget *m_pageHost;
    QPushButton *m_previous;
    QPushButton *m_next;
    QLabel *m_indicator;
    std::shared_ptr<SongBlockRenderer> m_renderer;
    PaginationSignature m_signature;
    ReaderPages m_pages;
    qsizetype m_currentPage = 0;
    double m_position = 0;
};

} // namespace marvola
