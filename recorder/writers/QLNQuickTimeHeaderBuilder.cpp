/*
 * Builds the header region of a growing QuickTime recording before the media it describes has been
 * written. A configuration becomes a layout, the layout's sizes and offsets become a movie of
 * tracks with one placeholder sample, and the sample tables are then rewritten to cover the
 * header's whole duration before the movie is serialised into the reserved region. Scheduled
 * builds run on a global queue with a copy of the configuration and report to a delegate held in a
 * block shared with the builder, so they can outlive the builder itself. Every scheduled build
 * takes a number from one counter, and a writer presents that number to claim the right to write
 * its header.
 */
#include "recorder/writers/QLNQuickTimeHeaderBuilder.h"

#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaTypes.h"
#include "platform/quicktime/QLNQTAtomBuilder.h"
#include "platform/quicktime/QLNQTChunkOffsetAtom.h"
#include "platform/quicktime/QLNQTSoundSampleEntryAtom.h"
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"
#include "platform/quicktime/QLNQTVideoSampleEntryAtom.h"
#include "platform/quicktime/QLNQTedtsAtom.h"
#include "platform/quicktime/QLNQTstscAtom.h"
#include "platform/quicktime/QLNQTstszAtom.h"
#include "platform/quicktime/QLNQTsttsAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

#include "core/engine/QLNEnginesSharedKeys.h"

#include <cmath>

