/*
 * Provides memory that several processes can map, backed by a file descriptor and owned by a
 * reference-counted object. create makes an anonymous file, maps it and enters it under a new id
 * in a process-wide registry, where lookup finds it. mapFileDescriptor and mapFromProcess map a
 * file that already exists and make no registry entry. The registry holds weak references, so it
 * keeps no surface alive; the destructor takes the entry out and releases the mapping and the
 * descriptor.
 */
#include "platform/media/SharedSurface.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace
{

const QString kDomain = QStringLiteral("NSPOSIXErrorDomain");

Error posixError(int err, const QString& what)
{
    return Error::make(kDomain, err,
                       QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(err))));
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<IOSurfaceID, std::weak_ptr<SharedSurface>> surfaces;
    // Atomic, so create can take an id before it locks mutex. Starts at 1 because the destructor
    // reads an id of 0 as not registered.
    std::atomic<IOSurfaceID> next{1};
};

// Never destroyed: the last picture of a session torn down on a worker thread can be released
// while the process exits, after static destruction.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

} // namespace

std::shared_ptr<SharedSurface> SharedSurface::create(size_t size, Error* error)
{
    if (size == 0 || size > kMaximumSize) {
        setError(error, posixError(EINVAL, QStringLiteral("Invalid surface size %1").arg(size)));
        return nullptr;
    }
    // MFD_ALLOW_SEALING is what lets the F_ADD_SEALS call below succeed; a memfd made without it
    // accepts no seals.
    const int fd = memfd_create("vantrel-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        setError(error, posixError(errno, QStringLiteral("memfd_create")));
        return nullptr;
    }
    if (ftruncate(fd, off_t(size)) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close(fd);
        setError(error, posixError(err, QStringLiteral("ftruncate")));
        return nullptr;
    }
    // The size never changes once handed out: other processes map it whole.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        close(fd);
        setError(error, posixError(err, QStringLiteral("mmap")));
        return nullptr;
    }
    std::shared_ptr<SharedSurface> s(new SharedSurface);
    // From here on the surface owns the descriptor and the mapping, and its destructor releases
    // both.
    s->m_fd = fd;
    s->m_size = size;
    s->m_data = static_cast<uint8_t*>(p);
    Registry& r = registry();
    IOSurfaceID id = r.next.fetch_add(1);
    // fetch_add returns the value before the addition, so a wrapped counter yields 0 once and the
    // second call yields 1.
    if (id == 0) // wrapped around
        id = r.next.fetch_add(1);
    s->m_id = id;
    std::lock_guard lock(r.mutex);
    r.surfaces[id] = s;
    return s;
}

std::shared_ptr<SharedSurface> SharedSurface::lookup(IOSurfaceID id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.surfaces.find(id);
    // An entry can briefly outlive its surface, between the last reference going and the
    // destructor taking the mutex. lock() then gives null, the same answer as for an unknown id.
    return it == r.surfaces.end() ? nullptr : it->second.lock();
}

std::shared_ptr<SharedSurface> SharedSurface::mapFileDescriptor(int fd, bool readOnly, size_t minimumSize,
                                                                Error* error)
{
    struct stat st {
    };
    if (fd < 0 || fstat(fd, &st) != 0) {
        // A negative fd never reaches fstat, so errno would be stale; EBADF is given instead.
        setError(error, posixError(fd < 0 ? EBADF : errno, QStringLiteral("fstat")));
        return nullptr;
    }
    const size_t size = size_t(st.st_size);
    // The whole file gets mapped, not just minimumSize: with 4096 expected, a file of 8192 bytes
    // is mapped at 8192, and one of 2048 is refused with EINVAL.
    if (size == 0 || size > kMaximumSize || size < minimumSize) {
        setError(error,
                 posixError(EINVAL,
                            QStringLiteral("Surface of %1 bytes, %2 expected").arg(size).arg(minimumSize)));
        return nullptr;
    }
    // The surface keeps its own duplicate, so fd stays the caller's to close, even right after
    // this call.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        setError(error, posixError(errno, QStringLiteral("dup")));
        return nullptr;
    }
    void* p = mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        close(own);
        setError(error, posixError(err, QStringLiteral("mmap")));
        return nullptr;
    }
    std::shared_ptr<SharedSurface> s(new SharedSurface);
    s->m_fd = own;
    s->m_size = size;
    s->m_data = static_cast<uint8_t*>(p);
    s->m_readOnly = readOnly;
    return s;
}

std::shared_ptr<SharedSurface> SharedSurface::mapFromProcess(pid_t pid, int fd, size_t minimumSize,
                                                             Error* error)
{
    // Opening the /proc entry gives this process a descriptor of its own for the other one's file:
    // pid 1200 and fd 7 give /proc/1200/fd/7.
    const QByteArray path = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLocal8Bit();
    const int opened = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        setError(error, posixError(errno, QString::fromLocal8Bit(path)));
        return nullptr;
    }
    // Mapped read-only to match O_RDONLY; a shared writable mapping needs a descriptor open for
    // writing and would fail with EACCES.
    auto s = mapFileDescriptor(opened, true, minimumSize, error);
    close(opened);
    return s;
}

SharedSurface::~SharedSurface()
{
    if (m_id) {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.surfaces.find(m_id);
        // This surface's own weak reference has expired by now. A live one under the same id
        // belongs to a later surface that got the number after a wrap, and its entry has to stay.
        if (it != r.surfaces.end() && it->second.expired())
            r.surfaces.erase(it);
    }
    if (m_data)
        munmap(m_data, m_size);
    if (m_fd >= 0)
        close(m_fd);
}
