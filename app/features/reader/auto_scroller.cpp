/*
 * Works out how long a song lasts and moves a scroll bar through its range in that time. Starting
 * or resuming records the bar's position and the clock's time; each tick then adds the distance
 * for the time since the last one, and every change of state goes through one setter that also
 * runs or stops the frame timer. The timer only sets the rhythm, while distances come from the
 * injected clock. The bar is held by a guarded pointer, so it may be destroyed first.
 */
#include "app/features/reader/auto_scroller.h"

#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace marvola {

std::optional<double> durationSeconds(QStringView text)
{
    // Minutes have no upper limit but seconds need two digits up to 59: "90:00" is an hour and a
    // half, while "3:5" fits neither pattern.
    static const QRegularExpression clock(QStringLiteral(R"(^\s*(?:(\d+):)?(\d+):([0-5]\d)\s*$)"));
    static const QRegularExpression seconds(QStringLiteral(R"(^\s*(\d+(?:\.\d+)?)\s*$)"));
    double total = 0;
    if (const auto match = clock.match(text.toString()); match.hasMatch()) {
        // Without hours the first capture is empty and counts as 0, so "3:45" gives 180 + 45 =
        // 225.
        total = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
    } else if (const auto plain = seconds.match(text.toString()); plain.hasMatch()) {
        total = plain.captured(1).toDouble();
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(total) || total <= 0)
        return std::nullopt;
    return total;
}

double songSeconds(const ChordProDocument &document)
{
    // {duration} is no metadata directive of the parser: it stays a directive as written.
    QStringList durations = document.metadata().rawValues().value(u"duration");
    for (const ChordProDirective &directive : document.directives()) {
        if (directive.name().compare(u"duration", Qt::CaseInsensitive) == 0)
            durations << directive.value();
    }
    // The first duration that can be read wins; unreadable ones are passed over.
    for (const QString &text : durations) {
        if (const auto seconds = durationSeconds(text))
            return *seconds;
    }
    if (const auto bpm = document.metadata().tempoBpm(); bpm && *bpm > 0) {
        int beatsPerBar = 4;
        if (const auto &signature = document.metadata().timeSignature()) {
            // "6/8" gives 6. Text without a leading number gives 0 and leaves the default of 4.
            const int numerator = signature->section(u'/', 0, 0).trimmed().toInt();
            if (numerator > 0)
                beatsPerBar = numerator;
        }
        qsizetype lines = 0;
        for (const ChordProSection &section : document.sections()) {
            for (const ChordProLine &line : section.lines())
                lines += line.kind() == ChordProLineKind::lyrics ? 1 : 0;
        }
        // For example, 30 lyrics lines in 4/4 at 120 bpm take 30 * 2 * 4 * 60 / 120 = 120 seconds.
        // Without lyrics lines the fixed default below applies.
        if (lines > 0)
            return double(lines) * 2 * beatsPerBar * 60.0 / *bpm;
    }
    return 180;
}

// The clock is kept by reference and must outlive the scroller.
AutoScroller::AutoScroller(QScrollBar *bar, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_clock(clock)
{
    m_frames.setInterval(frameMs);
    connect(&m_frames, &QTimer::timeout, this, &AutoScroller::tick);
}

// Zero, negative or non-finite values leave the former length in place, so the division in pace()
// never meets a zero.
void AutoScroller::setSongSeconds(double seconds)
{
    if (std::isfinite(seconds) && seconds > 0)
        m_songSeconds = seconds;
}

void AutoScroller::setSpeed(double factor)
{
    if (std::isfinite(factor) && factor > 0)
        m_speed = factor;
}

// The range is read anew on each call, so a relayout counts from the next frame. A range of 3600
// over 180 seconds at speed 1.5 gives 30 pixels a second.
double AutoScroller::pace() const
{
    if (!m_bar)
        return 0;
    return double(m_bar->maximum() - m_bar->minimum()) / m_songSeconds * m_speed;
}

void AutoScroller::toggle()
{
    if (on())
        stop();
    else
        start();
}

void AutoScroller::start()
{
    resumeFromHere();
}

void AutoScroller::stop()
{
    setState(State::off);
}

void AutoScroller::pressHold()
{
    if (m_state == State::running)
        setState(State::held);
    else if (m_state != State::off)
        resumeFromHere();
}

// Ignored while off or held, so scrolling by hand never sets the song moving. Each further call
// starts the wait again.
void AutoScroller::noteManualScroll()
{
    if (m_state != State::running && m_state != State::pausedByHand)
        return;
    m_lastManual = m_clock.now().microsecondsSinceEpoch();
    setState(State::pausedByHand);
}

void AutoScroller::resumeFromHere()
{
    if (!m_bar)
        return;
    m_offset = m_bar->value();
    // Time counts from now, so a pause is not made up for by a jump.
    m_lastTick = m_clock.now().microsecondsSinceEpoch();
    // At the end a start goes back to the top, as a song is played again.
    if (m_bar->value() >= m_bar->maximum() && m_state == State::off) {
        m_offset = m_bar->minimum();
        // The bar reports its change while setValue runs; the flag lets listeners tell this move
        // from the user's.
        m_moving = true;
        m_bar->setValue(m_bar->minimum());
        m_moving = false;
    }
    setState(State::running);
}

void AutoScroller::tick()
{
    if (!m_bar || m_state == State::off || m_state == State::held)
        return;
    const qint64 now = m_clock.now().microsecondsSinceEpoch();
    if (m_state == State::pausedByHand) {
        if (now - m_lastManual < resumeAfterMicros)
            return;
        resumeFromHere();
        return;
    }
    // A clock that steps back counts as no time passed.
    const double seconds = std::max<qint64>(now - m_lastTick, 0) / 1e6;
    m_lastTick = now;
    // Another hand on the bar (a relayout) moved it: go on from there.
    if (std::abs(m_bar->value() - m_offset) >= 1)
        m_offset = m_bar->value();
    m_offset = std::min(m_offset + pace() * seconds, double(m_bar->maximum()));
    // The bar takes whole pixels, so the fraction stays in the offset. At 30 pixels a second a 16
    // ms frame adds only 0.48, which would be lost if each step were rounded down by itself.
    const int target = int(std::floor(m_offset));
    if (target != m_bar->value()) {
        m_moving = true;
        m_bar->setValue(target);
        m_moving = false;
    }
    if (m_offset >= m_bar->maximum())
        setState(State::held); // the end: the next press goes on to the next song
}

void AutoScroller::setState(State state)
{
    // A hand pause keeps the frames coming to see when the hand is still.
    if (state == State::running || state == State::pausedByHand)
        m_frames.start();
    else
        m_frames.stop();
    if (state == m_state)
        return;
    // Stored before the signal, so that a listener asking for the state gets the new one.
    m_state = state;
    emit stateChanged(state);
}

} // namespace marvola
