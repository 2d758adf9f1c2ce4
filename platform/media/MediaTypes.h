/*
 * Names the codes, flags, statuses and dictionary keys that describe media samples and their
 * formats, with small helpers to convert codes and report a status. A media type is read together
 * with a subtype, and a subtype has meaning only within its type. Attachments and extensions are
 * looked up in dictionaries by the QString keys, so changing a key's text breaks the match with
 * dictionaries filled elsewhere. The numbers are fixed at compile time, while the strings are
 * inline objects, one of each for the whole program.
 */
#pragma once
// Constants shared by the sample, format and queue types: media types, codec subtypes, status
// codes and the attachment keys. Key constants keep the platform's names and texts so that code
// written against the platform's media layer reads the same here.
#include <QString>
#include <cstdint>

#include "platform/media/AudioStreamBasicDescription.h"

using OSType = uint32_t;
using OSStatus = int32_t;
using FourCharCode = uint32_t;

// Stores a status for callers that passed somewhere to put it (a null pointer means "not wanted").
inline void setStatus(OSStatus* out, OSStatus s)
{
    // A null target drops the status silently, so a caller that passes none has to detect failure
    // from the function's own result.
    if (out)
        *out = s;
}
using CMMediaType = FourCharCode;

// "????" is the code callers pass when they have no format.
inline constexpr FourCharCode kFourCCNoFormat = fourCC("????");

// The four bytes, most significant first, as "%4.4s" prints them: a zero byte ends the text.
QString fourCCString(FourCharCode code);
// The code of a text of at most four Latin-1 characters, padded with spaces ("aac" is 'aac ');
// 0 for an empty or longer text or one with characters beyond Latin-1.
FourCharCode fourCCFromString(const QString& text);

// Media types.
inline constexpr CMMediaType kCMMediaType_Video = fourCC("vide");
// As a number this is 0x736F756E, the bytes of "soun" with 's' on top; the value is the same on
// any byte order, but its bytes in memory are not.
inline constexpr CMMediaType kCMMediaType_Audio = fourCC("soun");
inline constexpr CMMediaType kCMMediaType_Muxed = fourCC("muxx");
inline constexpr CMMediaType kCMMediaType_Text = fourCC("text");
inline constexpr CMMediaType kCMMediaType_ClosedCaption = fourCC("clcp");
inline constexpr CMMediaType kCMMediaType_Subtitle = fourCC("sbtl");
// The same number as kCMTimeCodeFormatType_TimeCode32, so a bare code cannot tell a media type
// from a subtype; know which field it came from before comparing.
inline constexpr CMMediaType kCMMediaType_TimeCode = fourCC("tmcd");
inline constexpr CMMediaType kCMMediaType_Metadata = fourCC("meta");

// Video codec types.
inline constexpr FourCharCode kCMVideoCodecType_422YpCbCr8 = fourCC("2vuy");
inline constexpr FourCharCode kCMVideoCodecType_JPEG = fourCC("jpeg");
inline constexpr FourCharCode kCMVideoCodecType_MPEG2Video = fourCC("mp2v");
inline constexpr FourCharCode kCMVideoCodecType_MPEG4Video = fourCC("mp4v");
// Streams tagged 'avc3', which may carry parameter sets in the samples, have another code and do
// not compare equal to this one.
inline constexpr FourCharCode kCMVideoCodecType_H264 = fourCC("avc1");
// As with H.264, the sibling tag 'hev1' is a different number and needs its own test wherever both
// are accepted.
inline constexpr FourCharCode kCMVideoCodecType_HEVC = fourCC("hvc1");
inline constexpr FourCharCode kCMVideoCodecType_AppleProRes4444XQ = fourCC("ap4x");
inline constexpr FourCharCode kCMVideoCodecType_AppleProRes4444 = fourCC("ap4h");
// The four 422 codes share "apc" and differ in the last letter, which does not sort by quality:
// from the highest data rate down they are h, n, s, o. Compare for equality, never by order.
inline constexpr FourCharCode kCMVideoCodecType_AppleProRes422HQ = fourCC("apch");
inline constexpr FourCharCode kCMVideoCodecType_AppleProRes422 = fourCC("apcn");
inline constexpr FourCharCode kCMVideoCodecType_AppleProRes422LT = fourCC("apcs");
inline constexpr FourCharCode kCMVideoCodecType_AppleProRes422Proxy = fourCC("apco");
inline constexpr FourCharCode kCMVideoCodecType_DVCPAL = fourCC("dvcp");
// The trailing space is part of the code. fourCCFromString("dvc") pads to this value, but
// fourCCString returns four characters, so comparing its result with "dvc" fails.
inline constexpr FourCharCode kCMVideoCodecType_DVCNTSC = fourCC("dvc ");

