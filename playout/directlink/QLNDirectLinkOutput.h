#pragma once
// The direct link: a video output without hardware that offers every frame its owner hands in to
// other processes of the same user, without copying pictures.
//
// Discovery (distributed notifications, see platform/foundation/DistributedNotificationCenter.h):
//   "com.quillonmedia.serverAnnouncement"      posted at start and on request; object the server
//                                              name, user info the server information below
//   "com.quillonmedia.postServerAnnouncement"  a receiver asks every server to announce itself
//   "com.quillonmedia.startSending"            a receiver connects: object its message-port name,
//                                              user info {"serverName": the server wanted}
//   "com.quillonmedia.stopSending"             a receiver leaves: object its port name
//   "com.quillonmedia.serverDisappeared"       posted at stop; object the server name
//
// Server information: the six display-mode keys (QLNDisplayModeNameKey ... FieldDominance),
// "force169", "displayMode", "bufferFormat", "bitsPerAudioChannel", "numberOfAudioChannels",
// "mappedMemoryPath", "ccMappedMemoryPath", "protocolVersion" (1), "pid", "processName".
//
// Per frame, each receiver gets one message-port request (platform/foundation/MessagePort.h),
// message identifier 0, whose payload is an XML property list of a dictionary:
//   "number"      the picture's shared-surface id (unsigned 32-bit)
//   "offset"      byte offset of the frame's audio in the audio file
//   "samples"     audio sample frames of this frame
//   "ccOffset"    byte offset of the frame's caption record, or 2^64-1 for none
//   "vpts"        presentation time, in units of the display mode's time scale
//   "apts"        presentation time of the audio, in sample frames
//   "timecode"    the frame's timecode as QLNTimeValue's 32-bit data value, 0 for none
//   "width", "height", "bytesPerRow", "pixelFormat"
//                 the picture's layout: the surface itself carries none, unlike the platform's
// The surface's memfd is attached to the request (SCM_RIGHTS): map it read-only (rows of
// "bytesPerRow" bytes from offset 0) and close it; only this process can look an id up. The
// receiver replies (any payload) once it has read what it needs of the frame.
//
// Audio file ("mappedMemoryPath"): (channels × bits ÷ 8) × 1,440,000 bytes, no header, each
// frame's interleaved block one after the other; a block that would cross the end goes to offset 0.
// Captions file ("ccMappedMemoryPath"): 365,400 bytes of records, same wrap. A record: big-endian
// 32-bit size with the header (for "cdat" only the low 8 bits are used, for "op47" and "VANC" the
// low 16), four ASCII characters "cdat", "op47" or "VANC", then the payload (a 'cdat' or 'op47'
// sample's bytes as they are; for "VANC" one SMPTE 436M data element). Both files live in
// $XDG_RUNTIME_DIR with mode 0600, are made afresh at each start and removed at stop; nothing
// tells the sender that a receiver has read a block before the ring wraps over it.
//
// Threads: startPlayback and stopPlayback run on the main thread, where notifications arrive;
// sendFrame on the owner's frame thread. Connections, disconnections and every send run on the
// output's own serial queue. A receiver holds at most kMaximumWaitingFrames frames waiting for
// it: a slow one loses its oldest (counted in framesDropped) instead of holding pictures.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log/QLNLogDelegate.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/DistributedNotificationCenter.h"
#include "platform/foundation/MessagePort.h"

inline const QString QLNDirectLinkServerAnnouncement = QStringLiteral("com.quillonmedia.serverAnnouncement");
inline const QString QLNDirectLinkPostServerAnnouncement =
    QStringLiteral("com.quillonmedia.postServerAnnouncement");
inline const QString QLNDirectLinkStartSending = QStringLiteral("com.quillonmedia.startSending");
inline const QString QLNDirectLinkStopSending = QStringLiteral("com.quillonmedia.stopSending");
inline const QString QLNDirectLinkServerDisappeared = QStringLiteral("com.quillonmedia.serverDisappeared");

class QLNDirectLinkOutput : public QLNVideoOutput
{
    Q_OBJECT

public:
    static constexpr uint64_t kAudioSampleFrames = 1440000;
    static constexpr uint64_t kCaptionFileSize = 365400;
    static constexpr uint64_t kNoCaptions = UINT64_MAX;
    static constexpr size_t kMaximumWaitingFrames = 3;
    static constexpr int kProtocolVersion = 1;

