#pragma once
// A pool of identical pixel buffers. Buffers go out as shared_ptrs whose deleter hands them back,
// so once the pool is warm a frame costs no allocation (the shared_ptr control blocks are
// recycled too). Built with VANTREL_NO_POOLS, every request allocates a fresh buffer so that
// sanitizers see each one.
#include <QVariantMap>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

inline const QString kCVPixelBufferPoolMinimumBufferCountKey = QStringLiteral("MinimumBufferCount");
// Accepted; buffers are kept until flush() or the pool's end rather than aged out.
inline const QString kCVPixelBufferPoolMaximumBufferAgeKey = QStringLiteral("MaximumBufferAge");
// Auxiliary attribute of createPixelBufferWithAuxAttributes: no new buffer beyond this many.
inline const QString kCVPixelBufferPoolAllocationThresholdKey = QStringLiteral("AllocationThreshold");

class PixelBufferPool
{
public:
    // Largest minimum count accepted.
    static constexpr int kMaximumMinimumBufferCount = 1024;

    // pixelBufferAttributes needs the pixel format, width and height keys (numbers); the
    // other keys are those of PixelBuffer::create. The minimum count is allocated at once; a
    // pool with no minimum allocates one buffer to prove the attributes.
    static std::shared_ptr<PixelBufferPool> create(const QVariantMap& poolAttributes,
                                                   const QVariantMap& pixelBufferAttributes,
                                                   Error* error = nullptr);

    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // Thread-safe. A returned buffer has no attachments and no locks; its pixels are whatever
    // the last user left.
    std::shared_ptr<PixelBuffer> createPixelBuffer(Error* error = nullptr);
    std::shared_ptr<PixelBuffer> createPixelBufferWithAuxAttributes(const QVariantMap& auxAttributes,
                                                                    Error* error = nullptr);

    QVariantMap attributes() const;
    QVariantMap pixelBufferAttributes() const;
    int width() const;
    int height() const;
    OSType pixelFormatType() const;

    // Makes the pool able to have `count` buffers out at once (counting those out now) without
    // allocating again: the buffers, and what handing each out takes. Their memory is not
    // touched, so buffers never handed out cost address space, not resident memory. False, with
    // the error, when a buffer cannot be made (those made stay).
    bool reserve(int count, Error* error = nullptr);

    // Frees the idle buffers (outstanding ones still come back).
    void flush();

    // Buffers this pool has allocated in its life, idle now, handed out now.
    int allocationCount() const;
    int idleCount() const;
    int outstandingCount() const;

    struct State;

private:
    PixelBufferPool() = default;
    std::shared_ptr<State> m_state;
};