// Closed-caption, time-code, subtitle and metadata subtypes.
inline constexpr FourCharCode kCMClosedCaptionFormatType_CEA608 = fourCC("c608");
inline constexpr FourCharCode kCMClosedCaptionFormatType_CEA708 = fourCC("c708");
// This subtype carries caption data in the ATSC A/53 wrapping, so it needs different parsing from
// the two above even where the captions inside are the same.
inline constexpr FourCharCode kCMClosedCaptionFormatType_ATSC = fourCC("atcc");
inline constexpr FourCharCode kCMTimeCodeFormatType_TimeCode32 = fourCC("tmcd");
// Samples hold a 64-bit frame number where TimeCode32 holds a 32-bit one, so the subtype decides
// how many bytes to read.
inline constexpr FourCharCode kCMTimeCodeFormatType_TimeCode64 = fourCC("tc64");
inline constexpr FourCharCode kCMSubtitleFormatType_3GText = fourCC("tx3g");
inline constexpr FourCharCode kCMSubtitleFormatType_WebVTT = fourCC("wvtt");
inline constexpr FourCharCode kCMMetadataFormatType_Boxed = fourCC("mebx");

// MPEG-2 profiles (values of kCMFormatDescriptionExtension_ConformsToMPEG2VideoProfile).
inline constexpr int32_t kCMMPEG2VideoProfile_IMX30_525 = int32_t(fourCC("mx3n"));
// The digit is the bit rate in Mbit/s, and the last letter separates 525-line (n) from 625-line
// (p) material. The cast to a signed type keeps the value positive because 'm' is 0x6D, below
// 0x80: "mx4n" is 1836594286.
inline constexpr int32_t kCMMPEG2VideoProfile_IMX40_525 = int32_t(fourCC("mx4n"));
inline constexpr int32_t kCMMPEG2VideoProfile_IMX50_525 = int32_t(fourCC("mx5n"));
inline constexpr int32_t kCMMPEG2VideoProfile_IMX30_625 = int32_t(fourCC("mx3p"));
inline constexpr int32_t kCMMPEG2VideoProfile_IMX40_625 = int32_t(fourCC("mx4p"));
inline constexpr int32_t kCMMPEG2VideoProfile_IMX50_625 = int32_t(fourCC("mx5p"));

// Time-code flags.
inline constexpr uint32_t kCMTimeCodeFlag_DropFrame = 1u << 0;
// Each flag is a bit of its own, so they combine with | and are tested with &: drop-frame counting
// that wraps at 24 hours is 1 | 2 = 3.
inline constexpr uint32_t kCMTimeCodeFlag_24HourMax = 1u << 1;
inline constexpr uint32_t kCMTimeCodeFlag_NegTimesOK = 1u << 2;

// Status codes: the platform's numbers, since log lines print them.
inline constexpr OSStatus kCMBlockBufferStructureAllocationFailedErr = -12700;
// MemoryPool::createBlockBuffer reports this one when the system has no memory for a new block.
inline constexpr OSStatus kCMBlockBufferBlockAllocationFailedErr = -12701;
inline constexpr OSStatus kCMBlockBufferBadCustomBlockSourceErr = -12702;
inline constexpr OSStatus kCMBlockBufferBadOffsetParameterErr = -12703;
inline constexpr OSStatus kCMBlockBufferBadLengthParameterErr = -12704;
inline constexpr OSStatus kCMBlockBufferBadPointerParameterErr = -12705;
inline constexpr OSStatus kCMBlockBufferEmptyBBufErr = -12706;
inline constexpr OSStatus kCMBlockBufferUnallocatedBlockErr = -12707;
inline constexpr OSStatus kCMBlockBufferInsufficientSpaceErr = -12708;

inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
inline constexpr OSStatus kCMFormatDescriptionError_AllocationFailed = -12711;
// The number does not follow on from the previous one, so this group cannot be tested as a run of
// consecutive values.
inline constexpr OSStatus kCMFormatDescriptionError_ValueNotAvailable = -12718;

// The sample-buffer codes run from here down to -12744, apart from the block-buffer, format and
// queue ranges, so a logged number alone tells which layer failed.
inline constexpr OSStatus kCMSampleBufferError_AllocationFailed = -12730;
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kCMSampleBufferError_AlreadyHasDataBuffer = -12732;
inline constexpr OSStatus kCMSampleBufferError_BufferNotReady = -12733;
inline constexpr OSStatus kCMSampleBufferError_SampleIndexOutOfRange = -12734;
inline constexpr OSStatus kCMSampleBufferError_BufferHasNoSampleSizes = -12735;
inline constexpr OSStatus kCMSampleBufferError_BufferHasNoSampleTimingInfo = -12736;
// The platform pairs this status with the count that was needed, so a caller can grow its array
// and ask again.
inline constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
inline constexpr OSStatus kCMSampleBufferError_InvalidEntryCount = -12738;
inline constexpr OSStatus kCMSampleBufferError_CannotSubdivide = -12739;
inline constexpr OSStatus kCMSampleBufferError_SampleTimingInfoInvalid = -12740;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaTypeForOperation = -12741;
inline constexpr OSStatus kCMSampleBufferError_InvalidSampleData = -12742;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;
inline constexpr OSStatus kCMSampleBufferError_Invalidated = -12744;

inline constexpr OSStatus kCMBufferQueueError_AllocationFailed = -12760;
inline constexpr OSStatus kCMBufferQueueError_RequiredParameterMissing = -12761;
inline constexpr OSStatus kCMBufferQueueError_InvalidCMBufferCallbacksStruct = -12762;
// On the platform, a queue marked as ended refuses further buffers until it is reset.
inline constexpr OSStatus kCMBufferQueueError_EnqueueAfterEndOfData = -12763;
inline constexpr OSStatus kCMBufferQueueError_QueueIsFull = -12764;
inline constexpr OSStatus kCMBufferQueueError_BadTriggerDuration = -12765;
inline constexpr OSStatus kCMBufferQueueError_CannotModifyQueueFromTriggerCallback = -12766;
inline constexpr OSStatus kCMBufferQueueError_InvalidTriggerCondition = -12767;
inline constexpr OSStatus kCMBufferQueueError_InvalidTriggerToken = -12768;
inline constexpr OSStatus kCMBufferQueueError_InvalidBuffer = -12769;

// Attachment propagation modes.
enum CMAttachmentMode : uint32_t {
    // Zero, so a value-initialised mode keeps an attachment with the buffer it was set on.
    kCMAttachmentMode_ShouldNotPropagate = 0,
    // Attachments in this mode are carried over when one buffer's attachments are propagated to a
    // buffer derived from it.
    kCMAttachmentMode_ShouldPropagate = 1,
};

// Per-sample attachments (the dictionaries of the sample-attachments array).
inline const QString kCMSampleAttachmentKey_NotSync = QStringLiteral("NotSync");
// NotSync is phrased as a negative: a sample without that key counts as a sync sample, so code
// that makes delta frames has to set it.
inline const QString kCMSampleAttachmentKey_PartialSync = QStringLiteral("PartialSync");
inline const QString kCMSampleAttachmentKey_HasRedundantCoding = QStringLiteral("HasRedundantCoding");
// False marks a frame that can be dropped without harming others. A missing key means unknown, not
// false, so test for presence before reading the value.
inline const QString kCMSampleAttachmentKey_IsDependedOnByOthers = QStringLiteral("IsDependedOnByOthers");
// False marks a frame that decodes on its own, such as an intra frame; here too a missing key says
// nothing.
inline const QString kCMSampleAttachmentKey_DependsOnOthers = QStringLiteral("DependsOnOthers");
// True says that samples later in decode order may be displayed earlier than this one, as happens
// with reordered B-frames.
inline const QString kCMSampleAttachmentKey_EarlierDisplayTimesAllowed =
    QStringLiteral("EarlierDisplayTimesAllowed");
