#pragma once

// Auto-scroll of the reader's scroll mode. The pace comes from the song: its
// {duration} ("3:45" or seconds), else its tempo and time signature (two bars
// a line), else a three-minute song; the whole scroll range then takes that
// long at speed 1, whatever the zoom or the window size. Time comes from the
// injected clock, so the scroll can be driven step by step in tests.
//
// States: off; running; held (a press of Space or the pedal, or the end of
// the song: it waits for the next press or the button); paused by hand (the
// user scrolled: it resumes from the new place once the hand has been still
// for two seconds, or on the button).

#include "app/core/platform/clock.h"
#include "core/chordpro/chordpro_document.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class QScrollBar;

namespace marvola {

// "3:45", "1:02:03" or a number of seconds; none for anything else or zero.
std::optional<double> durationSeconds(QStringView text);
// The seconds the whole song takes: its duration, else estimated from tempo
// and time signature (beats per bar, default 4; two bars a line), else 180.
double songSeconds(const ChordProDocument &document);

class AutoScroller : public QObject {
    Q_OBJECT

public:
    enum class State { off, running, held, pausedByHand };
    static constexpr qint64 resumeAfterMicros = 2'000'000;
    static constexpr int frameMs = 16;

    AutoScroller(QScrollBar *bar, const Clock &clock, QObject *parent = nullptr);

    State state() const noexcept { return m_state; }
    bool on() const noexcept { return m_state != State::off; }
    // True while the scroller itself moves the bar (its own moves are not the user's).
    bool moving() const noexcept { return m_moving; }

    // Seconds for the whole scroll range at speed 1, and the speed factor.
    void setSongSeconds(double seconds);
    void setSpeed(double factor);
    double speed() const noexcept { return m_speed; }
    // Pixels per second now: range / song seconds × speed.
    double pace() const;

    // The button: off starts, anything else turns it off.
    void toggle();
    void start();
    void stop();
    // Space or the pedal while on: holds a running scroll, resumes a held or paused one.
    void pressHold();
    // The user moved the song: the scroll waits until the hand is still.
    void noteManualScroll();
    // Moves by the time passed since the last step (the frame timer calls it).
    void tick();

signals:
    void stateChanged(marvola::AutoScroller::State state);

private:
    void setState(State state);
    void resumeFromHere();

    QPointer<QScrollBar> m_bar;
    const Clock &m_clock;
    QTimer m_frames;
    State m_state = State::off;
    double m_songSeconds = 180;
    double m_speed = 1.0;
    double m_offset = 0;       // sub-pixel position of the scroll
    qint64 m_lastTick = 0;     // microseconds
    qint64 m_lastManual = 0;   // microseconds
    bool m_moving = false;
};

} // namespace marvola