namespace
{

// Qt adds a type to its registry on the type's first QVariant, under a lock of its own that the
// thread sanitizer cannot see. Registered here, before any writer thread exists, the header
// settings of concurrent writers only read the registry.
[[maybe_unused]] const int kHeaderMetadataItemListTypeId =
    qRegisterMetaType<QLNQuickTimeHeaderBuilder::MetadataItemList>();

using Layout = QLNGrowingFileLayout;

// The platform's status for a description it cannot make.
constexpr int kInvalidParameter = kCMFormatDescriptionError_InvalidParameter;
// The first value that no longer fits 32 bits. It stands in until the layout's chunk plan replaces
// it; the timecode track with one global sample gets its real offset from the start instead.
constexpr quint64 kPlaceholderOffset = quint64(1) << 32;

// Gives the number a colour atom stores for the primaries. A missing extension arrives as an empty
// string, matches no case and ends at 2, so a format that names just a matrix still gets a
// complete set of codes.
quint16 primariesCode(const QString& s)
{
    if (s == kCMFormatDescriptionColorPrimaries_ITU_R_709_2)
        return 1;
    if (s == kCMFormatDescriptionColorPrimaries_EBU_3213)
        return 5;
    if (s == kCMFormatDescriptionColorPrimaries_SMPTE_C)
        return 6;
    if (s == kCMFormatDescriptionColorPrimaries_ITU_R_2020)
        return 9;
    if (s == kCMFormatDescriptionColorPrimaries_DCI_P3)
        return 11;
    if (s == kCMFormatDescriptionColorPrimaries_P3_D65)
        return 12;
    return 2; // unspecified
}

// Rec. 2020 has its own code 14 here and does not share 1 with Rec. 709, so the two stay
// distinguishable in the file. Unknown or missing names give 2, unspecified.
quint16 transferCode(const QString& s)
{
    if (s == kCMFormatDescriptionTransferFunction_ITU_R_709_2)
        return 1;
    if (s == kCMFormatDescriptionTransferFunction_SMPTE_240M_1995)
        return 7;
    if (s == kCMFormatDescriptionTransferFunction_Linear)
        return 8;
    if (s == kCMFormatDescriptionTransferFunction_sRGB)
        return 13;
    if (s == kCMFormatDescriptionTransferFunction_ITU_R_2020)
        return 14;
    if (s == kCMFormatDescriptionTransferFunction_SMPTE_ST_2084_PQ)
        return 16;
    if (s == kCMFormatDescriptionTransferFunction_ITU_R_2100_HLG)
        return 18;
    return 2;
}

// Same fallback as the other two colour codes: a name not listed gives 2, unspecified, and does
// not fail the header.
quint16 matrixCode(const QString& s)
{
    if (s == kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2)
        return 1;
    if (s == kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4)
        return 6;
    if (s == kCMFormatDescriptionYCbCrMatrix_SMPTE_240M_1995)
        return 7;
    if (s == kCMFormatDescriptionYCbCrMatrix_ITU_R_2020)
        return 9;
    return 2;
}

// The value describes the order of two fields, so videoSampleEntry asks for it just when the field
// count is 2. An unknown or missing detail gives 0.
quint8 fieldDetailCode(const QString& s)
{
    if (s == kCMFormatDescriptionFieldDetail_TemporalTopFirst)
        return 1;
    if (s == kCMFormatDescriptionFieldDetail_TemporalBottomFirst)
        return 6;
    if (s == kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly)
        return 9;
    if (s == kCMFormatDescriptionFieldDetail_SpatialFirstLineLate)
        return 14;
    return 0;
}

// A clean-aperture number (a number or [numerator, denominator]) as a rational.
std::pair<qint64, quint32> rational(const QVariant& v)
{
    // The list form is taken over exactly. A list of the wrong length, or with a denominator of
    // zero or less, becomes 0/1, so the result never has a zero denominator.
    if (v.typeId() == QMetaType::QVariantList) {
        const QVariantList l = v.toList();
        if (l.size() == 2 && l.at(1).toLongLong() > 0)
            return {l.at(0).toLongLong(), quint32(l.at(1).toLongLong())};
        return {0, 1};
    }
    const double d = v.toDouble();
    // Whole numbers keep denominator 1; others are rounded to thousandths. For example 704 gives
    // 704/1, and 703.6364 gives 703636/1000.
    if (d == std::floor(d))
        return {qint64(d), 1};
    return {qint64(std::llround(d * 1000)), 1000};
}

// Translates a video format description into a sample entry, setting optional parts just where the
// description has them. Width and height are narrowed to 16 bits, so the caller must have checked
// their range first, as createHeader does.
std::shared_ptr<QLNQTVideoSampleEntryAtom> videoSampleEntry(const FormatDescription& f)
{
    const VideoDimensions dims = f.dimensions();
    const quint32 codec = f.mediaSubType();
    const bool alpha = codec == kCMVideoCodecType_AppleProRes4444 ||
                       codec == kCMVideoCodecType_AppleProRes4444XQ || codec == fourCC("BGRA") ||
                       f.extension(kCMFormatDescriptionExtension_ContainsAlphaChannel).toBool();
    // Depth 32 marks colour with alpha and 24 colour without. This is a default from the codec and
    // the alpha extension; an explicit depth extension overrides it.
    quint16 depth = alpha ? 32 : 24;
    if (f.extension(kCMFormatDescriptionExtension_Depth).isValid())
        depth = quint16(f.extension(kCMFormatDescriptionExtension_Depth).toUInt());
    auto e = QLNQTVideoSampleEntryAtom::make(
        codec, quint16(dims.width), quint16(dims.height),
        f.extension(kCMFormatDescriptionExtension_FormatName).toString().toUtf8(), depth);
    if (f.extension(kCMFormatDescriptionExtension_Vendor).isValid())
        e->setVendor(f.extension(kCMFormatDescriptionExtension_Vendor).toUInt());
    // Both qualities go in through one call, so if just one is present the other is written as 0.
    if (f.extension(kCMFormatDescriptionExtension_TemporalQuality).isValid() ||
        f.extension(kCMFormatDescriptionExtension_SpatialQuality).isValid())
        e->setQuality(f.extension(kCMFormatDescriptionExtension_TemporalQuality).toUInt(),
                      f.extension(kCMFormatDescriptionExtension_SpatialQuality).toUInt());

    if (f.extension(kCMFormatDescriptionExtension_FieldCount).isValid()) {
        const quint8 count = quint8(f.extension(kCMFormatDescriptionExtension_FieldCount).toUInt());
        // With any count other than 2 there is no field order to state, and the detail is 0
        // whatever the extension says.
        e->setFieldInfo(
            {count, count == 2
                        ? fieldDetailCode(f.extension(kCMFormatDescriptionExtension_FieldDetail).toString())
                        : quint8(0)});
    }
    const QVariant primaries = f.extension(kCMFormatDescriptionExtension_ColorPrimaries);
    const QVariant transfer = f.extension(kCMFormatDescriptionExtension_TransferFunction);
    const QVariant matrix = f.extension(kCMFormatDescriptionExtension_YCbCrMatrix);
    // One known property is enough to write all three; those absent get the unspecified code 2.
    // With none of them present no colour parameters are set, which differs from setting them to
    // unspecified.
    if (primaries.isValid() || transfer.isValid() || matrix.isValid()) {
        QLNQTVideoSampleEntryAtom::ColorParameters c;
        c.primaries = primariesCode(primaries.toString());
        c.transferFunction = transferCode(transfer.toString());
        c.matrix = matrixCode(matrix.toString());
        e->setColorParameters(c);
    }
    const QVariantMap par = f.extension(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
    if (!par.isEmpty())
        e->setPixelAspectRatio({par.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toUInt(),
                                par.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toUInt()});
    const QVariantMap clap = f.extension(kCMFormatDescriptionExtension_CleanAperture).toMap();
    if (!clap.isEmpty()) {
        QLNQTVideoSampleEntryAtom::CleanAperture a;
        const auto w = rational(clap.value(kCMFormatDescriptionKey_CleanApertureWidth));
        const auto h = rational(clap.value(kCMFormatDescriptionKey_CleanApertureHeight));
        const auto x = rational(clap.value(kCMFormatDescriptionKey_CleanApertureHorizontalOffset));
        const auto y = rational(clap.value(kCMFormatDescriptionKey_CleanApertureVerticalOffset));
        // Sizes are stored unsigned but offsets signed, because an aperture can lie left of or
        // above the centre: an offset of -8 must stay -8/1.
        a.widthN = quint32(w.first), a.widthD = w.second, a.heightN = quint32(h.first), a.heightD = h.second;
        a.horizOffN = qint32(x.first), a.horizOffD = x.second, a.vertOffN = qint32(y.first),
        a.vertOffD = y.second;
        e->setCleanAperture(a);
    }
    // Codec configuration atoms the encoder handed over verbatim.
    const QVariantMap atoms =
        f.extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms).toMap();
    for (auto it = atoms.cbegin(); it != atoms.cend(); ++it) {
        // A key that does not convert to an atom type gives 0 and is skipped. The remaining
        // payloads are wrapped unchanged; where the value is a list, its first element is the
        // payload.
        const quint32 type = QLNQTAtom::typeFromString(it.key());
        if (!type)
            continue;
        const QVariant v = it.value();
        const QByteArray payload = v.typeId() == QMetaType::QVariantList && !v.toList().isEmpty()
                                       ? v.toList().first().toByteArray()
                                       : v.toByteArray();
        e->setExtension(QLNQTAtom::leaf(type, payload));
    }
    return e;
}

// Accepts interleaved linear PCM with one frame per packet and returns null for the rest, which
// createHeader turns into a failed build. One frame per packet is what lets the header use bytes
// per packet as the constant sample size and count samples as audio frames.
std::shared_ptr<QLNQTSoundSampleEntryAtom> soundSampleEntry(const FormatDescription& f)
{
    const AudioStreamBasicDescription* asbd = f.streamBasicDescription();
    if (!asbd || !asbd->isLinearPCM() || asbd->mBytesPerPacket == 0 || asbd->mFramesPerPacket != 1 ||
        asbd->isNonInterleaved())
        return nullptr;
    auto e = QLNQTSoundSampleEntryAtom::makeLinearPCM(*asbd);
    // A description without a channel layout is accepted, and the entry then carries none.
    if (const AudioChannelLayout* layout = f.channelLayout()) {
        QLNQTSoundSampleEntryAtom::ChannelLayout c;
        c.tag = layout->mChannelLayoutTag;
        c.bitmap = layout->mChannelBitmap;
        for (const AudioChannelDescription& d : layout->mChannelDescriptions) {
            QLNQTSoundSampleEntryAtom::ChannelDescription cd;
            cd.label = d.mChannelLabel;
            cd.flags = d.mChannelFlags;
            for (int i = 0; i < 3; ++i)
                cd.coordinates[i] = d.mCoordinates[i];
            c.descriptions.push_back(cd);
        }
        e->setChannelLayout(c);
    }
    return e;
}

// One placeholder sample in one chunk, as a movie builder makes a track before its tables are
// rewritten for the whole duration.
QLNQTAtomBuilder::TrackParameters placeholderTrack(quint32 trackID, quint32 mediaType, quint32 timeScale,
                                                   quint32 sampleDuration, quint32 sampleSize, quint64 offset,
                                                   const std::shared_ptr<QLNQTSampleEntryAtom>& entry)
{
    // The tables are given the shape that setupMediaInfoForMediaAtom expects: one time-to-sample
    // entry whose count can be raised, a constant sample size that needs no list of sizes, and
    // 64-bit chunk offsets, since that method looks for co64.
    QLNQTAtomBuilder::TrackParameters p;
    p.trackID = trackID;
    p.mediaType = mediaType;
    p.mediaTimeScale = timeScale;
    p.mediaDuration = sampleDuration;
    p.sampleEntry = entry;
    p.timeToSample = {QLNQTTimeToSampleEntry(1, sampleDuration)};
    // First chunk 1, one sample per chunk, sample description 1: the tables number chunks and
    // descriptions from 1, not 0.
    p.sampleToChunk = {QLNQTSampleToChunkEntry::sampleToChunkEntryWithFirstChunk(1, 1, 1)};
    p.constantSampleSize = sampleSize;
    p.sampleCount = 1;
    p.chunkOffsets = {offset};
    p.use64BitChunkOffsets = true;
    return p;
}

} // namespace

