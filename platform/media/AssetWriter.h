#pragma once
// A movie writer in the platform's sense over FFmpeg's MOV/MP4 muxer: inputs (one per track)
// take encoded samples as they come, a session start and end time bound the movie, fragments
// can be cut at an interval, and movie-level metadata items are written under the QuickTime
// metadata key space (mdta). The file is opened by startWriting() (never over an existing file)
// and written through our own I/O context, so that write failures carry their errno.
//
// What the muxer of FFmpeg 5.1 cannot do, and how this writer answers:
// - in a plain movie, and in any MPEG-4 one, the timecode track is one sample made from the
//   "timecode" tag: the first timecode sample appended sets the tag, later ones are accepted and
//   not written. A fragmented QuickTime movie gets a real timecode track instead, one sample per
//   sample appended; the muxer writes its description's flags as 0, so they (drop frame) are set
//   in the header once it is on disk (the header precedes the fragments and keeps its size);
// - captions are a CEA-608 'c608' track, in QuickTime movies only: a closed-caption input must
//   be CEA-608 (its samples may be 'cdat'/'cdt2' or 'ccdp' atoms; the field 1 pairs are
//   written); there is no CEA-708 track;
// - metadata values are written as strings; in a plain movie, whose header ends the file,
//   booleans and integers that fit 32 bits are then rewritten as signed integers (well-known type
//   21, in 1, 2 or 4 bytes) once the file is finished. Decimals, wider integers and dates stay
//   text, as in a fragmented movie: FFmpeg 5.1's reader shows 64-bit floats not at all and 8-byte
//   integers as 0. A header that cannot be patched is left as the muxer wrote it, with a warning;
// - an edit list cannot trim the end of a track: the last audio buffer of each input is held
//   back and cut at the session end time when the writer finishes;
// - AAC priming is whatever the stream carries before the session start (libavcodec's encoder
//   primes 1024 frames): those samples get negative times and the muxer's edit list skips them.
//
// Thread contract: one thread configures, starts and appends; finishWritingWithCompletionHandler
// runs its work on a background queue; status() and error() may be read from any thread.
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/foundation/Error.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/MediaTime.h"

inline const QString AVFileTypeQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
inline const QString AVFileTypeMPEG4 = QStringLiteral("public.mpeg-4");
inline const QString AVFileTypeAppleM4V = QStringLiteral("com.apple.m4v-video");

inline const QString AVFoundationErrorDomain = QStringLiteral("AVFoundationErrorDomain");
inline const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
// The platform's codes, which the writers' error texts test.
inline constexpr qint64 AVErrorUnknown = -11800;
inline constexpr qint64 AVErrorDiskFull = -11807;
inline constexpr qint64 AVErrorFileAlreadyExists = -11823;

// One movie-level metadata item (key space: QuickTime metadata).
struct AssetWriterMetadataItem {
    QString key;
    QVariant value;
};

class AssetWriter : public std::enable_shared_from_this<AssetWriter>
{
    struct PrivateTag {
    };

public:
    enum class Status { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

    // Null, with the error, for a file type the muxer does not know or a URL that is not a file.
    static std::shared_ptr<AssetWriter> create(const QUrl& outputURL, const QString& fileType,
                                               Error* error = nullptr);

    AssetWriter(PrivateTag, const QUrl& url, const QString& fileType, const char* muxerName);
    ~AssetWriter();
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    QUrl outputURL() const { return m_url; }
    QString outputFileType() const { return m_fileType; }

    // Before startWriting().
    bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) const;
    void addInput(const std::shared_ptr<AssetWriterInput>& input);
    // Zero or invalid: not fragmented. Fragments start at the first video key frame once the
    // interval has passed.
    void setMovieFragmentInterval(const MediaTime& interval) { m_fragmentInterval = interval; }
    MediaTime movieFragmentInterval() const { return m_fragmentInterval; }
    void setMovieTimeScale(int32_t timescale) { m_movieTimeScale = timescale; }
    int32_t movieTimeScale() const { return m_movieTimeScale; }
    void setMetadata(const QList<AssetWriterMetadataItem>& items) { m_metadata = items; }
    QList<AssetWriterMetadataItem> metadata() const { return m_metadata; }

