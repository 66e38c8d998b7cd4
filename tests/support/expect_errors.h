#pragma once

// Checks that a constructor or call fails with an argument error naming the
// field, with the exact message. A range error is an argument error with the
// message "Invalid value".

#include "core/base/errors.h"

#include <QtTest>

template <typename Make>
void expectArgumentError(Make make, const QString &field, const QString &message)
{
    try {
        make();
        QFAIL(qPrintable(QStringLiteral("expected an argument error on %1").arg(field)));
    } catch (const marvola::ArgumentError &error) {
        QCOMPARE(error.name(), field);
        QCOMPARE(error.message(), message);
    }
}
