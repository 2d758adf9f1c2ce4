// Tree editing, typed fields and the forms other writers use, read and written back.
#include "QLNQTTestMovie.h"

#include "platform/quicktime/QLNQTAtomBuilder.h"
#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"
#include "platform/quicktime/QLNQTChunkOffsetAtom.h"
#include "platform/quicktime/QLNQTedtsAtom.h"
#include "platform/quicktime/QLNQTmdhdAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTstscAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

#include <gtest/gtest.h>

namespace
{

// Writes the atom inside a new "moov", parses the bytes and returns what is found at the path,
// which therefore starts with "moov". A parse failure is recorded without stopping the test, so
// callers that dereference the result should check it first.
QLNQTAtom::Ptr reparse(const QLNQTAtom::Ptr& atom, const QString& path)
{
    QLNQTAsset asset;
    Error error;
    auto moov = QLNQTAtom::container(QLNQTType("moov"), {atom});
    EXPECT_TRUE(asset.initWithData(moov->data(), &error)) << error.description().toStdString();
    return asset.atomAtPath(path);
}

// Covers lookups by path, by media type and by track ID on a movie whose third track is the sound
// track.
TEST(QLNQTAtomTree, pathsFindChildrenByTypeAndIndex)
{
    const auto movie = QLNQTTestMovie::make(3);
    const auto& moov = movie.moov;
    EXPECT_EQ(moov->atomAtPathAs<QLNQTmdhdAtom>(u"trak[2]/mdia/mdhd")->timeScale(), 48000u);
    // A step without an index means the first child of that type.
    EXPECT_EQ(moov->atomAtPath(u"trak/mdia/minf/stbl/co64"),
              moov->atomAtPath(u"trak[0]/mdia/minf/stbl/co64"));
    // In turn: an index past the last track, an index that is no number, a missing bracket, a type
    // of two characters, a negative index and a type that is absent. All give null instead of an
    // error.
    for (const char16_t* bad : {u"trak[3]/mdia", u"trak[x]", u"trak[1", u"tr/mdia", u"trak[-1]", u"nope"})
        EXPECT_FALSE(moov->atomAtPath(bad)) << QString::fromUtf16(bad).toStdString();
    // The second argument counts only tracks of that media type, so the only sound track is number
    // 0 although it is trak[2].
    EXPECT_EQ(moov->trackAtomForMediaType(QLNQTType("soun"), 0), moov->atomAtPath(u"trak[2]"));
    EXPECT_FALSE(moov->trackAtomForMediaType(QLNQTType("soun"), 1));
    EXPECT_FALSE(moov->trackAtomForMediaType(QLNQTType("clcp"), 0));
    // Track IDs start at 1 in this movie and path indexes at 0, so ID 2 is trak[1].
    EXPECT_EQ(moov->trackAtomWithID(2), moov->atomAtPath(u"trak[1]"));
}

// Follows one edit atom and one track header through insert, move, replace and remove, checking
// parent links after the steps, then checks that the written size reflects the children that
// remain.
TEST(QLNQTAtomTree, editingKeepsParentsConsistentAndSizesRecomputed)
{
    auto trak = QLNQTAtom::container(QLNQTType("trak"),
                                     {QLNQTtkhdAtom::make(1, 10), QLNQTAtom::leaf(QLNQTType("tapt")),
                                      QLNQTAtom::container(QLNQTType("mdia"))});
    // The edit atom goes after the aperture atom; without an anchor nothing is inserted.
    auto edts = QLNQTedtsAtom::make(10);
    EXPECT_FALSE(trak->insertChild(edts, QLNQTType("load")));
    // A refused insert must leave the atom without a parent, so that it can still be inserted
    // elsewhere.
    EXPECT_EQ(edts->parent(), nullptr);
    ASSERT_TRUE(trak->insertChild(edts, QLNQTType("tapt")));
    // The header is at 0 and the anchor at 1, so the new child lands right behind the anchor at 2.
    EXPECT_EQ(trak->indexOfChild(edts.get()), 2);
    EXPECT_EQ(edts->parent(), trak.get());

    // Moving a child to another parent takes it out of the first.
    auto other = QLNQTAtom::container(QLNQTType("udta"));
    other->addChild(edts);
    EXPECT_EQ(trak->indexOfChild(edts.get()), -1);
    EXPECT_EQ(edts->parent(), other.get());

    auto tkhd = trak->childWithType(QLNQTType("tkhd"));
    auto replacement = QLNQTtkhdAtom::make(7, 20);
    ASSERT_TRUE(trak->replaceChild(tkhd.get(), replacement));
    // The replaced atom stays alive through the local pointer, but must no longer point to its old
    // parent.
    EXPECT_EQ(tkhd->parent(), nullptr);
    EXPECT_EQ(trak->indexOfChild(replacement.get()), 0);
    EXPECT_TRUE(trak->removeChild(trak->childWithType(QLNQTType("tapt")).get()));
    // The old header left the tree when it was replaced, so removing it again reports false.
    EXPECT_FALSE(trak->removeChild(tkhd.get()));

    const QByteArray bytes = trak->data();
    // What remains is the container's own 8-byte header, a 92-byte version 0 track header and an
    // empty "mdia" of 8 bytes: 108 in all.
    EXPECT_EQ(bytes.size(), 8 + 92 + 8);
    // Sizes are big-endian, so byte 3 is the lowest byte of the size field.
    EXPECT_EQ(quint8(bytes[3]), 108);
    EXPECT_EQ(reparse(trak, "moov/trak")->data(), bytes);
}

// Measures four atoms with small times, raises the times beyond 32 bits and measures again. No
// version is set by hand: the wider form has to follow from the values.
TEST(QLNQTAtomTree, timesAbove32BitsSwitchToVersion1AndReadBack)
{
    const quint64 big = 0x123456789ull;
    auto mvhd = QLNQTmvhdAtom::make(25000, 1000, 2);
    auto tkhd = QLNQTtkhdAtom::make(1, 1000);
    auto mdhd = QLNQTmdhdAtom::make(48000, 1000);
    auto elst = QLNQTelstAtom::make({QLNQTEditListEntry(1000, 0, 1.0)});
    const qsizetype small[] = {mvhd->data().size(), tkhd->data().size(), mdhd->data().size(),
                               elst->data().size()};
    mvhd->setDuration(big);
    tkhd->setDuration(big);
    mdhd->setDuration(big);
    elst->editListEntries()[0].setTrackDuration(big);
    // A media time of -1 marks an empty edit, so the sign must survive in the 64-bit form too.
    elst->editListEntries()[0].setMediaTime(-1);
    const qsizetype wide[] = {mvhd->data().size(), tkhd->data().size(), mdhd->data().size(),
                              elst->data().size()};
    // The three header atoms widen creation time, modification time and duration by 4 bytes each,
    // 12 together. The edit list widens the duration and media time of its one entry, 8 together.
    const int extra[] = {12, 12, 12, 8};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wide[i], small[i] + extra[i]) << i;