    explicit QLNDirectLinkOutput(QObject* parent = nullptr);
    ~QLNDirectLinkOutput() override;

    // Builds the server information, makes and maps both files (a failure is reported to the
    // delegate and leaves that file out), announces the server and listens for receivers.
    // Always YES: frames still go out without the file that failed.
    bool startPlayback(Error* error = nullptr) override;
    // Announces the disappearance, stops listening, unmaps and removes the files. Connected
    // receivers stay in the list.
    void stopPlayback();
    void stopPlaybackWithReason(const QString& reason) override;

    // Any mode an owner copies from its device output; 0 channels or bits (an owner without a
    // configured output) are taken too and give an empty audio file.
    bool applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode) override;
    bool setNumberOfChannels(int channels) override;
    bool setBitsPerChannel(int bits) override;
    // The owner's main audio format; the files follow numberOfChannels and bitsPerChannel.
    void setMainOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd);

    void sendFrame(const PixelBufferRef& pixelBuffer, const void* audioBuffer, uint64_t audioBufferLength,
                   const SampleBufferRef& closedCaptionBuffer, const SampleBufferRef& timecodeSampleBuffer,
                   const std::vector<QLNVANCPacketRef>& additionalVANCPackets,
                   const AudioStreamBasicDescription& audioFormat) override;

    void postServerAnnouncement();
    void startSending(const DistributedNotification& notification);
    void stopSending(const DistributedNotification& notification);

    QVariantMap serverInfo() const;
    void setServerInfo(const QVariantMap& info);
    QLNLogDelegate* logDelegate() const { return m_logDelegate.load(); }
    void setLogDelegate(QLNLogDelegate* delegate) { m_logDelegate.store(delegate); }

    QString audioMappedMemoryPath() const { return m_audioPath; }
    QString ccMappedMemoryPath() const { return m_ccPath; }
    int64_t videoTimestamp() const { return m_videoTimestamp.load(); }
    int64_t audioTimestamp() const { return m_audioTimestamp.load(); }

    // Counters: connected receivers, messages delivered, frames dropped for slow receivers, frames
    // waiting for the receivers or being sent now (all receivers summed).
    int receiverCount() const;
    QStringList receiverNames() const;
    uint64_t messagesSent() const { return m_messagesSent.load(); }
    uint64_t framesDropped() const { return m_framesDropped.load(); }
    size_t framesWaiting() const;

private:
    struct Mapping {
        uint8_t* memory = nullptr;
        uint64_t size = 0;
        uint64_t offset = 0;
        bool fileMade = false; // the file at the path is ours: removed at stop
    };
    struct FrameMessage;
    struct Receiver {
        RemoteMessagePortRef port;
        std::deque<std::shared_ptr<FrameMessage>> waiting;
    };

    void mapFile(const QString& path, uint64_t size, Mapping* mapping, const QString& setupFailure,
                 const QString& mapFailure);
    void unmapFiles(); // caller holds m_mappingLock
    uint64_t writeAudio(const void* audio, uint64_t samples);
    uint64_t writeCaptions(const SampleBufferRef& captions, const std::vector<QLNVANCPacketRef>& vanc);
    void drain();
    void removeReceiver(const QString& portName);
    void report(const QString& text, int level, bool show);

    const QString m_audioPath;
    const QString m_ccPath;
    dispatch::QueuePtr m_queue;

    std::mutex m_mappingLock; // guards both mappings and their write offsets
    Mapping m_audio;
    Mapping m_cc;

    mutable std::mutex m_receiversLock; // guards m_receivers, m_draining; never held across a send
    std::vector<std::shared_ptr<Receiver>> m_receivers;
    bool m_draining = false;
    std::atomic<bool> m_sendIOSurface{false};

    std::atomic<int64_t> m_videoTimestamp{0};
    std::atomic<int64_t> m_audioTimestamp{0};
    std::atomic<uint64_t> m_messagesSent{0};
    std::atomic<uint64_t> m_framesDropped{0};
    std::atomic<size_t> m_framesInFlight{0};

    mutable std::mutex m_infoLock;
    QVariantMap m_serverInfo;
    std::atomic<QLNLogDelegate*> m_logDelegate{nullptr};
    AudioStreamBasicDescription m_mainAudioFormat{};

    // Main thread.
    ScopedDistributedObserver m_announcementObserver;
    ScopedDistributedObserver m_startObserver;
    ScopedDistributedObserver m_stopObserver;
    std::shared_ptr<bool> m_alive;
};
