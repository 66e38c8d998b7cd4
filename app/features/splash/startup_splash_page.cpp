/*
 * Shows the start-up animation, or the brand mark when loading it throws, and reports once when it
 * is over. The constructor starts the hard limit and queues load(), which either starts the frame
 * timer or reveals the mark, and in both cases schedules the completion timer. Whichever of the
 * two timers fires first calls finish(), which stops the rest and runs the callback. All of this
 * runs on the event loop of the GUI thread.
 */
#include "app/features/splash/startup_splash_page.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/platform/animation_player.h"
#include "app/features/splash/splash_timing.h"

#include <QDebug>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace marvola {

BrandMark::BrandMark(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("startup-brand-mark"));
    setFixedSize(150, 150);
}

// The property animation calls this at each step. update() only queues a repaint, so a scale and
// an opacity set in the same turn share one paint.
void BrandMark::setScale(double scale)
{
    m_scale = scale;
    update();
}

void BrandMark::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    // Moving the origin to the centre and back makes the mark grow from its middle; scaling alone
    // would grow it from the top left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(m_scale, m_scale);
    painter.translate(-width() / 2.0, -height() / 2.0);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPointSizeF(112 * 0.75); // 112 logical points on a 96 dpi surface
    font.setWeight(QFont::Black);
    painter.setFont(font);
    painter.setPen(QColor(0xFF1E5B65));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("M"));
    painter.setBrush(QColor(0xFF1E5B65));
    painter.setPen(Qt::NoPen);
    // In the 150-pixel square the dot covers 120 to 138 in both directions.
    painter.drawEllipse(QRectF(width() - 30, height() - 30, 18, 18));
}

// The player is kept by reference and must outlive the page; the data and the callback are moved
// in.
StartupSplashPage::StartupSplashPage(const AnimationPlayer &player, QByteArray animationData,
                                     std::function<void()> onFinished, QWidget *parent)
    : QWidget(parent)
    , m_player(player)
    , m_data(std::move(animationData))
    , m_onFinished(std::move(onFinished))
    , m_mark(new BrandMark)
{
    setObjectName(QStringLiteral("startup-splash"));
    setAccessibleName(tr("Marvola is starting"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0xFFF7F6F2));
    setPalette(background);

    auto *fallback = new QWidget;
    fallback->setObjectName(QStringLiteral("startup-fallback"));
    auto *fallbackLayout = new QVBoxLayout(fallback);
    fallbackLayout->addWidget(m_mark, 0, Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(fallback, 0, Qt::AlignCenter);
    m_mark->hide(); // only the background while the animation loads

    // The fallback: the brand mark fading in while it grows from 0.9 to 1.0, 700 ms.
    m_fadeIn = new QPropertyAnimation(m_mark, "opacity", this);
    m_scaleIn = new QPropertyAnimation(m_mark, "scale", this);
    for (QPropertyAnimation *animation : {m_fadeIn, m_scaleIn}) {
        animation->setDuration(700);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    m_scaleIn->setStartValue(0.9);
    m_scaleIn->setEndValue(1.0);
    // These run unseen while the mark is hidden; load() starts them again if the mark is needed.
    m_fadeIn->start();
    m_scaleIn->start();

    m_completion.setSingleShot(true);
    connect(&m_completion, &QTimer::timeout, this, &StartupSplashPage::finish);
    m_hardLimit.setSingleShot(true);
    m_hardLimit.setInterval(splashHardLimitMs);
    connect(&m_hardLimit, &QTimer::timeout, this, &StartupSplashPage::finish);
    // Counted from construction, not from the end of loading. A 10 s animation asks for 10150 ms
    // and is cut to 8000 from load(), so this timer, started earlier, is the one that ends it.
    m_hardLimit.start();
    connect(&m_frames, &QTimer::timeout, this, [this] {
        // Stops advancing at the last frame, which then stays on screen until the splash finishes.
        if (m_animation && m_frame + 1 < m_animation->frameCount()) {
            ++m_frame;
            update();
        }
    });
    // Queued so that the constructor returns before the animation is parsed.
    QTimer::singleShot(0, this, &StartupSplashPage::load);
}

StartupSplashPage::~StartupSplashPage()
{
    m_completion.stop();
    m_hardLimit.stop();
    m_frames.stop();
}

void StartupSplashPage::load()
{
    try {
        m_animation = m_player.load(m_data, QStringLiteral("marvola-splash"));
        // The timer takes whole milliseconds: 30 frames a second give 33 ms, 60 give 17 ms.
        m_frames.start(int(std::lround(1000.0 / m_animation->frameRate())));
        update();
        scheduleCompletion(splashCompletionDelayMs(m_animation->durationSeconds()));
    } catch (const std::exception &error) {
        qDebug().noquote() << "Unable to load the startup animation:" << error.what();
        BetaDiagnostics::instance().recordFailure(QStringLiteral("startup"), error, QStringLiteral("rlottie-load"),
                                                  QStringLiteral("rlottie_load_failed"));
        m_showFallback = true;
        m_mark->show();
        // start() does nothing on a running animation, so both are stopped first. The fade then
        // takes its full 700 ms from the moment the mark appears.
        m_fadeIn->stop();
        m_scaleIn->stop();
        m_fadeIn->start();
        m_scaleIn->start();
        scheduleCompletion(splashCompletionDelayMs(std::nullopt));
    }
}

void StartupSplashPage::scheduleCompletion(int delayMs)
{
    m_completion.start(std::clamp(delayMs, 1200, splashHardLimitMs)); // replaces an earlier one
}

void StartupSplashPage::finish()
{
    // Both timers lead here; the flag keeps the callback from running twice.
    if (m_finished)
        return;
    m_finished = true;
    m_completion.stop();
    m_hardLimit.stop();
    m_frames.stop();
    // Comes last, with the timers stopped and the flag set, because it begins the move away from
    // this page.
    if (m_onFinished)
        m_onFinished();
}

void StartupSplashPage::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_animation || m_showFallback)
        return;
    // Centred and scaled to fit.
    const int side = std::min(width(), height()) * 2 / 3;
    if (side <= 0)
        return;
    QPainter painter(this);
    const QImage frame = m_animation->renderFrame(m_frame, QSize(side, side));
    painter.drawImage(QPoint((width() - side) / 2, (height() - side) / 2), frame);
}

} // namespace marvola
