#pragma once

#include <QApplication>
#include <QTest>

#include "TestToString.h"

// Test entry: every test runs headless (offscreen windows, SDL's dummy audio driver)
// whatever the caller's environment, so `ctest` works the same everywhere. Tests of the
// programs' own application object name it with MELO_TEST_MAIN_WITH(TApplication, …).
#define MELO_TEST_MAIN_WITH(AppClass, TestClass)                   \
    int main(int argc, char** argv)                                \
    {                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                   \
        if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))        \
            qputenv("SDL_AUDIODRIVER", "dummy");                   \
        melo_test_init();                                          \
        AppClass app(argc, argv);                                  \
        TestClass tc;                                              \
        const int rc = QTest::qExec(&tc, argc, argv);              \
        melo_test_end();                                           \
        return rc;                                                 \
    }
#define MELO_TEST_MAIN(TestClass) MELO_TEST_MAIN_WITH(QApplication, TestClass)

// Process-wide set-up that must run before any thread starts (curl's global init).
void melo_test_init();
// After the last test: the HTTP transfer threads are ended and joined, so none is left
// running (or still starting) when the process ends.
void melo_test_end();
