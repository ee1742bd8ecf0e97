#pragma once

// Helpers shared by the fuzz targets. A target defines LLVMFuzzerTestOneInput and checks a
// property of what the code under test gives back; a broken property ends the run through
// FUZZ_CHECK, so that libFuzzer keeps the input as a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

// Ends the run with the failed property when `cond` does not hold.
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace Fuzz {

inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The one application object of a target that needs fonts or widgets: headless, with SDL's
// silent audio driver. Made on first use and kept until the process ends.
inline QApplication& App()
{
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("SDL_AUDIODRIVER", "dummy");
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A folder of the target's own for the files it writes, on a memory file system where the
// machine has one (a disk's flushes would make each input slow), else in the temporary folder.
inline QString TempDir()
{
    static const QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                       ? QStringLiteral("/dev/shm/melo-fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/melo-fuzz-XXXXXX"));
    FUZZ_CHECK(dir.isValid());
    return dir.path();
}

} // namespace Fuzz
