#pragma once
// What a track's samples are: a media type, a subtype (codec or format code) and an extension
// dictionary, plus the facts of the media kind (video dimensions; audio stream description,
// channel layout and magic cookie; time-code frame duration, quanta and flags). Immutable once
// made, so one description is shared by every sample of a track across threads.
#include <QByteArray>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "platform/media/AudioChannelLayout.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MediaTypes.h"

struct VideoDimensions {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const VideoDimensions&) const = default;
};

class FormatDescription;
using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

class FormatDescription
{
    struct PrivateTag {
    };

public:
    // Any media type (captions 'clcp', data 'meta', subtitles 'sbtl', ...). A zero media type is
    // refused with kCMFormatDescriptionError_InvalidParameter.
    static FormatDescriptionRef create(CMMediaType mediaType, FourCharCode mediaSubType,
                                       const QVariantMap& extensions = {}, OSStatus* status = nullptr);
    // Dimensions must be positive.
    static FormatDescriptionRef createVideo(FourCharCode codecType, int32_t width, int32_t height,
                                            const QVariantMap& extensions = {}, OSStatus* status = nullptr);
    // A description of uncompressed frames with a pixel buffer's facts: its format code, size and
    // attachments, of which the ones that describe the picture (aspect ratio, clean aperture,
    // fields, colour, chroma siting, HDR metadata) become extensions.
    static FormatDescriptionRef createVideoForImageBuffer(OSType pixelFormat, int32_t width, int32_t height,
                                                          const QVariantMap& imageBufferAttachments,
                                                          OSStatus* status = nullptr);
    // The sample rate must be a positive number; linear PCM also needs channels and bytes per frame.
    static FormatDescriptionRef createAudio(const AudioStreamBasicDescription& asbd,
                                            const AudioChannelLayout* layout = nullptr,
                                            const QByteArray& magicCookie = {},
                                            const QVariantMap& extensions = {}, OSStatus* status = nullptr);
    // The frame duration must be a positive number and the frame quanta (frames per second of the
    // counter) not 0.
    static FormatDescriptionRef createTimeCode(FourCharCode timeCodeFormatType,
                                               const MediaTime& frameDuration, uint32_t frameQuanta,
                                               uint32_t timeCodeFlags, const QVariantMap& extensions = {},
                                               OSStatus* status = nullptr);
    static FormatDescriptionRef createClosedCaption(FourCharCode formatType,
                                                    const QVariantMap& extensions = {},
                                                    OSStatus* status = nullptr)
    {
        return create(kCMMediaType_ClosedCaption, formatType, extensions, status);
    }
    // The value of kCMTimeCodeFormatDescriptionExtension_SourceReferenceName.
    static QVariantMap sourceReferenceNameExtension(const QString& name, int langCode = 0);

    FormatDescription(PrivateTag, CMMediaType type, FourCharCode subType, QVariantMap extensions);

    CMMediaType mediaType() const { return m_mediaType; }
    FourCharCode mediaSubType() const { return m_mediaSubType; }
    const QVariantMap& extensions() const { return m_extensions; }
    QVariant extension(const QString& key) const { return m_extensions.value(key); }

    // Video; {0, 0} for other media.
    VideoDimensions dimensions() const { return m_dimensions; }
    // The size to show: the clean aperture's when asked and present, widened by the pixel aspect
    // ratio when asked and present.
    QSizeF presentationDimensions(bool usePixelAspectRatio, bool useCleanAperture) const;

    // Audio; nullptr for other media.
    const AudioStreamBasicDescription* streamBasicDescription() const
    {
        return m_mediaType == kCMMediaType_Audio ? &m_asbd : nullptr;
    }
    const AudioChannelLayout* channelLayout() const { return m_layout ? &*m_layout : nullptr; }
    const QByteArray& magicCookie() const { return m_magicCookie; }

    // Time code; invalid and 0 for other media.
    MediaTime frameDuration() const { return m_frameDuration; }
    uint32_t frameQuanta() const { return m_frameQuanta; }
    uint32_t timeCodeFlags() const { return m_timeCodeFlags; }
    QString sourceReferenceName() const;
    int sourceReferenceLangCode() const;

    bool equals(const FormatDescription& other) const { return equalsIgnoringExtensionKeys(other, {}); }
    bool equalsIgnoringExtensionKeys(const FormatDescription& other, const QStringList& keys) const;
    bool operator==(const FormatDescription& other) const { return equals(other); }

    // One line for logs: media type, subtype and the kind's facts.
    QString description() const;

private:
    CMMediaType m_mediaType = 0;
    FourCharCode m_mediaSubType = 0;
    QVariantMap m_extensions;
    VideoDimensions m_dimensions;
    AudioStreamBasicDescription m_asbd;
    std::optional<AudioChannelLayout> m_layout;
    QByteArray m_magicCookie;
    MediaTime m_frameDuration;
    uint32_t m_frameQuanta = 0;
    uint32_t m_timeCodeFlags = 0;
};

// Equal descriptions, or both absent.
bool formatDescriptionsEqual(const FormatDescriptionRef& a, const FormatDescriptionRef& b);