    // Creates the file and prepares the muxer; false with status Failed and error() set.
    bool startWriting();
    // Sample times are written relative to the session start.
    void startSessionAtSourceTime(const MediaTime& startTime);
    // The held last audio buffers are cut there when the writer finishes.
    void endSessionAtSourceTime(const MediaTime& endTime);
    // Writes what is held and the movie header on a background queue, then calls the handler
    // there (status Completed or Failed).
    void finishWritingWithCompletionHandler(std::function<void()> handler);
    // Synchronous form of the same work.
    bool finishWriting();
    // Stops at once and removes the file; a failed writer only closes its file and keeps it.
    void cancelWriting();

    Status status() const { return m_status.load(); }
    // Domain AVFoundationErrorDomain; underlyingError() is the POSIX (NSPOSIXErrorDomain) or
    // FFmpeg failure beneath, when there is one.
    Error error() const;
    Error underlyingError() const;

    // Tests only: called before every write to the file with the file offset and the length; a
    // non-zero errno answer fails that write with it. Null removes the hook.
    using WriteHook = std::function<int(int64_t offset, size_t length)>;
    static void setWriteHookForTesting(WriteHook hook);
    // The same with the path of the file written, so that one destination of several can fail.
    using PathWriteHook = std::function<int(const QString& path, int64_t offset, size_t length)>;
    static void setPathWriteHookForTesting(PathWriteHook hook);

private:
    friend class AssetWriterInput;
    struct Track;
    struct Muxer;

    bool append(AssetWriterInput* input, const SampleBufferRef& sampleBuffer, Error* refusal);
    void inputMarkedAsFinished(AssetWriterInput* input);
    bool isWriting() const { return m_status.load() == Status::Writing; }

    // Under m_lock.
    Track* trackFor(AssetWriterInput* input);
    bool headerIsDue() const;
    bool writeHeaderLocked();
    bool writeSampleLocked(Track& track, const SampleBufferRef& sampleBuffer, const MediaTime& cutAt);
    bool writeTimecodeSampleLocked(Track& track, const BlockBuffer& data, const MediaTime& pts,
                                   const MediaTime& duration);
    bool hasPerFrameTimecode() const;
    // Header patches (QLNQTHeaderPatcher): the timecode flags of a fragmented movie as soon as its
    // header is on disk; the typed metadata values of a plain movie once it is finished.
    void patchTimecodeFlagsLocked();
    void patchMetadataTypesLocked();
    bool writeCaptionSampleLocked(Track& track, const BlockBuffer& data, const MediaTime& pts,
                                  const MediaTime& duration);
    bool finishLocked();
    void failLocked(qint64 code, const Error& underlying);
    void failWithFFmpegLocked(int ret, const char* function);
    void closeFileLocked();

    static int writePacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    const QUrl m_url;
    const QString m_fileType;
    const char* const m_muxerName;
    MediaTime m_fragmentInterval;
    int32_t m_movieTimeScale = 0;
    QList<AssetWriterMetadataItem> m_metadata;

    std::atomic<Status> m_status{Status::Unknown};
    mutable std::mutex m_lock; // guards everything below; held across muxer calls
    std::vector<std::unique_ptr<Track>> m_tracks;
    std::unique_ptr<Muxer> m_muxer;
    MediaTime m_sessionStart;
    MediaTime m_sessionEnd;
    bool m_headerWritten = false;
    bool m_finishing = false;
    QString m_timecodeTag;
    AVRational m_timecodeRate{0, 1};
    QString m_reelName;
    uint32_t m_timecodeFlags = 0;          // of the first timecode sample's description
    bool m_timecodeFlagsPending = false;   // a per-frame timecode track whose flags the header lacks
    int64_t m_timecodeFlagsCheckedAt = -1; // file length at the last look for the header
    std::vector<std::pair<Track*, SampleBufferRef>> m_pendingUntilHeader;
    Error m_error;
    Error m_underlyingError;
    int m_fd = -1;
    int64_t m_fileOffset = 0;
    int m_lastWriteErrno = 0;
};
