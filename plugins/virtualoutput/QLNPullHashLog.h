#pragma once
// A test option of the virtual output (off unless configured): one line per pull, written to a
// file by a thread of its own, so that a test can check every frame an output sent.
//
//   <stream time> <preroll 0|1> <picture MD5> <audio MD5> <timecode>
//
// The picture's MD5 covers its visible bytes row after row (no row padding), as ffmpeg's framemd5
// hashes a packed picture ('2vuy' is ffmpeg's uyvy422); the audio's covers the sample frames the
// pull handed out; the timecode is the frame number the pull's 'tmcd' sample holds. "-" stands for
// a pull without picture, audio or timecode.
//
// The pull only queues: it keeps a reference to the picture and the timecode sample (what is handed
// to an output is not written again) and copies the audio into a slot made in advance. When every slot waits,
// the pull's line says "overflow" instead of hashes (counted), rather than waiting.
#include <QFile>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class QLNPullHashLog
{
public:
    static constexpr size_t kSlots = 256;
    // 2002 sample frames of 16 channels of 32 bits.
    static constexpr size_t kMaximumAudioBytes = 2002 * 16 * 4;

    // Appends to the file (made when missing); isOpen() tells whether it could be opened.
    explicit QLNPullHashLog(const QString& path);
    ~QLNPullHashLog();
    bool isOpen() const { return m_open; }

    // The pull's side: never hashes, never blocks on the writer.
    void append(uint64_t streamTime, bool preroll, const PixelBufferRef& picture, const void* audio,
                size_t audioBytes, const SampleBufferRef& timecode = nullptr);
    // Waits until every queued line is written and flushed.
    void flush();
    uint64_t overflows() const { return m_overflows.load(); }

    // The MD5 of the picture's visible bytes, as lower-case hex ("-" for none).
    static QByteArray pictureMD5(const PixelBufferRef& picture);

private:
    struct Slot {
        uint64_t streamTime = 0;
        bool preroll = false;
        bool overflow = false;
        PixelBufferRef picture;
        SampleBufferRef timecode;
        std::vector<uint8_t> audio; // capacity kMaximumAudioBytes
        size_t audioBytes = 0;
        bool hasAudio = false;
    };
    void run();

    QFile m_file;
    bool m_open = false;
    std::mutex m_lock; // guards the ring positions and m_stop
    std::condition_variable m_wake, m_drained;
    std::vector<Slot> m_slots;
    uint64_t m_head = 0; // next slot to fill
    uint64_t m_tail = 0; // next slot to write out
    uint64_t m_overflowPending = 0;
    bool m_stop = false;
    std::atomic<uint64_t> m_overflows{0};
    std::thread m_thread;
};
