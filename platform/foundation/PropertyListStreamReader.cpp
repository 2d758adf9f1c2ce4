// Reading XML property lists through QXmlStreamReader: any document, every error with its line.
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

// Builds nested QVariants from the tokens of a QXmlStreamReader by recursive descent. parse()
// checks the frame of the document, next() supplies the tokens that matter, and readValue() picks
// a reader by tag, with readDict() and readArray() calling back into it for their children. Each
// successful value read starts on the value's start tag and ends on its end tag, so the caller can
// simply ask for the next token. The first fault is stored in error and unwinds every level
// through the failed flag. An instance reads one document, since neither its position nor the flag
// is reset.
class Reader
{
public:
    explicit Reader(const QByteArray& xml) : r(xml) {}

    // Accepts exactly one value, with or without the wrapper. An invalid result means that error
    // has been filled in.
    QVariant parse()
    {
        if (next() != QXmlStreamReader::StartElement)
            return fail(QStringLiteral("<plist>"));
        QVariant v;
        if (r.name() == QLatin1String("plist")) {
            // An empty <plist/> arrives here as an end tag and is refused.
            if (next() != QXmlStreamReader::StartElement)
                return fail(kValueTags);
            // Under the wrapper the root counts as level 1, a bare root as level 0; kMaxDepth is
            // compared with this count.
            v = readValue(1);
            if (failed)
                return {};
            // A second value inside the wrapper shows up here as a start tag and is refused.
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
                // Indentation between tags comes as text too; only text with something visible in
                // it is returned as stray.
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
        // Asked before the token type, because after an XML fault the token is just Invalid and
        // says nothing about the cause.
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
            // At most 40 characters are quoted, so that a long text does not swamp the message.
            return QStringLiteral("text \u201c%1\u201d").arg(r.text().left(40).trimmed());
        case QXmlStreamReader::EndDocument:
            return QStringLiteral("end of file");
        default:
            return r.tokenString();
        }
    }

    // Must be called while the offending token is still current: found() and the line number are
    // taken from the reader's present position.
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
        // Copied, because r.name() is a view into the reader and reading the text moves it on.
        const QString tag = r.name().toString();
        *out = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        // A child element inside a leaf is an error as well: <string>a<b/></string> ends up here.
        if (r.hasError() || r.tokenType() != QXmlStreamReader::EndElement) {
            fail(QStringLiteral("text and </%1>").arg(tag));
            return false;
        }
        return true;
    }

    // Precondition: the current token is the value's start tag. Ends on its end tag.
    QVariant readValue(int depth)
    {
        // Checked before descending, so an array at level 512 may be empty but may not hold
        // anything.
        if (depth > kMaxDepth)
            return failWith(QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
        const QStringView name = r.name();
        if (name == QLatin1String("dict"))
            return readDict(depth);
        if (name == QLatin1String("array"))
            return readArray(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Decided before text() advances the reader, after which the name view no longer holds
            // this tag.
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
            // Not trimmed: whitespace inside a string belongs to its value.
            return QVariant(s);
        }
        if (name == QLatin1String("key"))
            return fail(kValueTags);
        const QString tag = name.toString();
        // Unknown tags are refused before their text is read, while the start tag is still the
        // current token and can be named as what was found.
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
        // The reader already stands on the end tag, so the message quotes the text itself: "12a"
        // gives: expected an integer in <integer>, found “12a”.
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
            // This can only be the dictionary's own end tag, since each key and value has consumed
            // its own. <dict/> comes here at once and gives an empty map.
            if (t == QXmlStreamReader::EndElement)
                return map;
            if (t != QXmlStreamReader::StartElement || r.name() != QLatin1String("key"))
                return fail(QStringLiteral("<key> or </dict>"));
            QString key;
            if (!text(&key))
                return {};
            // A key without a value meets </dict> here, and the message names the key.
            if (next() != QXmlStreamReader::StartElement)
                return fail(QStringLiteral("a value for key \u201c%1\u201d").arg(key));
            QVariant v = readValue(depth + 1);
            if (failed)
                return {};
            // When a key occurs twice, the later value replaces the earlier one.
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
            // Stray text and XML faults end here too, not only unexpected end tags.
            if (t != QXmlStreamReader::StartElement)
                return fail(kValueTags + QStringLiteral(" or </array>"));
            QVariant v = readValue(depth + 1);
            if (failed)
                return {};
            list.append(v);
        }
    }

private:
    QXmlStreamReader r;
    // Set together with error and never cleared; the callers test it after each nested read.
    bool failed = false;
};

} // namespace

QVariant readWithStreamReader(const QByteArray& xml, Error* error)
{
    Reader reader(xml);
    QVariant v = reader.parse();
    // Validity is the test, not emptiness: an empty dictionary, array or string is a valid result.
    if (!v.isValid()) {
        setError(error, reader.error);
        return {};
    }
    return v;
}

} // namespace PropertyList::parts
