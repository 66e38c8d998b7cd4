#pragma once

#include <QString>

namespace marvola {

// Where the program keeps its own files, such as the database.
class ApplicationSupportDirectory {
public:
    virtual ~ApplicationSupportDirectory() = default;
    virtual QString path() const = 0;
};

// The platform's per-user application data folder for Marvola
// (~/.local/share/Marvola on Linux, %LOCALAPPDATA%\Marvola on Windows).
class StandardApplicationSupportDirectory final : public ApplicationSupportDirectory {
public:
    QString path() const override;
};

// A fixed folder, for tests and tools.
class FixedApplicationSupportDirectory final : public ApplicationSupportDirectory {
public:
    explicit FixedApplicationSupportDirectory(QString path) : m_path(std::move(path)) {}
    QString path() const override { return m_path; }

private:
    QString m_path;
};

} // namespace marvola