QLNQuickTimeHeaderBuilder::QLNQuickTimeHeaderBuilder(QLNQuickTimeHeaderBuilderDelegate* delegate)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->delegate = delegate;
}

// Queued builds keep the shared block alive after the builder is gone. Clearing the delegate here
// makes them finish without calling it.
QLNQuickTimeHeaderBuilder::~QLNQuickTimeHeaderBuilder()
{
    setDelegate(nullptr);
}

// Delegate calls are made with this mutex held, so setDelegate waits for a running one and the old
// delegate gets no call after it returns. A delegate that calls this from within a callback would
// take a mutex its thread already holds.
void QLNQuickTimeHeaderBuilder::setDelegate(QLNQuickTimeHeaderBuilderDelegate* delegate)
{
    std::lock_guard lock(m_shared->delegateMutex);
    m_shared->delegate = delegate;
}

// Affects builds scheduled from now on. Those already queued work from the copy they were given.
void QLNQuickTimeHeaderBuilder::setConfiguration(const Configuration& configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration = configuration;
}

QLNQuickTimeHeaderBuilder::Configuration QLNQuickTimeHeaderBuilder::configuration() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

// Returns at once with the number of the scheduled build; the result comes later through the
// delegate on a queue thread. A failure is reported with the same number, so the caller can match
// it to this call.
quint64 QLNQuickTimeHeaderBuilder::generateHeaderAtPath(const QString& path, bool newFile, quint64 blockSize,
                                                        const QString& uniqueID, const MediaTime& duration,
                                                        const QVariantMap& settings)
{
    Q_UNUSED(blockSize)
    Q_UNUSED(uniqueID)
    Configuration config;
    quint64 sequence = 0;
    {
        // The copy and the number are taken under one lock, so a build with a higher number never
        // carries an older configuration than one with a lower number.
        std::lock_guard lock(m_mutex);
        config = m_configuration;
        sequence = ++m_sequence;
    }
    // The task captures this pointer and not the builder, which may be destroyed before the task
    // runs.
    std::shared_ptr<Shared> shared = m_shared;
    dispatch::global(dispatch::Priority::High)
        ->async([shared, config, path, newFile, duration, settings, sequence] {
            // Takes the delegate's mutex for each message. That is why createHeader below runs
            // before the task locks the same mutex itself; locking earlier would make a message
            // lock it twice on one thread.
            const MessageHandler message = [shared](const QString& text, int level, bool show) {
                std::lock_guard lock(shared->delegateMutex);
                if (shared->delegate)
                    shared->delegate->headerBuilderMessage(text, level, show);
            };
            QString error;
            std::optional<QLNQuickTimeHeader> header =
                createHeader(config, path, newFile, duration, settings, &error, message);
            // createHeader leaves the number at 0; it has to be stamped before the delegate sees
            // the header, because claimHeaderWrite orders headers by it.
            if (header)
                header->sequenceNumber = sequence;
            // Held across both the test and the calls, so the delegate cannot be cleared between
            // them. The build's own work is done by now, so setDelegate waits for callbacks and
            // not for a whole build.
            std::lock_guard lock(shared->delegateMutex);
            if (!shared->delegate)
                return;
            if (header) {
                shared->delegate->didCreateHeader(*header);
                shared->delegate->headerBuilderMessage(
                    QStringLiteral("Header successfully created with AVFoundation"), 2, false);
            } else {
                shared->delegate->failedCreatingGrowingHeader(newFile, error, path, sequence);
            }
        });
    return sequence;
}