    auto moov = QLNQTAtom::container(
        QLNQTType("moov"),
        {mvhd, QLNQTAtom::container(QLNQTType("trak"), {tkhd, QLNQTAtom::container(QLNQTType("edts"), {elst}),
                                                        QLNQTAtom::container(QLNQTType("mdia"), {mdhd})})});
    QLNQTAsset asset;
    ASSERT_TRUE(asset.initWithData(moov->data()));
    EXPECT_EQ(asset.atomAtPathAs<QLNQTmvhdAtom>(u"moov/mvhd")->duration(), big);
    EXPECT_EQ(asset.atomAtPathAs<QLNQTmvhdAtom>(u"moov/mvhd")->version(), 1);
    // The next track ID comes after the widened times and would be wrong if the reader used the
    // 32-bit layout.
    EXPECT_EQ(asset.atomAtPathAs<QLNQTmvhdAtom>(u"moov/mvhd")->nextTrackID(), 2u);
    EXPECT_EQ(asset.atomAtPathAs<QLNQTtkhdAtom>(u"moov/trak/tkhd")->duration(), big);
    EXPECT_EQ(asset.atomAtPathAs<QLNQTmdhdAtom>(u"moov/trak/mdia/mdhd")->duration(), big);
    EXPECT_EQ(asset.atomAtPathAs<QLNQTmdhdAtom>(u"moov/trak/mdia/mdhd")->timeScale(), 48000u);
    const auto entries = asset.atomAtPathAs<QLNQTelstAtom>(u"moov/trak/edts/elst")->editListEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], QLNQTEditListEntry(big, -1, 1.0));
    // Writing the parsed tree again must give the same bytes, so reading does not change the
    // chosen version.
    EXPECT_EQ(asset.assetData(), moov->data());
}

