/*
 * Decodes a binary property list into a QVariant tree. parse() takes the sizes and the position of
 * the offset table from the trailer, then object() follows references by index and objectAt()
 * decodes the bytes found there, calling object() again for the members of arrays and
 * dictionaries. The first failure sets a flag that each level tests on its way out, so no partial
 * tree is returned. Besides its value, each object read leaves its unfolded count and nesting
 * depth in two shared fields, which the caller must take up before it reads the next object.
 */
#include "platform/foundation/PropertyListParts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace PropertyList::parts
{
namespace
{

// ---------------------------------------------------------------------------------------------
// Reading the binary form ("bplist00"). Every offset, count and reference is checked against the
// data before it is used, so a truncated or hostile file ends in an error, never a read past the
// end; a reference cycle is refused.

class BinaryReader
{
public:
    // Keeps a bare pointer into the data, so the byte array must outlive the reader. Decoded
    // strings and data blocks are copies and do not depend on it.
    explicit BinaryReader(const QByteArray& data)
        : d(reinterpret_cast<const uint8_t*>(data.constData())), size(uint64_t(data.size()))
    {
    }

    // Checks the trailer before anything is read through it, since the later bounds checks rest on
    // these fields. The eight header bytes are not compared here; fromData does that before it
    // calls readBinary.
    QVariant parse()
    {
        constexpr uint64_t kHeader = 8, kTrailer = 32;
        // The extra byte leaves room for something between header and trailer, so the shortest
        // input that gets past this is 41 bytes. It also keeps the subtraction below from
        // wrapping.
        if (size < kHeader + kTrailer + 1)
            return fail(QStringLiteral("a binary property list longer than its header and trailer"));
        const uint8_t* t = d + size - kTrailer;
        offsetSize = t[6];
        refSize = t[7];
        objectCount = be(t + 8, 8);
        const uint64_t top = be(t + 16, 8);
        tableOffset = be(t + 24, 8);
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
            return fail(QStringLiteral("offset and reference sizes of 1 to 8 bytes"));
        if (objectCount == 0 || top >= objectCount)
            return fail(QStringLiteral("a top object inside the object table"));
        objectsEnd = size - kTrailer;
        // The tests run in this order so that the subtraction cannot wrap, and the division
        // replaces a product of count and entry size that could overflow. With 100 bytes from the
        // table to the trailer and 2-byte entries, at most 50 objects pass.
        if (tableOffset < kHeader || tableOffset > objectsEnd ||
            objectCount > (objectsEnd - tableOffset) / offsetSize)
            return fail(QStringLiteral("an offset table inside the data"));
        // A state entry is 32 bits wide and may hold kKept plus a place in kept, so the object
        // count must leave room for that sum.
        if (objectCount > std::numeric_limits<uint32_t>::max() - kKept)
            return fail(QStringLiteral("fewer than 2^32 objects"));
        // Sized once and never resized, because object() holds a reference into it while it
        // recurses.
        state.assign(size_t(objectCount), 0);
        QVariant v = object(top, 0);
        return failed ? QVariant() : v;
    }

    // Meaningful only after parse() has returned an invalid value.
    Error error;

private:
    // Reads n bytes as a big-endian unsigned number: 0x01 0x2C gives 1 * 256 + 44 = 300. The
    // caller must have checked the range, and n must not exceed 8 or the top bytes are shifted
    // out.
    static uint64_t be(const uint8_t* p, unsigned n)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    QVariant fail(const QString& what)
    {
        // The first fault wins, so the message names the place where reading really broke down.
        if (!failed)
            error = Error::make(PropertyListErrorDomain, ReadCorrupt,
                                QStringLiteral("Binary property list: expected %1").arg(what),
                                QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in "
                                               "the correct format."));
        failed = true;
        return {};
    }

    QVariant tooManyValues()
    {
        return fail(QStringLiteral("at most %1 values once shared objects are unfolded").arg(maxValues));
    }

    // Whether [offset, offset + length) lies inside the objects area.
    bool inside(uint64_t offset, uint64_t length) const
    {
        // Comparing against the remaining room avoids computing offset + length, which could wrap
        // for a huge length. The limit is the start of the offset table, so no object may reach
        // into the table or the trailer.
        return offset <= tableOffset && length <= tableOffset - offset;
    }

    // The length of a collection or string after its marker at `pos`; `pos` moves past it.
    bool length(uint8_t marker, uint64_t& pos, uint64_t& out)
    {
        // Lengths 0 to 14 sit in the marker's low four bits; 15 means that an integer object with
        // the real length follows. For the bytes 0x5F 0x11 0x01 0x2C, the 0x11 announces 1 << 1 =
        // 2 bytes, the length is 300, and pos ends up 3 bytes further on, at the first character.
        out = marker & 0x0F;
        if (out != 0x0F)
            return true;
        if (!inside(pos, 1)) {
            fail(QStringLiteral("a length after the marker"));
            return false;
        }
        const uint8_t m = d[pos];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) {
            fail(QStringLiteral("an integer length"));
            return false;
        }
        const unsigned n = 1u << (m & 0x0F);
        if (!inside(pos + 1, n)) {
            fail(QStringLiteral("a length inside the data"));
            return false;
        }
        out = be(d + pos + 1, n);
        pos += 1 + n;
        return true;
    }

    bool ref(uint64_t at, uint64_t& out)
    {
        // Only the value is checked here. The caller has already made sure that the whole block of
        // references lies inside the objects area.
        out = be(d + at, refSize);
        if (out >= objectCount) {
            fail(QStringLiteral("an object reference inside the object table"));
            return false;
        }
        return true;
    }

    QVariant object(uint64_t index, int depth)
    {
        // The depth limit also bounds the recursion between object() and objectAt(), and so the
        // use of the call stack.
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting of at most %1 levels").arg(kMaxDepth));
        uint32_t& st = state[size_t(index)];
        // An object still marked as being read is one of its own ancestors, so following it would
        // never end.
        if (st == kReading)
            return fail(QStringLiteral("no object that contains itself"));
        if (st >= kKept) {
            // Shared, it still counts at every place it is used: its levels below this depth too.
            const Read& r = kept[st - kKept];
            if (depth + r.levels > kMaxDepth)
                return fail(QStringLiteral("nesting of at most %1 levels").arg(kMaxDepth));
            // A kept value skips objectAt(), so its totals have to be put back by hand. Otherwise
            // the caller would add the totals of whichever object was read before it.
            valuesInLast = r.values;
            levelsInLast = r.levels;
            return r.value;
        }
        // This read is inside the data because index is below objectCount and parse() has checked
        // that the whole table fits.
        const uint64_t start = be(d + tableOffset + index * offsetSize, offsetSize);
        if (start < 8 || !inside(start, 1))
            return fail(QStringLiteral("an object offset inside the data"));
        // The old state must be saved before it is overwritten, as it decides below whether this
        // is the second reading.
        const bool again = st == kReadOnce;
        st = kReading;
        // Totals for a plain value. An array or dictionary replaces them once its members are
        // read.
        valuesInLast = 1;
        levelsInLast = 0;
        QVariant v = objectAt(start, depth);
        if (failed)
            return {};
        if (again) {
            // The place is taken before push_back: the first object kept gets state 3 + 0, the
            // next 3 + 1. Its members were read before this point, so any kept on the way already
            // have their places.
            state[size_t(index)] = kKept + uint32_t(kept.size());
            kept.push_back(Read{v, valuesInLast, levelsInLast});
        } else {
            state[size_t(index)] = kReadOnce;
        }
        return v;
    }

    QVariant objectAt(uint64_t pos, int depth)
    {
        // object() has checked that the marker byte itself is inside. What follows it has to be
        // checked in each case below.
        const uint8_t marker = d[pos++];
        const unsigned low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                return QVariant(false);
            if (marker == 0x09)
                return QVariant(true);
            // Null cannot be passed on as an invalid QVariant, because readBinary takes an invalid
            // result for a failure.
            return fail(QStringLiteral("a value other than null or fill"));
        case 0x1: {
            if (low > 4)
                return fail(QStringLiteral("an integer of 1 to 16 bytes"));
            const unsigned n = 1u << low;
            if (!inside(pos, n))
                return fail(QStringLiteral("an integer inside the data"));
            if (n == 16) {
                // 128-bit: what fits 64 bits unsigned (the writer's form for values past 2^63).
                if (be(d + pos, 8) != 0)
                    return fail(QStringLiteral("an integer that fits 64 bits"));
                return QVariant(qulonglong(be(d + pos + 8, 8)));
            }
            // Width decides the sign: a single byte 0xFF is 255, while eight bytes of 0xFF are -1.
            const uint64_t u = be(d + pos, n);
            if (n == 8)
                return QVariant(qlonglong(int64_t(u)));
            return QVariant(qlonglong(u)); // 1, 2 and 4 bytes are unsigned
        }
        case 0x2: {
            if (low != 2 && low != 3)
                return fail(QStringLiteral("a real of 4 or 8 bytes"));
            const unsigned n = 1u << low;
            if (!inside(pos, n))
                return fail(QStringLiteral("a real inside the data"));
            const uint64_t bits = be(d + pos, n);
            if (n == 4) {
                float f;
                const uint32_t b32 = uint32_t(bits);
                // The bits are copied, not converted: the number's bytes already are the IEEE form
                // of the float.
                std::memcpy(&f, &b32, 4);
                return QVariant(double(f));
            }
            double x;
            std::memcpy(&x, &bits, 8);
            return QVariant(x);
        }
        case 0x3: {
            if (marker != 0x33 || !inside(pos, 8))
                return fail(QStringLiteral("a date of 8 bytes"));
            const uint64_t bits = be(d + pos, 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            // The date is a count of seconds from the start of 2001 in UTC. The limit keeps the
            // multiplication by 1000 at or below 1e14, well inside a qint64, and the finite test
            // is needed because a NaN would pass the comparison. A value of 0.5 becomes 500 ms
            // after the epoch.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11)
                return fail(QStringLiteral("a date within the calendar"));
            static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
            return QVariant(epoch.addMSecs(qint64(std::llround(seconds * 1000.0))));
        }
        case 0x4: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
            if (!inside(pos, n))
                return fail(QStringLiteral("data inside the file"));
            return QVariant(QByteArray(reinterpret_cast<const char*>(d + pos), qsizetype(n)));
        }
        case 0x5: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
            if (!inside(pos, n))
                return fail(QStringLiteral("a string inside the data"));
            // One byte gives one character, so a byte above 0x7F is taken as Latin-1 and not
            // refused.
            return QVariant(QString::fromLatin1(reinterpret_cast<const char*>(d + pos), qsizetype(n)));
        }
        case 0x6: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
            // Here the length counts UTF-16 units, not bytes. The division comes first so that n *
            // 2 cannot wrap and slip past inside().
            if (n > tableOffset / 2 || !inside(pos, n * 2))
                return fail(QStringLiteral("a string inside the data"));
            QString s(qsizetype(n), Qt::Uninitialized);
            for (uint64_t i = 0; i < n; ++i)
                s[qsizetype(i)] = QChar(char16_t(be(d + pos + 2 * i, 2)));
            return QVariant(s);
        }
        case 0xA: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
            // The division guards the product in the same way, and this check must come before
            // reserve, which would otherwise trust a count taken from the file.
            if (n > tableOffset / refSize || !inside(pos, n * refSize))
                return fail(QStringLiteral("array references inside the data"));
            QVariantList list;
            list.reserve(qsizetype(n));
            // Starts at 1 for the array itself. The sums are kept in locals because each call of
            // object() overwrites the shared fields.
            uint64_t values = 1;
            int levels = 0;
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t r;
                if (!ref(pos + i * refSize, r))
                    return {};
                QVariant e = object(r, depth + 1);
                if (failed)
                    return {};
                values += valuesInLast;
                // Tested after each member, so unfolding stops early and the sum stays far from
                // overflow.
                if (values > maxValues)
                    return tooManyValues();
                // An empty array has 0 levels below it, an array of integers 1, and an array
                // holding that array 2.
                levels = std::max(levels, levelsInLast + 1);
                list.append(e);
            }
            valuesInLast = values;
            levelsInLast = levels;
            return QVariant(list);
        }
        case 0xD: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
            if (n > tableOffset / (2 * uint64_t(refSize)) || !inside(pos, n * 2 * refSize))
                return fail(QStringLiteral("dictionary references inside the data"));
            QVariantMap map;
            uint64_t values = 1;
            int levels = 0;
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t kr, vr;
                // All key references come first, then all value references. With n = 2 and 1-byte
                // references, the keys are at pos and pos + 1 and their values at pos + 2 and pos
                // + 3.
                if (!ref(pos + i * refSize, kr) || !ref(pos + (n + i) * refSize, vr))
                    return {};
                const QVariant k = object(kr, depth + 1);
                if (failed)
                    return {};
                if (k.typeId() != QMetaType::QString)
                    return fail(QStringLiteral("string dictionary keys"));
                QVariant v = object(vr, depth + 1);
                if (failed)
                    return {};
                // The 1 stands for the key, whose own totals were overwritten when the value was
                // read.
                values += 1 + valuesInLast;
                if (values > maxValues)
                    return tooManyValues();
                levels = std::max(levels, levelsInLast + 1);
                // A repeated key replaces the earlier entry, so the last one in the file wins.
                map.insert(k.toString(), v);
            }
            valuesInLast = values;
            levelsInLast = levels;
            return QVariant(map);
        }
        default:
            return fail(
                QStringLiteral("a known object marker (found 0x%1)").arg(marker, 2, 16, QLatin1Char('0')));
        }
    }

    const uint8_t* d;
    const uint64_t size;
    unsigned offsetSize = 0, refSize = 0;
    uint64_t objectCount = 0, tableOffset = 0, objectsEnd = 0;
    // Each object's state: unread, being read (the cycle check), read once, or read again and kept
    // (kKept + its place in kept). An object referred to from many places is read twice and its
    // value then shared, so one long string is not copied for each use and arrays that each refer
    // twice to the next are not read 2^depth times; most objects are used once and never kept.
    // Such arrays still unfold into 2^depth values for whoever walks the result (the writer, a
    // document's loader): a tree never holds more values than its file has references, so the
    // unfolded count is bounded by a multiple of the size.
    struct Read {
        QVariant value;
        uint64_t values = 1; // itself and everything it holds, shared objects counted each time
        int levels = 0;      // of nesting below it
    };
    // State 0 is unread, and from kKept upwards the number is a place in kept: 5 means kept[2].
    // kKept must therefore stay the largest of these constants.
    static constexpr uint32_t kReading = 1, kReadOnce = 2, kKept = 3;
    std::vector<uint32_t> state;
    std::vector<Read> kept;
    uint64_t valuesInLast = 0; // of the object object() returned last
    int levelsInLast = 0;
    // The floor of 2^24 values applies to files of up to 4 MiB; above that the limit grows with
    // the size. The initializer reads size, so size must stay declared before it.
    const uint64_t maxValues = std::max<uint64_t>(size * 4, uint64_t(1) << 24);
    bool failed = false;
};

} // namespace

QVariant readBinary(const QByteArray& data, Error* error)
{
    BinaryReader reader(data);
    QVariant v = reader.parse();
    if (!v.isValid()) {
        setError(error, reader.error);
        return {};
    }
    return v;
}

} // namespace PropertyList::parts
