/*
 * Declares the splash page and the mark it falls back to. The page drives the mark through its two
 * Qt properties, and its read-only accessors expose how far the splash has come without affecting
 * it.
 */
#pragma once

// The start-up splash: the brand animation, or the brand mark fading in when
// the animation cannot be played; it always finishes within eight seconds.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QPropertyAnimation;

namespace marvola {

class AnimationPlayer;
class VectorAnimation;

// The product's initial "M" with a small dot at its lower right, 150 × 150.
class BrandMark : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)

public:
    // The size is fixed, so scaling happens inside the painting and does not disturb the layout.
    explicit BrandMark(QWidget *parent = nullptr);
    double scale() const noexcept { return m_scale; }
    void setScale(double scale);
    double opacity() const noexcept { return m_opacity; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_scale = 1.0;
    double m_opacity = 1.0;
};

class StartupSplashPage : public QWidget {
    Q_OBJECT

public:
    static inline const QString animationAsset = QStringLiteral(":/assets/assets/brand/marvola.json");

    StartupSplashPage(const AnimationPlayer &player, QByteArray animationData, std::function<void()> onFinished,
                      QWidget *parent = nullptr);
    // Defined in the .cpp, where VectorAnimation is a complete type, as the unique_ptr member
    // requires.
    ~StartupSplashPage() override;

    bool finished() const noexcept { return m_finished; }
    bool showingFallback() const noexcept { return m_showFallback; }
    // Also false while the load is still queued; showingFallback() tells a failed load from a
    // pending one.
    bool animationLoaded() const noexcept { return m_animation != nullptr; }
    // 0 until load() has scheduled the completion, then the clamped delay in use.
    int completionDelayMs() const noexcept { return m_completion.interval(); }
    bool hardLimitActive() const { return m_hardLimit.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();
    void scheduleCompletion(int delayMs);
    void finish();

    const AnimationPlayer &m_player;
    QByteArray m_data;
    std::function<void()> m_onFinished;
    std::unique_ptr<VectorAnimation> m_animation;
    // Owned through Qt's parent chain once the layouts adopt it.
    BrandMark *m_mark;
    QPropertyAnimation *m_fadeIn;
    QPropertyAnimation *m_scaleIn;
    QTimer m_completion;
    QTimer m_hardLimit;
    QTimer m_frames;
    // Index of the frame to paint; it only goes up and stops at the last one.
    int m_frame = 0;
    bool m_showFallback = false;
    bool m_finished = false;
};

} // namespace marvola
