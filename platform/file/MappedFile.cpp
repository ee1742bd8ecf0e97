#include "file/MappedFile.h"

#include <csetjmp>
#include <csignal>
#include <mutex>

#include <sys/mman.h>

namespace {

// The innermost Read() running on this thread, where a fault in mapped bytes jumps back to.
thread_local sigjmp_buf* t_guard = nullptr;
struct sigaction g_previous {};

// A fault outside any Read() is none of ours: the handler that was there before takes it
// (the faulting instruction runs again under it).
void OnBusError(int, siginfo_t*, void*)
{
    if (sigjmp_buf* guard = t_guard) {
        t_guard = nullptr;
        siglongjmp(*guard, 1);
    }
    sigaction(SIGBUS, &g_previous, nullptr);
}

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

} // namespace

TMappedFile::~TMappedFile()
{
    if (m_data)
        ::munmap(const_cast<char*>(m_data), size_t(m_size));
}

bool TMappedFile::Map(int fd, qsizetype size)
{
    if (size <= 0)
        return size == 0;
    // MAP_POPULATE maps every page of the cache in one call instead of a fault per page.
    void* data = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED)
        return false;
    m_data = static_cast<const char*>(data);
    m_size = size;
    return true;
}

bool TMappedFile::Guarded(void (*read)(void*), void* context)
{
    InstallHandler();
    sigjmp_buf guard;
    sigjmp_buf* const outer = t_guard;
    if (sigsetjmp(guard, 1) != 0) {
        t_guard = outer;
        return false;
    }
    t_guard = &guard;
    read(context);
    t_guard = outer;
    return true;
}
