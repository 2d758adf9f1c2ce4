#pragma once
// Media atom: the media header, the handler that names the media type, and the media information.
#include "platform/quicktime/QLNQTAtom.h"
#include "platform/quicktime/QLNQThdlrAtom.h"
#include "platform/quicktime/QLNQTmdhdAtom.h"

class QLNQTmdiaAtom : public QLNQTAtom
{
public:
    QLNQTmdiaAtom() : QLNQTAtom(QLNQTType("mdia"), Kind::Container) {}
    // "vide", "soun", "tmcd", "clcp"... from the media handler; 0 without one.
    quint32 mediaType() const
    {
        const auto h = childAs<QLNQThdlrAtom>(QLNQTType("hdlr"));
        return h ? h->componentSubtype() : 0;
    }
    std::shared_ptr<QLNQTmdhdAtom> mediaHeaderAtom() const
    {
        return childAs<QLNQTmdhdAtom>(QLNQTType("mdhd"));
    }
    quint32 timeScale() const
    {
        const auto m = mediaHeaderAtom();
        return m ? m->timeScale() : 0;
    }
};
