/*
 * Builds a whole QuickTime movie in memory whose content a test can predict byte by byte. make()
 * lays out the media data first, noting where each chunk starts within it, then describes three
 * tracks and builds the moov atom from them. The moov comes before the data in the file, so the
 * final offsets depend on its size: the chunk tables are sized with zeros, the moov is measured,
 * and only then are the offsets shifted and the header bytes written. videoFrameOffset() relies on
 * the shifted chunk list that make() leaves behind.
 */
#include "QLNQTTestMovie.h"

#include "platform/quicktime/QLNQTAtomBuilder.h"
#include "platform/quicktime/QLNQTChunkOffsetAtom.h"
#include "platform/quicktime/QLNQTSoundSampleEntryAtom.h"
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"
#include "platform/quicktime/QLNQTVideoSampleEntryAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

namespace
{

// Run-length form of a chunk list: an entry starts only where the sample count changes, and chunk
// numbers count from 1. Twelve frames give video chunks of 3, 2, 3, 2 and 2 frames, so entries
// start at chunks 1, 2, 3 and 4, and chunk 5 falls under the fourth.
std::vector<QLNQTSampleToChunkEntry> runsFor(const std::vector<QLNQTTestMovie::Chunk>& chunks)
{
    std::vector<QLNQTSampleToChunkEntry> runs;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (runs.empty() || runs.back().samplesPerChunk() != chunks[i].samples)
            runs.push_back(QLNQTSampleToChunkEntry::sampleToChunkEntryWithFirstChunk(quint32(i + 1),
                                                                                     chunks[i].samples, 1));
    return runs;
}

} // namespace

quint64 QLNQTTestMovie::videoFrameOffset(int frame) const
{
    // Number of the first frame in the chunk being looked at. For frame 4 the first chunk covers 0
    // to 2, so this becomes 3 and the result is the second chunk's offset plus one frame size.
    int first = 0;
    for (const auto& c : videoChunks) {
        if (frame < first + int(c.samples))
            return c.offset + quint64(frame - first) * kFrameSize;
        first += int(c.samples);
    }
    // A frame past the end gives 0, which no real frame has in a finished movie because the header
    // comes first.
    return 0;
}

