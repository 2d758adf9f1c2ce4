// ---------------------------------------------------------------------------------------------
// Writing XML property lists.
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

// Straight into UTF-8: text is escaped and encoded in one pass, and the path of a value (for the
// error message) is spelled out only when something is refused.
// Straight into UTF-8: text is escaped and encoded in one pass, and the path of a value (for the
// error message) is spelled out only when something is refused.
class Writer
{
public:
    // Grows as the tree is walked. After a failed write it holds an unfinished document, which
    // writeXml() discards.
    QByteArray out;
    // Meaningful only once write() has returned false.
    Error error;

    // Appends one value with everything below it. The level serves both as the indentation and as
    // the guard on recursion; false means that error is set and the writer must not be used
    // further.
    bool write(const QVariant& v, int level)
    {
        if (level > kMaxDepth) {
            fail(QStringLiteral("Nesting deeper than %1 levels").arg(kMaxDepth));
            return false;
        }
        // Chosen by the exact stored type, which is what makes the casts of constData() below
        // valid without a conversion.
        switch (v.typeId()) {
        case QMetaType::QVariantMap:
            return writeDict(*static_cast<const QVariantMap*>(v.constData()), level);
        // A hash has no fixed order, so its entries go through a map to come out sorted by key.
        // The map must live until writeDict() returns, because the path points at its keys.
        case QMetaType::QVariantHash: {
            const QVariantHash& h = *static_cast<const QVariantHash*>(v.constData());
            QVariantMap m;
            for (auto it = h.begin(); it != h.end(); ++it)
                m.insert(it.key(), it.value());
            return writeDict(m, level);
        }
        case QMetaType::QVariantList:
            return writeArray(*static_cast<const QVariantList*>(v.constData()), level);
        // Wrapped as variants so that strings in a string list take the same route, with the same
        // path in errors, as those in any other array.
        case QMetaType::QStringList: {
            QVariantList l;
            for (const QString& s : *static_cast<const QStringList*>(v.constData()))
                l.append(s);
            return writeArray(l, level);
        }
        case QMetaType::QString:
            indent(level);
            out.append("<string>");
            if (!escape(*static_cast<const QString*>(v.constData())))
                return false;
            out.append("</string>\n");
            return true;
        case QMetaType::Bool:
            line(level, v.toBool() ? "<true/>" : "<false/>");
            return true;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            tagged(level, "integer", QByteArray::number(v.toLongLong()));
            return true;
        // Kept apart from the signed types because values above 2^63-1 do not fit a qlonglong.
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            tagged(level, "integer", QByteArray::number(v.toULongLong()));
            return true;
        // A float is widened first, so 0.1f is written as 0.10000000149011612.
        case QMetaType::Double:
        case QMetaType::Float:
            tagged(level, "real", real(v.toDouble()).toLatin1());
            return true;
        case QMetaType::QDateTime:
            return writeDate(v.toDateTime(), level);
        case QMetaType::QByteArray:
            writeData(*static_cast<const QByteArray*>(v.constData()), level);
            return true;
        default:
            break;
        }
        // There is no element for a null, so an invalid QVariant is refused wherever it occurs,
        // even as a single dictionary entry.
        fail(v.isValid() ? QStringLiteral("A property list cannot hold a value of type %1")
                               .arg(QString::fromLatin1(v.typeName()))
                         : QStringLiteral("A property list cannot hold an empty value"));
        return false;
    }

private:
    // Where the writer is: a key of a dictionary or an index of an array, outermost first.
    struct Step {
        // Null for an array step. Otherwise it points into the map being written, which outlives
        // the step.
        const QString* key;
        qsizetype index;
    };
    // A step is pushed before its child is written and popped only on success, so the path is
    // still complete when fail() reads it.
    std::vector<Step> m_path;

    // Spells the path from the outermost step inwards: key "a", index 1, key "b" gives "a[1].b". A
    // dot goes only before a key that follows something.
    void fail(const QString& what)
    {
        QString path;
        for (const Step& s : m_path) {
            if (s.key) {
                if (!path.isEmpty())
                    path += QLatin1Char('.');
                path += *s.key;
            } else
                path += QStringLiteral("[%1]").arg(s.index);
        }
        error = writeError(path, what);
    }

    void indent(int level) { out.append(level, '\t'); }

    void line(int level, const char* text)
    {
        indent(level);
        out.append(text);
        out.append('\n');
    }

    // The text goes out unescaped, so it must not contain markup characters; the callers pass
    // numbers and dates.
    void tagged(int level, const char* tag, const QByteArray& text)
    {
        indent(level);
        out.append('<').append(tag).append('>');
        out.append(text);
        out.append("</").append(tag).append(">\n");
    }

