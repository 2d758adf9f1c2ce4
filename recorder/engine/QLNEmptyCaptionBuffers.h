#pragma once
// The empty caption buffers the engine records with frames that came without captions. The
// bytes of the mode's empty packet are made once; each frame copies them into pooled memory and
// stamps its own sequence counter, so the per-frame path builds no packet and allocates no
// memory once the pool is warm. The result is byte for byte what the caption utilities make.
//
// Thread contract: one thread (the capture thread) at a time.
#include <QByteArray>
#include <cstdint>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MemoryPool.h"
#include "platform/media/SampleBuffer.h"

class QLNEmptyCaptionBuffers
{
public:
    // CEA-608 for 720x486 modes, CEA-708 for every other.
    static bool usesCEA608(int width, int height) { return width == 720 && height == 486; }

    SampleBufferRef make(bool cea608, const MediaTime& pts, const MediaTime& frameDuration,
                         uint16_t sequenceCounter);

private:
    void rebuild(bool cea608, const MediaTime& frameDuration);

    bool m_cea608 = false;
    MediaTime m_frameDuration = MediaTime::invalid();
    QByteArray m_bytes; // the sample with sequence counter 0
    FormatDescriptionRef m_format;
    // Offset of the packet in m_bytes when its counter and checksum can be stamped; -1 when the
    // bytes do not change with the counter (CEA-608) and -2 when they are not in the expected
    // shape, which makes every buffer with the caption utilities instead.
    int m_packetOffset = -2;
    MemoryPool m_memory{size_t(1) << 20};
};
