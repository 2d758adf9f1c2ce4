#pragma once
// The reader of sound files (WAV, AIFF, MP3, AAC, M4A and the other audio-only files that
// libavformat opens): the file's own packets in pooled blocks, 1920 sample frames per buffer for
// PCM and one packet with its description otherwise, and the file's front cover as JPEG data.
//
// Loaded on its own queue, then read from one session's reading thread; no locks of its own.
#include <QByteArray>
#include <memory>
#include <vector>

#include "media/readers/QLNAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/MemoryPool.h"
#include "platform/media/SampleBuffer.h"

class QLNAudioAssetReader : public QLNAssetReader
{
public:
    // Sample frames in one buffer of uncompressed audio (40 ms at 48 kHz).
    static constexpr int64_t kPCMFramesPerBuffer = 1920;
    static constexpr uint32_t kMaximumChannels = 512;

    QLNAudioAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                        std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    ~QLNAudioAssetReader() override;

    // An existing file whose type (by its name) is audio, protected MPEG-4 audio excepted.
    static bool canOpenAssetWithMediaURL(const QUrl& url);

    // Opens the file (error 10 when it cannot be, or holds no audio); the open flag.
    bool open();
    void close();

    // The loading runs on "com.quillonmedia.loadInfoQueue", the handler there too; an opened
    // reader only calls the handler. Both flags are ignored.
    void loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                              CompletionHandler completionHandler) override;
    using QLNAssetReader::loadInfoWithMetadata;
    // The loading on the calling thread.
    void loadInfo();

    void initReading() override;
    void seekToStartPoint() override;
    void seekToTime(double seconds, bool precisely, bool backwards) override;
    // The caller owns the buffer; *trackIndex becomes 0.
    SampleBufferRef nextSampleBufferForTrackIndex(int32_t* trackIndex) override;

    // The front cover as JPEG data (re-encoded when stored in another form); empty when none.
    QByteArray artwork() const;

    int64_t numberOfAudioTracks() const override { return 1; }
    int64_t numberOfAudioChannels() const override { return m_asbd.mChannelsPerFrame; }
    bool isIFrameOnlyCodec() const override { return true; }
    int32_t fieldOrder() const override { return 1; }
    bool setFrameDuration(const MediaTime& frameDuration) override;
    MediaTime frameDuration() const override { return m_frameDuration; }
    double framerate() const override;
    MediaTime frameRateAsCMTime() const override;
    bool setDesiredDimensions(int32_t width, int32_t height) override;

    const AudioStreamBasicDescription& asbd() const { return m_asbd; }
    int64_t nextReadStartingPacket() const { return m_nextReadStartingPacket; }
    uint32_t maxPacketSize() const { return m_maxPacketSize; }
    // Block allocations made from the reader's pool so far.
    size_t poolAllocationCount() const { return m_pool.allocationCount(); }

private:
    bool fillStreamDescription();
    // The next packet of the audio stream into m_packet; false at the end or on a read failure
    // (*atEnd tells which).
    bool readAudioPacket(bool* atEnd);
    // Positions the demuxer so that the next packet read is packet `packet`.
    bool seekToPacket(int64_t packet);
    SampleBufferRef nextPCMBuffer(int64_t packets);
    SampleBufferRef nextCompressedBuffer();

    AudioStreamBasicDescription m_asbd;
    MediaTime m_frameDuration = MediaTime::make(1, 25);
    int32_t m_desiredWidth = 0;
    int32_t m_desiredHeight = 0;
    int64_t m_nextReadStartingPacket = 0;
    uint32_t m_maxPacketSize = 0;

    AVFormatInputPtr m_format;
    int m_streamIndex = -1;
    // Formats whose demuxer seeks by sample table land exactly; raw streams seek by estimated
    // byte position, so they are read forward from the start to the packet instead.
    bool m_exactSeek = false;
    int64_t m_originTS = 0; // the first packet's time stamp, in the stream's time base
    AVPacketPtr m_packet;
    // PCM bytes read but not yet handed out (a demuxer packet need not end on a buffer).
    std::vector<uint8_t> m_pending;
    size_t m_pendingOffset = 0;
    // Packets of the demuxer to drop after a seek (their sample frames before the target).
    int64_t m_skipFrames = 0;
    MemoryPool m_pool{size_t(16) << 20};
};
