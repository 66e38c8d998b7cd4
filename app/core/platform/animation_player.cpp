/*
 * Supplies two players behind one interface: one parses and draws Lottie data with rlottie, the
 * other ignores its input and hands out transparent frames. A load either throws FormatError or
 * returns an animation that the caller alone owns. The rlottie player checks frame count and rate
 * once, in load, so durationSeconds can divide without testing.
 */
#include "app/core/platform/animation_player.h"

#include "core/base/errors.h"

#include <rlottie.h>

namespace marvola {

namespace {

class RlottieAnimation final : public VectorAnimation {
public:
    explicit RlottieAnimation(std::unique_ptr<rlottie::Animation> animation) : m_animation(std::move(animation)) {}

    // totalFrame / frameRate: rlottie's own duration() is one frame short.
    double durationSeconds() const override { return double(m_animation->totalFrame()) / m_animation->frameRate(); }
    int frameCount() const override { return int(m_animation->totalFrame()); }
    double frameRate() const override { return m_animation->frameRate(); }

    QImage renderFrame(int frame, QSize size) const override
    {
        // rlottie draws premultiplied ARGB straight into this buffer, so the format must match,
        // and bytesPerLine gives it the row stride.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        rlottie::Surface surface(reinterpret_cast<uint32_t *>(image.bits()), size_t(size.width()),
                                 size_t(size.height()), size_t(image.bytesPerLine()));
        // Negative frames are drawn as frame 0. The call returns after drawing, so the image is
        // complete when handed back.
        m_animation->renderSync(size_t(std::max(frame, 0)), surface);
        return image;
    }

private:
    std::unique_ptr<rlottie::Animation> m_animation;
};

// A plain frame of the requested size, at 30 frames a second.
class BlankAnimation final : public VectorAnimation {
public:
    explicit BlankAnimation(double seconds) : m_seconds(seconds) {}
    double durationSeconds() const override { return m_seconds; }
    // At least one frame: 0.01 seconds gives int(0.3) = 0, raised to 1, while 1.5 seconds gives
    // 45.
    int frameCount() const override { return std::max(1, int(m_seconds * 30)); }
    double frameRate() const override { return 30; }
    QImage renderFrame(int, QSize size) const override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }

private:
    double m_seconds;
};

} // namespace

std::unique_ptr<VectorAnimation> InMemoryAnimationPlayer::load(const QByteArray &, const QString &) const
{
    // Counted before the failure check, so failed loads count too.
    ++loads;
    if (failure)
        throw FormatError(*failure);
    return std::make_unique<BlankAnimation>(durationSeconds);
}

std::unique_ptr<VectorAnimation> RlottieAnimationPlayer::load(const QByteArray &data, const QString &cacheKey) const
{
    // The last argument turns rlottie's model cache off, so the data is parsed anew even for a
    // known key.
    std::unique_ptr<rlottie::Animation> animation =
        rlottie::Animation::loadFromData(data.toStdString(), cacheKey.toStdString(), "", false);
    if (!animation || animation->totalFrame() == 0 || animation->frameRate() <= 0)
        throw FormatError(QStringLiteral("the data is not a Lottie animation"));
    return std::make_unique<RlottieAnimation>(std::move(animation));
}

} // namespace marvola
