#pragma once
// Sample description table: the entry count followed by the sample entries.
#include "platform/quicktime/QLNQTFullAtom.h"
#include "platform/quicktime/QLNQTSampleEntryAtom.h"

class QLNQTstsdAtom : public QLNQTFullAtom
{
public:
    QLNQTstsdAtom() : QLNQTFullAtom(QLNQTType("stsd"), 0, 0, Layout::CountedEntries) {}
    static std::shared_ptr<QLNQTstsdAtom> make(const std::shared_ptr<QLNQTSampleEntryAtom>& entry)
    {
        auto a = std::make_shared<QLNQTstsdAtom>();
        if (entry)
            a->addChild(entry);
        return a;
    }
    int sampleEntryCount() const { return int(children().size()); }
    // The index-th entry (from 0); sample description IDs in the tables count from 1.
    std::shared_ptr<QLNQTSampleEntryAtom> sampleEntry(int index) const
    {
        if (index < 0 || index >= sampleEntryCount())
            return nullptr;
        return std::dynamic_pointer_cast<QLNQTSampleEntryAtom>(children()[size_t(index)]);
    }
};
