/*
 * Parses the usual form of an XML property list in one forward pass over its bytes. A check of the
 * whole document comes first, then a cursor moves through the prolog, the root and its nested
 * values, with tag names and raw text held as views into the input. Each method that reads returns
 * false as soon as it meets something it does not handle, and that travels up to an empty result
 * with no error of its own. Plain ASCII leaves are converted directly; other leaves are decoded
 * and, except for strings, given to the shared parse functions.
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

// The documents this system and the usual writers produce (UTF-8, a declaration, the DTD line,
// tags and entities), read straight from their bytes: the stream reader above makes a string of
// every token, which made it the larger part of opening a long playlist or clips document. It
// takes only what it understands completely and gives up on anything else (another encoding,
// CDATA, comments inside text, carriage returns, an internal DTD subset, any fault at all); the
// stream reader then reads the document, so what is read and every error stay that reader's.
class ByteReader
{
public:
    // The cursor and the views taken from it point into the caller's array, which must stay alive
    // and unchanged until parse() has returned.
    explicit ByteReader(const QByteArray& xml) : p(xml.constData()), end(xml.constData() + xml.size()) {}

    // A failing method may leave the cursor partway through a construct. That is harmless because
    // a failure ends the whole parse; where an optional part may be absent, the method puts the
    // cursor back itself.
    std::optional<QVariant> parse()
    {
        // Has to run before all else: the later steps take valid UTF-8 and the absence of control
        // characters for granted.
        if (!plainCharacters())
            return std::nullopt;
        // The declaration counts only at the very first byte. After a blank line it would reach
        // startTag(), which finds no name behind "<" and gives up.
        if (at("<?xml") && !declaration())
            return std::nullopt;
        bool doctype = false;
        for (;;) {
            skipSpace();
            if (at("<!--")) {
                if (!comment())
                    return std::nullopt;
            } else if (at("<!DOCTYPE")) {
                // A second DOCTYPE is a fault, so it is left to the stream reader.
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
            // A plist must hold exactly one value: an empty one gives up at once, and a second
            // value fails at endTag(). The plist element takes level 0, so its value starts at
            // level 1, while a root that is itself a value starts at 0.
            if (root.empty || !skipMarkup() || !startTag(&tag) || !value(tag, 1, &v) || !skipMarkup() ||
                !endTag("plist"))
                return std::nullopt;
        } else if (!value(root, 0, &v)) {
            return std::nullopt;
        }
        // Only whitespace and comments may follow the root; a single other character gives up the
        // document.
        if (!skipMarkup() || p != end)
            return std::nullopt;
        return v;
    }

private:
    struct Tag {
        // A view into the document, kept so that the end tag can be compared with it without a
        // copy.
        QByteArrayView name;
        bool empty = false;
    };

    bool at(const char* s) const
    {
        // Only looks and never moves the cursor. The length test comes first so that the
        // comparison cannot run past the end.
        const size_t n = std::strlen(s);
        return size_t(end - p) >= n && std::memcmp(p, s, n) == 0;
    }
    // Carriage return is missing because plainCharacters() has already refused any document that
    // contains one.
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    }
    // An ASCII name (letters, digits, "_", "-", "."; never first a digit, "-" or "."); empty if none.
    QByteArrayView xmlName()
    {
        // Stops at the first other character, such as a colon or a non-ASCII letter, and leaves it
        // to the caller, whose next test then fails. Without a valid first character the cursor
        // does not move.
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
                // Copied because s need not be aligned for a 64-bit read.
                std::memcpy(&w, s, 8);
                // A line feed gives 0x0A - 0x20, which borrows and sets the top bit, while 0x7F -
                // 0x20 = 0x5F does not. A borrow can also disturb the byte above it, but that only
                // ends the fast loop early; the code below then judges the next character by
                // itself and the fast loop resumes after it.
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
            // lo and hi bound the second byte alone, since that is where overlong forms,
            // surrogates and values above U+10FFFF show. The bytes E2 82 AC set more to 2, pass
            // with 0x82 between 0x80 and 0xBF, and move s on by 3. Lead bytes C0, C1 and F5
            // upwards are refused outright.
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
            // The length is tested first, so a sequence cut off by the end of the data is refused
            // before its later bytes are read.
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
            // With entities refused here, the returned view is the final value and needs no
            // decoding.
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
        // This matches a prefix only; a longer name such as "versions" fails at the test for "="
        // that follows.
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
        // Steps over the "<?xml" that parse() has just matched.
        p += 5;
        QByteArrayView v;
        if (!requireSpace() || !attribute("version", &v) || v != "1.0")
            return false;
        // Remembers the end of the last part accepted. If encoding is absent, the space before
        // standalone has already been consumed, and without going back to mark the next
        // requireSpace() would fail on a valid declaration.
        const char* mark = p;
        if (requireSpace() && at("encoding")) {
            // Without an encoding the document passes as UTF-8, which is what XML assumes; UTF-8
            // may be named in any letter case.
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
        // strchr would also match a zero byte as the end of its list, but plainCharacters() has
        // refused those already.
        for (char c : v)
            if (!isNameChar(c) && !std::strchr(" \n'()+,/:=?;!*#@$%", c))
                return false;
        return true;
    }

    // <!DOCTYPE name PUBLIC "…" "…">, <!DOCTYPE name SYSTEM "…"> or <!DOCTYPE name>.
    bool doctypeDeclaration()
    {
        // Steps over the "<!DOCTYPE" that parse() has matched. The identifiers are checked for
        // form and then dropped; nothing is loaded through them.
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
        // An internal subset stops here, because its "[" is not the expected ">".
        if (p >= end || *p != '>')
            return false;
        ++p;
        return true;
    }

    bool comment()
    {
        // Starts behind the opening "<!--", so those two hyphens cannot serve as part of the end.
        p += 4;
        for (; end - p >= 2; ++p)
            if (p[0] == '-' && p[1] == '-') {
                // XML allows no double hyphen inside a comment, so one that is not followed by ">"
                // gives up: "<!-- a--b -->" is not accepted.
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
        // Returns true without having skipped anything if there is nothing to skip; false means a
        // malformed comment.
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
        // An end tag gives an empty name here, because "/" cannot start one. That is how a key
        // without a value is noticed.
        tag->name = xmlName();
        if (tag->name.isEmpty())
            return false;
        std::vector<QByteArrayView> names;
        for (;;) {
            // Taken before the space is skipped, since an attribute must be separated from what
            // stands before it.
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
            // Names beginning with "xml", such as namespace declarations, are left to the stream
            // reader, as is a repeated attribute. What an accepted attribute says is not looked
            // at.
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
        // Compares just as many bytes as the name has. A longer name such as "dicts" for "dict"
        // then fails at the test for ">", while space before it is allowed.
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
        // An empty tag such as <string/> has no end tag to consume and counts as plain empty text.
        if (tag.empty) {
            *text = {};
            return true;
        }
        const char* b = p;
        // The text runs to the next "<" whatever that begins. A child element, a comment or CDATA
        // there makes endTag() fail, and if there is none the cursor stops at the end, where
        // endTag() fails too.
        const void* lt = std::memchr(p, '<', size_t(end - p));
        p = lt ? static_cast<const char*>(lt) : end;
        const std::string_view t(b, size_t(p - b));
        // XML forbids this sequence in text, so the stream reader must be the one to report it.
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
        // Plain text is ASCII, for which Latin-1 gives the same characters and needs neither
        // entity nor UTF-8 decoding.
        if (plain) {
            *out = QString::fromLatin1(text);
            return true;
        }
        // Replacement works on bytes, since "&" and ";" never occur inside a multi-byte UTF-8
        // character. The conversion to QString is done once, at the end.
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
            // Moves to the semicolon; the loop's own increment then steps past it.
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
                // Eight digits are the most that cannot overflow 32 bits: eight hexadecimal F
                // digits just fill them. Longer references, even with leading zeros, give up.
                if (digits.isEmpty() || digits.size() > 8)
                    return false;
                uint32_t code = 0;
                // For "#x41" the digits give 4 * 16 + 1 = 65, the letter A. A capital X is not
                // taken as the hexadecimal sign and fails here as a non-digit.
                for (char c : digits) {
                    const int d = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                    if (d < 0)
                        return false;
                    code = code * (hex ? 16 : 10) + uint32_t(d);
                }
                // A reference can name characters that the raw text may not hold, so the check is
                // needed again. Carriage return is legal here, because line-end conversion does
                // not apply to a reference.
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
        // A leading zero must stand alone: "0.5" passes and "00.5" does not. A refusal only means
        // that leafValue() takes the slower way through parseReal().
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
        // Anything left over, such as a trailing space, makes the form not simple.
        return i == n;
    }

    // Works on digits alone; leafValue() has matched the text against its pattern before it calls
    // this.
    static int twoDigits(const char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

    // A leaf's value; the common forms straight from the bytes, the rest through the stream
    // reader's own parsing of the same text.
    static QVariant leafValue(QByteArrayView tag, QByteArrayView t, bool plain)
    {
        // A text that does not fit the common form of an integer, real or date drops out of this
        // block and is parsed below instead of failing.
        if (plain) {
            if (tag == "integer") {
                qsizetype i = t.startsWith('-') ? 1 : 0;
                // Eighteen digits stay below 10^18 and cannot overflow a qlonglong, which ends
                // near 9.2 * 10^18. Longer numbers, a lone minus sign and surrounding spaces go on
                // to parseInteger().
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
                    // from_chars does not depend on the locale. A number out of range gives an
                    // error code and is left to parseReal().
                    const auto [ptr, ec] = std::from_chars(t.begin(), t.end(), d);
                    if (ec == std::errc() && ptr == t.end())
                        return QVariant(d);
                }
            } else if (tag == "date") {
                static constexpr char form[] = "0000-00-00T00:00:00Z";
                bool fits = t.size() == 20;
                // A "0" in the pattern stands for any digit; every other character must match
                // exactly.
                for (qsizetype i = 0; fits && i < 20; ++i)
                    fits = form[i] == '0' ? t[i] >= '0' && t[i] <= '9' : t[i] == form[i];
                if (fits) {
                    const char* s = t.data();
                    const QDate date(twoDigits(s) * 100 + twoDigits(s + 2), twoDigits(s + 5),
                                     twoDigits(s + 8));
                    const QTime time(twoDigits(s + 11), twoDigits(s + 14), twoDigits(s + 17));
                    // The right form can still hold an impossible date such as 2023-02-30. The
                    // invalid result makes value() fail, so the stream reader decides about it.
                    return date.isValid() && time.isValid()
                               ? QVariant(QDateTime(date, time, QTimeZone::utc()))
                               : QVariant();
                }
            } else if (tag == "data") {
                QByteArray b64;
                b64.reserve(t.size());
                // Encoded data is usually broken into indented lines, so the whitespace goes
                // before decoding.
                for (char c : t)
                    if (!isSpace(c))
                        b64.append(c);
                return parseBase64(b64);
            }
        }
        QString s;
        if (!decode(t, plain, &s))
            return {};
        // Numbers and dates may be surrounded by whitespace, which is trimmed here; data is passed
        // on as it stands.
        if (tag == "integer")
            return parseInteger(s.trimmed());
        if (tag == "real")
            return parseReal(s.trimmed());
        if (tag == "date")
            return parseDate(s.trimmed());
        return parseData(s);
    }

    // The elements inside a dict or array, each read by `each`, up to the end tag.
    template <typename F> bool children(const Tag& tag, F&& each)
    {
        // An empty tag has no end tag, so looking for one would run into the parent's markup.
        if (tag.empty)
            return true;
        for (;;) {
            if (!skipMarkup())
                return false;
            // Tested before each element, so a dict or array without members ends here and each()
            // is never called for an end tag.
            if (at("</"))
                return endTag(tag.name);
            if (!each())
                return false;
        }
    }

    bool value(const Tag& tag, int depth, QVariant* out)
    {
        // Limits the recursion through children(); a deeper document is given up here and passes
        // to the stream reader.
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
                // The tests consume the input in document order, so they cannot be rearranged.
                // Space and comments may stand between a key and its value, and text there fails
                // at startTag().
                if (!startTag(&key) || key.name != "key" || !leaf(key, &text, &plain) ||
                    !decode(text, plain, &k) || !skipMarkup() || !startTag(&valueTag) ||
                    !value(valueTag, depth + 1, &v))
                    return false;
                // The end is only a hint for where to insert: it makes documents with sorted keys
                // cheap to read, and unsorted keys still land in the right place. For a repeated
                // key the later value replaces the earlier one.
                map.insert_or_assign(map.end(), std::move(k), std::move(v));
                return true;
            });
            *out = QVariantMap(std::move(map));
            // After a failure out may hold part of the dictionary, but parse() then returns
            // nullopt and drops it.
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
            // Accepts <true/> as well as <true> </true>, but no other content.
            if (!leaf(tag, &text, &plain) ||
                !std::all_of(text.begin(), text.end(), [](char c) { return isSpace(c); }))
                return false;
            *out = QVariant(name == "true");
            return true;
        }
        // Strings keep their whitespace exactly, unlike numbers and dates.
        if (name == "string") {
            QString s;
            if (!leaf(tag, &text, &plain) || !decode(text, plain, &s))
                return false;
            *out = QVariant(std::move(s));
            return true;
        }
        // A name that is not known gives up here, before its content is read; a plist nested in
        // another one is such a case.
        if (name != "integer" && name != "real" && name != "date" && name != "data")
            return false;
        if (!leaf(tag, &text, &plain))
            return false;
        *out = leafValue(name, text, plain);
        // An invalid QVariant is how leafValue() signals a failure, so it must not be stored as a
        // member of a collection.
        return out->isValid();
    }

    // The next byte to read; it never goes beyond end, and each method checks what is left before
    // it reads or advances.
    const char* p;
    const char* end;
};

} // namespace

// An empty result says only that this reader did not take the document, not that the document is
// faulty.
std::optional<QVariant> readWithByteReader(const QByteArray& xml)
{
    return ByteReader(xml).parse();
}

} // namespace PropertyList::parts
