#pragma once
// Memory another process can map: the stand-in for the platform's IOSurface. The bytes live in a
// memfd; a process-wide 32-bit id finds a live surface inside this process, and the fd (passed
// over a Unix socket, or opened through /proc/<pid>/fd/<fd>) maps it in another.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "platform/foundation/Error.h"

using IOSurfaceID = uint32_t;

class SharedSurface
{
public:
    // Largest surface accepted (bytes).
    static constexpr size_t kMaximumSize = size_t(1) << 31;

    // New zero-filled memory of `size` bytes, mapped read-write.
    static std::shared_ptr<SharedSurface> create(size_t size, Error* error = nullptr);
    // A live surface of this process by id; null when it is gone.
    static std::shared_ptr<SharedSurface> lookup(IOSurfaceID id);
    // Maps a surface received from another process. The fd is duplicated; the caller keeps its
    // own. The mapping covers the whole file, whose size must be at least minimumSize.
    static std::shared_ptr<SharedSurface> mapFileDescriptor(int fd, bool readOnly, size_t minimumSize = 0,
                                                            Error* error = nullptr);
    // Maps surface `fd` of process `pid` through /proc (same user), read-only.
    static std::shared_ptr<SharedSurface> mapFromProcess(pid_t pid, int fd, size_t minimumSize = 0,
                                                         Error* error = nullptr);

    ~SharedSurface();
    SharedSurface(const SharedSurface&) = delete;
    SharedSurface& operator=(const SharedSurface&) = delete;

    // 0 for surfaces mapped from another process (they are found by their creator's id there).
    IOSurfaceID surfaceID() const { return m_id; }
    int fileDescriptor() const { return m_fd; }
    size_t size() const { return m_size; }
    uint8_t* data() const { return m_data; }
    bool isReadOnly() const { return m_readOnly; }

private:
    SharedSurface() = default;

    IOSurfaceID m_id = 0;
    int m_fd = -1;
    size_t m_size = 0;
    uint8_t* m_data = nullptr;
    bool m_readOnly = false;
};
