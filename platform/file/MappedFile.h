#pragma once

#include <type_traits>

#include <QtGlobal>

// A regular file's bytes mapped read-only into memory: the pages are the system's file cache
// itself, so nothing is copied and no memory of the program's own is touched per byte.
//
// Another program may shorten the file in place while it is mapped; a read of a page past its
// new end then raises SIGBUS. Every read of the bytes therefore runs inside Read(), which turns
// that fault into a false return instead of ending the program. A rename over the file (how this
// program replaces files) leaves the mapped bytes as they were.
//
// A mapping is used by one thread at a time; Read() may run on any thread.
class TMappedFile
{
public:
    TMappedFile() = default;
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // Maps the first `size` bytes of the open file `fd` (which may be closed afterwards);
    // false when the system refuses. A size of 0 maps nothing and succeeds.
    bool Map(int fd, qsizetype size);

    const char* Data() const { return m_data; }
    qsizetype Size() const { return m_size; }

    // Runs `read`, which reads mapped bytes, and returns true; false when the bytes vanished
    // under it. `read` is left by a long jump at the faulting byte: at the moment it touches
    // mapped bytes it must hold nothing that needs a destructor or a lock (plain loops, memchr
    // and memcpy into memory made beforehand, results written to objects outside it).
    template <typename F>
    static bool Read(F&& read)
    {
        return Guarded([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &read);
    }

private:
    static bool Guarded(void (*read)(void*), void* context);

    const char* m_data = nullptr;
    qsizetype m_size = 0;
};
