/*
 * Turns a four-character type and its parent atom into a new, empty atom object of the class that
 * can parse it. The parent is consulted first, because the entries of "stsd", "tref", "ilst" and
 * "dref" are classed by where they stand; after that the type alone decides. Sample entries also
 * depend on the handler type of the enclosing media, found by walking the parent links, so those
 * links and the media type must be in place before an "stsd" is read.
 */
#include "platform/quicktime/QLNQTAtomFactory.h"

#include "platform/quicktime/QLNQTChunkOffsetAtom.h"
#include "platform/quicktime/QLNQTSoundSampleEntryAtom.h"
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"
#include "platform/quicktime/QLNQTTrackReferenceAtom.h"
#include "platform/quicktime/QLNQTVideoSampleEntryAtom.h"
#include "platform/quicktime/QLNQTdataAtom.h"
#include "platform/quicktime/QLNQTedtsAtom.h"
#include "platform/quicktime/QLNQTmdiaAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTmoovAtom.h"
#include "platform/quicktime/QLNQTstscAtom.h"
#include "platform/quicktime/QLNQTstsdAtom.h"
#include "platform/quicktime/QLNQTstszAtom.h"
#include "platform/quicktime/QLNQTsttsAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

namespace
{

// Lets four-character types serve as case labels. The array of 5 is four characters and the
// terminating zero, so a literal of another length does not compile.
constexpr quint32 T(const char (&s)[5])
{
    return QLNQTType(s);
}

// Plain containers without a class of their own. A type missing here becomes a leaf, so atoms
// nested in it stay raw bytes.
bool isContainerType(quint32 t)
{
    switch (t) {
    case T("trak"):
    case T("minf"):
    case T("dinf"):
    case T("stbl"):
    case T("udta"):
    case T("tref"):
    case T("gmhd"):
    case T("tapt"):
    case T("ilst"):
    case T("mvex"):
    case T("clip"):
    case T("matt"):
    case T("imap"):
    case T("load"):
        return true;
    default:
        return false;
    }
}

// The handler picks the class and the format is only passed on: under "soun" every format becomes
// a sound entry.
QLNQTAtom::Ptr sampleEntryFor(quint32 format, const QLNQTAtom* stsd)
{
    switch (QLNQTAtomFactory::handlerTypeAbove(stsd)) {
    case T("vide"):
        return std::make_shared<QLNQTVideoSampleEntryAtom>(format);
    case T("soun"):
        return std::make_shared<QLNQTSoundSampleEntryAtom>(format);
    case T("tmcd"):
        // Under a timecode handler, a format other than "tmcd" stays a generic entry.
        return format == T("tmcd") ? std::make_shared<QLNQTTimecodeSampleEntryAtom>()
                                   : std::make_shared<QLNQTSampleEntryAtom>(format, true);
    case T("clcp"):
        return std::make_shared<QLNQTSampleEntryAtom>(format);
    default:
        return std::make_shared<QLNQTSampleEntryAtom>(format, true);
    }
}

} // namespace

// Starts with the atom itself and goes outward, so the nearest "mdia" answers, including atom when
// it is one.
quint32 QLNQTAtomFactory::handlerTypeAbove(const QLNQTAtom* atom)
{
    for (const QLNQTAtom* a = atom; a; a = a->parent())
        if (const auto* mdia = dynamic_cast<const QLNQTmdiaAtom*>(a))
            return mdia->mediaType();
    return 0;
}

QLNQTAtom::Ptr QLNQTAtomFactory::atomForType(quint32 type, const QLNQTAtom* parent)
{
    const quint32 p = parent ? parent->type() : 0;
    if (p == T("stsd"))
        return sampleEntryFor(type, parent);
    if (p == T("tref"))
        return std::make_shared<QLNQTTrackReferenceAtom>(type);
    // Types here are key indexes: item 1 has type 0x00000001, which matches no case below and
    // would end up a leaf, with its "data" child unparsed.
    if (p == T("ilst"))
        return std::make_shared<QLNQTAtom>(type, QLNQTAtom::Kind::Container);
    // Without this, "tmcd" would reach the default below as a leaf and its "tcmi" would not become
    // an atom.
    if (p == T("gmhd") && type == T("tmcd"))
        return std::make_shared<QLNQTAtom>(type, QLNQTAtom::Kind::Container);
    if (p == T("dref"))
        return std::make_shared<QLNQTFullAtom>(type);
    // Only a "data" atom exactly two levels below "ilst" is a metadata value; elsewhere the type
    // falls through to a leaf.
    if (type == T("data") && parent && parent->parent() && parent->parent()->type() == T("ilst"))
        return std::make_shared<QLNQTdataAtom>();

    switch (type) {
    case T("moov"):
        return std::make_shared<QLNQTmoovAtom>();
    case T("mvhd"):
        return std::make_shared<QLNQTmvhdAtom>();
    case T("tkhd"):
        return std::make_shared<QLNQTtkhdAtom>();
    case T("edts"):
        return std::make_shared<QLNQTedtsAtom>();
    case T("elst"):
        return std::make_shared<QLNQTelstAtom>();
    case T("mdia"):
        return std::make_shared<QLNQTmdiaAtom>();
    case T("mdhd"):
        return std::make_shared<QLNQTmdhdAtom>();
    case T("hdlr"):
        return std::make_shared<QLNQThdlrAtom>();
    case T("stsd"):
        return std::make_shared<QLNQTstsdAtom>();
    case T("stts"):
        return std::make_shared<QLNQTsttsAtom>();
    case T("stsc"):
        return std::make_shared<QLNQTstscAtom>();
    case T("stsz"):
        return std::make_shared<QLNQTstszAtom>();
    // The type is handed on because it sets the entry width when the table is parsed.
    case T("stco"):
    case T("co64"):
        return std::make_shared<QLNQTChunkOffsetAtom>(type);
    case T("meta"):
        return std::make_shared<QLNQTmetaAtom>();
    case T("keys"):
        return std::make_shared<QLNQTkeysAtom>();
    case T("dref"):
        return std::make_shared<QLNQTFullAtom>(type, 0, 0, QLNQTFullAtom::Layout::CountedEntries);
    case T("vmhd"):
    case T("smhd"):
    case T("gmin"):
    case T("tcmi"):
    case T("chan"):
        return std::make_shared<QLNQTFullAtom>(type);
    default:
        break;
    }
    return std::make_shared<QLNQTAtom>(type, isContainerType(type) ? QLNQTAtom::Kind::Container
                                                                   : QLNQTAtom::Kind::Leaf);
}
