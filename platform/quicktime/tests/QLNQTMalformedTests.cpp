// Malformed input gives an Error, never a crash or a read past the data.
#include "QLNQTTestMovie.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Builds one raw atom without the library's own atom classes, so that it can be wrong on purpose.
// A negative sizeField writes the true size; any other value is written as given while the payload
// stays as it is. For example, 20 payload bytes with sizeField 100 make 28 bytes that claim to be
// 100.
QByteArray atom(const char (&type)[5], const QByteArray& payload, qint64 sizeField = -1)
{
    QByteArray out;
    QLNQTByteWriter w(out);
    w.u32(quint32(sizeField < 0 ? payload.size() + 8 : sizeField));
    w.u32(QLNQTType(type));
    return out + payload;
}

// Puts a zero version and zero flags in front of the fields.
QByteArray full(const QByteArray& rest)
{
    return QByteArray(4, '\0') + rest;
}

QByteArray u32s(std::initializer_list<quint32> values)
{
    QByteArray out;
    QLNQTByteWriter w(out);
    for (auto v : values)
        w.u32(v);
    return out;
}

// Wraps an empty "free" atom in the given number of "udta" levels and a "moov", so the tree is two
// levels deeper than the argument.
QByteArray nested(int depth)
{
    QByteArray inner = atom("free", {});
    for (int i = 0; i < depth; ++i)
        inner = atom("udta", inner);
    return atom("moov", inner);
}

struct Case {
    const char* name;
    QByteArray data;
    qint64 code;
};

// Runs one broken input per row and checks the error domain, the exact code and that no atoms
// remain in the asset.
TEST(QLNQTMalformed, eachFaultGivesItsError)
{
    // The table separates similar faults. An atom that overruns the data is truncated, but a child
    // that overruns its parent has an invalid size. In "64-bit size below 16" the size field 1
    // announces a 64-bit size, and that size is 8, less than its own header. The unknown version
    // has a payload of 100 bytes, the length of a version 0 header, so only the version byte can
    // be at fault. The "co64" row claims two 8-byte offsets but carries one.
    const Case cases[] = {
        {"header cut", QByteArray::fromHex("0000006c6d6f"), QLNQTErrorTruncated},
        {"atom past end of data", atom("moov", QByteArray(20, '\0'), 100), QLNQTErrorTruncated},
        {"child past parent end", atom("moov", atom("trak", QByteArray(8, '\0'), 40)), QLNQTErrorInvalidSize},
        {"size below 8", atom("moov", atom("trak", {}, 4)), QLNQTErrorInvalidSize},
        {"size 0 inside a container", atom("moov", atom("trak", QByteArray(8, 'x'), 0)),
         QLNQTErrorInvalidSize},
        {"64-bit size below 16", atom("moov", {}, 1) + u32s({0, 8}), QLNQTErrorInvalidSize},
        {"64-bit size cut", atom("moov", QByteArray(2, '\0'), 1), QLNQTErrorTruncated},
        {"stray bytes", atom("moov", atom("free", {}) + "abc"), QLNQTErrorTruncated},
        {"too deep", nested(QLNQTAtom::kMaxDepth), QLNQTErrorTooDeep},
        {"mvhd too short", atom("moov", atom("mvhd", full(QByteArray(20, '\0')))), QLNQTErrorTruncated},
        {"mvhd unknown version", atom("moov", atom("mvhd", QByteArray(1, 2) + QByteArray(99, '\0'))),
         QLNQTErrorMalformed},
        {"stts count past end", atom("moov", atom("stts", full(u32s({1000, 1, 1})))), QLNQTErrorTruncated},
        {"stsz count past end", atom("moov", atom("stsz", full(u32s({0, 3, 1, 2})))), QLNQTErrorTruncated},
        {"co64 count past end", atom("moov", atom("co64", full(u32s({2, 0, 1})))), QLNQTErrorTruncated},
        {"stsd count mismatch",
         atom("moov", atom("stsd", full(u32s({2}) + atom("c608", QByteArray(8, '\0'))))),
         QLNQTErrorMalformed},
        {"keys entry size below 8",
         atom("moov", atom("meta", atom("keys", full(u32s({1, 4, QLNQTType("mdta")}))))),
         QLNQTErrorInvalidSize},
        {"track reference not a list", atom("moov", atom("tref", atom("tmcd", "12345"))),
         QLNQTErrorMalformed},
        {"no movie", atom("free", {}), QLNQTErrorNoMovie},
    };
    // A new asset and error per row keep one failure from hiding another.
    for (const auto& c : cases) {
        QLNQTAsset asset;
        Error error;
        EXPECT_FALSE(asset.initWithData(c.data, &error)) << c.name;
        EXPECT_EQ(error.domain(), QLNQTErrorDomain) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.localizedDescription().toStdString();
        // A failed parse must not leave a partly built tree behind.
        EXPECT_TRUE(asset.atoms().empty()) << c.name;
    }
    // One level less than the limit is accepted.
    QLNQTAsset asset;
    EXPECT_TRUE(asset.initWithData(nested(QLNQTAtom::kMaxDepth - 2)));
}

