/*
 * Finds tracks by media type or identifier through a linear search of the "trak" children in file
 * order. Tracks lacking the atom that a search needs are passed over.
 */
#include "platform/quicktime/QLNQTmoovAtom.h"

#include "platform/quicktime/QLNQTmdiaAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

QLNQTAtom::Ptr QLNQTmoovAtom::trackAtomForMediaType(quint32 mediaType, int index) const
{
    for (const auto& t : trackAtoms()) {
        const auto mdia = t->childAs<QLNQTmdiaAtom>(QLNQTType("mdia"));
        // The index drops only on a type match, because && stops earlier otherwise. Index 1 for
        // "soun" thus skips one sound track, whatever other tracks lie between.
        if (mdia && mdia->mediaType() == mediaType && index-- == 0)
            return t;
    }
    return nullptr;
}

QLNQTAtom::Ptr QLNQTmoovAtom::trackAtomWithID(quint32 trackID) const
{
    for (const auto& t : trackAtoms()) {
        const auto tkhd = t->childAs<QLNQTtkhdAtom>(QLNQTType("tkhd"));
        if (tkhd && tkhd->trackID() == trackID)
            return t;
    }
    return nullptr;
}

quint32 QLNQTmoovAtom::nextUnusedTrackID() const
{
    quint32 next = 1;
    for (const auto& t : trackAtoms())
        if (const auto tkhd = t->childAs<QLNQTtkhdAtom>(QLNQTType("tkhd")))
            next = qMax(next, tkhd->trackID() + 1);
    return next;
}