// Shows the sample as soon as it is decoded, whatever its timestamp says.
inline const QString kCMSampleAttachmentKey_DisplayImmediately = QStringLiteral("DisplayImmediately");
// The sample is still decoded, since later frames may refer to it; its picture is just not shown,
// as with the frames between a sync sample and a seek target.
inline const QString kCMSampleAttachmentKey_DoNotDisplay = QStringLiteral("DoNotDisplay");

// Buffer attachments. The trim durations are time dictionaries (MediaTime::asDictionary).
inline const QString kCMSampleBufferAttachmentKey_ResetDecoderBeforeDecoding =
    QStringLiteral("ResetDecoderBeforeDecoding");
inline const QString kCMSampleBufferAttachmentKey_DrainAfterDecoding = QStringLiteral("DrainAfterDecoding");
// Time to cut from the decoded output, not from the compressed bytes: 2112 priming frames of AAC
// at 48000 Hz are a trim of 0.044 s.
inline const QString kCMSampleBufferAttachmentKey_TrimDurationAtStart = QStringLiteral("TrimDurationAtStart");
// Covers padding in a final packet: with 700 real frames out of 1024, the trim is 324 frames long.
inline const QString kCMSampleBufferAttachmentKey_TrimDurationAtEnd = QStringLiteral("TrimDurationAtEnd");
inline const QString kCMSampleBufferAttachmentKey_SampleReferenceByteOffset =
    QStringLiteral("SampleReferenceByteOffset");
// Goes with the byte offset above: together they locate sample data held in a file instead of in
// the buffer.
inline const QString kCMSampleBufferAttachmentKey_SampleReferenceURL = QStringLiteral("SampleReferenceURL");
inline const QString kCMSampleBufferAttachmentKey_FillDiscontinuitiesWithSilence =
    QStringLiteral("FillDiscontinuitiesWithSilence");
// Marks a buffer that stands for a stretch of time without media, so it has timing but no samples
// to decode.
inline const QString kCMSampleBufferAttachmentKey_EmptyMedia = QStringLiteral("EmptyMedia");
inline const QString kCMSampleBufferAttachmentKey_ForceKeyFrame = QStringLiteral("ForceKeyFrame");
inline const QString kCMSampleBufferAttachmentKey_GradualDecoderRefresh =
    QStringLiteral("GradualDecoderRefresh");
inline const QString kCMSampleBufferAttachmentKey_DroppedFrameReason = QStringLiteral("DroppedFrameReason");

// Custom buffer attachments of the system's own producers.
inline const QString kStartNewSegmentAttachmentKey = QStringLiteral("StartNewSegment");
inline const QString kOverlayInfoAttachmentKey = QStringLiteral("OverlayInfo");
// The text starts with a lower-case 'a' although the constant does not. QString lookups are
// case-sensitive, so use the constant and not a retyped key.
inline const QString kA53CCDataAttachmentKey = QStringLiteral("a53CCData");
inline const QString kA53CCPTSAttachmentKey = QStringLiteral("a53CCPTS");
inline const QString kVANCPacketsAttachmentKey = QStringLiteral("VANCPackets");

// Format-description extensions. The texts are those of the image-buffer attachments with the
// same meaning, so a pixel buffer's attachments can be copied into a description unchanged.
inline const QString kCMFormatDescriptionExtension_FormatName = QStringLiteral("FormatName");
inline const QString kCMFormatDescriptionExtension_Depth = QStringLiteral("Depth");
inline const QString kCMFormatDescriptionExtension_ContainsAlphaChannel =
    QStringLiteral("ContainsAlphaChannel");