// Every prefix of a real header, and every size field set to a hostile value, parses or fails
// cleanly; a prefix never parses as the whole header.
TEST(QLNQTMalformed, cutAndCorruptedHeadersFailCleanly)
{
    const QByteArray moov = QLNQTTestMovie::make(2).moov->data();
    // The loop starts with empty input and stops one byte short of the full header, so every pass
    // has to fail.
    for (qsizetype n = 0; n < moov.size(); ++n) {
        QLNQTAsset asset;
        Error error;
        EXPECT_FALSE(asset.initWithData(moov.left(n), &error)) << n;
        EXPECT_TRUE(error) << n;
    }
    // Positions of every size field: walk the tree of the valid header.
    std::vector<qsizetype> sizeFields;
    QLNQTAsset valid;
    ASSERT_TRUE(valid.initWithData(moov));
    // The lambda calls itself, which needs a std::function variable captured by reference.
    std::function<void(const QLNQTAtom&)> walk = [&](const QLNQTAtom& a) {
        // An atom starts with its size field, so its source offset is also the position to
        // overwrite.
        sizeFields.push_back(qsizetype(a.sourceOffset()));
        for (const auto& c : a.children())
            walk(*c);
    };
    walk(*valid.moovAtom());
    // Guards the loop below: if the walk found only a few atoms, it would pass without testing
    // much.
    ASSERT_GT(sizeFields.size(), 60u);
    for (qsizetype at : sizeFields) {
        // The values cover the special sizes 0 and 1, one below the 8-byte header, one just above
        // it, and the largest signed and unsigned numbers.
        for (quint32 value : {0u, 1u, 7u, 9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            QByteArray bad = moov;
            for (int i = 0; i < 4; ++i)
                bad[at + i] = char(value >> (24 - 8 * i));
            QLNQTAsset asset;
            Error error;
            // Some changed sizes may still parse, so success is allowed here; a failure has to
            // fill in the error.
            if (!asset.initWithData(bad, &error)) {
                EXPECT_TRUE(error) << at << " " << value;
            }
        }
    }
}

TEST(QLNQTMalformed, filesReportTheirPath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.mov");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first 500 bytes hold the size field of "moov" but not all of its content, so the file
    // ends inside the atom.
    f.write(QLNQTTestMovie::make(1).moov->data().left(500));
    f.close();
    QLNQTAsset asset;
    Error error;
    EXPECT_FALSE(asset.initWithFile(path, &error));
    EXPECT_EQ(error.code(), QLNQTErrorTruncated);
    EXPECT_EQ(error.userInfo().value(NSFilePathErrorKey).toString(), path);
    // A file that cannot be opened has a code of its own, distinct from one that is cut short.
    EXPECT_FALSE(asset.initWithFile(dir.filePath("missing.mov"), &error));
    EXPECT_EQ(error.code(), QLNQTErrorFile);
}

TEST(QLNQTMalformed, byteReaderStopsAtTheEnd)
{
    const char bytes[] = {1, 2, 3};
    QLNQTByteReader r(bytes, 3);
    EXPECT_EQ(r.u16(), 0x0102);
    // Only one byte is left, so the 4-byte read gives 0, not a partial value, and clears ok().
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    // One byte was still unread, but after a failed read nothing more is handed out.
    EXPECT_TRUE(r.bytes(1).isEmpty());
    // A negative skip is refused, so a computed length cannot move the reader backwards.
    EXPECT_FALSE(r.skip(-1));
}

} // namespace

// Filler is measured, not read (a recording's header region is mostly filler), and must still lie
// inside the file.
TEST(QLNQTMalformed, fillerInAFileIsMeasuredNotLoaded)
{
    QTemporaryDir dir;
    const QByteArray moov = QLNQTTestMovie::make(1).moov->data();
    const QByteArray filler = atom("free", QByteArray(1 << 20, '\x5a'));
    const QByteArray media = atom("mdat", QByteArray(64, '\x01'));
    // 0 writes the complete file; 1000 leaves off the last 1000 bytes of the filler and the media
    // after it.
    for (const qsizetype cut : {qsizetype(0), qsizetype(1000)}) {
        SCOPED_TRACE(cut);
        const QString path = dir.filePath(QStringLiteral("f%1.mov").arg(cut));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cut ? moov + filler.left(filler.size() - cut) : moov + filler + media);
        f.close();
        QLNQTAsset asset;
        Error error;
        if (cut) {
            EXPECT_FALSE(asset.initWithFile(path, &error));
            // The filler's content is not loaded, so this shows that its announced end is still
            // compared with the file size.
            EXPECT_EQ(error.code(), QLNQTErrorTruncated);
            continue;
        }
        ASSERT_TRUE(asset.initWithFile(path, &error)) << error.description().toStdString();
        ASSERT_TRUE(asset.moovAtom());
        const auto free = asset.root().childWithType(QLNQTType("free"));
        ASSERT_TRUE(free);
        EXPECT_TRUE(free->hasExternalPayload());
        // The size is the whole atom with its header, though the payload is not in memory.
        EXPECT_EQ(free->size(), filler.size());
        // The payload begins after the filler's 8-byte header, which follows "moov" directly.
        EXPECT_EQ(free->payloadSourceOffset(), moov.size() + 8);
        const auto mdat = asset.root().childWithType(QLNQTType("mdat"));
        ASSERT_TRUE(mdat);
        // The position of "mdat" depends on the filler's full size, so a wrong skip over the
        // filler would show here.
        EXPECT_EQ(mdat->payloadSourceOffset(), moov.size() + filler.size() + 8);
    }
}
