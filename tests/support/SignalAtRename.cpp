// Loaded into a program under test with LD_PRELOAD. Once the program has renamed a file onto
// a path whose file name is MELO_SIGNAL_AT_RENAME, it sends itself the signal numbered in
// MELO_SIGNAL_NUMBER, right after that rename and before anything else happens, so a test
// can deliver a signal between two files of a replacement. With MELO_SIGNAL_BEFORE_RENAME
// instead, the signal comes just before such a rename (the file still under its old name).
// Other renames pass unchanged; the signal is sent once.

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

bool Names(const char* path, const char* variable)
{
    const char* name = std::getenv(variable);
    if (!name || !path)
        return false;
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

bool g_sent = false;

void Send()
{
    const char* number = std::getenv("MELO_SIGNAL_NUMBER");
    if (g_sent || !number)
        return;
    g_sent = true;
    std::raise(std::atoi(number));
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    using RenameFunction = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    if (Names(to, "MELO_SIGNAL_BEFORE_RENAME"))
        Send();
    const int result = real(from, to);
    if (result == 0 && Names(to, "MELO_SIGNAL_AT_RENAME"))
        Send();
    return result;
}
