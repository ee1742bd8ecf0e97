// Loaded into a program under test with LD_PRELOAD. Once the program has renamed a file onto
// a path whose file name is MELO_SIGNAL_AT_RENAME, it sends itself the signal numbered in
// MELO_SIGNAL_NUMBER, right after that rename and before anything else happens, so a test
// can deliver a signal between two files of a replacement. Other renames pass unchanged.

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

extern "C" int rename(const char* from, const char* to)
{
    using RenameFunction = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    static bool sent = false;
    const int result = real(from, to);
    const char* name = std::getenv("MELO_SIGNAL_AT_RENAME");
    const char* number = std::getenv("MELO_SIGNAL_NUMBER");
    if (!sent && result == 0 && name && number && to) {
        const char* slash = std::strrchr(to, '/');
        if (std::strcmp(slash ? slash + 1 : to, name) == 0) {
            sent = true;
            std::raise(std::atoi(number));
        }
    }
    return result;
}