inline const QString kCMFormatDescriptionExtension_FullRangeVideo = QStringLiteral("FullRangeVideo");
// The text carries a "CV" prefix that the constant's name lacks, as several keys below do; a
// lookup of "BytesPerRow" finds nothing.
inline const QString kCMFormatDescriptionExtension_BytesPerRow = QStringLiteral("CVBytesPerRow");
// Holds a dictionary keyed by atom name, such as "avcC" or "hvcC", whose data configures the
// decoder; H.264 and HEVC under the codes above need it, as their parameter sets are stored there.
inline const QString kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms =
    QStringLiteral("SampleDescriptionExtensionAtoms");
// A copy of the sample description as it was in the source file, so it goes stale if other
// extensions are changed without it.
inline const QString kCMFormatDescriptionExtension_VerbatimSampleDescription =
    QStringLiteral("VerbatimSampleDescription");
inline const QString kCMFormatDescriptionExtension_Vendor = QStringLiteral("Vendor");
inline const QString kCMFormatDescriptionExtension_TemporalQuality = QStringLiteral("TemporalQuality");
inline const QString kCMFormatDescriptionExtension_SpatialQuality = QStringLiteral("SpatialQuality");
// The value is one of the kCMMPEG2VideoProfile numbers above.
inline const QString kCMFormatDescriptionConformsToMPEG2VideoProfile =
    QStringLiteral("ConformsToMPEG2VideoProfile");

// A dictionary of the two spacings below, whose ratio stretches the width: 1440x1080 with 4:3 is
// shown as 1920x1080.
inline const QString kCMFormatDescriptionExtension_PixelAspectRatio = QStringLiteral("CVPixelAspectRatio");
inline const QString kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing =
    QStringLiteral("HorizontalSpacing");
inline const QString kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing =
    QStringLiteral("VerticalSpacing");

// A dictionary with the four keys below. Offsets are measured from the picture's centre, not its
// corner: a width of 704 in a 720-pixel picture with offset 0 cuts 8 pixels from each side.
inline const QString kCMFormatDescriptionExtension_CleanAperture = QStringLiteral("CVCleanAperture");
// Plain texts like this one have meaning only inside the clean-aperture dictionary, not at the top
// level of the extensions.
inline const QString kCMFormatDescriptionKey_CleanApertureWidth = QStringLiteral("Width");
inline const QString kCMFormatDescriptionKey_CleanApertureHeight = QStringLiteral("Height");
inline const QString kCMFormatDescriptionKey_CleanApertureHorizontalOffset =
    QStringLiteral("HorizontalOffset");
inline const QString kCMFormatDescriptionKey_CleanApertureVerticalOffset = QStringLiteral("VerticalOffset");

// 1 for progressive and 2 for interlaced pictures; the field detail matters only with 2.
inline const QString kCMFormatDescriptionExtension_FieldCount = QStringLiteral("CVFieldCount");
inline const QString kCMFormatDescriptionExtension_FieldDetail = QStringLiteral("CVFieldDetail");
inline const QString kCMFormatDescriptionFieldDetail_TemporalTopFirst = QStringLiteral("TemporalTopFirst");
inline const QString kCMFormatDescriptionFieldDetail_TemporalBottomFirst =
    QStringLiteral("TemporalBottomFirst");
inline const QString kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly =
    QStringLiteral("SpatialFirstLineEarly");
inline const QString kCMFormatDescriptionFieldDetail_SpatialFirstLineLate =
    QStringLiteral("SpatialFirstLineLate");

inline const QString kCMFormatDescriptionExtension_ColorPrimaries =
    QStringLiteral("CVImageBufferColorPrimaries");