TEST(QLNQTAtomTree, chunkOffsetsBeyond4GiBWidenStcoToCo64)
{
    // The list asks for the 32-bit form, and 0xFFFFFFFF is the largest offset that still fits it.
    auto stco = QLNQTChunkOffsetAtom::make(false, {16, 0xFFFFFFFFull});
    // The type follows the four size bytes.
    EXPECT_EQ(stco->data().mid(4, 4), "stco");
    // Adding through the reference is enough to switch the form; no setter is called.
    stco->chunkOffsets().push_back(0x100000010ull);
    EXPECT_TRUE(stco->is64Bit());
    // The path asks for "co64", so the lookup itself proves that the written type changed with the
    // entry width.
    auto read = std::dynamic_pointer_cast<QLNQTChunkOffsetAtom>(reparse(stco, "moov/co64"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->chunkOffsets(), (std::vector<quint64>{16, 0xFFFFFFFFull, 0x100000010ull}));
}

TEST(QLNQTAtomTree, sampleToChunkRunsExpandPerChunk)
{
    using E = QLNQTSampleToChunkEntry;
    // Each entry gives the first chunk it applies to, counted from 1, the samples per chunk and
    // the sample description index. It holds until the next entry's first chunk.
    auto stsc = QLNQTstscAtom::make({E::sampleToChunkEntryWithFirstChunk(1, 7, 1),
                                     E::sampleToChunkEntryWithFirstChunk(4, 4, 1),
                                     E::sampleToChunkEntryWithFirstChunk(5, 7, 1)});
    // The table does not say how many chunks exist, so the caller passes 6. Chunks 1 to 3 get 7
    // samples, chunk 4 gets 4, and the last run covers chunks 5 and 6.
    EXPECT_EQ(stsc->samplesPerChunk(6), (std::vector<quint32>{7, 7, 7, 4, 7, 7}));
}

TEST(QLNQTAtomTree, mediaDataHeadersAndSizeZero)
{
    // A payload too large for 32 bits gets the 64-bit size field on its own.
    const QByteArray big = QLNQTAtomBuilder::mediaDataHeader(qint64(5) << 30)->data();
    // The long header is a 4-byte size, a 4-byte type and an 8-byte size.
    ASSERT_EQ(big.size(), 16);
    QLNQTByteReader r(big.constData(), big.size());
    // A 32-bit size of 1 says that the real size follows the type as 64 bits.
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), QLNQTType("mdat"));
    // The size counts the header too, here its 16 bytes on top of the 5 GiB payload.
    EXPECT_EQ(r.u64(), (quint64(5) << 30) + 16);
    // 0x6c is 108, the 100 payload bytes plus the short 8-byte header.
    EXPECT_EQ(QLNQTAtomBuilder::mediaDataHeader(100)->data().toHex(), "0000006c6d646174");

    // Size 0 on the last top-level atom runs to the end and is written back as 0.
    QByteArray file = QLNQTTestMovie::make(1).moov->data();
    file.append(QByteArray::fromHex("000000006d646174") + QByteArray(100, 'x'));
    QLNQTAsset asset;
    Error error;
    ASSERT_TRUE(asset.initWithData(file, &error)) << error.description().toStdString();
    const auto mdat = asset.atoms().back();
    EXPECT_TRUE(mdat->extendsToEnd());
    EXPECT_EQ(mdat->payload().size(), 100);
    // The original size 0 must come back rather than the 108 bytes the atom really spans.
    EXPECT_EQ(asset.assetData(), file);

    // The header region of a growing file: its "mdat" announces more data than the region holds.
    QByteArray region = QLNQTTestMovie::make(1).moov->data();
    region.append(QLNQTAtomBuilder::free(64)->data());
    region.append(QLNQTAtomBuilder::mediaDataHeader(1000000)->data());
    region.append(QLNQTAtomBuilder::wide()->data());
    ASSERT_TRUE(asset.initWithData(region, &error)) << error.description().toStdString();
    // The 8 bytes of the "wide" atom lie inside the payload that "mdat" announces, so they are not
    // counted as a fourth atom.
    ASSERT_EQ(asset.atoms().size(), 3u);
    EXPECT_EQ(asset.atoms()[1]->size(), 64);
    EXPECT_EQ(asset.atoms()[2]->externalPayloadSize(), 1000000);
    // The "mdat" header and the "wide" atom take the last 16 bytes of the region, so "mdat" starts
    // 16 bytes before its end.
    EXPECT_EQ(asset.atoms()[2]->sourceOffset(), region.size() - 16);
}

