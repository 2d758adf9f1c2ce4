#pragma once
// The reader of a live-event item: no media of its own, a fixed 1920 x 1080 picture, one
// transparent black frame and then the end. It gives the event's session a duration to run for.
#include "media/readers/QLNAssetReader.h"

class QLNLiveAssetReader : public QLNAssetReader
{
public:
    QLNLiveAssetReader() : QLNLiveAssetReader(QUrl(), QString()) {}
    QLNLiveAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                       std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {})
        : QLNAssetReader(mediaURL, sourceDescription, std::move(demuxingOptions))
    {
    }

    // Type 8 with a 1920 x 1080 "img " description, valid; the handler at once, here.
    void loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                              CompletionHandler completionHandler) override;
    using QLNAssetReader::loadInfoWithMetadata;
    // The one frame, then null.
    SampleBufferRef nextSampleBufferForTrackIndex(int32_t* trackIndex) override;
    // The duration (and out point) becomes the seconds at the frame duration's time scale.
    void updatePlaybackDuration(double seconds) override;
    void updateOutPoint(double) override {}

    QSizeF displaySize() const override { return decodedFrameSize(); }
    double framerate() const override;
    MediaTime frameRateAsCMTime() const override;
    MediaTime frameDuration() const override { return m_frameDuration; }
    bool setFrameDuration(const MediaTime& frameDuration) override;
    bool setDesiredDimensions(int32_t width, int32_t height) override;
    bool isIFrameOnlyCodec() const override { return true; }
    int32_t fieldOrder() const override { return 1; }

private:
    MediaTime m_frameDuration = MediaTime::make(1, 25);
    int32_t m_desiredWidth = 0;
    int32_t m_desiredHeight = 0;
};
