#pragma once
// Chooses the atom class for a type read from a file. The parent decides where a type means
// different things: "tmcd" is a sample description inside "stsd", a reference list inside
// "tref" and a container inside "gmhd"; items of "ilst" are typed by key index.
#include "platform/quicktime/QLNQTAtom.h"

class QLNQTAtomFactory
{
public:
    static QLNQTAtom::Ptr atomForType(quint32 type, const QLNQTAtom* parent);
    // The media handler type of the track that holds atom, 0 outside a track.
    static quint32 handlerTypeAbove(const QLNQTAtom* atom);
};
