#pragma once
// A packet record held on its own: a copy of the caller's record with its own reference to the
// packet's data, so the caller may reuse or free its record.
#include "platform/media/FFmpeg.h"

class QLNFFmpegFrameToDecode
{
public:
    // Copies the record and takes a reference to its data (a copy of data that is not
    // reference-counted). packet() is null when that failed.
    explicit QLNFFmpegFrameToDecode(const AVPacket* packet);
    ~QLNFFmpegFrameToDecode();
    QLNFFmpegFrameToDecode(const QLNFFmpegFrameToDecode&) = delete;
    QLNFFmpegFrameToDecode& operator=(const QLNFFmpegFrameToDecode&) = delete;

    AVPacket* packet() const { return m_packet; }
    // YES at creation: the holder releases and frees the record when it goes away. NO hands
    // that over to whoever takes packet().
    void setShouldUnrefAndFreePacket(bool should) { m_shouldUnrefAndFreePacket = should; }
    bool shouldUnrefAndFreePacket() const { return m_shouldUnrefAndFreePacket; }
    // Gives the record away (the holder forgets it).
    AVPacketPtr takePacket();

private:
    AVPacket* m_packet = nullptr;
    bool m_shouldUnrefAndFreePacket = true;
};
