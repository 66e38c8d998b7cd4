#pragma once

#include "core/base/timestamp.h"

namespace marvola {

// Where "now" comes from, so that screens and stores can be tested at a fixed time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
};

class SystemClock final : public Clock {
public:
    Timestamp now() const override { return Timestamp::now(); }
};

// Stands still until moved.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start) : m_now(start) {}
    Timestamp now() const override { return m_now; }
    void set(Timestamp at) { m_now = at; }
    void advanceMicroseconds(qint64 micros) { m_now = Timestamp::fromMicrosecondsSinceEpoch(m_now.microsecondsSinceEpoch() + micros); }

private:
    Timestamp m_now;
};

} // namespace marvola
