#pragma once
// Movie atom: the movie header and the tracks.
#include "platform/quicktime/QLNQTAtom.h"
#include "platform/quicktime/QLNQTmvhdAtom.h"

class QLNQTmoovAtom : public QLNQTAtom
{
public:
    QLNQTmoovAtom() : QLNQTAtom(QLNQTType("moov"), Kind::Container) {}

    std::shared_ptr<QLNQTmvhdAtom> movieHeaderAtom() const
    {
        return childAs<QLNQTmvhdAtom>(QLNQTType("mvhd"));
    }
    std::vector<Ptr> trackAtoms() const { return childrenWithType(QLNQTType("trak")); }
    // The index-th (from 0) track whose media handler is of mediaType; null when there is none.
    Ptr trackAtomForMediaType(quint32 mediaType, int index) const;
    // The track whose header carries trackID.
    Ptr trackAtomWithID(quint32 trackID) const;
    // One more than the largest track identifier in use.
    quint32 nextUnusedTrackID() const;
};
