#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace marvola {

// Cryptographically secure randomness for identifiers and idempotency keys.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual QByteArray bytes(int count) = 0;
    // A random version-4 UUID in lower case, without braces.
    QString uuidV4();
};

// The operating system's generator.
class SystemRandomSource final : public RandomSource {
public:
    QByteArray bytes(int count) override;
};

// A repeatable sequence for tests (not secure).
class SeededRandomSource final : public RandomSource {
public:
    explicit SeededRandomSource(std::uint32_t seed) : m_state(seed ? seed : 1) {}
    QByteArray bytes(int count) override;

private:
    std::uint32_t m_state;
};

} // namespace marvola
