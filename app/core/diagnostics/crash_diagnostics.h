#pragma once

#include <QCoro/QCoroTask>

#include <exception>

namespace marvola {

// Installs, once, the two hooks that record crashes before handing on:
// - Qt's message handler, for critical and fatal messages ("qt-framework");
// - std::set_terminate, for exceptions nothing caught ("platform-dispatcher").
// Each calls what was installed before (or Qt's default output).
void installBetaCrashDiagnostics();

// For an exception that escaped an event handler (the application's notify()).
void recordFrameworkException(const std::exception &error);

// For an exception that nothing caught, such as one from a detached task.
void recordUncaughtException(std::exception_ptr error);

// Runs a task nobody awaits; an exception it throws is recorded instead of lost.
void runDetached(QCoro::Task<void> task);

} // namespace marvola