// Keeps the highest claimed number for each path. If build 8 of a file claims first, build 7 is
// refused afterwards, while build 9 still passes. Other paths are not affected.
bool QLNQuickTimeHeaderBuilder::claimHeaderWrite(const QLNQuickTimeHeader& header)
{
    std::lock_guard lock(m_mutex);
    // A path seen for the first time starts at 0, so its first header is accepted.
    quint64& written = m_writtenSequence[header.path];
    // An equal number passes, so the same header can be claimed again, for instance to repeat a
    // write. The mark is set by the claim itself, before the caller has written anything.
    if (header.sequenceNumber < written)
        return false;
    written = header.sequenceNumber;
    return true;
}

// Turns a configuration into layout parameters. Every audio format must be present and have a
// stream description, or no layout is made; createHeader relies on this when it dereferences the
// formats later. The error pointer may be null.
std::optional<QLNGrowingFileLayout> QLNQuickTimeHeaderBuilder::layoutForConfiguration(const Configuration& c,
                                                                                      QString* error)
{
    Layout::Parameters p;
    p.frameDuration = c.frameDuration;
    p.maxVideoFrameSize = c.frameSize;
    p.iFrameOnly = c.iFrameOnly;
    for (const FormatDescriptionRef& f : c.audioFormatDescriptions) {
        const AudioStreamBasicDescription* asbd = f ? f->streamBasicDescription() : nullptr;
        if (!asbd) {
            if (error)
                *error = QStringLiteral("Failed to create audio sample (%1)").arg(kInvalidParameter);
            return std::nullopt;
        }
        p.audioTracks.push_back({asbd->mSampleRate, asbd->mBytesPerPacket});
    }
    // The two flags are opposites: the timecode is either one global sample for the file or one
    // sample per frame.
    p.perFrameTimecode = !c.writeGlobalTimecodeSample;
    p.closedCaptions = c.writeClosedCaptionTrack;
    p.maxClosedCaptionSize = c.maxClosedCaptionSize;
    p.writeBlockSize = c.writeBlockSize;
    return Layout::make(p, error);
}

