#pragma once
// Builders for the atoms of a QuickTime movie header that have no editing class of their own
// (media information headers, data references, filler and media data headers), and for whole
// tracks and movies assembled from the typed atoms.
#include "platform/quicktime/QLNQTFullAtom.h"
#include "platform/quicktime/QLNQTSampleEntryAtom.h"
#include "platform/quicktime/QLNQTSampleToChunkEntry.h"
#include "platform/quicktime/QLNQTTimeToSampleEntry.h"
#include "platform/quicktime/QLNQTmoovAtom.h"

class QLNQTAtomBuilder
{
public:
    struct TrackParameters {
        quint32 trackID = 1;
        quint32 mediaType = QLNQTType("vide"); // "vide", "soun", "tmcd", "clcp"
        quint64 trackDuration = 0;             // movie time scale; also the one edit's duration
        quint32 mediaTimeScale = 600;
        quint64 mediaDuration = 0;
        double width = 0; // track display size (visual tracks)
        double height = 0;
        quint16 language = 0;
        QByteArray handlerName;
        std::shared_ptr<QLNQTSampleEntryAtom> sampleEntry;
        std::vector<QLNQTTimeToSampleEntry> timeToSample;
        std::vector<QLNQTSampleToChunkEntry> sampleToChunk;
        quint32 constantSampleSize = 0; // 0: sampleSizes holds a size per sample
        quint32 sampleCount = 0;        // with a constant sample size
        std::vector<quint32> sampleSizes;
        std::vector<quint64> chunkOffsets;
        bool use64BitChunkOffsets = true;
        std::vector<quint32> timecodeTrackIDs; // "tref"/"tmcd"
    };

    // A complete "trak": header, one edit, references, media header and handler, the media
    // information header of its type, data reference to the movie file itself and sample tables.
    static QLNQTAtom::Ptr track(const TrackParameters& p);
    // "moov" with a movie header (next track identifier after the tracks') and the tracks.
    static std::shared_ptr<QLNQTmoovAtom> movie(quint32 timeScale, quint64 duration,
                                                const std::vector<QLNQTAtom::Ptr>& tracks);

    static QLNQTAtom::Ptr videoMediaHeader();
    static QLNQTAtom::Ptr soundMediaHeader(double balance = 0);
    // "gmhd" with "gmin", and for a timecode track the "tmcd"/"tcmi" text display settings.
    static QLNQTAtom::Ptr baseMediaHeader(bool timecode);
    // "dinf" with one data reference: the movie file itself.
    static QLNQTAtom::Ptr dataInformation();
    static QLNQTAtom::Ptr mediaHandler(quint32 mediaType, const QByteArray& name = {});
    static QLNQTAtom::Ptr dataHandler();

    // "free" of totalSize bytes (header included, at least 8) holding zeros.
    static QLNQTAtom::Ptr free(qint64 totalSize);
    static QLNQTAtom::Ptr wide();
    // "mdat" header for payloadSize bytes of media data written separately; a 64-bit size field
    // when asked or when the size needs it.
    static QLNQTAtom::Ptr mediaDataHeader(qint64 payloadSize, bool use64BitSize = false);
};
