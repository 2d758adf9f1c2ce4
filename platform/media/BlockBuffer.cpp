/*
 * Presents scattered pieces of reference-counted memory as one run of bytes. Pieces refer to the
 * memory itself, not to the buffer they came from, so a referenced range outlives its source
 * buffer. Byte access goes through locate(), which turns a logical offset into a piece and a
 * position inside it, and forRange(), which walks on from there. Two rules hold throughout: stored
 * pieces are never empty, and m_length is the sum of their lengths.
 */
#include "platform/media/BlockBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/media/RecyclingAllocator.h"

namespace
{

// offset + length within total, without overflowing.
bool rangeFits(size_t offset, size_t length, size_t total)
{
    // Adding the two could wrap: offset 8 with length SIZE_MAX sums to 7 and would seem to fit in
    // 10. Here SIZE_MAX is compared with 10 - 8 = 2 and fails. The first test must stay first, as
    // it keeps the subtraction from wrapping.
    return offset <= total && length <= total - offset;
}

} // namespace

// Runs when the last piece sharing this memory goes, and hands back the whole original block even
// if that piece covered a small part of it.
BlockBuffer::Memory::~Memory()
{
    if (free)
        free(data, length);
}

BlockBufferRef BlockBuffer::make()
{
    // The constructor has to be public for allocate_shared to call it; the private tag type marks
    // it as internal.
    return std::allocate_shared<BlockBuffer>(mediapool::RecyclingAllocator<BlockBuffer>{}, PrivateTag{});
}

std::shared_ptr<BlockBuffer::Memory> BlockBuffer::makeMemory()
{
    return std::allocate_shared<Memory>(mediapool::RecyclingAllocator<Memory>{});
}

// A null memory pointer marks the first slot as free, so p.memory must be set. Updating m_length
// is left to the caller.
void BlockBuffer::addPiece(Piece p)
{
    if (!m_firstPiece.memory)
        m_firstPiece = std::move(p);
    else
        m_morePieces.push_back(std::move(p));
}

BlockBufferRef BlockBuffer::createWithMemoryBlock(size_t length, OSStatus* status)
{
    auto block = make();
    const OSStatus s = block->appendMemoryBlock(length);
    setStatus(status, s);
    return s == 0 ? block : nullptr;
}

BlockBufferRef BlockBuffer::createWithMemory(void* memory, size_t length, FreeCallback freeCallback,
                                             OSStatus* status)
{
    // On this failure freeCallback is not called, so the memory stays with the caller.
    if (!memory && length > 0) {
        setStatus(status, kCMBlockBufferBadPointerParameterErr);
        return nullptr;
    }
    auto block = make();
    auto m = makeMemory();
    m->data = static_cast<uint8_t*>(memory);
    m->length = length;
    m->free = std::move(freeCallback);
    // With length 0 no piece takes the memory, so freeCallback runs before this function returns
    // and the result is an empty buffer.
    if (length > 0)
        block->addPiece(Piece{std::move(m), 0, length});
    block->m_length = length;
    setStatus(status, 0);
    return block;
}

BlockBufferRef BlockBuffer::createWithData(const void* data, size_t length, OSStatus* status)
{
    if (!data && length > 0) {
        setStatus(status, kCMBlockBufferBadPointerParameterErr);
        return nullptr;
    }
    BlockBufferRef block = createWithMemoryBlock(length, status);
    // A new block has a single piece starting at offset 0, so one copy to its base address fills
    // it.
    if (block && length > 0)
        std::memcpy(block->m_firstPiece.memory->data, data, length);
    return block;
}

BlockBufferRef BlockBuffer::createReferencing(const BlockBufferRef& source, size_t offset, size_t length,
                                              OSStatus* status)
{
    auto block = make();
    const OSStatus s =
        source ? block->appendBufferReference(source, offset, length) : kCMBlockBufferBadPointerParameterErr;
    setStatus(status, s);
    return s == 0 ? block : nullptr;
}

BlockBufferRef BlockBuffer::createContiguous(const BlockBufferRef& source, size_t offset, size_t length,
                                             OSStatus* status)
{
    if (!source) {
        setStatus(status, kCMBlockBufferBadPointerParameterErr);
        return nullptr;
    }
    if (!rangeFits(offset, length, source->m_length)) {
        setStatus(status, kCMBlockBufferBadLengthParameterErr);
        return nullptr;
    }
    // With pieces of 4 and 6 bytes, offset 1 length 3 is shared, while offset 2 length 4 crosses
    // the boundary and is copied. Writes to a shared result therefore show in source, and writes
    // to a copy do not.
    if (source->isRangeContiguous(offset, length))
        return createReferencing(source, offset, length, status);
    BlockBufferRef copy = createWithMemoryBlock(length, status);
    if (copy)
        source->copyDataBytes(offset, length, copy->contiguousData());
    return copy;
}

bool BlockBuffer::locate(size_t offset, size_t& piece, size_t& inPiece) const
{
    size_t start = 0;
    const size_t count = pieceCount();
    for (size_t i = 0; i < count; ++i) {
        const size_t length = this->piece(i).length;
        // With pieces of 4 and 6 bytes, offset 5 gives piece 1 and position 1, and offset 10 finds
        // nothing. On failure the output arguments are left untouched.
        if (offset < start + length) {
            piece = i;
            inPiece = offset - start;
            return true;
        }
        start += length;
    }
    return false;
}

bool BlockBuffer::isRangeContiguous(size_t offset, size_t length) const
{
    if (!rangeFits(offset, length, m_length))
        return false;
    // Answered before locate(), which would fail for an empty range at the very end of the buffer.
    if (length == 0)
        return true;
    size_t piece = 0;
    size_t inPiece = 0;
    return locate(offset, piece, inPiece) && length <= this->piece(piece).length - inPiece;
}