// Packs the metadata under one key for metadataItemsFromSettings to unpack. The recording's own
// items are included on request, while the three figures about the file are added in either case.
QVariantMap QLNQuickTimeHeaderBuilder::headerSettings(
    const MetadataItemList& recordingItems, bool embedMetadata, quint64 headerSize, quint64 maxVideoFrameSize,
    double bytesPerSecond, const std::function<QString(const QVariantList&)>& expandTokens)
{
    MetadataItemList items;
    if (embedMetadata) {
        for (const auto& item : recordingItems) {
            if (!item)
                continue;
            // The recording's items are shared by every destination's writer thread: the expanded
            // text goes into this header's own copy, never into the shared item.
            if (item->valueType() == QLNMetadataItem::TokenList && item->stringValue().isNull() &&
                expandTokens) {
                std::shared_ptr<QLNMetadataItem> expanded = item->copy();
                expanded->setStringValue(expandTokens(item->tokenValues()));
                items.push_back(std::move(expanded));
                continue;
            }
            // Passed on as the shared object, not a copy, so nothing later in the build may modify
            // it. Token lists that already have text, or that come without an expander, take this
            // way too.
            items.push_back(item);
        }
    }
    // These describe how the file is laid out rather than what was recorded, so they do not depend
    // on embedMetadata.
    items.push_back(QLNMetadataItem::initWithKey(QLNEnginesSharedKeys::classicHeaderSizeMetataKey(),
                                                 QVariant(headerSize)));
    items.push_back(QLNMetadataItem::initWithKey(QLNEnginesSharedKeys::classicMaxFrameSizeMetadataKey(),
                                                 QVariant(maxVideoFrameSize)));
    items.push_back(QLNMetadataItem::initWithKey(QLNEnginesSharedKeys::classicBytesPerSecondMetadataKey(),
                                                 QVariant(bytesPerSecond)));
    return {{kMetadataItemsKey, QVariant::fromValue(items)}};
}

// Settings without the key, or with a value of another type, count as an empty list and not as an
// error; the header then carries just the software name.
QLNQuickTimeHeaderBuilder::MetadataItemList
QLNQuickTimeHeaderBuilder::metadataItemsFromSettings(const QVariantMap& settings)
{
    const QVariant v = settings.value(kMetadataItemsKey);
    return v.canConvert<MetadataItemList>() ? v.value<MetadataItemList>() : MetadataItemList{};
}

std::shared_ptr<QLNQTmetaAtom>
QLNQuickTimeHeaderBuilder::metadataItemsWithSettings(const QVariantMap& settings, const QString& software)
{
    auto meta = QLNQTmetaAtom::makeMetadata();
    meta->addItem(kQuickTimeMetadataKeySoftware, QLNQTdataAtom::utf8(software));
    for (const auto& item : metadataItemsFromSettings(settings)) {
        if (!item)
            continue;
        const QByteArray key = item->key().toUtf8();
        switch (item->valueType()) {
        case QLNMetadataItem::Number: {
            const QVariant n = item->numberValue();
            const int id = n.metaType().id();
            // The stored numeric type decides the encoding: a double or float stays floating
            // point, even if its value is whole, and other types are converted to a signed 64-bit
            // integer.
            if (id == QMetaType::Double || id == QMetaType::Float)
                meta->addItem(key, QLNQTdataAtom::float64(n.toDouble()));
            else // the variable-size signed type: readers that know only it (FFmpeg's) still read it
                meta->addItem(key, QLNQTdataAtom::signedInteger(n.toLongLong()));
            break;
        }
        case QLNMetadataItem::String:
        case QLNMetadataItem::Date:
        case QLNMetadataItem::TokenList:
            // Token lists are written as plain text, so headerSettings must have expanded them
            // before this point.
            meta->addItem(key, QLNQTdataAtom::utf8(item->stringValue()));
            break;
        default:
            break; // an item without a value type carries no value: left out
        }
    }
    return meta;
}

// Collects the tracks whose durations and tables createHeader rewrites. They are pointers into the
// movie, so changes made through them show up when it is serialised. Types the movie lacks are
// skipped, and sound tracks are found by their index among the sound tracks.
std::vector<QLNQTAtom::Ptr> QLNQuickTimeHeaderBuilder::tracksFromMoovAtom(const QLNQTmoovAtom& moov,
                                                                          size_t numberOfAudioTracks)
{
    std::vector<QLNQTAtom::Ptr> tracks;
    auto add = [&](const QLNQTAtom::Ptr& t) {
        if (t)
            tracks.push_back(t);
    };
    add(moov.trackAtomForMediaType(QLNQTType("vide"), 0));
    add(moov.trackAtomForMediaType(QLNQTType("tmcd"), 0));
    for (size_t i = 0; i < numberOfAudioTracks; ++i)
        add(moov.trackAtomForMediaType(QLNQTType("soun"), int(i)));
    add(moov.trackAtomForMediaType(QLNQTType("clcp"), 0));
    return tracks;
}