// Forms other writers produce (version 1 headers, a C-string handler name, "meta" with version
// and flags, a user data list ending in a 32-bit zero) read with their values and written back
// byte for byte.
TEST(QLNQTAtomTree, foreignFormsRoundTrip)
{
    QByteArray mvhd1;
    {
        QLNQTByteWriter w(mvhd1);
        // The size of a version 1 movie header: 108 bytes for version 0 plus 4 more for each of
        // its three times.
        w.u32(120);
        w.u32(QLNQTType("mvhd"));
        // The version is the top byte and the flags are the lower three, so this is version 1
        // without flags.
        w.u32(0x01000000);
        w.u64(1);
        w.u64(2);
        w.u32(1000);
        // This duration needs more than 32 bits, so a reader that takes only half of the field
        // gets a wrong value.
        w.u64(0x200000000ull);
        // The rate is 16.16 fixed point and the volume below it 8.8, so both are 1.0.
        w.u32(0x10000);
        w.u16(0x100);
        w.zeros(10);
        for (qint32 m : QLNQTmvhdAtom::kIdentityMatrix)
            w.s32(m);
        w.zeros(24);
        w.u32(5);
    }
    QByteArray hdlr;
    {
        QLNQTByteWriter w(hdlr);
        const QByteArray name("SoundHandler");
        // 32 bytes of fixed fields, the 12 characters of the name and its closing zero give 45.
        w.u32(quint32(32 + name.size() + 1));
        w.u32(QLNQTType("hdlr"));
        w.u32(0);
        w.u32(0);
        w.u32(QLNQTType("soun"));
        w.zeros(12);
        w.bytes(name);
        w.u8(0);
    }
    QByteArray meta;
    {
        QLNQTByteWriter w(meta);
        const QByteArray key("com.example.rate");
        // 16 bytes cover size, type, version with flags, and entry count. The single entry adds 8
        // bytes of its own header and the 16-character key, so the atom has 40.
        const int keysSize = 16 + 8 + key.size();
        // Headers of the list and of its item take 8 bytes each, the "data" atom has 16 bytes
        // before its value, and the float takes 4: 36 in all.
        const int ilstSize = 8 + 8 + 16 + 4;
        // 12 bytes up to the first child, 33 for the handler with its empty name, 40 for the keys
        // and 36 for the list give 121.
        w.u32(quint32(12 + 33 + keysSize + ilstSize));
        w.u32(QLNQTType("meta"));
        w.u32(0);
        w.u32(33);
        w.u32(QLNQTType("hdlr"));
        w.u32(0);
        w.u32(0);
        w.u32(QLNQTType("mdta"));
        w.zeros(12);
        w.u8(0);
        w.u32(quint32(keysSize));
        w.u32(QLNQTType("keys"));
        w.u32(0);
        w.u32(1);
        w.u32(quint32(8 + key.size()));
        w.u32(QLNQTType("mdta"));
        w.bytes(key);
        w.u32(quint32(ilstSize));
        w.u32(QLNQTType("ilst"));
        w.u32(8 + 20);
        // In this list the item's type field holds the number of its key, counted from 1.
        w.u32(1);
        w.u32(20);
        w.u32(QLNQTType("data"));
        w.u32(QLNQTdataAtom::kFloat32BE);
        w.u32(0);
        w.f32(29.97f);
    }
    QByteArray udta;
    {
        QLNQTByteWriter w(udta);
        w.u32(8 + 12 + 4);
        w.u32(QLNQTType("udta"));
        w.u32(12);
        w.u32(0xA96E616D);
        w.u16(0);
        w.u16(0); // an empty name item
        // Four bytes are too few for an atom header; the parser has to keep them as the
        // container's trailer instead of reporting stray bytes.
        w.u32(0);
    }
    QByteArray moov;
    {
        QLNQTByteWriter w(moov);
        w.u32(quint32(8 + mvhd1.size() + hdlr.size() + meta.size() + udta.size()));
        w.u32(QLNQTType("moov"));
        w.bytes(mvhd1);
        w.bytes(hdlr);
        w.bytes(meta);
        w.bytes(udta);
    }
    QLNQTAsset asset;
    Error error;
    ASSERT_TRUE(asset.initWithData(moov, &error)) << error.description().toStdString();
    // Equal bytes show that each foreign form is remembered and not converted to the form the
    // builders use.
    EXPECT_EQ(asset.assetData(), moov);
    const auto mv = asset.atomAtPathAs<QLNQTmvhdAtom>(u"moov/mvhd");
    EXPECT_EQ(mv->duration(), 0x200000000ull);
    EXPECT_EQ(mv->creationTime(), 1u);
    EXPECT_EQ(mv->nextTrackID(), 5u);
    const auto h = asset.atomAtPathAs<QLNQThdlrAtom>(u"moov/hdlr");
    EXPECT_EQ(h->name(), "SoundHandler");
    EXPECT_FALSE(h->hasPascalName());
    const auto m = asset.atomAtPathAs<QLNQTmetaAtom>(u"moov/meta");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->hasVersionAndFlags());
    // The value was stored as a 32-bit float, so it is compared at that precision.
    EXPECT_FLOAT_EQ(float(m->valueForKey("com.example.rate").toDouble()), 29.97f);
    EXPECT_EQ(asset.atomAtPath(u"moov/udta")->trailer(), QByteArray(4, '\0'));
}

