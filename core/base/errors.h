#pragma once

// The exceptions that records, repositories and services throw. Each carries a
// plain message; an argument error also names the offending field so that a
// caller can point at it.

#include <QLatin1String>
#include <QString>

#include <exception>
#include <string>

namespace marvola {

class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }
    // The class name, as diagnostics record it.
    virtual QLatin1String typeName() const noexcept { return QLatin1String("Error"); }

protected:
    void setDescription(const QString &description);

private:
    QString m_message;
    std::string m_what;
};

class ArgumentError : public Error {
public:
    ArgumentError(QString name, QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("ArgumentError"); }

    const QString &name() const noexcept { return m_name; }

private:
    QString m_name;
};

// A number outside its allowed bounds; always "Invalid value".
class RangeError : public ArgumentError {
public:
    explicit RangeError(QString name);
    QLatin1String typeName() const noexcept override { return QLatin1String("RangeError"); }
};

// An operation that the current state does not allow.
class StateError : public Error {
public:
    explicit StateError(QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("StateError"); }
};

// Stored or received data that does not have the expected shape.
class FormatError : public Error {
public:
    explicit FormatError(QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("FormatError"); }
};

class UnsupportedError : public Error {
public:
    explicit UnsupportedError(QString message);
    QLatin1String typeName() const noexcept override { return QLatin1String("UnsupportedError"); }
};

} // namespace marvola