inline const QString kCMFormatDescriptionColorPrimaries_ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString kCMFormatDescriptionColorPrimaries_EBU_3213 = QStringLiteral("EBU_3213");
inline const QString kCMFormatDescriptionColorPrimaries_SMPTE_C = QStringLiteral("SMPTE_C");
// DCI_P3 and P3_D65 share their red, green and blue primaries and differ in the white point, so
// swapping them tints the picture.
inline const QString kCMFormatDescriptionColorPrimaries_DCI_P3 = QStringLiteral("DCI_P3");
inline const QString kCMFormatDescriptionColorPrimaries_P3_D65 = QStringLiteral("P3_D65");
inline const QString kCMFormatDescriptionColorPrimaries_ITU_R_2020 = QStringLiteral("ITU_R_2020");

inline const QString kCMFormatDescriptionExtension_TransferFunction =
    QStringLiteral("CVImageBufferTransferFunction");
// The same text also serves as a primaries value and a matrix value, so a value means something
// only together with the extension key it is stored under.
inline const QString kCMFormatDescriptionTransferFunction_ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString kCMFormatDescriptionTransferFunction_SMPTE_240M_1995 = QStringLiteral("SMPTE_240M_1995");
// Names no curve by itself: the exponent is read from the gamma-level extension below.
inline const QString kCMFormatDescriptionTransferFunction_UseGamma = QStringLiteral("UseGamma");
inline const QString kCMFormatDescriptionTransferFunction_ITU_R_2020 = QStringLiteral("ITU_R_2020");
// PQ codes absolute luminance, up to 10000 cd/m², while HLG below is relative to the display, so
// the two need different tone mapping.
inline const QString kCMFormatDescriptionTransferFunction_SMPTE_ST_2084_PQ =
    QStringLiteral("SMPTE_ST_2084_PQ");
inline const QString kCMFormatDescriptionTransferFunction_ITU_R_2100_HLG = QStringLiteral("ITU_R_2100_HLG");
inline const QString kCMFormatDescriptionTransferFunction_Linear = QStringLiteral("Linear");
// The text is "IEC_sRGB", unlike the constant's ending.
inline const QString kCMFormatDescriptionTransferFunction_sRGB = QStringLiteral("IEC_sRGB");

inline const QString kCMFormatDescriptionExtension_GammaLevel = QStringLiteral("CVImageBufferGammaLevel");

inline const QString kCMFormatDescriptionExtension_YCbCrMatrix = QStringLiteral("CVImageBufferYCbCrMatrix");
inline const QString kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
// Picks the luma weights for converting to RGB: red counts 0.299 here but 0.2126 under 709, so the
// wrong matrix shifts colours.
inline const QString kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4 = QStringLiteral("ITU_R_601_4");
inline const QString kCMFormatDescriptionYCbCrMatrix_SMPTE_240M_1995 = QStringLiteral("SMPTE_240M_1995");
inline const QString kCMFormatDescriptionYCbCrMatrix_ITU_R_2020 = QStringLiteral("ITU_R_2020");

// Chroma siting has one key per field because interlaced 4:2:0 places the chroma samples of the
// two fields differently.
inline const QString kCMFormatDescriptionExtension_ChromaLocationTopField =
    QStringLiteral("CVImageBufferChromaLocationTopField");
inline const QString kCMFormatDescriptionExtension_ChromaLocationBottomField =
    QStringLiteral("CVImageBufferChromaLocationBottomField");
// Big-endian 16-bit maximum content and maximum frame-average light level (4 bytes).
inline const QString kCMFormatDescriptionExtension_ContentLightLevelInfo =
    QStringLiteral("ContentLightLevelInfo");
// 24 bytes: G, B, R primaries and white point in 0.00002 units, then 32-bit max/min luminance.
inline const QString kCMFormatDescriptionExtension_MasteringDisplayColorVolume =
    QStringLiteral("MasteringDisplayColorVolume");

// Time-code extensions: the source reference name is a dictionary {Value: text, LangCode: number}.
inline const QString kCMTimeCodeFormatDescriptionExtension_SourceReferenceName =
    QStringLiteral("SourceReferenceName");
// Key of the name's text inside the source-reference dictionary, not a key of the description
// itself.
inline const QString kCMTimeCodeFormatDescriptionKey_Value = QStringLiteral("Value");
inline const QString kCMTimeCodeFormatDescriptionKey_LangCode = QStringLiteral("LangCode");
