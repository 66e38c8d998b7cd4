#pragma once

// The performance view's navigation: previous and next buttons, the current
// item's cue ("3 of 12" and its label) and the neighbours' cues (title and
// key). One row from 700 px wide; narrower, the neighbours' cues go to a
// second row.

#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QToolButton;

namespace marvola {

class ElidedLabel;

struct NeighborCueText {
    QString title;
    std::optional<QString> keyName;

    friend bool operator==(const NeighborCueText &, const NeighborCueText &) = default;
};

struct PerformanceCues {
    int index = 0; // zero-based
    int count = 0;
    QString currentLabel; // the arrangement label, else the song title
    std::optional<NeighborCueText> previous; // none at the start of the setlist
    std::optional<NeighborCueText> next;     // none at the end

    friend bool operator==(const PerformanceCues &, const PerformanceCues &) = default;
};

// A neighbour's cue: "Prev" or "Next", the title, "Key …"; "-" for what is missing.
class NeighborCue : public QWidget {
    Q_OBJECT

public:
    NeighborCue(QString label, Qt::Alignment alignment, QWidget *parent = nullptr);
    void setCue(const std::optional<NeighborCueText> &cue);
    QString titleText() const;
    QString keyText() const;

private:
    QString m_label;
    ElidedLabel *m_title;
    ElidedLabel *m_key;
};

class PerformanceBottomBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int oneRowMinWidth = 700;
    static constexpr int wideCueMinWidth = 1000;

    PerformanceBottomBar(const PerformanceCues &cues, std::function<void()> onPrevious, std::function<void()> onNext,
                         QWidget *parent = nullptr);

    void setCues(const PerformanceCues &cues);
    // "Retry shared performance sync", shown while the shared settings wait to reconnect.
    void setRetry(std::function<void()> onRetry);
    void setRetryVisible(bool visible);
    bool retryVisible() const;
    const PerformanceCues &cues() const noexcept { return m_cues; }
    bool oneRow() const noexcept { return m_oneRow; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);

    PerformanceCues m_cues;
    QToolButton *m_previous;
    QToolButton *m_next;
    QToolButton *m_retry = nullptr; // only for a view that follows shared settings
    std::function<void()> m_onRetry;
    QWidget *m_current;
    QLabel *m_position;
    ElidedLabel *m_currentLabel;
    NeighborCue *m_previousCue;
    NeighborCue *m_nextCue;
    QGridLayout *m_layout = nullptr;
    bool m_oneRow = true;
    int m_cueWidth = 0;
};

} // namespace marvola
