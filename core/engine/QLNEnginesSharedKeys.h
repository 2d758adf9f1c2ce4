#pragma once
// The three private movie-metadata keys of the growing recording file: the writer stores its
// layout sizes under them and the recorded-clip reader finds frames with them. The reader side
// uses the same class as QLNIOLibEnginesSharedKeys.
#include <QString>

class QLNEnginesSharedKeys
{
public:
    // Size of the reserved header region.
    static QString classicHeaderSizeMetataKey()
    {
        return QStringLiteral("com.quillonmedia.classic.headersize");
    }
    // Size of a video frame slot.
    static QString classicMaxFrameSizeMetadataKey()
    {
        return QStringLiteral("com.quillonmedia.classic.maxframesize");
    }
    // Size of one one-second block.
    static QString classicBytesPerSecondMetadataKey()
    {
        return QStringLiteral("com.quillonmedia.classic.bytespersecond");
    }
};