OSStatus BlockBuffer::dataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength,
                                  uint8_t** pointer) const
{
    size_t piece = 0;
    size_t inPiece = 0;
    // Even on failure the requested outputs are filled, so a caller never reads stale values. An
    // empty buffer has its own status, distinct from an offset that is too large.
    if (!locate(offset, piece, inPiece)) {
        if (lengthAtOffset)
            *lengthAtOffset = 0;
        if (totalLength)
            *totalLength = m_length;
        if (pointer)
            *pointer = nullptr;
        return m_length == 0 ? kCMBlockBufferEmptyBBufErr : kCMBlockBufferBadOffsetParameterErr;
    }
    const Piece& p = this->piece(piece);
    if (lengthAtOffset)
        *lengthAtOffset = p.length - inPiece;
    if (totalLength)
        *totalLength = m_length;
    if (pointer)
        *pointer = p.memory->data + p.offset + inPiece;
    return 0;
}

uint8_t* BlockBuffer::contiguousData() const
{
    // An empty buffer has no pieces and so gives nullptr too.
    if (pieceCount() != 1)
        return nullptr;
    const Piece& p = m_firstPiece;
    return p.memory->data + p.offset;
}

// Calls f(pointer, done, n) for each stretch of memory in the range, where done counts the bytes
// already handled. With pieces of 4 and 6 bytes, offset 2 length 5 yields n = 2 at done 0, then n
// = 3 at done 2. The range is checked before the first call, so a bad one touches no bytes.
template <typename F> OSStatus BlockBuffer::forRange(size_t offset, size_t length, F&& f) const
{
    if (!rangeFits(offset, length, m_length))
        return kCMBlockBufferBadLengthParameterErr;
    if (length == 0)
        return 0;
    size_t piece = 0;
    size_t inPiece = 0;
    // This cannot fail: the checks above leave a non-empty range inside the buffer, so offset is
    // below m_length.
    locate(offset, piece, inPiece);
    size_t done = 0;
    while (done < length) {
        const Piece& p = this->piece(piece);
        const size_t n = std::min(length - done, p.length - inPiece);
        f(p.memory->data + p.offset + inPiece, done, n);
        done += n;
        ++piece;
        // Only the first piece is entered part way; the later ones are read from their start.
        inPiece = 0;
    }
    return 0;
}

OSStatus BlockBuffer::copyDataBytes(size_t offset, size_t length, void* destination) const
{
    if (!destination && length > 0)
        return kCMBlockBufferBadPointerParameterErr;
    auto* out = static_cast<uint8_t*>(destination);
    return forRange(offset, length,
                    [out](uint8_t* p, size_t done, size_t n) { std::memcpy(out + done, p, n); });
}

// Writes reach the shared memory, so other buffers referring to the same bytes see them. source
// must not overlap the range, because memcpy does the copying.
OSStatus BlockBuffer::replaceDataBytes(const void* source, size_t offset, size_t length)
{
    if (!source && length > 0)
        return kCMBlockBufferBadPointerParameterErr;
    const auto* in = static_cast<const uint8_t*>(source);
    return forRange(offset, length,
                    [in](uint8_t* p, size_t done, size_t n) { std::memcpy(p, in + done, n); });
}

OSStatus BlockBuffer::fillDataBytes(uint8_t value, size_t offset, size_t length)
{
    return forRange(offset, length, [value](uint8_t* p, size_t, size_t n) { std::memset(p, value, n); });
}

QByteArray BlockBuffer::toByteArray() const
{
    // Skipping initialization is fine because the copy covers all m_length bytes.
    QByteArray bytes(qsizetype(m_length), Qt::Uninitialized);
    copyDataBytes(0, m_length, bytes.data());
    return bytes;
}

OSStatus BlockBuffer::appendBufferReference(const BlockBufferRef& other, size_t offset, size_t length)
{
    if (!other)
        return kCMBlockBufferBadPointerParameterErr;
    if (!rangeFits(offset, length, other->m_length))
        return kCMBlockBufferBadLengthParameterErr;
    if (length == 0)
        return 0;
    size_t piece = 0;
    size_t inPiece = 0;
    other->locate(offset, piece, inPiece);
    const Piece& first = other->piece(piece);
    if (length <= first.length - inPiece) {
        // Within one piece, the common case: no list to copy.
        addPiece(Piece{first.memory, first.offset + inPiece, length});
        // From here on first may dangle: when other is this buffer, addPiece() can reallocate the
        // list it points into.
        m_length += length;
        return 0;
    }
    // Copy the piece list first: other may be this very buffer.
    std::vector<Piece> added;
    size_t done = 0;
    while (done < length) {
        const Piece& p = other->piece(piece);
        const size_t n = std::min(length - done, p.length - inPiece);
        added.push_back(Piece{p.memory, p.offset + inPiece, n});
        done += n;
        ++piece;
        inPiece = 0;
    }
    for (Piece& p : added)
        addPiece(std::move(p));
    m_length += length;
    return 0;
}

OSStatus BlockBuffer::appendMemoryBlock(size_t length)
{
    // calloc may return null for a zero size, which would be taken for a failed allocation.
    if (length == 0)
        return 0;
    void* memory = std::calloc(length, 1);
    if (!memory)
        return kCMBlockBufferBlockAllocationFailedErr;
    auto m = makeMemory();
    m->data = static_cast<uint8_t*>(memory);
    m->length = length;
    // Must pair with the calloc above. The memory is owned from here on, and a failed allocation
    // has already returned with the buffer unchanged.
    m->free = [](void* p, size_t) { std::free(p); };
    addPiece(Piece{std::move(m), 0, length});
    m_length += length;
    return 0;
}
