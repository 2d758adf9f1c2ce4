#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace PropertyList
{
namespace
{

// Deep enough for any real settings file, shallow enough that recursion cannot exhaust the stack.
constexpr int kMaxDepth = 512;

const QString kValueTags = QStringLiteral("a value (<dict>, <array>, <string>, <integer>, <real>, <true/>, "
                                          "<false/>, <date> or <data>)");

Error readError(qint64 line, const QString& what)
{
    return Error::make(
        PropertyListErrorDomain, ReadCorrupt, QStringLiteral("Line %1: %2").arg(line).arg(what),
        QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
}

Error writeError(const QString& path, const QString& what)
{
    return Error::make(
        PropertyListErrorDomain, WriteInvalid,
        QStringLiteral("%1 at %2").arg(what, path.isEmpty() ? QStringLiteral("the root") : path),
        QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format."));
}

// ---------------------------------------------------------------------------------------------
// Reading

class Reader
{
public:
    explicit Reader(const QByteArray& xml) : r(xml) {}

    QVariant parse()
    {
        if (next() != QXmlStreamReader::StartElement)
            return fail(QStringLiteral("<plist>"));
        QVariant v;
        if (r.name() == QLatin1String("plist")) {
            if (next() != QXmlStreamReader::StartElement)
                return fail(kValueTags);
            v = readValue(1);
            if (failed)
                return {};
            if (next() != QXmlStreamReader::EndElement)
                return fail(QStringLiteral("</plist>"));
        } else {
            // A bare value without the wrapper, as the platform also accepts.
            v = readValue(0);
            if (failed)
                return {};
        }
        if (next() != QXmlStreamReader::EndDocument)
            return fail(QStringLiteral("the end of the document"));
        return v;
    }

    Error error;

private:
    // The next token that matters: whitespace, comments, the declaration and DTD are skipped.
    // Invalid (an XML fault) and stray text are returned for the caller to report against what
    // it expected.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            QXmlStreamReader::TokenType t = r.readNext();
            switch (t) {
            case QXmlStreamReader::Characters:
                if (r.isWhitespace())
                    continue;
                return t;
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::EntityReference:
                continue;
            default:
                return t;
            }
        }
    }

    QString found() const
    {
        if (r.hasError()) {
            if (r.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return QStringLiteral("end of file");
            return QStringLiteral("malformed XML (%1)").arg(r.errorString());
        }
        switch (r.tokenType()) {
        case QXmlStreamReader::StartElement:
            return QStringLiteral("<%1>").arg(r.name());
        case QXmlStreamReader::EndElement:
            return QStringLiteral("</%1>").arg(r.name());
        case QXmlStreamReader::Characters:
            return QStringLiteral("text \u201c%1\u201d").arg(r.text().left(40).trimmed());
        case QXmlStreamReader::EndDocument:
            return QStringLiteral("end of file");
        default:
            return r.tokenString();
        }
    }

    QVariant fail(const QString& expected)
    {
        if (!failed) {
            failed = true;
            error = readError(r.lineNumber(), QStringLiteral("expected %1, found %2").arg(expected, found()));
        }
        return {};
    }

    QVariant failWith(const QString& what)
    {
        if (!failed) {
            failed = true;
            error = readError(r.lineNumber(), what);
        }
        return {};
    }

    // Text of a leaf element; the reader ends on its end tag.
    bool text(QString* out)
    {
        const QString tag = r.name().toString();
        *out = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (r.hasError() || r.tokenType() != QXmlStreamReader::EndElement) {
            fail(QStringLiteral("text and </%1>").arg(tag));
            return false;
        }
        return true;
    }

    // Precondition: the current token is the value's start tag. Ends on its end tag.
    QVariant readValue(int depth)
    {
        if (depth > kMaxDepth)
            return failWith(QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
        const QStringView name = r.name();
        if (name == QLatin1String("dict"))
            return readDict(depth);
        if (name == QLatin1String("array"))
            return readArray(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool v = name == QLatin1String("true");
            QString s;
            if (!text(&s))
                return {};
            if (!s.trimmed().isEmpty())
                return failWith(QStringLiteral("expected an empty <%1/>").arg(v ? "true" : "false"));
            return QVariant(v);
        }
        QString s;
        if (name == QLatin1String("string")) {
            if (!text(&s))
                return {};
            return QVariant(s);
        }
        if (name == QLatin1String("key"))
            return fail(kValueTags);
        const QString tag = name.toString();
        if (tag != QLatin1String("integer") && tag != QLatin1String("real") && tag != QLatin1String("date") &&
            tag != QLatin1String("data"))
            return fail(kValueTags);
        if (!text(&s))
            return {};
        QVariant v;
        if (tag == QLatin1String("integer"))
            v = parseInteger(s.trimmed());
        else if (tag == QLatin1String("real"))
            v = parseReal(s.trimmed());
        else if (tag == QLatin1String("date"))
            v = parseDate(s.trimmed());
        else
            v = parseData(s);
        if (!v.isValid())
            return failWith(QStringLiteral("expected %1 in <%2>, found \u201c%3\u201d")
                                .arg(tag == QLatin1String("integer") ? QStringLiteral("an integer")
                                     : tag == QLatin1String("real")  ? QStringLiteral("a number")
                                     : tag == QLatin1String("date")  ? QStringLiteral("an ISO 8601 date")
                                                                     : QStringLiteral("base64 data"),
                                     tag, s.trimmed().left(40)));
        return v;
    }

    QVariant readDict(int depth)
    {
        QVariantMap map;
        for (;;) {
            const QXmlStreamReader::TokenType t = next();
            if (t == QXmlStreamReader::EndElement)
                return map;
            if (t != QXmlStreamReader::StartElement || r.name() != QLatin1String("key"))
                return fail(QStringLiteral("<key> or </dict>"));
            QString key;
            if (!text(&key))
                return {};
            if (next() != QXmlStreamReader::StartElement)
                return fail(QStringLiteral("a value for key \u201c%1\u201d").arg(key));
            QVariant v = readValue(depth + 1);
            if (failed)
                return {};
            map.insert(key, v);
        }
    }

    QVariant readArray(int depth)
    {
        QVariantList list;
        for (;;) {
            const QXmlStreamReader::TokenType t = next();
            if (t == QXmlStreamReader::EndElement)
                return list;
            if (t != QXmlStreamReader::StartElement)
                return fail(kValueTags + QStringLiteral(" or </array>"));
            QVariant v = readValue(depth + 1);
            if (failed)
                return {};
            list.append(v);
        }
    }

    static QVariant parseInteger(const QString& s)
    {
        bool ok = false;
        const bool negative = s.startsWith(QLatin1Char('-'));
        QString digits = negative || s.startsWith(QLatin1Char('+')) ? s.mid(1) : s;
        int base = 10;
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            base = 16;
            digits = digits.mid(2);
        }
        if (digits.isEmpty() || digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+')))
            return {};
        const qulonglong magnitude = digits.toULongLong(&ok, base);
        if (!ok)
            return {};
        if (!negative) {
            if (magnitude <= qulonglong(std::numeric_limits<qint64>::max()))
                return QVariant(qlonglong(magnitude));
            return QVariant(magnitude);
        }
        if (magnitude <= qulonglong(std::numeric_limits<qint64>::max()))
            return QVariant(-qlonglong(magnitude));
        if (magnitude == qulonglong(std::numeric_limits<qint64>::max()) + 1)
            return QVariant(std::numeric_limits<qlonglong>::min());
        return {};
    }

    static QVariant parseReal(const QString& s)
    {
        QString lower = s.toLower();
        const bool negative = lower.startsWith(QLatin1Char('-'));
        const QString body = negative || lower.startsWith(QLatin1Char('+')) ? lower.mid(1) : lower;
        if (body == QLatin1String("nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (body == QLatin1String("inf") || body == QLatin1String("infinity"))
            return QVariant(negative ? -std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::infinity());
        bool ok = false;
        const double d = s.toDouble(&ok); // C locale
        return ok ? QVariant(d) : QVariant();
    }

    static QVariant parseDate(const QString& s)
    {
        // The platform's form and plistlib's shorter ones: years alone up to seconds, always UTC.
        static const QRegularExpression re(
            QStringLiteral("^(\\d{4})(?:-(\\d\\d)(?:-(\\d\\d)(?:T(\\d\\d)(?::(\\d\\d)(?::(\\d\\d)(?:\\.(\\d{"
                           "1,9}))?)?)?)?)?)?Z$"));
        const QRegularExpressionMatch m = re.match(s);
        if (!m.hasMatch())
            return {};
        auto part = [&](int i, int fallback) {
            return m.captured(i).isEmpty() ? fallback : m.captured(i).toInt();
        };
        const QDate date(part(1, 1), part(2, 1), part(3, 1));
        const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        const QTime time(part(4, 0), part(5, 0), part(6, 0), ms);
        if (!date.isValid() || !time.isValid())
            return {};
        return QVariant(QDateTime(date, time, QTimeZone::utc()));
    }

    // Base64 in whole groups of four characters, whitespace anywhere; the last group may end in
    // "==" or "=". A group cut short (2 or 3 characters without their padding, or 1) is refused
    // as plistlib refuses it; so are characters outside the alphabet and anything after the
    // padding, which plistlib would skip silently.
    static QVariant parseData(const QString& s)
    {
        QByteArray b64;
        b64.reserve(s.size());
        for (QChar c : s) {
            if (c.isSpace())
                continue;
            if (c.unicode() > 0x7f)
                return {};
            b64.append(char(c.unicode()));
        }
        if (b64.size() % 4 != 0)
            return {};
        const qsizetype pad = b64.endsWith("==") ? 2 : b64.endsWith('=') ? 1 : 0;
        if (b64.left(b64.size() - pad).contains('='))
            return {};
        auto result = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return {};
        return QVariant(*result);
    }

    QXmlStreamReader r;
    bool failed = false;
};

// ---------------------------------------------------------------------------------------------
// Writing

class Writer
{
public:
    QString out;
    Error error;

    bool write(const QVariant& v, int level, const QString& path)
    {
        if (level > kMaxDepth) {
            error = writeError(path, QStringLiteral("Nesting deeper than %1 levels").arg(kMaxDepth));
            return false;
        }
        switch (v.typeId()) {
        case QMetaType::QVariantMap:
            return writeDict(v.toMap(), level, path);
        case QMetaType::QVariantHash: {
            const QVariantHash h = v.toHash();
            QVariantMap m;
            for (auto it = h.begin(); it != h.end(); ++it)
                m.insert(it.key(), it.value());
            return writeDict(m, level, path);
        }
        case QMetaType::QVariantList:
            return writeArray(v.toList(), level, path);
        case QMetaType::QStringList: {
            QVariantList l;
            for (const QString& s : v.toStringList())
                l.append(s);
            return writeArray(l, level, path);
        }
        case QMetaType::QString: {
            QString escaped;
            if (!escape(v.toString(), &escaped, path))
                return false;
            line(level, QStringLiteral("<string>%1</string>").arg(escaped));
            return true;
        }
        case QMetaType::Bool:
            line(level, v.toBool() ? QStringLiteral("<true/>") : QStringLiteral("<false/>"));
            return true;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            line(level, QStringLiteral("<integer>%1</integer>").arg(v.toLongLong()));
            return true;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            line(level, QStringLiteral("<integer>%1</integer>").arg(v.toULongLong()));
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            line(level, QStringLiteral("<real>%1</real>").arg(real(v.toDouble())));
            return true;
        case QMetaType::QDateTime:
            return writeDate(v.toDateTime(), level, path);
        case QMetaType::QByteArray:
            writeData(v.toByteArray(), level);
            return true;
        default:
            break;
        }
        error =
            writeError(path, v.isValid() ? QStringLiteral("A property list cannot hold a value of type %1")
                                               .arg(QString::fromLatin1(v.typeName()))
                                         : QStringLiteral("A property list cannot hold an empty value"));
        return false;
    }

private:
    void line(int level, const QString& text)
    {
        out.append(QString(level, QLatin1Char('\t')));
        out.append(text);
        out.append(QLatin1Char('\n'));
    }

    bool writeDict(const QVariantMap& map, int level, const QString& path)
    {
        if (map.isEmpty()) {
            line(level, QStringLiteral("<dict/>"));
            return true;
        }
        line(level, QStringLiteral("<dict>"));
        // QMap orders keys by UTF-16 code units, the order the platform sorts them in.
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString sub = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
            QString key;
            if (!escape(it.key(), &key, sub))
                return false;
            line(level + 1, QStringLiteral("<key>%1</key>").arg(key));
            if (!write(it.value(), level + 1, sub))
                return false;
        }
        line(level, QStringLiteral("</dict>"));
        return true;
    }

    bool writeArray(const QVariantList& list, int level, const QString& path)
    {
        if (list.isEmpty()) {
            line(level, QStringLiteral("<array/>"));
            return true;
        }
        line(level, QStringLiteral("<array>"));
        for (qsizetype i = 0; i < list.size(); ++i)
            if (!write(list.at(i), level + 1, QStringLiteral("%1[%2]").arg(path).arg(i)))
                return false;
        line(level, QStringLiteral("</array>"));
        return true;
    }

    bool writeDate(const QDateTime& dt, int level, const QString& path)
    {
        const QDateTime utc = dt.toUTC();
        if (!dt.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) {
            error = writeError(
                path, QStringLiteral("A property list date must be valid and between the years 1 and 9999"));
            return false;
        }
        // Second precision: the format carries no fractions.
        line(level,
             QStringLiteral("<date>%1</date>").arg(utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))));
        return true;
    }

    void writeData(const QByteArray& data, int level)
    {
        // Lines as plistlib wraps them: narrower as the indentation (8 columns a tab) grows.
        const int maxLine = std::max(16, 76 - 8 * level);
        const int chunk = (maxLine / 4) * 3;
        line(level, QStringLiteral("<data>"));
        for (qsizetype i = 0; i < data.size(); i += chunk)
            line(level, QString::fromLatin1(data.mid(i, chunk).toBase64()));
        line(level, QStringLiteral("</data>"));
    }

    static QString real(double d)
    {
        if (std::isnan(d))
            return QStringLiteral("nan");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
        if (d == 0 && std::signbit(d))
            return QStringLiteral("-0"); // QString::number drops the sign of zero
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }

    // XML 1.0 cannot carry most control characters, not even as references: such text is refused
    // rather than written into a file nobody can read back.
    bool escape(const QString& s, QString* out, const QString& path)
    {
        out->clear();
        out->reserve(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s.at(i).unicode();
            switch (c) {
            case u'&':
                out->append(QLatin1String("&amp;"));
                continue;
            case u'<':
                out->append(QLatin1String("&lt;"));
                continue;
            case u'>':
                out->append(QLatin1String("&gt;"));
                continue;
            case u'\r':
                out->append(QLatin1String("&#13;")); // a literal CR would be read back as LF
                continue;
            case u'\t':
            case u'\n':
                out->append(QChar(c));
                continue;
            default:
                break;
            }
            bool bad = c < 0x20 || c == 0xFFFE || c == 0xFFFF;
            if (QChar::isHighSurrogate(c)) {
                if (i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
                    out->append(QChar(c));
                    out->append(s.at(++i));
                    continue;
                }
                bad = true;
            } else if (QChar::isLowSurrogate(c)) {
                bad = true;
            }
            if (bad) {
                const QString code = QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
                error = writeError(
                    path, QStringLiteral("Text holds the character U+%1, which XML cannot carry").arg(code));
                return false;
            }
            out->append(QChar(c));
        }
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Reading the binary form ("bplist00"). Every offset, count and reference is checked against the
// data before it is used, so a truncated or hostile file ends in an error, never a read past the
// end; a reference cycle is refused.

class BinaryReader
{
public:
    explicit BinaryReader(const QByteArray& data)
        : d(reinterpret_cast<const uint8_t*>(data.constData())), size(uint64_t(data.size()))
    {
    }

    QVariant parse()
    {
        constexpr uint64_t kHeader = 8, kTrailer = 32;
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
        if (tableOffset < kHeader || tableOffset > objectsEnd ||
            objectCount > (objectsEnd - tableOffset) / offsetSize)
            return fail(QStringLiteral("an offset table inside the data"));
        state.assign(size_t(objectCount), 0);
        QVariant v = object(top, 0);
        return failed ? QVariant() : v;
    }

    Error error;

private:
    static uint64_t be(const uint8_t* p, unsigned n)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    QVariant fail(const QString& what)
    {
        if (!failed)
            error = Error::make(PropertyListErrorDomain, ReadCorrupt,
                                QStringLiteral("Binary property list: expected %1").arg(what),
                                QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in "
                                               "the correct format."));
        failed = true;
        return {};
    }

    // Whether [offset, offset + length) lies inside the objects area.
    bool inside(uint64_t offset, uint64_t length) const
    {
        return offset <= tableOffset && length <= tableOffset - offset;
    }

    // The length of a collection or string after its marker at `pos`; `pos` moves past it.
    bool length(uint8_t marker, uint64_t& pos, uint64_t& out)
    {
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
        out = be(d + at, refSize);
        if (out >= objectCount) {
            fail(QStringLiteral("an object reference inside the object table"));
            return false;
        }
        return true;
    }

    QVariant object(uint64_t index, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting of at most %1 levels").arg(kMaxDepth));
        if (state[size_t(index)] == 1)
            return fail(QStringLiteral("no object that contains itself"));
        const uint64_t start = be(d + tableOffset + index * offsetSize, offsetSize);
        if (start < 8 || !inside(start, 1))
            return fail(QStringLiteral("an object offset inside the data"));
        state[size_t(index)] = 1;
        QVariant v = objectAt(start, depth);
        state[size_t(index)] = 0;
        return v;
    }

    QVariant objectAt(uint64_t pos, int depth)
    {
        const uint8_t marker = d[pos++];
        const unsigned low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                return QVariant(false);
            if (marker == 0x09)
                return QVariant(true);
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
            return QVariant(QString::fromLatin1(reinterpret_cast<const char*>(d + pos), qsizetype(n)));
        }
        case 0x6: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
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
            if (n > tableOffset / refSize || !inside(pos, n * refSize))
                return fail(QStringLiteral("array references inside the data"));
            QVariantList list;
            list.reserve(qsizetype(n));
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t r;
                if (!ref(pos + i * refSize, r))
                    return {};
                QVariant e = object(r, depth + 1);
                if (failed)
                    return {};
                list.append(e);
            }
            return QVariant(list);
        }
        case 0xD: {
            uint64_t n;
            if (!length(marker, pos, n))
                return {};
            if (n > tableOffset / (2 * uint64_t(refSize)) || !inside(pos, n * 2 * refSize))
                return fail(QStringLiteral("dictionary references inside the data"));
            QVariantMap map;
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t kr, vr;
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
                map.insert(k.toString(), v);
            }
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
    std::vector<uint8_t> state; // 1 while an object is being read (cycle check)
    bool failed = false;
};

} // namespace

QVariant fromData(const QByteArray& data, Error* error)
{
    if (!data.startsWith("bplist00"))
        return fromXml(data, error);
    BinaryReader reader(data);
    QVariant v = reader.parse();
    if (!v.isValid()) {
        setError(error, reader.error);
        return {};
    }
    return v;
}

QVariant fromXml(const QByteArray& xml, Error* error)
{
    Reader reader(xml);
    QVariant v = reader.parse();
    if (!v.isValid()) {
        setError(error, reader.error);
        return {};
    }
    return v;
}

QVariant readFile(const QString& path, Error* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        Error e =
            Error::make(PropertyListErrorDomain, FileRead,
                        f.exists() ? QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened: %2")
                                         .arg(QFileInfo(path).fileName(), f.errorString())
                                   : QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because "
                                                    "there is no such file.")
                                         .arg(QFileInfo(path).fileName()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return {};
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        Error e = Error::make(PropertyListErrorDomain, FileRead,
                              QStringLiteral("The file \u201c%1\u201d couldn\u2019t be read: %2")
                                  .arg(QFileInfo(path).fileName(), f.errorString()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return {};
    }
    Error e;
    QVariant v = fromData(bytes, &e);
    if (!v.isValid()) {
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
    }
    return v;
}

QByteArray toXml(const QVariant& value, Error* error)
{
    Writer w;
    w.out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n");
    if (!w.write(value, 0, QString())) {
        setError(error, w.error);
        return {};
    }
    w.out.append(QLatin1String("</plist>\n"));
    return w.out.toUtf8();
}

bool writeFile(const QString& path, const QVariant& value, Error* error)
{
    const QByteArray xml = toXml(value, error);
    if (xml.isEmpty())
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size() || !f.commit()) {
        Error e = Error::make(PropertyListErrorDomain, FileWrite,
                              QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved: %2")
                                  .arg(QFileInfo(path).fileName(), f.errorString()));
        e.userInfo().insert(NSFilePathErrorKey, path);
        setError(error, e);
        return false;
    }
    return true;
}

} // namespace PropertyList
