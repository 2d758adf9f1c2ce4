// Movie metadata: the container's tags, and the items of the movie's user data and metadata
// atoms ('udta', 'meta' with its 'keys') read from the file's header.
#include <QFileInfo>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/FFmpeg.h"
#include "platform/quicktime/QLNQTAsset.h"
#include "platform/quicktime/QLNQTmetaAtom.h"

namespace
{

QString metadataFourCharText(quint32 code)
{
    const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(bytes, 4);
}

// The demuxer names most items itself ("title" for '\xA9nam'); an item is added under the
// header's own key only when its value is not there already, so the dictionary stays the
// container's tags plus what the demuxer leaves out.
void metadataAddItem(const QString& key, const QVariant& value, QVariantMap* out)
{
    if (out->contains(key))
        return;
    const QString text = value.toString();
    for (auto it = out->cbegin(); it != out->cend(); ++it)
        if (it.value().toString() == text)
            return;
    out->insert(key, value);
}

// Items of one metadata atom: a string key from its key table, else the item's four-character
// code; items under any other kind of key are skipped.
void metadataAddItems(const QLNQTmetaAtom& meta, QVariantMap* out)
{
    const auto keys = meta.keysAtom();
    const auto list = meta.itemListAtom();
    if (!list)
        return;
    for (const auto& entry : list->children()) {
        const auto data = entry->childAs<QLNQTdataAtom>(QLNQTType("data"));
        if (!data)
            continue;
        QString key;
        if (keys) {
            const quint32 index = entry->type();
            if (index < 1 || index > keys->keys().size())
                continue;
            key = QString::fromUtf8(keys->keys()[index - 1].value);
        } else {
            key = metadataFourCharText(entry->type());
        }
        if (key.isEmpty() || key == QLatin1String("meta"))
            continue;
        metadataAddItem(key, data->variantValue(), out);
    }
}

// A QuickTime user-data text: 16-bit length, 16-bit language, then the text.
QVariant metadataUserDataText(const QByteArray& payload)
{
    if (payload.size() < 4)
        return {};
    const int length = (uint8_t(payload[0]) << 8) | uint8_t(payload[1]);
    if (length > payload.size() - 4)
        return {};
    return QString::fromUtf8(payload.constData() + 4, length);
}

} // namespace

void QLNFFmpegMovieAssetReader::loadMetadata()
{
    // The container's tags, as the demuxer reads them from the same atoms.
    QVariantMap tags;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(m_formatContext->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(e->key);
        if (key != QLatin1String("meta"))
            tags.insert(key, QString::fromUtf8(e->value));
    }
    QLNQTAsset asset;
    const auto moov = asset.initWithFile(fileURL().toLocalFile()) ? asset.moovAtom() : nullptr;
    if (moov) {
        if (const auto meta = moov->childAs<QLNQTmetaAtom>(QLNQTType("meta")))
            metadataAddItems(*meta, &tags);
        if (const auto udta = moov->childWithType(QLNQTType("udta"))) {
            for (const auto& child : udta->children()) {
                if (const auto meta = std::dynamic_pointer_cast<QLNQTmetaAtom>(child)) {
                    metadataAddItems(*meta, &tags);
                    continue;
                }
                if ((child->type() >> 24) != 0xA9 || !child->children().empty())
                    continue; // QuickTime texts are the '©' items
                const QVariant text = metadataUserDataText(child->payload());
                if (text.isValid())
                    metadataAddItem(metadataFourCharText(child->type()), text, &tags);
            }
        }
    }
    m_metadata = tags;
}
