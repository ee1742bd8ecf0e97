#pragma once

#include <QTest>

#include "platform/ui/Dialogs.h"

// How QCOMPARE prints the project's own types that Qt cannot print itself.
namespace QTest {
template <>
char* toString(const Dialogs::BoxKind& kind);
} // namespace QTest
