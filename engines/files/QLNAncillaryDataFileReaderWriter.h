#pragma once
// The caption (VANC) bytes of every recorded frame, kept beside the recording in two files that
// alternate loop by loop ("<movie without extension>_evenLoop.ancd" and "..._oddLoop.ancd"). The
// files hold raw bytes back to back without a header; where a frame's bytes lie is kept in the
// frame itself (closedCaptionFileOffset, closedCaptionSize) and in its index record.
//
// Thread contract: one lock serialises every access to the files, so the capture thread's writes
// and the play head's reads may run at the same time.
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "platform/foundation/Error.h"
#include "platform/media/FormatDescription.h"

namespace engines
{

class QLNAncillaryDataFileReaderWriter
{
    struct PrivateTag {
    };

public:
    static constexpr uint64_t kNeverWraps = 4294967295ull;
    // The index record stores the caption size in 16 bits.
    static constexpr size_t kMaximumCaptionSize = 0xFFFF;

    // Creates each file when missing and opens it at its end, the even file first; any failure
    // gives none and the error. A loop length of 0 means the recording never wraps.
    static std::unique_ptr<QLNAncillaryDataFileReaderWriter>
    initWithMovieRecordingFileURL(const QUrl& movieURL, uint64_t loopDurationInFrames,
                                  Error* error = nullptr);

    static QString evenLoopFilePath(const QUrl& movieURL);
    static QString oddLoopFilePath(const QUrl& movieURL);

    explicit QLNAncillaryDataFileReaderWriter(PrivateTag) {}
    ~QLNAncillaryDataFileReaderWriter();
    QLNAncillaryDataFileReaderWriter(const QLNAncillaryDataFileReaderWriter&) = delete;
    QLNAncillaryDataFileReaderWriter& operator=(const QLNAncillaryDataFileReaderWriter&) = delete;

    // Appends the frame's caption bytes to the file of its loop (emptied at the loop's first frame)
    // and records their place in the frame; on failure the frame gets size 0 and offset 0. A
    // frame without caption data leaves the files and its fields as they are.
    void writeAncillarySampleBufferFromFrame(QLNTimeStampedFrame& frame);
    // Gives the frame a caption sample buffer over its bytes read back; nothing when it has one
    // already or its caption size is 0, or when the bytes cannot all be read.
    void readAncillarySampleBufferForFrame(QLNTimeStampedFrame& frame);

    uint64_t loopDurationInFrames() const { return m_loopDuration; }
    const FormatDescriptionRef& formatDescription() const { return m_format; }

private:
    int fileForRecordingFrameNumber(uint64_t r) const;

    std::mutex m_lock;
    int m_evenFd = -1;
    int m_oddFd = -1;
    uint64_t m_loopDuration = kNeverWraps;
    FormatDescriptionRef m_format;
};

} // namespace engines
