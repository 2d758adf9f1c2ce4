#pragma once
// A run of bytes made of one or more pieces of memory: memory it owns, foreign memory handed
// back through a free callback (pool buffers, FFmpeg buffers, captured audio), or ranges of other
// block buffers, which it keeps alive. Every access is bounds-checked and reports the platform's
// status codes. The layout is fixed at creation except for appending; the bytes themselves may be
// written by the owner, as with the platform's blocks.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/MediaTypes.h"

class BlockBuffer;
using BlockBufferRef = std::shared_ptr<BlockBuffer>;

class BlockBuffer
{
    struct PrivateTag {
    };

public:
    // Called once with the memory and its length when the last block referring to it goes away.
    using FreeCallback = std::function<void(void* memory, size_t length)>;

    // length bytes of owned, zero-filled memory (zeroed so no stale heap bytes reach a file).
    static BlockBufferRef createWithMemoryBlock(size_t length, OSStatus* status = nullptr);
    // Foreign memory; freeCallback (may be empty) releases it.
    static BlockBufferRef createWithMemory(void* memory, size_t length, FreeCallback freeCallback,
                                           OSStatus* status = nullptr);
    // A copy of the bytes.
    static BlockBufferRef createWithData(const void* data, size_t length, OSStatus* status = nullptr);
    static BlockBufferRef createWithData(const QByteArray& data, OSStatus* status = nullptr)
    {
        return createWithData(data.constData(), size_t(data.size()), status);
    }
    // length bytes of source from offset, sharing its memory (no copy).
    static BlockBufferRef createReferencing(const BlockBufferRef& source, size_t offset, size_t length,
                                            OSStatus* status = nullptr);
    // The same bytes in one piece of memory: the source range itself when already contiguous,
    // else a copy.
    static BlockBufferRef createContiguous(const BlockBufferRef& source, size_t offset, size_t length,
                                           OSStatus* status = nullptr);

    BlockBuffer(PrivateTag) {}

    size_t dataLength() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    bool isRangeContiguous(size_t offset, size_t length) const;

    // A pointer to the byte at offset, the bytes that follow it in the same piece, and the total
    // length. Fails with kCMBlockBufferBadOffsetParameterErr at or past the end.
    OSStatus dataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength, uint8_t** pointer) const;
    // The whole buffer when it is one piece, else nullptr.
    uint8_t* contiguousData() const;

    // Copy length bytes at offset out / in; fails with kCMBlockBufferBadLengthParameterErr when the
    // range passes the end, copying nothing.
    OSStatus copyDataBytes(size_t offset, size_t length, void* destination) const;
    OSStatus replaceDataBytes(const void* source, size_t offset, size_t length);
    OSStatus fillDataBytes(uint8_t value, size_t offset, size_t length);
    QByteArray toByteArray() const;

    // Adds length bytes of other from offset at the end (shared, no copy).
    OSStatus appendBufferReference(const BlockBufferRef& other, size_t offset, size_t length);
    // Adds owned, zero-filled memory at the end.
    OSStatus appendMemoryBlock(size_t length);

private:
    struct Memory {
        uint8_t* data = nullptr;
        size_t length = 0;
        FreeCallback free;
        ~Memory();
    };
    struct Piece {
        std::shared_ptr<Memory> memory;
        size_t offset = 0; // into memory
        size_t length = 0;
    };
    // A new, empty buffer; its block and those of its memory are recycled (RecyclingAllocator).
    static BlockBufferRef make();
    static std::shared_ptr<Memory> makeMemory();
    // The piece holding offset and the offset inside it; false past the end.
    bool locate(size_t offset, size_t& piece, size_t& inPiece) const;
    template <typename F> OSStatus forRange(size_t offset, size_t length, F&& f) const;
    size_t pieceCount() const { return m_firstPiece.memory ? 1 + m_morePieces.size() : 0; }
    const Piece& piece(size_t i) const { return i == 0 ? m_firstPiece : m_morePieces[i - 1]; }
    void addPiece(Piece piece);

    // Most buffers are one piece, kept in place so that making one allocates no list.
    Piece m_firstPiece;
    std::vector<Piece> m_morePieces;
    size_t m_length = 0;
};
