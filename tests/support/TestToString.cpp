/*
 * Names each Dialogs::BoxKind for QCOMPARE. The strings are qstrdup'd because QTest frees them,
 * and an unknown value prints as "?".
 */
#include "TestToString.h"

namespace QTest {
template <>
char* toString(const Dialogs::BoxKind& kind)
{
    switch (kind) {
    case Dialogs::BoxKind::Plain: return qstrdup("Plain");
    case Dialogs::BoxKind::Titled: return qstrdup("Titled");
    case Dialogs::BoxKind::Confirm: return qstrdup("Confirm");
    case Dialogs::BoxKind::Error: return qstrdup("Error");
    }
    return qstrdup("?");
}
} // namespace QTest
