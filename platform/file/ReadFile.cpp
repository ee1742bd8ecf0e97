#include "file/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace {

constexpr int NotRegular = -1;

// 0 for a regular file, else why it is not read.
int KindError(mode_t mode)
{
    return S_ISREG(mode) ? 0 : S_ISDIR(mode) ? EISDIR : NotRegular;
}

} // namespace

TReadFile::TReadFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // A name that does not stand for a regular file is not even opened (opening a device may
    // do something by itself); the file opened is checked again, since the name may have
    // changed in between.
    if (::stat(name.constData(), &m_status) != 0) {
        m_error = errno;
        return;
    }
    if ((m_error = KindError(m_status.st_mode)) != 0)
        return;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    m_error = ::fstat(fd, &m_status) != 0 ? errno : KindError(m_status.st_mode);
    if (m_error != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_left = qint64(m_status.st_size);
}

TReadFile::~TReadFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString TReadFile::ErrorText() const
{
    if (m_error == NotRegular)
        return QStringLiteral("Not a regular file");
    return QString::fromLocal8Bit(std::strerror(m_error));
}

bool TReadFile::Missing() const
{
    return m_fd < 0 && m_error == ENOENT;
}

bool TReadFile::StatusNow(struct stat& st) const
{
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0;
}

qint64 TReadFile::Read(char* into, qint64 max)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        const qint64 wanted = std::min(max, m_left);
        if (wanted <= 0)
            return 0;
        const ssize_t n = ::read(m_fd, into, size_t(std::min<qint64>(wanted, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = errno;
            return -1;
        }
        m_left = n == 0 ? 0 : m_left - n;   // a file cut short meanwhile ends where it ends
        return n;
    }
}

bool TReadFile::ReadAll(QByteArray& bytes)
{
    bytes = QByteArray(qsizetype(m_left), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const qint64 n = Read(bytes.data() + filled, bytes.size() - filled);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        filled += qsizetype(n);
    }
    bytes.truncate(filled);
    return true;
}
