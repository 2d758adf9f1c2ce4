#include "platform/foundation/PropertyList.h"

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

public:
    // The value forms, shared with the byte reader below.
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
        return parseBase64(b64);
    }

    // Base64 without whitespace, in the groups parseData describes.
    static QVariant parseBase64(const QByteArray& b64)
    {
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

private:
    QXmlStreamReader r;
    bool failed = false;
};

// The documents this system and the usual writers produce (UTF-8, a declaration, the DTD line,
// tags and entities), read straight from their bytes: the stream reader above makes a string of
// every token, which made it the larger part of opening a long playlist or clips document. It
// takes only what it understands completely and gives up on anything else (another encoding,
// CDATA, comments inside text, carriage returns, an internal DTD subset, any fault at all); the
// stream reader then reads the document, so what is read and every error stay that reader's.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray& xml) : p(xml.constData()), end(xml.constData() + xml.size()) {}

    std::optional<QVariant> parse()
    {
        if (!plainCharacters())
            return std::nullopt;
        if (at("<?xml") && !declaration())
            return std::nullopt;
        bool doctype = false;
        for (;;) {
            skipSpace();
            if (at("<!--")) {
                if (!comment())
                    return std::nullopt;
            } else if (at("<!DOCTYPE")) {
                if (doctype || !doctypeDeclaration())
                    return std::nullopt;
                doctype = true;
            } else {
                break;
            }
        }
        Tag root;
        if (!startTag(&root, true))
            return std::nullopt;
        QVariant v;
        if (root.name == "plist") {
            Tag tag;
            if (root.empty || !skipMarkup() || !startTag(&tag) || !value(tag, 1, &v) || !skipMarkup() ||
                !endTag("plist"))
                return std::nullopt;
        } else if (!value(root, 0, &v)) {
            return std::nullopt;
        }
        if (!skipMarkup() || p != end)
            return std::nullopt;
        return v;
    }

