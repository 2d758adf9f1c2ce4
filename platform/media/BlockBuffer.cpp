#include "platform/media/BlockBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// offset + length within total, without overflowing.
bool rangeFits(size_t offset, size_t length, size_t total)
{
    return offset <= total && length <= total - offset;
}

} // namespace

BlockBuffer::Memory::~Memory()
{
    if (free)
        free(data, length);
}

BlockBufferRef BlockBuffer::createWithMemoryBlock(size_t length, OSStatus* status)
{
    auto block = std::make_shared<BlockBuffer>(PrivateTag{});
    const OSStatus s = block->appendMemoryBlock(length);
    setStatus(status, s);
    return s == 0 ? block : nullptr;
}

BlockBufferRef BlockBuffer::createWithMemory(void* memory, size_t length, FreeCallback freeCallback,
                                             OSStatus* status)
{
    if (!memory && length > 0) {
        setStatus(status, kCMBlockBufferBadPointerParameterErr);
        return nullptr;
    }
    auto block = std::make_shared<BlockBuffer>(PrivateTag{});
    auto m = std::make_shared<Memory>();
    m->data = static_cast<uint8_t*>(memory);
    m->length = length;
    m->free = std::move(freeCallback);
    if (length > 0)
        block->m_pieces.push_back(Piece{std::move(m), 0, length});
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
    if (block && length > 0)
        std::memcpy(block->m_pieces.front().memory->data, data, length);
    return block;
}

BlockBufferRef BlockBuffer::createReferencing(const BlockBufferRef& source, size_t offset, size_t length,
                                              OSStatus* status)
{
    auto block = std::make_shared<BlockBuffer>(PrivateTag{});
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
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        if (offset < start + m_pieces[i].length) {
            piece = i;
            inPiece = offset - start;
            return true;
        }
        start += m_pieces[i].length;
    }
    return false;
}

bool BlockBuffer::isRangeContiguous(size_t offset, size_t length) const
{
    if (!rangeFits(offset, length, m_length))
        return false;
    if (length == 0)
        return true;
    size_t piece = 0;
    size_t inPiece = 0;
    return locate(offset, piece, inPiece) && length <= m_pieces[piece].length - inPiece;
}

OSStatus BlockBuffer::dataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength,
                                  uint8_t** pointer) const
{
    size_t piece = 0;
    size_t inPiece = 0;
    if (!locate(offset, piece, inPiece)) {
        if (lengthAtOffset)
            *lengthAtOffset = 0;
        if (totalLength)
            *totalLength = m_length;
        if (pointer)
            *pointer = nullptr;
        return m_length == 0 ? kCMBlockBufferEmptyBBufErr : kCMBlockBufferBadOffsetParameterErr;
    }
    const Piece& p = m_pieces[piece];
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
    if (m_pieces.size() != 1)
        return nullptr;
    const Piece& p = m_pieces.front();
    return p.memory->data + p.offset;
}

template <typename F> OSStatus BlockBuffer::forRange(size_t offset, size_t length, F&& f) const
{
    if (!rangeFits(offset, length, m_length))
        return kCMBlockBufferBadLengthParameterErr;
    if (length == 0)
        return 0;
    size_t piece = 0;
    size_t inPiece = 0;
    locate(offset, piece, inPiece);
    size_t done = 0;
    while (done < length) {
        const Piece& p = m_pieces[piece];
        const size_t n = std::min(length - done, p.length - inPiece);
        f(p.memory->data + p.offset + inPiece, done, n);
        done += n;
        ++piece;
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
    // Copy the piece list first: other may be this very buffer.
    std::vector<Piece> added;
    size_t piece = 0;
    size_t inPiece = 0;
    other->locate(offset, piece, inPiece);
    size_t done = 0;
    while (done < length) {
        const Piece& p = other->m_pieces[piece];
        const size_t n = std::min(length - done, p.length - inPiece);
        added.push_back(Piece{p.memory, p.offset + inPiece, n});
        done += n;
        ++piece;
        inPiece = 0;
    }
    m_pieces.insert(m_pieces.end(), added.begin(), added.end());
    m_length += length;
    return 0;
}

OSStatus BlockBuffer::appendMemoryBlock(size_t length)
{
    if (length == 0)
        return 0;
    void* memory = std::calloc(length, 1);
    if (!memory)
        return kCMBlockBufferBlockAllocationFailedErr;
    auto m = std::make_shared<Memory>();
    m->data = static_cast<uint8_t*>(memory);
    m->length = length;
    m->free = [](void* p, size_t) { std::free(p); };
    m_pieces.push_back(Piece{std::move(m), 0, length});
    m_length += length;
    return 0;
}
