#include "platform/quicktime/QLNQTAtomBuilder.h"

#include "platform/quicktime/QLNQTByteWriter.h"
#include "platform/quicktime/QLNQTChunkOffsetAtom.h"
#include "platform/quicktime/QLNQTTrackReferenceAtom.h"
#include "platform/quicktime/QLNQTedtsAtom.h"
#include "platform/quicktime/QLNQThdlrAtom.h"
#include "platform/quicktime/QLNQTmdhdAtom.h"
#include "platform/quicktime/QLNQTmdiaAtom.h"
#include "platform/quicktime/QLNQTstscAtom.h"
#include "platform/quicktime/QLNQTstsdAtom.h"
#include "platform/quicktime/QLNQTstszAtom.h"
#include "platform/quicktime/QLNQTsttsAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

namespace
{
// Graphics mode "dither copy" with the neutral operation colour.
constexpr quint16 kDitherCopy = 0x40;
constexpr quint16 kOpColor = 0x8000;
} // namespace

QLNQTAtom::Ptr QLNQTAtomBuilder::videoMediaHeader()
{
    QByteArray p;
    QLNQTByteWriter w(p);
    w.u16(kDitherCopy);
    for (int i = 0; i < 3; ++i)
        w.u16(kOpColor);
    // Flag 1 ("no lean ahead") is what every QuickTime video media header carries.
    return QLNQTFullAtom::make(QLNQTType("vmhd"), 0, 1, p);
}

QLNQTAtom::Ptr QLNQTAtomBuilder::soundMediaHeader(double balance)
{
    QByteArray p;
    QLNQTByteWriter w(p);
    w.fixed8_8(balance);
    w.u16(0);
    return QLNQTFullAtom::make(QLNQTType("smhd"), 0, 0, p);
}

QLNQTAtom::Ptr QLNQTAtomBuilder::baseMediaHeader(bool timecode)
{
    QByteArray g;
    QLNQTByteWriter gw(g);
    gw.u16(kDitherCopy);
    for (int i = 0; i < 3; ++i)
        gw.u16(kOpColor);
    gw.s16(0); // balance
    gw.u16(0);
    auto gmhd = QLNQTAtom::container(QLNQTType("gmhd"), {QLNQTFullAtom::make(QLNQTType("gmin"), 0, 0, g)});
    if (timecode) {
        QByteArray t;
        QLNQTByteWriter tw(t);
        tw.u16(0);  // text font
        tw.u16(0);  // text face
        tw.u16(12); // text size
        tw.u16(0);
        for (int i = 0; i < 3; ++i)
            tw.u16(0); // text colour black
        for (int i = 0; i < 3; ++i)
            tw.u16(0xFFFF); // background white
        tw.u8(0);           // font name: the system's
        gmhd->addChild(
            QLNQTAtom::container(QLNQTType("tmcd"), {QLNQTFullAtom::make(QLNQTType("tcmi"), 0, 0, t)}));
    }
    return gmhd;
}

QLNQTAtom::Ptr QLNQTAtomBuilder::dataInformation()
{
    // Flag 1: the data is in the file that holds the movie.
    auto dref = QLNQTFullAtom::counted(QLNQTType("dref"), {QLNQTFullAtom::make(QLNQTType("alis"), 0, 1)});
    return QLNQTAtom::container(QLNQTType("dinf"), {dref});
}

QLNQTAtom::Ptr QLNQTAtomBuilder::mediaHandler(quint32 mediaType, const QByteArray& name)
{
    return QLNQThdlrAtom::make(QLNQTType("mhlr"), mediaType, name);
}

QLNQTAtom::Ptr QLNQTAtomBuilder::dataHandler()
{
    return QLNQThdlrAtom::make(QLNQTType("dhlr"), QLNQTType("alis"));
}

QLNQTAtom::Ptr QLNQTAtomBuilder::free(qint64 totalSize)
{
    return QLNQTAtom::leaf(QLNQTType("free"), QByteArray(qsizetype(qMax<qint64>(0, totalSize - 8)), '\0'));
}

QLNQTAtom::Ptr QLNQTAtomBuilder::wide()
{
    return QLNQTAtom::leaf(QLNQTType("wide"));
}

QLNQTAtom::Ptr QLNQTAtomBuilder::mediaDataHeader(qint64 payloadSize, bool use64BitSize)
{
    auto a = QLNQTAtom::leaf(QLNQTType("mdat"));
    a->setExternalPayloadSize(qMax<qint64>(0, payloadSize));
    a->setUsesLargeSize(use64BitSize);
    return a;
}

QLNQTAtom::Ptr QLNQTAtomBuilder::track(const TrackParameters& p)
{
    const bool visual = p.mediaType == QLNQTType("vide");
    const bool sound = p.mediaType == QLNQTType("soun");
    auto tkhd = QLNQTtkhdAtom::make(p.trackID, p.trackDuration, p.width, p.height, sound ? 1.0 : 0.0);
    auto trak = QLNQTAtom::container(QLNQTType("trak"), {tkhd, QLNQTedtsAtom::make(p.trackDuration)});
    if (!p.timecodeTrackIDs.empty())
        trak->addChild(QLNQTAtom::container(
            QLNQTType("tref"), {QLNQTTrackReferenceAtom::make(QLNQTType("tmcd"), p.timecodeTrackIDs)}));

    auto stsz = p.constantSampleSize ? QLNQTstszAtom::make(p.constantSampleSize, p.sampleCount)
                                     : QLNQTstszAtom::make(p.sampleSizes);
    auto stbl = QLNQTAtom::container(QLNQTType("stbl"),
                                     {QLNQTstsdAtom::make(p.sampleEntry), QLNQTsttsAtom::make(p.timeToSample),
                                      QLNQTstscAtom::make(p.sampleToChunk), stsz,
                                      QLNQTChunkOffsetAtom::make(p.use64BitChunkOffsets, p.chunkOffsets)});
    QLNQTAtom::Ptr mediaInfoHeader = visual  ? videoMediaHeader()
                                     : sound ? soundMediaHeader()
                                             : baseMediaHeader(p.mediaType == QLNQTType("tmcd"));
    auto minf =
        QLNQTAtom::container(QLNQTType("minf"), {mediaInfoHeader, dataHandler(), dataInformation(), stbl});
    auto mdia = std::make_shared<QLNQTmdiaAtom>();
    mdia->addChild(QLNQTmdhdAtom::make(p.mediaTimeScale, p.mediaDuration, p.language));
    mdia->addChild(mediaHandler(p.mediaType, p.handlerName));
    mdia->addChild(minf);
    trak->addChild(mdia);
    return trak;
}

std::shared_ptr<QLNQTmoovAtom> QLNQTAtomBuilder::movie(quint32 timeScale, quint64 duration,
                                                       const std::vector<QLNQTAtom::Ptr>& tracks)
{
    auto moov = std::make_shared<QLNQTmoovAtom>();
    auto mvhd = QLNQTmvhdAtom::make(timeScale, duration, 1);
    moov->addChild(mvhd);
    for (const auto& t : tracks)
        moov->addChild(t);
    mvhd->setNextTrackID(moov->nextUnusedTrackID());
    return moov;
}