private:
    struct Tag {
        QByteArrayView name;
        bool empty = false;
    };

    bool at(const char* s) const
    {
        const size_t n = std::strlen(s);
        return size_t(end - p) >= n && std::memcmp(p, s, n) == 0;
    }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    }
    // An ASCII name (letters, digits, "_", "-", "."; never first a digit, "-" or "."); empty if none.
    QByteArrayView xmlName()
    {
        const char* b = p;
        if (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
            while (p < end && isNameChar(*p))
                ++p;
        return QByteArrayView(b, p - b);
    }
    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }
    bool requireSpace()
    {
        if (p >= end || !isSpace(*p))
            return false;
        skipSpace();
        return true;
    }

    // Valid UTF-8 of XML characters, without carriage returns (which XML turns into line feeds).
    bool plainCharacters() const
    {
        const auto* s = reinterpret_cast<const unsigned char*>(p);
        const auto* e = reinterpret_cast<const unsigned char*>(end);
        while (s < e) {
            // Eight bytes at a time while all of them are printable ASCII (0x20 to 0x7F): no
            // byte with its top bit set, none that borrows when 0x20 is taken from it.
            while (e - s >= 8) {
                uint64_t w;
                std::memcpy(&w, s, 8);
                if (((w | (w - 0x2020202020202020ULL)) & 0x8080808080808080ULL) != 0)
                    break;
                s += 8;
            }
            if (s == e)
                break;
            const unsigned c = *s;
            if (c < 0x80) {
                if (c < 0x20 && c != '\t' && c != '\n')
                    return false;
                ++s;
                continue;
            }
            int more = 0;
            unsigned lo = 0x80, hi = 0xbf;
            if (c >= 0xc2 && c <= 0xdf) {
                more = 1;
            } else if (c >= 0xe0 && c <= 0xef) {
                more = 2;
                if (c == 0xe0)
                    lo = 0xa0;
                else if (c == 0xed)
                    hi = 0x9f; // no surrogates
            } else if (c >= 0xf0 && c <= 0xf4) {
                more = 3;
                if (c == 0xf0)
                    lo = 0x90;
                else if (c == 0xf4)
                    hi = 0x8f;
            } else {
                return false;
            }
            if (e - s <= more || s[1] < lo || s[1] > hi)
                return false;
            for (int i = 2; i <= more; ++i)
                if ((s[i] & 0xc0) != 0x80)
                    return false;
            if (c == 0xef && s[1] == 0xbf && s[2] >= 0xbe) // U+FFFE and U+FFFF
                return false;
            s += more + 1;
        }
        return true;
    }

    bool quoted(QByteArrayView* out)
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char q = *p++;
        const char* b = p;
        while (p < end && *p != q) {
            if (*p == '<' || *p == '&')
                return false;
            ++p;
        }
        if (p >= end)
            return false;
        *out = QByteArrayView(b, p - b);
        ++p;
        return true;
    }

    bool attribute(const char* name, QByteArrayView* value)
    {
        if (!at(name))
            return false;
        p += std::strlen(name);
        skipSpace();
        if (p >= end || *p != '=')
            return false;
        ++p;
        skipSpace();
        return quoted(value);
    }

    // <?xml version="1.0" encoding="UTF-8" standalone="…"?>, in that order, UTF-8 only.
    bool declaration()
    {
        p += 5;
        QByteArrayView v;
        if (!requireSpace() || !attribute("version", &v) || v != "1.0")
            return false;
        const char* mark = p;
        if (requireSpace() && at("encoding")) {
            if (!attribute("encoding", &v) || v.compare(QByteArrayView("utf-8"), Qt::CaseInsensitive) != 0)
                return false;
            mark = p;
        }
        p = mark;
        if (requireSpace() && at("standalone")) {
            if (!attribute("standalone", &v) || (v != "yes" && v != "no"))
                return false;
            mark = p;
        }
        p = mark;
        skipSpace();
        if (!at("?>"))
            return false;
        p += 2;
        return true;
    }

    bool publicLiteral()
    {
        QByteArrayView v;
        if (!quoted(&v))
            return false;
        for (char c : v)
            if (!isNameChar(c) && !std::strchr(" \n'()+,/:=?;!*#@$%", c))
                return false;
        return true;
    }

    // <!DOCTYPE name PUBLIC "…" "…">, <!DOCTYPE name SYSTEM "…"> or <!DOCTYPE name>.
    bool doctypeDeclaration()
    {
        p += 9;
        if (!requireSpace())
            return false;
        if (xmlName().isEmpty())
            return false;
        QByteArrayView v;
        const char* mark = p;
        if (requireSpace()) {
            if (at("PUBLIC")) {
                p += 6;
                if (!requireSpace() || !publicLiteral() || !requireSpace() || !quoted(&v))
                    return false;
            } else if (at("SYSTEM")) {
                p += 6;
                if (!requireSpace() || !quoted(&v))
                    return false;
            } else {
                p = mark;
            }
        }
        skipSpace();
        if (p >= end || *p != '>')
            return false;
        ++p;
        return true;
    }

    bool comment()
    {
        p += 4;
        for (; end - p >= 2; ++p)
            if (p[0] == '-' && p[1] == '-') {
                if (end - p < 3 || p[2] != '>')
                    return false;
                p += 3;
                return true;
            }
        return false;
    }

    // Whitespace and comments between elements.
    bool skipMarkup()
    {
        for (;;) {
            skipSpace();
            if (!at("<!--"))
                return true;
            if (!comment())
                return false;
        }
    }

    // A start tag; attributes only on the root (the plist's version).
    bool startTag(Tag* tag, bool root = false)
    {
        if (p >= end || *p != '<')
            return false;
        ++p;
        tag->name = xmlName();
        if (tag->name.isEmpty())
            return false;
        std::vector<QByteArrayView> names;
        for (;;) {
            const bool spaced = p < end && isSpace(*p);
            skipSpace();
            if (p >= end)
                return false;
            if (*p == '>') {
                ++p;
                tag->empty = false;
                return true;
            }
            if (*p == '/') {
                if (end - p < 2 || p[1] != '>')
                    return false;
                p += 2;
                tag->empty = true;
                return true;
            }
            if (!root || tag->name != "plist" || !spaced)
                return false;
            const QByteArrayView attributeName = xmlName();
            if (attributeName.isEmpty() || attributeName.startsWith("xml") ||
                std::find(names.begin(), names.end(), attributeName) != names.end())
                return false;
            names.push_back(attributeName);
            skipSpace();
            QByteArrayView v;
            if (p >= end || *p != '=')
                return false;
            ++p;
            skipSpace();
            if (!quoted(&v))
                return false;
        }
    }

    bool endTag(QByteArrayView name)
    {
        if (!at("</"))
            return false;
        p += 2;
        if (size_t(end - p) < size_t(name.size()) || QByteArrayView(p, name.size()) != name)
            return false;
        p += name.size();
        skipSpace();
        if (p >= end || *p != '>')
            return false;
        ++p;
        return true;
    }

    // The text of a leaf element up to its end tag, and whether it is ASCII without entities.
    bool leaf(const Tag& tag, QByteArrayView* text, bool* plain)
    {
        *plain = true;
        if (tag.empty) {
            *text = {};
            return true;
        }
        const char* b = p;
        const void* lt = std::memchr(p, '<', size_t(end - p));
        p = lt ? static_cast<const char*>(lt) : end;
        const std::string_view t(b, size_t(p - b));
        if (t.find("]]>") != std::string_view::npos)
            return false;
        *plain = t.find('&') == std::string_view::npos &&
                 std::none_of(t.begin(), t.end(), [](char c) { return (c & 0x80) != 0; });
        *text = QByteArrayView(b, p - b);
        return endTag(tag.name);
    }

    // Text with its entities replaced; false on one XML does not define.
    static bool decode(QByteArrayView text, bool plain, QString* out)
    {
        if (plain) {
            *out = QString::fromLatin1(text);
            return true;
        }
        QByteArray utf8;
        utf8.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != '&') {
                utf8.append(text[i]);
                continue;
            }
            const qsizetype semicolon = text.indexOf(';', i);
            if (semicolon < 0)
                return false;
            const QByteArrayView name = text.sliced(i + 1, semicolon - i - 1);
            i = semicolon;
            if (name == "lt")
                utf8.append('<');
            else if (name == "gt")
                utf8.append('>');
            else if (name == "amp")
                utf8.append('&');
            else if (name == "quot")
                utf8.append('"');
            else if (name == "apos")
                utf8.append('\'');
            else if (name.startsWith('#')) {
                const bool hex = name.startsWith("#x");
                const QByteArrayView digits = name.sliced(hex ? 2 : 1);
                if (digits.isEmpty() || digits.size() > 8)
                    return false;
                uint32_t code = 0;
                for (char c : digits) {
                    const int d = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                    if (d < 0)
                        return false;
                    code = code * (hex ? 16 : 10) + uint32_t(d);
                }
                const bool legal = code == 0x9 || code == 0xa || code == 0xd ||
                                   (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) ||
                                   (code >= 0x10000 && code <= 0x10ffff);
                if (!legal)
                    return false;
                const char32_t c32 = char32_t(code);
                utf8.append(QString::fromUcs4(&c32, 1).toUtf8());
            } else {
                return false;
            }
        }
        *out = QString::fromUtf8(utf8);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? — a form every reader reads alike.
    static bool simpleReal(QByteArrayView t)
    {
        qsizetype i = 0;
        const qsizetype n = t.size();
        auto digits = [&] {
            const qsizetype from = i;
            while (i < n && t[i] >= '0' && t[i] <= '9')
                ++i;
            return i - from;
        };
        if (i < n && t[i] == '-')
            ++i;
        const qsizetype from = i;
        const qsizetype whole = digits();
        if (whole == 0 || (whole > 1 && t[from] == '0'))
            return false;
        if (i < n && t[i] == '.') {
            ++i;
            if (digits() == 0)
                return false;
        }
        if (i < n && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < n && (t[i] == '+' || t[i] == '-'))
                ++i;
            if (digits() == 0)
                return false;
        }
        return i == n;
    }

    static int twoDigits(const char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

    // A leaf's value; the common forms straight from the bytes, the rest through the stream
    // reader's own parsing of the same text.
    static QVariant leafValue(QByteArrayView tag, QByteArrayView t, bool plain)
    {
        if (plain) {
            if (tag == "integer") {
                qsizetype i = t.startsWith('-') ? 1 : 0;
                if (t.size() > i && t.size() - i <= 18 &&
                    std::all_of(t.begin() + i, t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    qlonglong v = 0;
                    for (; i < t.size(); ++i)
                        v = v * 10 + (t[i] - '0');
                    return QVariant(t.startsWith('-') ? -v : v);
                }
            } else if (tag == "real") {
                double d = 0;
                if (simpleReal(t)) {
                    const auto [ptr, ec] = std::from_chars(t.begin(), t.end(), d);
                    if (ec == std::errc() && ptr == t.end())
                        return QVariant(d);
                }
            } else if (tag == "date") {
                static constexpr char form[] = "0000-00-00T00:00:00Z";
                bool fits = t.size() == 20;
                for (qsizetype i = 0; fits && i < 20; ++i)
                    fits = form[i] == '0' ? t[i] >= '0' && t[i] <= '9' : t[i] == form[i];
                if (fits) {
                    const char* s = t.data();
                    const QDate date(twoDigits(s) * 100 + twoDigits(s + 2), twoDigits(s + 5),
                                     twoDigits(s + 8));
                    const QTime time(twoDigits(s + 11), twoDigits(s + 14), twoDigits(s + 17));
                    return date.isValid() && time.isValid()
                               ? QVariant(QDateTime(date, time, QTimeZone::utc()))
                               : QVariant();
                }
            } else if (tag == "data") {
                QByteArray b64;
                b64.reserve(t.size());
                for (char c : t)
                    if (!isSpace(c))
                        b64.append(c);
                return Reader::parseBase64(b64);
            }
        }
        QString s;
        if (!decode(t, plain, &s))
            return {};
        if (tag == "integer")
            return Reader::parseInteger(s.trimmed());
        if (tag == "real")
            return Reader::parseReal(s.trimmed());
        if (tag == "date")
            return Reader::parseDate(s.trimmed());
        return Reader::parseData(s);
    }

    // The elements inside a dict or array, each read by `each`, up to the end tag.
    template <typename F> bool children(const Tag& tag, F&& each)
    {
        if (tag.empty)
            return true;
        for (;;) {
            if (!skipMarkup())
                return false;
            if (at("</"))
                return endTag(tag.name);
            if (!each())
                return false;
        }
    }

    bool value(const Tag& tag, int depth, QVariant* out)
    {
        if (depth > kMaxDepth)
            return false;
        const QByteArrayView name = tag.name;
        if (name == "dict") {
            std::map<QString, QVariant> map;
            const bool read = children(tag, [&] {
                Tag key, valueTag;
                QByteArrayView text;
                bool plain;
                QString k;
                QVariant v;
                if (!startTag(&key) || key.name != "key" || !leaf(key, &text, &plain) ||
                    !decode(text, plain, &k) || !skipMarkup() || !startTag(&valueTag) ||
                    !value(valueTag, depth + 1, &v))
                    return false;
                map.insert_or_assign(map.end(), std::move(k), std::move(v));
                return true;
            });
            *out = QVariantMap(std::move(map));
            return read;
        }
        if (name == "array") {
            QVariantList list;
            const bool read = children(tag, [&] {
                Tag item;
                QVariant v;
                if (!startTag(&item) || !value(item, depth + 1, &v))
                    return false;
                list.append(std::move(v));
                return true;
            });
            *out = std::move(list);
            return read;
        }
        QByteArrayView text;
        bool plain;
        if (name == "true" || name == "false") {
            if (!leaf(tag, &text, &plain) ||
                !std::all_of(text.begin(), text.end(), [](char c) { return isSpace(c); }))
                return false;
            *out = QVariant(name == "true");
            return true;
        }
        if (name == "string") {
            QString s;
            if (!leaf(tag, &text, &plain) || !decode(text, plain, &s))
                return false;
            *out = QVariant(std::move(s));
            return true;
        }
        if (name != "integer" && name != "real" && name != "date" && name != "data")
            return false;
        if (!leaf(tag, &text, &plain))
            return false;
        *out = leafValue(name, text, plain);
        return out->isValid();
    }

    const char* p;
    const char* end;
};

// ---------------------------------------------------------------------------------------------
// Writing

// Straight into UTF-8: text is escaped and encoded in one pass, and the path of a value (for the
// error message) is spelled out only when something is refused.
class Writer
{
public:
    QByteArray out;
    Error error;

    bool write(const QVariant& v, int level)
    {
        if (level > kMaxDepth) {
            fail(QStringLiteral("Nesting deeper than %1 levels").arg(kMaxDepth));
            return false;
        }
        switch (v.typeId()) {
        case QMetaType::QVariantMap:
            return writeDict(*static_cast<const QVariantMap*>(v.constData()), level);
        case QMetaType::QVariantHash: {
            const QVariantHash& h = *static_cast<const QVariantHash*>(v.constData());
            QVariantMap m;
            for (auto it = h.begin(); it != h.end(); ++it)
                m.insert(it.key(), it.value());
            return writeDict(m, level);
        }
        case QMetaType::QVariantList:
            return writeArray(*static_cast<const QVariantList*>(v.constData()), level);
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
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            tagged(level, "integer", QByteArray::number(v.toULongLong()));
            return true;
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
        fail(v.isValid() ? QStringLiteral("A property list cannot hold a value of type %1")
                               .arg(QString::fromLatin1(v.typeName()))
                         : QStringLiteral("A property list cannot hold an empty value"));
        return false;
    }

private:
    // Where the writer is: a key of a dictionary or an index of an array, outermost first.
    struct Step {
        const QString* key;
        qsizetype index;
    };
    std::vector<Step> m_path;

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
            m_path.push_back({&it.key(), 0});
            indent(level + 1);
            out.append("<key>");
            if (!escape(it.key()))
                return false;
            out.append("</key>\n");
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
        const int chunk = (maxLine / 4) * 3;
        line(level, "<data>");
        for (qsizetype i = 0; i < data.size(); i += chunk) {
            indent(level);
            out.append(data.mid(i, chunk).toBase64());
            out.append('\n');
        }
        line(level, "</data>");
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

    // Escaped and encoded as UTF-8 onto the output. XML 1.0 cannot carry most control characters,
    // not even as references: such text is refused rather than written into a file nobody can read
    // back.
    bool escape(const QString& s)
    {
        const qsizetype n = s.size();
        const char16_t* in = reinterpret_cast<const char16_t*>(s.constData());
        const qsizetype start = out.size();
        // At most five bytes a code unit ("&amp;", "&#13;"; three for any other BMP character).
        out.resize(start + 5 * n);
        char* const first = out.data() + start;
        char* o = first;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = in[i];
            if (c < 0x80) {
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
                case u'\t':
                case u'\n':
                    *o++ = char(c);
                    continue;
                default:
                    return refuse(start, c);
                }
                const size_t len = std::strlen(ref);
                std::memcpy(o, ref, len);
                o += len;
                continue;
            }
            if (c < 0x800) {
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
                continue;
            }
            if (QChar::isHighSurrogate(c)) {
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
            if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
                return refuse(start, c);
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
        out.truncate(start + (o - first));
        return true;
    }

    bool refuse(qsizetype start, char16_t c)
    {
        out.truncate(start);
        const QString code = QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        fail(QStringLiteral("Text holds the character U+%1, which XML cannot carry").arg(code));
        return false;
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
        if (objectCount > std::numeric_limits<uint32_t>::max() - kKept)
            return fail(QStringLiteral("fewer than 2^32 objects"));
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

    QVariant tooManyValues()
    {
        return fail(QStringLiteral("at most %1 values once shared objects are unfolded").arg(maxValues));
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
        uint32_t& st = state[size_t(index)];
        if (st == kReading)
            return fail(QStringLiteral("no object that contains itself"));
        if (st >= kKept) {
            // Shared, it still counts at every place it is used: its levels below this depth too.
            const Read& r = kept[st - kKept];
            if (depth + r.levels > kMaxDepth)
                return fail(QStringLiteral("nesting of at most %1 levels").arg(kMaxDepth));
            valuesInLast = r.values;
            levelsInLast = r.levels;
            return r.value;
        }
        const uint64_t start = be(d + tableOffset + index * offsetSize, offsetSize);
        if (start < 8 || !inside(start, 1))
            return fail(QStringLiteral("an object offset inside the data"));
        const bool again = st == kReadOnce;
        st = kReading;
        valuesInLast = 1;
        levelsInLast = 0;
        QVariant v = objectAt(start, depth);
        if (failed)
            return {};
        if (again) {
            state[size_t(index)] = kKept + uint32_t(kept.size());
            kept.push_back(Read{v, valuesInLast, levelsInLast});
        } else {
            state[size_t(index)] = kReadOnce;
        }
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
                if (values > maxValues)
                    return tooManyValues();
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
                values += 1 + valuesInLast;
                if (values > maxValues)
                    return tooManyValues();
                levels = std::max(levels, levelsInLast + 1);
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
    static constexpr uint32_t kReading = 1, kReadOnce = 2, kKept = 3;
    std::vector<uint32_t> state;
    std::vector<Read> kept;
    uint64_t valuesInLast = 0; // of the object object() returned last
    int levelsInLast = 0;
    const uint64_t maxValues = std::max<uint64_t>(size * 4, uint64_t(1) << 24);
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
    if (std::optional<QVariant> v = ByteReader(xml).parse())
        return *std::move(v);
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
    w.out.reserve(1 << 16);
    w.out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n");
    if (!w.write(value, 0)) {
        setError(error, w.error);
        return {};
    }
    w.out.append("</plist>\n");
    return w.out;
}

bool writeFile(const QString& path, const QVariant& value, Error* error,
               std::optional<QFileDevice::Permissions> permissions)
{
    const QByteArray xml = toXml(value, error);
    if (xml.isEmpty())
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || (permissions && !f.setPermissions(*permissions)) ||
        f.write(xml) != xml.size() || !f.commit()) {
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