    bool writeDict(const QVariantMap& map, int level)
    {
        if (map.isEmpty()) {
            line(level, "<dict/>");
            return true;
        }
        line(level, "<dict>");
        // QMap orders keys by UTF-16 code units, the order the platform sorts them in.
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Pushed before the key is escaped, so that an unwritable key is itself part of the
            // reported path.
            m_path.push_back({&it.key(), 0});
            indent(level + 1);
            out.append("<key>");
            if (!escape(it.key()))
                return false;
            out.append("</key>\n");
            // The value stands on the same level as its key, one deeper than the dictionary.
            if (!write(it.value(), level + 1))
                return false;
            m_path.pop_back();
        }
        line(level, "</dict>");
        return true;
    }

    bool writeArray(const QVariantList& list, int level)
    {
        if (list.isEmpty()) {
            line(level, "<array/>");
            return true;
        }
        line(level, "<array>");
        for (qsizetype i = 0; i < list.size(); ++i) {
            m_path.push_back({nullptr, i});
            if (!write(list.at(i), level + 1))
                return false;
            m_path.pop_back();
        }
        line(level, "</array>");
        return true;
    }

    bool writeDate(const QDateTime& dt, int level)
    {
        const QDateTime utc = dt.toUTC();
        // The year is checked in UTC, since the conversion can move it: 23:30 on 31 December 9999
        // at one hour behind UTC falls in the year 10000. parseDate() reads exactly four digits.
        if (!dt.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) {
            fail(QStringLiteral("A property list date must be valid and between the years 1 and 9999"));
            return false;
        }
        // Second precision: the format carries no fractions.
        tagged(level, "date", utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1());
        return true;
    }

    void writeData(const QByteArray& data, int level)
    {
        // Lines as plistlib wraps them: narrower as the indentation (8 columns a tab) grows.
        const int maxLine = std::max(16, 76 - 8 * level);
        // A multiple of three bytes, so that each full line is whole base64 groups and padding
        // occurs only at the very end. Level 0 gives 76 characters from 57 bytes, level 2 gives 60
        // from 45; from level 8 on it stays at 16 from 12.
        const int chunk = (maxLine / 4) * 3;
        line(level, "<data>");
        // Empty data writes no lines between the tags, which reads back as an empty byte array.
        for (qsizetype i = 0; i < data.size(); i += chunk) {
            indent(level);
            out.append(data.mid(i, chunk).toBase64());
            out.append('\n');
        }
        line(level, "</data>");
    }

    // The spellings for the special values are ones that parseReal() accepts.
    static QString real(double d)
    {
        if (std::isnan(d))
            return QStringLiteral("nan");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
        if (d == 0 && std::signbit(d))
            return QStringLiteral("-0"); // QString::number drops the sign of zero
        // The fewest digits that read back as the same double: 0.1 stays "0.1". A whole number may
        // lose its decimal point, but the tag still marks it as a real.
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }

    // Escaped and encoded as UTF-8 onto the output. XML 1.0 cannot carry most control characters,
    // not even as references: such text is refused rather than written into a file nobody can read
    // back.
    bool escape(const QString& s)
    {
        const qsizetype n = s.size();
        const char16_t* in = reinterpret_cast<const char16_t*>(s.constData());
        // Where this text begins in the output; refuse() cuts back to it.
        const qsizetype start = out.size();
        // At most five bytes a code unit ("&amp;", "&#13;"; three for any other BMP character).
        out.resize(start + 5 * n);
        // Taken only after the resize, which may move the buffer.
        char* const first = out.data() + start;
        char* o = first;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = in[i];
            if (c < 0x80) {
                // The common case, one byte copied as it is. U+007F also passes, as XML 1.0
                // permits it.
                if (c >= 0x20 && c != u'&' && c != u'<' && c != u'>') {
                    *o++ = char(c);
                    continue;
                }
                const char* ref = nullptr;
                switch (c) {
                case u'&':
                    ref = "&amp;";
                    break;
                case u'<':
                    ref = "&lt;";
                    break;
                case u'>':
                    ref = "&gt;";
                    break;
                case u'\r':
                    ref = "&#13;"; // a literal CR would be read back as LF
                    break;
                // The two control characters besides CR that XML allows; they are written
                // literally.
                case u'\t':
                case u'\n':
                    *o++ = char(c);
                    continue;
                // Every other control character below U+0020, the null character included.
                default:
                    return refuse(start, c);
                }
                const size_t len = std::strlen(ref);
                std::memcpy(o, ref, len);
                o += len;
                continue;
            }
            // Two bytes: U+00E9 becomes C3 A9.
            if (c < 0x800) {
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
                continue;
            }
            if (QChar::isHighSurrogate(c)) {
                // The bound is tested first, so a high surrogate at the end of the text is refused
                // without reading past it. A pair takes four bytes for two code units: D83D DE00
                // is U+1F600 and becomes F0 9F 98 80.
                if (i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
                    const char32_t u = QChar::surrogateToUcs4(c, in[++i]);
                    *o++ = char(0xF0 | (u >> 18));
                    *o++ = char(0x80 | ((u >> 12) & 0x3F));
                    *o++ = char(0x80 | ((u >> 6) & 0x3F));
                    *o++ = char(0x80 | (u & 0x3F));
                    continue;
                }
                return refuse(start, c);
            }
            // Pairs were consumed whole above, so a low surrogate met here stands alone and has no
            // UTF-8 form. XML excludes the other two code points.
            if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
                return refuse(start, c);
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
        // Gives back the part of the worst-case allowance that was not used.
        out.truncate(start + (o - first));
        return true;
    }

    // Returns false in every case so that escape() can pass the result straight on. The output is
    // cut back first, as its tail is still unwritten space.
    bool refuse(qsizetype start, char16_t c)
    {
        out.truncate(start);
        // At least four hexadecimal digits: character 1 is shown as U+0001.
        const QString code = QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        fail(QStringLiteral("Text holds the character U+%1, which XML cannot carry").arg(code));
        return false;
    }
};

} // namespace

QByteArray writeXml(const QVariant& value, Error* error)
{
    Writer w;
    // Room for 64 KiB up front spares small documents repeated growth.
    w.out.reserve(1 << 16);
    w.out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n");
    // The root starts at level 0, so it is not indented inside <plist>.
    if (!w.write(value, 0)) {
        setError(error, w.error);
        // The partial text is dropped. A successful result holds at least the header, so empty can
        // only mean failure.
        return {};
    }
    w.out.append("</plist>\n");
    return w.out;
}

} // namespace PropertyList::parts