// Track header durations count in the movie's time scale, not the track's own, so the value is
// stored unconverted for sound tracks as well. It must fit the field's 32 bits.
void QLNQuickTimeHeaderBuilder::setupTrackHeaderDuration(const MediaTime& duration, QLNQTAtom& track)
{
    if (auto tkhd = track.childAs<QLNQTtkhdAtom>(QLNQTType("tkhd")))
        tkhd->setDuration(quint32(duration.value));
}

// Leaves the track with exactly one edit that plays it from its start for the given duration.
// Missing atoms are created, and entries already there are replaced.
void QLNQuickTimeHeaderBuilder::setupEditListForTrack(QLNQTAtom& track, const MediaTime& duration)
{
    auto edts = track.childAs<QLNQTedtsAtom>(QLNQTType("edts"));
    if (!edts) {
        edts = std::make_shared<QLNQTedtsAtom>();
        // Tries a position relative to tapt first, then relative to tkhd, and appends the atom at
        // the end if neither attempt succeeds.
        if (!track.insertChild(edts, QLNQTType("tapt")) && !track.insertChild(edts, QLNQTType("tkhd")))
            track.addChild(edts);
    }
    auto elst = edts->editListAtom();
    if (!elst) {
        elst = std::make_shared<QLNQTelstAtom>();
        edts->addChild(elst);
    }
    // Media time 0 at rate 1.0. The length is in movie time units, like the track header's
    // duration.
    elst->editListEntries() = {QLNQTEditListEntry(quint32(duration.value), 0, 1.0)};
}

// Stretches a placeholder track to the full duration D. It works out the media duration and sample
// count, then rewrites the header, time, chunk and size tables from them. Frame sizes stay
// constant, so the positions of samples not yet recorded can be planned in advance.
void QLNQuickTimeHeaderBuilder::setupMediaInfoForMediaAtom(QLNQTmdiaAtom& mdia, qint32 trackID,
                                                           const MediaTime& D,
                                                           const std::vector<Layout::TrackInfo>& tracksInfo,
                                                           const QLNGrowingFileLayout& layout,
                                                           const QString& path, const MessageHandler& message)
{
    auto mdhd = mdia.mediaHeaderAtom();
    if (!mdhd)
        return;
    const quint32 mediaType = mdia.mediaType();
    quint64 mediaDuration = 0;
    quint64 sampleCount = 0;
    if (mediaType == QLNQTType("soun")) {
        // Sound counts in its own sample rate, and a sample lasts one unit, so duration and sample
        // count are the same number: 10 seconds, 250000 units at 25000, become 480000 at 48 kHz. A
        // result that is not numeric or not positive gives an empty track.
        const MediaTime s =
            D.convertScale(CMTimeScale(mdhd->timeScale()), MediaTimeRoundingMethod::QuickTime);
        mediaDuration = sampleCount = s.isNumeric() && s.value > 0 ? quint64(s.value) : 0;
    } else {
        if (mediaType == QLNQTType("tmcd") && !layout.parameters().perFrameTimecode)
            return; // the one global sample keeps its tables
        // Video, per-frame timecode and captions share the video's time scale, so D needs no
        // conversion here.
        mediaDuration = quint64(std::max<CMTimeValue>(D.value, 0));
        sampleCount = layout.frameCountForHeaderDuration(D);
    }
    auto stts = mdia.atomAtPathAs<QLNQTsttsAtom>(u"minf/stbl/stts");
    auto stsc = mdia.atomAtPathAs<QLNQTstscAtom>(u"minf/stbl/stsc");
    auto stsz = mdia.atomAtPathAs<QLNQTstszAtom>(u"minf/stbl/stsz");
    auto co64 = mdia.atomAtPathAs<QLNQTChunkOffsetAtom>(u"minf/stbl/co64");
    // All four tables are looked up before the first change, so a track lacking one of them is
    // left as it was and not half rewritten.
    if (!stts || !stsc || !stsz || !co64)
        return;
    mdhd->setDuration(mediaDuration);
    // The single entry keeps its sample duration and just its count grows: 250 frames of 1000
    // units turn (1, 1000) into (250, 1000).
    if (!stts->sampleDurations().empty())
        stts->sampleDurations().front().setSampleCount(quint32(sampleCount));
    // Cleared before the lookup below, so a track without layout information ends with empty chunk
    // tables and not with the placeholder offset. That case is reported as a message, and the
    // build carries on.
    stsc->sampleToChunkEntries().clear();
    co64->chunkOffsets().clear();

    const auto info = std::find_if(tracksInfo.begin(), tracksInfo.end(),
                                   [&](const Layout::TrackInfo& i) { return i.trackID == trackID; });
    if (info == tracksInfo.end()) {
        if (message)
            message(QStringLiteral("Error: Could not create header for %1. Reason: TrackInfo is missing")
                        .arg(path),
                    0, true);
        return;
    }
    Layout::ChunkPlan plan = layout.chunkPlan(*info, sampleCount);
    co64->chunkOffsets() = std::move(plan.chunkOffsets);
    // Each run covers consecutive chunks with the same number of samples, and the next run's first
    // chunk ends it. The description index is 1 throughout because a track has one sample entry.
    auto& runs = stsc->sampleToChunkEntries();
    runs.reserve(plan.runs.size());
    for (const Layout::ChunkRun& r : plan.runs)
        runs.push_back(
            QLNQTSampleToChunkEntry::sampleToChunkEntryWithFirstChunk(r.firstChunk, r.samplesPerChunk, 1));
    // The size itself was set with the placeholder and holds for all samples; the table needs
    // nothing but the new count.
    stsz->setNumberOfEntries(quint32(sampleCount));
}

