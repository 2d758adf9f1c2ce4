// Shared surfaces: one memory seen by the creator, a lookup by id and another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/media/PixelBuffer.h"
#include "platform/media/SharedSurface.h"

namespace
{

// Checks that a shared surface is one piece of memory reached by the creator's pointer, by a
// lookup by id, and by a mapping made from a process id and file descriptor. A lookup finds the
// surface only while something owns it, whereas a mapping keeps the memory by itself. Pixel
// buffers are then laid over such surfaces, and a forked child reads one and answers through its
// exit code.
TEST(SharedSurface, CreateLookupAndMapReadOnly)
{
    Error error;
    auto s = SharedSurface::create(4096, &error);
    ASSERT_TRUE(s) << qPrintable(error.description());
    EXPECT_NE(s->surfaceID(), 0u);
    EXPECT_EQ(SharedSurface::lookup(s->surfaceID()), s);
    s->data()[100] = 0x5a;

    auto mapped = SharedSurface::mapFromProcess(getpid(), s->fileDescriptor(), 4096, &error);
    ASSERT_TRUE(mapped) << qPrintable(error.description());
    EXPECT_TRUE(mapped->isReadOnly());
    // The same memory appears at a second address, so the write made below after mapping is
    // visible through both.
    EXPECT_NE(mapped->data(), s->data());
    EXPECT_EQ(mapped->data()[100], 0x5a);
    s->data()[101] = 0x33;
    EXPECT_EQ(mapped->data()[101], 0x33);

    const IOSurfaceID id = s->surfaceID();
    // This was the last owner. The table behind lookup does not keep a surface alive.
    s.reset();
    EXPECT_EQ(SharedSurface::lookup(id), nullptr);
    EXPECT_EQ(mapped->data()[100], 0x5a); // the mapping keeps the memory
}

TEST(SharedSurface, BadInput)
{
    Error error;
    EXPECT_FALSE(SharedSurface::create(0, &error));
    EXPECT_FALSE(SharedSurface::create(SharedSurface::kMaximumSize + 1, &error));
    EXPECT_FALSE(SharedSurface::mapFileDescriptor(-1, true, 0, &error));
    auto s = SharedSurface::create(4096);
    // Asks for twice the surface's size; touching mapped pages past the end of the memory would
    // raise a bus error.
    EXPECT_FALSE(SharedSurface::mapFileDescriptor(s->fileDescriptor(), true, 8192, &error));
    EXPECT_FALSE(SharedSurface::lookup(0));
}

TEST(SharedSurface, GlobalPixelBufferSeenByAnotherProcess)
{
    const QVariantMap attrs{{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}};
    auto b = PixelBuffer::create(1920, 1080, kCVPixelFormatType_422YpCbCr8, attrs);
    ASSERT_TRUE(b);
    auto surface = b->sharedSurface();
    ASSERT_TRUE(surface);
    EXPECT_TRUE(b->isSurfaceBacked());
    b->fillBlack();
    b->baseAddress()[1080 / 2 * b->bytesPerRow() + 1] = 0xeb;

    // Taken before the fork, because getpid in the child would name the child, while the
    // descriptor is to be found through the parent.
    const pid_t parent = getpid();
    const int fd = surface->fileDescriptor();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls and our own code here: no test macros in the child.
        auto s = SharedSurface::mapFromProcess(parent, fd, 0, nullptr);
        if (!s)
            _exit(2);
        auto view = PixelBuffer::createWithSharedSurface(s, 1920, 1080, kCVPixelFormatType_422YpCbCr8, attrs,
                                                         nullptr);
        if (!view)
            _exit(3);
        const uint8_t* p = view->baseAddress();
        // Exit codes tell the failures apart: 2 for mapping, 3 for wrapping, 4 for wrong pixels.
        _exit(p[1] == 0x10 && p[540 * view->bytesPerRow() + 1] == 0xeb ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The surface lives as long as the buffer holds it.
    const IOSurfaceID id = surface->surfaceID();
    surface.reset();
    EXPECT_TRUE(SharedSurface::lookup(id));
    b.reset();
    EXPECT_FALSE(SharedSurface::lookup(id));
}

TEST(SharedSurface, TooSmallSurfaceIsRefused)
{
    // The picture needs at least 1920 * 2 * 1080 = 4147200 bytes.
    auto s = SharedSurface::create(1000);
    Error error;
    EXPECT_FALSE(
        PixelBuffer::createWithSharedSurface(s, 1920, 1080, kCVPixelFormatType_422YpCbCr8, {}, &error));
    EXPECT_EQ(error.code(), kCVReturnInvalidArgument);
    EXPECT_FALSE(PixelBuffer::createWithSharedSurface(nullptr, 16, 16, kCVPixelFormatType_422YpCbCr8));
}

} // namespace
