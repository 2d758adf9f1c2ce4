/*
 * Builds, extends and queries metadata by joining two children: an entry of the item list has a
 * key's index as its atom type, and the key table turns that index back into a key. addItem()
 * creates whatever children are missing, items() does the join, and valueForKey() searches its
 * result.
 */
#include "platform/quicktime/QLNQTmetaAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

std::shared_ptr<QLNQTmetaAtom> QLNQTmetaAtom::makeMetadata()
{
    auto m = std::make_shared<QLNQTmetaAtom>();
    auto hdlr = QLNQThdlrAtom::make(0, QLNQTType("mdta"));
    // Has an effect only once a name is set, since an empty name is a single zero byte in both
    // string forms.
    hdlr->setPascalName(false);
    m->addChild(hdlr);
    m->addChild(std::make_shared<QLNQTkeysAtom>());
    m->addChild(container(QLNQTType("ilst")));
    return m;
}

void QLNQTmetaAtom::addItem(const QByteArray& key, const std::shared_ptr<QLNQTdataAtom>& value)
{
    // The handler comes first because the key table is then placed relative to it.
    if (!handlerAtom()) {
        auto hdlr = QLNQThdlrAtom::make(0, QLNQTType("mdta"));
        hdlr->setPascalName(false);
        insertChildAtIndex(hdlr, 0);
    }
    auto keys = keysAtom();
    if (!keys) {
        keys = std::make_shared<QLNQTkeysAtom>();
        if (!insertChild(keys, QLNQTType("hdlr")))
            addChild(keys);
    }
    auto ilst = itemListAtom();
    if (!ilst) {
        ilst = container(QLNQTType("ilst"));
        addChild(ilst);
    }
    // Adding the same key twice reuses its index but appends a second entry, and valueForKey()
    // then finds the earlier one. If the key is third in the table, the entry's type is the number
    // 3.
    const quint32 index = keys->addKey(key);
    ilst->addChild(container(index, {value}));
}

std::vector<QLNQTmetaAtom::Item> QLNQTmetaAtom::items() const
{
    std::vector<Item> out;
    const auto keys = keysAtom();
    const auto ilst = itemListAtom();
    if (!ilst)
        return out;
    for (const auto& entry : ilst->children()) {
        Item item;
        const quint32 index = entry->type();
        // An index of 0 or past the table, or a missing table, leaves the key empty and the
        // namespace 0, but the item is still returned.
        if (keys && index >= 1 && index <= keys->keys().size()) {
            item.key = keys->keys()[index - 1].value;
            item.keyNamespace = keys->keys()[index - 1].keyNamespace;
        }
        item.data = entry->childAs<QLNQTdataAtom>(QLNQTType("data"));
        out.push_back(item);
    }
    return out;
}

QVariant QLNQTmetaAtom::valueForKey(const QByteArray& key) const
{
    // Items without a "data" atom are passed over, so a later item under the same key can supply
    // the value.
    for (const auto& item : items())
        if (item.key == key && item.data)
            return item.data->variantValue();
    return {};
}

bool QLNQTmetaAtom::parsePayload(QLNQTByteReader& r, int depth, Error* error)
{
    // A child's size is never 0, so four zero bytes first are version and flags.
    m_fullAtom = r.remaining() >= 4 && r.current()[0] == 0 && r.current()[1] == 0 && r.current()[2] == 0 &&
                 r.current()[3] == 0;
    if (m_fullAtom)
        r.skip(4);
    return parseChildren(r, depth, error);
}

void QLNQTmetaAtom::writePayload(QByteArray& out) const
{
    // Writing zero restores exactly what was read, since parsePayload() accepts only four zero
    // bytes as version and flags.
    if (m_fullAtom)
        QLNQTByteWriter(out).u32(0);
    writeChildren(out);
}
