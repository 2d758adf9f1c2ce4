#pragma once
// Describes one audio track to be recorded (format description and channel layout) and maps its
// channels to FFmpeg channel indices.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/AudioChannelLayout.h"
#include "platform/media/FormatDescription.h"

class QLNAudioTrackInfo
{
public:
    QLNAudioTrackInfo() = default;

    FormatDescriptionRef formatDescription() const;
    void setFormatDescription(FormatDescriptionRef formatDescription);

    // Copies the layout into a new layout object; nullptr clears it.
    void setChannelLayout(const AudioChannelLayout* layout);
    // The object's layout, or nullptr.
    const AudioChannelLayout* channelLayout() const;
    std::shared_ptr<const AudioChannelLayout> audioChannelLayoutObject() const;
    void setAudioChannelLayoutObject(std::shared_ptr<const AudioChannelLayout> layout);

    // The FFmpeg channel (AVChannel bit position) of the layout's channel description at
    // channelIndex, -1 for none (no layout, index out of range, unlabelled or unmapped channel).
    int32_t ffmpegChannelIdAtChannelIndex(uint64_t channelIndex) const;
    // The same for one channel label.
    static int32_t ffmpegChannelIdForChannelLabel(AudioChannelLabel label);

private:
    mutable std::mutex m_lock; // the layout object is read and written atomically
    FormatDescriptionRef m_formatDescription;
    std::shared_ptr<const AudioChannelLayout> m_layout;
};
