#pragma once
// Finds and reads the headers of an MPEG-2 video elementary stream (ISO/IEC 13818-2) inside one
// packet, where the container says too little: the sequence header (size, bit rate, frame
// rate), the picture header (type, temporal reference), the picture coding extension (field
// order) and ATSC A/53 caption user data. Stateless; every length is checked before a byte is
// read.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/media/MediaTime.h"

enum QLNMPEG2HeaderType : int {
    QLNMPEG2HeaderTypePicture = 0,
    QLNMPEG2HeaderTypeSequence = 1,
    QLNMPEG2HeaderTypeSequenceExtension = 2,
    QLNMPEG2HeaderTypeSequenceDisplayExtension = 3,
    QLNMPEG2HeaderTypePictureCodingExtension = 4,
    QLNMPEG2HeaderTypeATSCCaptionUserData = 6,
};

enum QLNMPEG2FrameType : uint64_t {
    QLNMPEG2FrameTypeI = 1,
    QLNMPEG2FrameTypeP = 2,
    QLNMPEG2FrameTypeB = 3,
    QLNMPEG2FrameTypeD = 4,
};

class QLNMPEG2Utilities
{
public:
    // The first header of that type: its bytes from the start code up to the next start code
    // or the end, as a view over the caller's buffer (no copy); null when there is none.
    static QByteArray mpeg2HeaderDataFromBuffer(const QByteArray& data, int headerType);
    static QByteArray mpeg2HeaderDataFromBuffer(const uint8_t* buffer, size_t size, int headerType);

    // FFmpeg's field-order numbers: 1 progressive, 2 top first, 3 bottom first. True when a
    // picture coding extension was found; a too short one leaves the value.
    static bool parseBufferForFieldOrder(const uint8_t* buffer, size_t size, int32_t* fieldOrder);
    // Width, height and bit_rate_value (units of 400 bit/s) of the sequence header.
    static bool parseBufferForWidthHeightBitrate(const uint8_t* buffer, size_t size, int32_t* width,
                                                 int32_t* height, int32_t* bitrate);
    static bool parseBufferForFrameDuration(const uint8_t* buffer, size_t size, MediaTime* frameDuration);
    // picture_coding_type and temporal_reference of the picture header. NO for a temporal
    // reference above 20 (temporal order 0) and for a header too short to hold them.
    static bool parseBufferForFrameType(const uint8_t* buffer, size_t size, uint64_t* frameType,
                                        int32_t* temporalOrder);
    // NO without caption user data; else YES, *hasCaptions telling whether it holds cc_data.
    static bool parseBufferForCaptions(const uint8_t* buffer, size_t size, bool* hasCaptions);
    // The 60 bytes of twenty cc_data triplets of the first caption user data, or null.
    static QByteArray getCaptionsFromBuffer(const uint8_t* buffer, size_t size);
    static QString stringFromFrameType(uint64_t frameType);
};
