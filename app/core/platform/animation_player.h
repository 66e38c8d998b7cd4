#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace marvola {

// A vector animation (the splash's), loaded from the animation player's file format.
class VectorAnimation {
public:
    virtual ~VectorAnimation() = default;
    // The longest animation, in seconds.
    virtual double durationSeconds() const = 0;
    virtual int frameCount() const = 0;
    virtual double frameRate() const = 0;
    virtual QImage renderFrame(int frame, QSize size) const = 0;
};

class AnimationPlayer {
public:
    virtual ~AnimationPlayer() = default;
    // Throws with the reason when the data is not an animation.
    virtual std::unique_ptr<VectorAnimation> load(const QByteArray &data, const QString &cacheKey) const = 0;
};

// rlottie, for Lottie JSON animations.
class RlottieAnimationPlayer final : public AnimationPlayer {
public:
    std::unique_ptr<VectorAnimation> load(const QByteArray &data, const QString &cacheKey) const override;
};

// Loads nothing from the data: gives an animation of `durationSeconds`, or
// fails with `failure` when that is set.
class InMemoryAnimationPlayer final : public AnimationPlayer {
public:
    std::unique_ptr<VectorAnimation> load(const QByteArray &data, const QString &cacheKey) const override;

    double durationSeconds = 1.0;
    std::optional<QString> failure;
    mutable int loads = 0;
};

} // namespace marvola
