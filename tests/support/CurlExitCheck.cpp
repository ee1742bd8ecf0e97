// Loaded into a program under test with LD_PRELOAD. Counts the curl easy and multi handles
// that the program makes and frees, and watches curl_global_cleanup: when it is called while
// a handle is still alive (a transfer that may still be inside curl), or when curl is called
// again after it, the library says so on stderr and ends the program with exit code 86, so
// the test sees an end that left a transfer behind instead of a clean one. Calls that libcurl
// makes to itself (the handles it keeps inside a multi handle or a curl_easy_perform) are not
// counted: only the program's own handles are.

#include <atomic>
#include <cstdio>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<int> g_easy{0};
std::atomic<int> g_multi{0};
std::atomic<bool> g_cleanedUp{false};

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True when `caller` (a return address) lies in the library that defines `curlFunction`.
bool calledByCurl(void* caller, void* curlFunction)
{
    Dl_info callerInfo{};
    Dl_info curlInfo{};
    return dladdr(caller, &callerInfo) != 0 && dladdr(curlFunction, &curlInfo) != 0
        && callerInfo.dli_fbase == curlInfo.dli_fbase;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "CurlExitCheck: %s (%d easy, %d multi handles alive)\n", what, g_easy.load(),
                 g_multi.load());
    std::fflush(stderr);
    _exit(86);
}

void checkNotCleanedUp(const char* call)
{
    if (g_cleanedUp)
        fail(call);
}

} // namespace

extern "C" {

void* curl_easy_init()
{
    static const auto next = real<void* (*)()>("curl_easy_init");
    checkNotCleanedUp("curl_easy_init after curl_global_cleanup");
    void* handle = next();
    if (handle && !calledByCurl(__builtin_return_address(0), reinterpret_cast<void*>(next)))
        ++g_easy;
    return handle;
}

void curl_easy_cleanup(void* handle)
{
    static const auto next = real<void (*)(void*)>("curl_easy_cleanup");
    checkNotCleanedUp("curl_easy_cleanup after curl_global_cleanup");
    if (handle && !calledByCurl(__builtin_return_address(0), reinterpret_cast<void*>(next)))
        --g_easy;
    next(handle);
}

void* curl_multi_init()
{
    static const auto next = real<void* (*)()>("curl_multi_init");
    checkNotCleanedUp("curl_multi_init after curl_global_cleanup");
    void* handle = next();
    if (handle && !calledByCurl(__builtin_return_address(0), reinterpret_cast<void*>(next)))
        ++g_multi;
    return handle;
}

int curl_multi_cleanup(void* handle)
{
    static const auto next = real<int (*)(void*)>("curl_multi_cleanup");
    checkNotCleanedUp("curl_multi_cleanup after curl_global_cleanup");
    if (handle && !calledByCurl(__builtin_return_address(0), reinterpret_cast<void*>(next)))
        --g_multi;
    return next(handle);
}

void curl_global_cleanup()
{
    static const auto next = real<void (*)()>("curl_global_cleanup");
    if (g_easy > 0 || g_multi > 0)
        fail("curl_global_cleanup while handles are alive");
    g_cleanedUp = true;
    next();
}

} // extern "C"