// Writes one metadata item per case and checks after reading that both the stored width and the
// decoded variant are as expected.
TEST(QLNQTAtomTree, metadataValuesDecodeByType)
{
    struct Case {
        std::shared_ptr<QLNQTdataAtom> atom;
        QVariant expected;
        int bytes;
    };
    // The last column is the encoded size. "Zoë" takes 4 bytes because its last letter needs two
    // in UTF-8. signedInteger() narrows by value: -2 fits 1 byte, 40000 exceeds a signed 16-bit
    // integer and takes 4, and 2 to the 40th takes 8, while signedInteger64(7) keeps 8. The final
    // case declares a 64-bit type but has only one byte, so its raw bytes come back instead of a
    // number.
    const Case cases[] = {
        {QLNQTdataAtom::utf8(QStringLiteral("Zoë")), QStringLiteral("Zoë"), 4},
        {QLNQTdataAtom::float64(-0.5), -0.5, 8},
        {QLNQTdataAtom::signedInteger(-2), qint64(-2), 1},
        {QLNQTdataAtom::signedInteger(40000), qint64(40000), 4},
        {QLNQTdataAtom::signedInteger(41943040), qint64(41943040), 4},
        {QLNQTdataAtom::signedInteger(qint64(1) << 40), qint64(1) << 40, 8},
        {QLNQTdataAtom::signedInteger64(7), qint64(7), 8},
        {QLNQTdataAtom::make(QLNQTdataAtom::kUInt16BE, QByteArray::fromHex("fffe")), quint64(0xfffe), 2},
        {QLNQTdataAtom::make(QLNQTdataAtom::kSInt64BE, QByteArray::fromHex("01")), QByteArray::fromHex("01"),
         1},
    };
    auto meta = QLNQTmetaAtom::makeMetadata();
    for (size_t i = 0; i < std::size(cases); ++i)
        meta->addItem("k" + QByteArray::number(int(i)), cases[i].atom);
    meta->addItem("k0", QLNQTdataAtom::utf8(QStringLiteral("second")));
    auto read = std::dynamic_pointer_cast<QLNQTmetaAtom>(reparse(meta, "moov/meta"));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->hasVersionAndFlags());
    EXPECT_EQ(read->keysAtom()->keys().size(), std::size(cases)); // "k0" is used twice, stored once
    const auto items = read->items();
    // The repeated key adds an item but no key, so there is one item more than there are cases.
    ASSERT_EQ(items.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(items[i].key, "k" + QByteArray::number(int(i)));
        EXPECT_EQ(items[i].data->value().size(), cases[i].bytes) << i;
        EXPECT_EQ(items[i].data->variantValue(), cases[i].expected) << i;
    }
    EXPECT_EQ(items.back().key, "k0");
    // With two items under one key, the lookup returns the first one added.
    EXPECT_EQ(read->valueForKey("k0"), QVariant(QStringLiteral("Zoë")));
    EXPECT_FALSE(read->valueForKey("absent").isValid());
}

} // namespace
