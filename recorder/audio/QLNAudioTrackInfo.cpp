#include "recorder/audio/QLNAudioTrackInfo.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

FormatDescriptionRef QLNAudioTrackInfo::formatDescription() const
{
    std::lock_guard lock(m_lock);
    return m_formatDescription;
}

void QLNAudioTrackInfo::setFormatDescription(FormatDescriptionRef formatDescription)
{
    std::lock_guard lock(m_lock);
    m_formatDescription = std::move(formatDescription);
}

void QLNAudioTrackInfo::setChannelLayout(const AudioChannelLayout* layout)
{
    setAudioChannelLayoutObject(layout ? std::make_shared<const AudioChannelLayout>(*layout) : nullptr);
}

const AudioChannelLayout* QLNAudioTrackInfo::channelLayout() const
{
    std::lock_guard lock(m_lock);
    return m_layout.get();
}

std::shared_ptr<const AudioChannelLayout> QLNAudioTrackInfo::audioChannelLayoutObject() const
{
    std::lock_guard lock(m_lock);
    return m_layout;
}

void QLNAudioTrackInfo::setAudioChannelLayoutObject(std::shared_ptr<const AudioChannelLayout> layout)
{
    std::lock_guard lock(m_lock);
    m_layout = std::move(layout);
}

int32_t QLNAudioTrackInfo::ffmpegChannelIdAtChannelIndex(uint64_t channelIndex) const
{
    const auto layout = audioChannelLayoutObject();
    if (!layout || channelIndex >= layout->mChannelDescriptions.size())
        return -1;
    return ffmpegChannelIdForChannelLabel(layout->mChannelDescriptions[channelIndex].mChannelLabel);
}

int32_t QLNAudioTrackInfo::ffmpegChannelIdForChannelLabel(AudioChannelLabel label)
{
    // Labels in the platform's numbering.
    switch (label) {
    case 1:
        return AV_CHAN_FRONT_LEFT;
    case 2:
        return AV_CHAN_FRONT_RIGHT;
    case 3:
        return AV_CHAN_FRONT_CENTER;
    case 4:
        return AV_CHAN_LOW_FREQUENCY;
    case 5:
        return AV_CHAN_SIDE_LEFT; // left surround
    case 6:
        return AV_CHAN_SIDE_RIGHT; // right surround
    // Left and right centre are FFmpeg's front left/right of centre and centre surround its back
    // centre; shifting them by +1 would land left centre on back centre and centre surround on
    // the right surround channel.
    case 7:
        return AV_CHAN_FRONT_LEFT_OF_CENTER;
    case 8:
        return AV_CHAN_FRONT_RIGHT_OF_CENTER;
    case 9:
        return AV_CHAN_BACK_CENTER;
    case 10:
        return AV_CHAN_SURROUND_DIRECT_LEFT;
    case 11:
        return AV_CHAN_SURROUND_DIRECT_RIGHT;
    case 12:
        return AV_CHAN_TOP_CENTER;
    case 13:
        return AV_CHAN_TOP_FRONT_LEFT;
    case 14:
        return AV_CHAN_TOP_FRONT_CENTER;
    case 15:
        return AV_CHAN_TOP_FRONT_RIGHT;
    case 16:
        return AV_CHAN_TOP_BACK_LEFT;
    case 17:
        return AV_CHAN_TOP_BACK_CENTER;
    case 18:
        return AV_CHAN_TOP_BACK_RIGHT;
    case 33:
        return AV_CHAN_BACK_LEFT; // rear surround left
    case 34:
        return AV_CHAN_BACK_RIGHT; // rear surround right
    case 35:
        return AV_CHAN_WIDE_LEFT;
    case 36:
        return AV_CHAN_WIDE_RIGHT;
    case 37:
        return AV_CHAN_LOW_FREQUENCY_2; // not folded onto front left
    case 42:
        return 0; // mono goes to the first channel
    default:
        return -1;
    }
}