// Builds a complete header region or returns nothing with a reason in error. It uses its arguments
// and no builder state, so builds can run side by side. The growing flag does not change the
// contents; it is passed through to the result.
std::optional<QLNQuickTimeHeader>
QLNQuickTimeHeaderBuilder::createHeader(const Configuration& c, const QString& path, bool growing,
                                        const MediaTime& duration, const QVariantMap& settings,
                                        QString* error, const MessageHandler& message)
{
    auto failed = [&](const QString& text) -> std::optional<QLNQuickTimeHeader> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    QString layoutError;
    const std::optional<Layout> layoutOrNone = layoutForConfiguration(c, &layoutError);
    if (!layoutOrNone)
        return failed(layoutError);
    const Layout& layout = *layoutOrNone;
    const MediaTime& fd = c.frameDuration;
    const quint32 ts = quint32(fd.timescale);
    const quint32 fdv = quint32(fd.value);
    const quint64 H = layout.headerSize();
    const bool global = c.writeGlobalTimecodeSample;

    if (!c.videoFormatDescription || c.videoFormatDescription->mediaType() != kCMMediaType_Video)
        return failed(QStringLiteral("Failed to create video sample (%1)").arg(kInvalidParameter));
    const VideoDimensions dims = c.videoFormatDescription->dimensions();
    // Checked before the sample entry is made, which narrows both sides to 16 bits: a width of
    // 65536 would turn into 0 there.
    if (dims.width <= 0 || dims.height <= 0 || dims.width > 0xFFFF || dims.height > 0xFFFF)
        return failed(QStringLiteral("Failed to create video sample (%1)").arg(kInvalidParameter));

    // Frame quanta: the time scale in thousands (25 for 25000, 30 for 30000 and 30030).
    const quint32 quanta = ts / 1000;
    // The timecode entry stores this in 8 bits. A scale of 600 gives 0 and is refused, as is
    // 256000, which gives 256.
    if (quanta == 0 || quanta > 255)
        return failed(
            QStringLiteral("Failed to create timecode format description (%1)").arg(kInvalidParameter));

    // Track identifiers in the order of the movie: video, timecode, sound tracks, captions.
    const quint32 videoID = 1, timecodeID = 2;
    std::vector<qint32> soundIDs;
    std::vector<QLNQTAtom::Ptr> tracks;

    auto videoParams = placeholderTrack(videoID, QLNQTType("vide"), ts, fdv, quint32(c.frameSize),
                                        kPlaceholderOffset, videoSampleEntry(*c.videoFormatDescription));
    const QSizeF display = c.videoFormatDescription->presentationDimensions(true, false);
    // The display size can differ from the coded size, for example with non-square pixels. If none
    // can be derived, the coded size is used.
    videoParams.width = display.width() > 0 ? display.width() : dims.width;
    videoParams.height = display.height() > 0 ? display.height() : dims.height;
    // Names the timecode track by its identifier before that track exists, which works because
    // both identifiers are fixed above and the timecode track is made in either mode.
    videoParams.timecodeTrackIDs = {timecodeID};
    tracks.push_back(QLNQTAtomBuilder::track(videoParams));

    auto tmcdEntry = QLNQTTimecodeSampleEntryAtom::make(
        ts, fdv, quint8(quanta), c.dropFrame ? QLNQTTimecodeSampleEntryAtom::kDropFrame : 0,
        c.reelName.toUtf8(), 0);
    QLNQTAtomBuilder::TrackParameters tmcdParams;
    if (global) {
        // The one sample at H - 4, lasting the planned length.
        const MediaTime planned =
            c.segmentDuration.isNumeric() ? c.segmentDuration.convertScale(fd.timescale) : fd;
        // A segment of one hour at scale 25000 gives 90000000. Zero or negative lengths become 1
        // unit and very long ones stop at kMax32, so the sample duration is never 0 and never
        // wraps. Without a numeric segment length the sample lasts one frame.
        const quint32 plannedValue =
            quint32(std::clamp<CMTimeValue>(planned.value, 1, CMTimeValue(Layout::kMax32)));
        tmcdParams = placeholderTrack(timecodeID, QLNQTType("tmcd"), ts, plannedValue, 4, H - 4, tmcdEntry);
    } else {
        tmcdParams =
            placeholderTrack(timecodeID, QLNQTType("tmcd"), ts, fdv, 4, kPlaceholderOffset, tmcdEntry);
    }
    tracks.push_back(QLNQTAtomBuilder::track(tmcdParams));

    // Sound tracks take identifiers from 3 upwards in configuration order, and captions follow:
    // with two sound tracks these are 3 and 4, and captions get 5. The layout receives the same
    // identifiers, which is how each track finds its chunk plan again.
    quint32 nextID = timecodeID + 1;
    for (const FormatDescriptionRef& f : c.audioFormatDescriptions) {
        // The pointer can be dereferenced because layoutForConfiguration has already refused
        // configurations with a missing audio format.
        auto entry = soundSampleEntry(*f);
        if (!entry)
            return failed(QStringLiteral("Failed to create audio sample (%1)").arg(kInvalidParameter));
        const AudioStreamBasicDescription* asbd = f->streamBasicDescription();
        // Sample rate as time scale and a sample duration of 1 make one media unit equal one audio
        // frame, which the later table rewrite depends on.
        auto p = placeholderTrack(nextID, QLNQTType("soun"), quint32(asbd->mSampleRate), 1,
                                  asbd->mBytesPerPacket, kPlaceholderOffset, entry);
        tracks.push_back(QLNQTAtomBuilder::track(p));
        soundIDs.push_back(qint32(nextID++));
    }

    qint32 captionID = 0;
    if (c.writeClosedCaptionTrack) {
        // Just the 720 by 486 frame selects CEA-608; any other size, including 720 by 576, gets
        // CEA-708.
        const quint32 subtype = dims.width == 720 && dims.height == 486 ? kCMClosedCaptionFormatType_CEA608
                                                                        : kCMClosedCaptionFormatType_CEA708;
        captionID = qint32(nextID++);
        // Captions use the video's time scale: one sample per frame.
        auto p =
            placeholderTrack(quint32(captionID), QLNQTType("clcp"), ts, fdv, quint32(c.maxClosedCaptionSize),
                             kPlaceholderOffset, QLNQTSampleEntryAtom::make(subtype));
        tracks.push_back(QLNQTAtomBuilder::track(p));
    }

    const std::vector<Layout::TrackInfo> infos =
        layout.trackInfos(qint32(videoID), soundIDs, qint32(timecodeID), captionID);

    // The layout turns the requested duration into the one the header will state. Movie, tracks,
    // tables and data end are all derived from this D; using the raw duration for one of them
    // could make them disagree.
    const MediaTime D = layout.headerDuration(duration);
    auto moov = QLNQTAtomBuilder::movie(ts, quint64(D.value), tracks);
    moov->addChild(metadataItemsWithSettings(settings, c.software));

    if (auto mvhd = moov->movieHeaderAtom())
        mvhd->setDuration(quint64(D.value));
    // Runs after the movie is assembled, since it edits the tracks in place. A global timecode
    // track gets the new track duration and edit here too, although its sample tables stay
    // unchanged.
    for (const QLNQTAtom::Ptr& track : tracksFromMoovAtom(*moov, c.audioFormatDescriptions.size())) {
        setupTrackHeaderDuration(D, *track);
        setupEditListForTrack(*track, D);
        auto tkhd = track->childAs<QLNQTtkhdAtom>(QLNQTType("tkhd"));
        if (auto mdia = track->childAs<QLNQTmdiaAtom>(QLNQTType("mdia")))
            setupMediaInfoForMediaAtom(*mdia, tkhd ? qint32(tkhd->trackID()) : 0, D, infos, layout, path,
                                       message);
    }

    // Serialised last, when metadata and tables are final: every planned chunk adds an 8-byte
    // offset, so the size is not known earlier.
    const QByteArray movieAtom = moov->data();
    const quint64 E = layout.dataEndOffsetForHeaderDuration(D);
    // The region has a fixed size, so a movie that outgrows it fails the build. The error then
    // gives the movie's size as the space needed.
    std::optional<QByteArray> region = layout.headerRegion(movieAtom, E);
    if (!region)
        return failed(
            QStringLiteral("Failed generating movie header. Allocated size for movie header too small (we "
                           "need %1 bytes)")
                .arg(movieAtom.size()));

    // The sequence number is left at 0 here; generateHeaderAtPath fills it in.
    QLNQuickTimeHeader header;
    header.path = path;
    header.growing = growing;
    header.data = std::move(*region);
    header.frameSize = qint64(c.frameSize);
    header.fileSize = E;
    return header;
}