QLNQTTestMovie QLNQTTestMovie::make(int frameCount, bool use64BitMediaDataSize)
{
    QLNQTTestMovie m;
    m.frameCount = frameCount;
    m.use64BitMediaDataSize = use64BitMediaDataSize;

    // Media data, offsets relative to the start of the mdat payload for now.
    for (int block = 0; block * kFramesPerBlock < frameCount; ++block) {
        const int first = block * kFramesPerBlock;
        const int frames = qMin(kFramesPerBlock, frameCount - first);
        for (int done = 0; done < frames;) {
            // Uneven chunks make the sample-to-chunk table hold more than one run; the second qMin
            // cuts the chunk short in a short last block.
            const int n = qMin(done == 0 ? 3 : 2, frames - done);
            // The chunk starts where the data ends now, so this must run before its frames are
            // appended.
            m.videoChunks.push_back({quint64(m.mediaData.size()), quint32(n), quint32(n) * kFrameSize});
            for (int f = 0; f < n; ++f) {
                // A distinct grey level and a chroma ramp per frame, so frames differ.
                QByteArray frame(kFrameSize, char(16 + (first + done + f) * 7));
                // In UYVY order every fourth byte is U, so Y and V keep the fill value. The ramp
                // goes from 128 to 159 and repeats every 32 pixel pairs.
                for (int i = 0; i < int(kFrameSize); i += 4)
                    frame[i] = char(128 + (i / 4) % 32);
                m.mediaData.append(frame);
                m.frames.push_back(frame);
            }
            done += n;
        }
        const quint32 samples = quint32(frames) * kSamplesPerFrame;
        m.audioChunks.push_back({quint64(m.mediaData.size()), samples, samples * kBytesPerAudioFrame});
        QByteArray audio(qsizetype(samples * kBytesPerAudioFrame), '\0');
        for (quint32 s = 0; s < samples; ++s) {
            // A sawtooth from -4096 to 4032 with a period of 8192 / 64 = 128 samples. One video
            // frame's 1920 samples hold exactly 15 periods, so restarting s in each block leaves
            // no jump in the wave.
            const qint16 v = qint16(((s * 64) % 8192) - 4096);
            // Low byte first, the same value for left and right.
            audio[qsizetype(s * 4)] = char(v & 0xff);
            audio[qsizetype(s * 4 + 1)] = char(v >> 8);
            audio[qsizetype(s * 4 + 2)] = char(v & 0xff);
            audio[qsizetype(s * 4 + 3)] = char(v >> 8);
        }
        m.mediaData.append(audio);
        m.audio.append(audio);
    }
    m.timecodeOffset = quint64(m.mediaData.size());
    // High byte first, as QuickTime stores integers: 90000 is written as 00 01 5F 90.
    for (int i = 3; i >= 0; --i)
        m.mediaData.append(char(kStartFrameNumber >> (8 * i)));

    // The movie, video and timecode tracks share one time scale, so this value serves as track and
    // media duration alike; 25 frames give 25000 units, one second.
    const quint64 movieDuration = quint64(frameCount) * kFrameDuration;

    auto video =
        QLNQTVideoSampleEntryAtom::make(QLNQTType("2vuy"), kWidth, kHeight, "Component Y'CbCr 8-bit 4:2:2");
    video->setFieldInfo({1, 0});
    video->setColorParameters({QLNQTType("nclc"), 1, 1, 1, false});
    video->setPixelAspectRatio({1, 1});
    video->setCleanAperture({kWidth, 1, kHeight, 1, 0, 1, 0, 1});
    QLNQTAtomBuilder::TrackParameters vp;
    vp.trackID = 1;
    vp.mediaType = QLNQTType("vide");
    vp.trackDuration = movieDuration;
    vp.mediaTimeScale = kTimeScale;
    vp.mediaDuration = movieDuration;
    vp.width = kWidth;
    vp.height = kHeight;
    vp.sampleEntry = video;
    vp.timeToSample = {{quint32(frameCount), kFrameDuration}};
    vp.constantSampleSize = kFrameSize;
    vp.sampleCount = quint32(frameCount);
    vp.sampleToChunk = runsFor(m.videoChunks);
    // Decides which offset atom the track gets; the paths looked up further down must match, co64
    // here and stco for the other two tracks.
    vp.use64BitChunkOffsets = true;
    // Must equal the timecode track's trackID below.
    vp.timecodeTrackIDs = {2};

    QLNQTAtomBuilder::TrackParameters tp;
    tp.trackID = 2;
    tp.mediaType = QLNQTType("tmcd");
    tp.trackDuration = movieDuration;
    tp.mediaTimeScale = kTimeScale;
    tp.mediaDuration = movieDuration;
    tp.sampleEntry = QLNQTTimecodeSampleEntryAtom::make(kTimeScale, kFrameDuration, 25, 0, "REEL01");
    // One sample spans the whole movie; it holds only the start frame number.
    tp.timeToSample = {{1, quint32(movieDuration)}};
    tp.constantSampleSize = 4;
    tp.sampleCount = 1;
    tp.sampleToChunk = {QLNQTSampleToChunkEntry::sampleToChunkEntryWithFirstChunk(1, 1, 1)};
    tp.use64BitChunkOffsets = false;

    auto sound =
        QLNQTSoundSampleEntryAtom::makeLinearPCM(AudioStreamBasicDescription::linearPCM(kAudioRate, 2, 16));
    sound->setChannelLayout({kAudioChannelLayoutTag_Stereo, 0, {}});
    const quint32 audioSamples = quint32(frameCount) * kSamplesPerFrame;
    QLNQTAtomBuilder::TrackParameters sp;
    sp.trackID = 3;
    sp.mediaType = QLNQTType("soun");
    sp.trackDuration = movieDuration;
    sp.mediaTimeScale = kAudioRate;
    sp.mediaDuration = audioSamples;
    sp.sampleEntry = sound;
    // The media time scale is the sample rate, so each sample frame lasts one unit.
    sp.timeToSample = {{audioSamples, 1}};
    sp.constantSampleSize = kBytesPerAudioFrame;
    sp.sampleCount = audioSamples;
    sp.sampleToChunk = runsFor(m.audioChunks);
    sp.use64BitChunkOffsets = false;

    m.moov = QLNQTAtomBuilder::movie(
        kTimeScale, movieDuration,
        {QLNQTAtomBuilder::track(vp), QLNQTAtomBuilder::track(tp), QLNQTAtomBuilder::track(sp)});
    auto meta = QLNQTmetaAtom::makeMetadata();
    meta->addItem("com.quillonmedia.test.title", QLNQTdataAtom::utf8(QStringLiteral("Prüfung")));
    meta->addItem("com.quillonmedia.classic.headersize", QLNQTdataAtom::signedInteger(41943040));
    meta->addItem("com.quillonmedia.classic.bytespersecond", QLNQTdataAtom::float64(12582912.5));
    // Too large for 32 bits, so this item needs the 64-bit form.
    meta->addItem("com.quillonmedia.test.big", QLNQTdataAtom::signedInteger64(-5000000000LL));
    m.moov->addChild(meta);

    // The chunk tables get their entries first so that the header's size is final, then the
    // offsets become absolute.
    auto table = [&](quint32 trackID, QStringView path) {
        return m.moov->trackAtomWithID(trackID)->atomAtPathAs<QLNQTChunkOffsetAtom>(path);
    };
    auto videoTable = table(1, u"mdia/minf/stbl/co64");
    auto timecodeTable = table(2, u"mdia/minf/stbl/stco");
    auto audioTable = table(3, u"mdia/minf/stbl/stco");
    videoTable->chunkOffsets().assign(m.videoChunks.size(), 0);
    audioTable->chunkOffsets().assign(m.audioChunks.size(), 0);
    timecodeTable->chunkOffsets().assign(1, 0);
    // The data atom's size includes its payload, so taking the payload off leaves the moov plus
    // the bare mdat header. The size flag must be the same as in the writeTo() call below, or
    // every offset would be wrong.
    const qint64 dataStart =
        m.moov->size() +
        QLNQTAtomBuilder::mediaDataHeader(m.mediaData.size(), use64BitMediaDataSize)->size() -
        m.mediaData.size();
    // Shifts the movie's own chunk record and the table entry in one step, so both hold the same
    // file offset.
    for (size_t i = 0; i < m.videoChunks.size(); ++i)
        videoTable->chunkOffsets()[i] = m.videoChunks[i].offset += quint64(dataStart);
    for (size_t i = 0; i < m.audioChunks.size(); ++i)
        audioTable->chunkOffsets()[i] = m.audioChunks[i].offset += quint64(dataStart);
    m.timecodeOffset += quint64(dataStart);
    timecodeTable->chunkOffsets()[0] = m.timecodeOffset;

    // Serialised only now, since earlier bytes would still carry the zero offsets.
    m.header = m.moov->data();
    QLNQTAtomBuilder::mediaDataHeader(m.mediaData.size(), use64BitMediaDataSize)->writeTo(m.header);
    return m;
}
