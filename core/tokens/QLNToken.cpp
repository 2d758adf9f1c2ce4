/*
 * Turns code names such as "$$Year#yy" into tokens, stores token lists as plain dictionaries and
 * strings, and expands mixed lists of strings and tokens into a name. The constructor splits a
 * code into word and format; the dictionary route takes the stored fields without parsing them.
 * Expansion goes through the stringValueWithTokens overloads, which fill a QLNTokenValues and ask
 * tokenDescriptionForKey for the text of each element. The one piece of shared mutable state is
 * the replaceable clock, kept behind a mutex because names may be expanded on several threads.
 */
#include "core/tokens/QLNToken.h"

#include "core/text/StringAdditions.h"
#include "platform/foundation/DateFormatter.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace
{

// Registered before any thread runs: Qt adds a type to its registry on first use (a QVariant of
// it, a comparison of its type) under a lock that the thread sanitizer cannot see, and writer
// threads look tokens up in token lists.
[[maybe_unused]] const int kTokenTypeId = qRegisterMetaType<QLNToken>();

// dictionary() writes these keys and loadFromDict reads them. Changing one would leave the
// matching field of already stored dictionaries unread.
const QString kDisplayNameKey = QStringLiteral("displayName");
const QString kCodeNameKey = QStringLiteral("codeName");
const QString kFormatterKey = QStringLiteral("formatter");

// A counter format asks for this many digits at most: more would only build an absurd name from
// a malformed or hostile template.
constexpr int kMaxCounterDigits = 64;

// Matches the whole code name, so "$$Year" finds "yyyy" while a code that still carries a "#"
// finds nothing. The empty result matters to expansion: a token without a format is looked up as a
// value, not written as a date or counter.
std::optional<QString> defaultFormat(const QString& codeName)
{
    static const QList<std::pair<QString, QString>> defaults = {
        {QLNToken::Day, QStringLiteral("dd")},    {QLNToken::Week, QStringLiteral("ww")},
        {QLNToken::Month, QStringLiteral("MM")},  {QLNToken::Year, QStringLiteral("yyyy")},
        {QLNToken::Hour, QStringLiteral("HH")},   {QLNToken::Minute, QStringLiteral("mm")},
        {QLNToken::Second, QStringLiteral("ss")}, {QLNToken::Counter, QStringLiteral("1")},
    };
    for (const auto& [code, format] : defaults)
        if (code == codeName)
            return format;
    return std::nullopt;
}

// The platform's intValue: leading blanks, an optional sign, then digits; 0 when there are none.
int leadingIntValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        negative = text.at(i++) == u'-';
    // The running value is capped at the largest int after every digit, so the 64-bit product
    // cannot overflow however long the text is. The ASCII test comes before isDigit because
    // isDigit also accepts the digits of other scripts.
    qint64 value = 0;
    for (; i < text.size() && text.at(i).unicode() < 0x80 && text.at(i).isDigit(); ++i)
        value = std::min<qint64>(value * 10 + text.at(i).digitValue(), std::numeric_limits<int>::max());
    return int(negative ? -value : value);
}

// Every non-digit removed from both ends; inner separators stay.
QString trimmedToDigits(const QString& text)
{
    // " +00:01:02:03 " becomes "00:01:02:03"; a leading sign is dropped with the blanks. Text
    // without digits moves start up to end, the second loop then stops at once, and the result is
    // empty.
    qsizetype start = 0, end = text.size();
    while (start < end && !text.at(start).isDigit())
        ++start;
    while (end > start && !text.at(end - 1).isDigit())
        --end;
    return text.mid(start, end - start);
}

// Used for timecodes and durations. Unlike valueOr, an empty text counts as missing here and gives
// the placeholder.
QString trimmedOr(const std::optional<QString>& value, const char* placeholder)
{
    if (!value || value->isEmpty())
        return QString::fromLatin1(placeholder);
    return trimmedToDigits(*value);
}

// A set but empty value is returned as it is; the placeholder stands for an unset one.
QString valueOr(const std::optional<QString>& value, const char* placeholder)
{
    return value ? *value : QString::fromLatin1(placeholder);
}

// Guards the pointer below, not the call of the function it points to.
std::mutex clockMutex;
// Null means the system clock. The function is const and shared, so a reader can keep its copy
// while setClock puts another in place.
std::shared_ptr<const std::function<QDateTime()>> clockOverride;

QDateTime now()
{
    // The pointer is copied under the lock and called after the lock is released. The copy keeps
    // the function alive during the call, and a slow clock does not hold up other threads.
    std::shared_ptr<const std::function<QDateTime()>> clock;
    {
        std::lock_guard lk(clockMutex);
        clock = clockOverride;
    }
    return clock ? (*clock)() : QDateTime::currentDateTime();
}

} // namespace

QLNToken::QLNToken(const QString& displayName, const QString& codeName)
    : m_codeName(codeName), m_displayName(displayName)
{
    // The prefix guarantees that the "#" is at index 2 or later, so the length hash - 2 is never
    // negative. For "$$Year#yy" the "#" is at 6, which gives the format "yy" and the display name
    // "Year". m_codeName keeps the whole text. "$$Counter#" gives a format that is set but empty,
    // which still counts as a format in expansion.
    if (codeName.startsWith(QLatin1String("$$")) && codeName.count(u'#') == 1) {
        const qsizetype hash = codeName.indexOf(u'#');
        m_formatter = codeName.mid(hash + 1);
        m_displayName = codeName.mid(2, hash - 2);
    } else {
        m_formatter = defaultFormat(codeName);
    }
}

QLNToken QLNToken::tokenWithCode(const QString& codeName, const QString& displayName)
{
    return QLNToken(displayName, codeName);
}

QLNToken::QLNToken(const QVariantMap& dictionary)
{
    loadFromDict(dictionary);
}

// A missing key, or one with a value of another type, leaves its member unchanged, so loading into
// a used token merges rather than resets. A code name with a "#" is not split here: the format
// comes from its own key.
void QLNToken::loadFromDict(const QVariantMap& dictionary)
{
    // Only text values are taken: a document may hold anything under these keys.
    auto text = [&](const QString& key) -> std::optional<QString> {
        const auto it = dictionary.constFind(key);
        if (it == dictionary.cend() || it->typeId() != QMetaType::QString)
            return std::nullopt;
        return it->toString();
    };
    if (auto v = text(kDisplayNameKey))
        m_displayName = *v;
    if (auto v = text(kCodeNameKey))
        m_codeName = *v;
    if (auto v = text(kFormatterKey))
        m_formatter = *v;
}

// The test is for null, not for empty, so an empty but non-null name is still written. The same
// holds for a format that is set but empty.
QVariantMap QLNToken::dictionary() const
{
    QVariantMap d;
    if (!m_displayName.isNull())
        d.insert(kDisplayNameKey, m_displayName);
    if (!m_codeName.isNull())
        d.insert(kCodeNameKey, m_codeName);
    if (m_formatter)
        d.insert(kFormatterKey, *m_formatter);
    return d;
}

QVariantList QLNToken::propertyListFormOfTokens(const QVariantList& tokens)
{
    QVariantList list;
    for (const QVariant& e : tokens) {
        // The type must be exactly QLNToken. A string is appended unchanged, so
        // tokensFromPropertyListForm will read one beginning with "$$" back as a token.
        if (e.metaType() == QMetaType::fromType<QLNToken>())
            list.append(e.value<QLNToken>().dictionary());
        else if (e.typeId() == QMetaType::QString)
            list.append(e);
    }
    return list;
}

QVariantList QLNToken::tokensFromPropertyListForm(const QVariantList& list)
{
    QVariantList tokens;
    for (const QVariant& e : list) {
        if (e.metaType() == QMetaType::fromType<QLNToken>()) {
            tokens.append(e);
        } else if (e.typeId() == QMetaType::QVariantMap) {
            // No default format is added on this route: a stored "$$Year" without "formatter"
            // expands to its display name, not to the year.
            tokens.append(QVariant::fromValue(QLNToken(e.toMap())));
        } else if (e.typeId() == QMetaType::QString) {
            const QString s = e.toString();
            // The string route goes through the parsing constructor, so "$$Year" gets the format
            // "yyyy". The display name passed here counts only when the code does not have exactly
            // one "#".
            if (s.startsWith(QLatin1String("$$")))
                tokens.append(QVariant::fromValue(QLNToken(QString(s).remove(QStringLiteral("$$")), s)));
            else
                tokens.append(s);
        }
    }
    return tokens;
}

QList<QLNToken::MenuChoice> QLNToken::tokenMenu() const
{
    // Choosing a format rewrites the code name to "$$Year#yy", so the part before the first "#" is
    // compared; otherwise the menu would vanish after the first choice.
    const QString code = m_codeName.section(u'#', 0, 0);
    if (code == Counter)
        return {
            {QStringLiteral("1"), QStringLiteral("1")},     {QStringLiteral("01"), QStringLiteral("2")},
            {QStringLiteral("001"), QStringLiteral("3")},   {QStringLiteral("0001"), QStringLiteral("4")},
            {QStringLiteral("00001"), QStringLiteral("5")}, {QStringLiteral("000001"), QStringLiteral("6")}};
    if (code == Day)
        return {{QStringLiteral("5"), QStringLiteral("d")},
                {QStringLiteral("05"), QStringLiteral("dd")},
                {QStringLiteral("Mon"), QStringLiteral("EEE")},
                {QStringLiteral("Monday"), QStringLiteral("EEEE")}};
    if (code == Month)
        return {{QStringLiteral("1"), QStringLiteral("M")},
                {QStringLiteral("01"), QStringLiteral("MM")},
                {QStringLiteral("Jan"), QStringLiteral("MMM")},
                {QStringLiteral("January"), QStringLiteral("MMMM")}};
    if (code == Year)
        return {{QStringLiteral("16"), QStringLiteral("yy")},
                {QStringLiteral("2016"), QStringLiteral("yyyy")}};
    return {};
}

// The format must be set first, because updateCodeName builds the code from it.
void QLNToken::tokenMenuAction(const QString& format)
{
    m_formatter = format;
    updateCodeName();
}

// The word after "$$" is taken from the display name, not from the old code, so the two must agree
// for the token to keep its meaning.
void QLNToken::updateCodeName()
{
    if (!m_codeName.startsWith(QLatin1String("$$")))
        return;
    // Both arguments go into one arg call, so a "%2" inside the display name is not taken for a
    // place marker.
    m_codeName = m_formatter ? QStringLiteral("$$%1#%2").arg(m_displayName, *m_formatter)
                             : QStringLiteral("$$%1").arg(m_displayName);
}

QString QLNToken::tokenDescriptionForKey(const QVariant& element, const QLNTokenValues& v, bool validFileName)
{
    if (element.typeId() == QMetaType::QString)
        return element.toString();
    if (element.metaType() != QMetaType::fromType<QLNToken>())
        return QString();
    const QLNToken token = element.value<QLNToken>();
    const QString& code = token.codeName();

    // Having a format decides the path before the code is looked up: a formatted token is a
    // counter or a date, so "$$ClipName#yyyy" writes the year and not the clip name.
    if (token.formatter()) {
        const QString& format = *token.formatter();
        // The code may still carry its format, as in "$$Counter#3", so equality would not do. The
        // number is a minimum width padded with zeros: 7 gives "007" and 45678 stays whole. Text
        // without a number and negative numbers end up as 0, which means no padding.
        if (code.contains(Counter)) {
            const int digits = std::clamp(leadingIntValue(format), 0, kMaxCounterDigits);
            return QString::asprintf("%0*llu", digits, static_cast<unsigned long long>(v.counter));
        }
        // A pattern ICU rejects formats as the empty text.
        return DateFormatter(format).stringFromDate(now());
    }

    QString text;
    bool isTimecode = false;
    if (code == Timecode) {
        text = trimmedOr(v.timecodeString, "UnknownTimecode");
        isTimecode = true;
    } else if (code == Elapsed) {
        text = trimmedOr(v.elapsedTimecodeString, "UnknownElapsedTimecode");
        isTimecode = true;
    } else if (code == StartTimecode) {
        text = trimmedOr(v.startTimecodeString, "UnknownStartTimecode");
        isTimecode = true;
    } else if (code == EndTimecode) {
        text = trimmedOr(v.endTimecodeString, "UnknownEndTimecode");
        isTimecode = true;
    } else if (code == Duration) {
        text = trimmedOr(v.durationString, "UnknownDuration");
        isTimecode = true;
    } else if (code == SourceName) {
        text = valueOr(v.sourceName, "UnknownSourceName");
    } else if (code == DestinationName) {
        text = valueOr(v.destinationName, "UnknownDestinationName");
    } else if (code == RecordingName) {
        text = valueOr(v.recordingName, "UnknownRecordingName");
    } else if (code == WhiteSpace) {
        text = QStringLiteral(" ");
    } else if (code == Dash) {
        text = QStringLiteral("-");
    } else if (code == FolderName) {
        text = valueOr(v.folderName, "UnknownFolderName");
    } else if (code == AVPresetName) {
        // The preset name is cleaned even when no file name is asked for, so "a/b" never reaches
        // the plain text form with its slash.
        text = v.AVPresetName
                   ? stringByReplacingInvalidPathCharactersWithString(*v.AVPresetName, QStringLiteral("_"))
                   : QStringLiteral("UnknownAVPresetName");
    } else if (code == Reel) {
        text = valueOr(v.reelName, "UnknownReelName");
    } else if (code == InputName) {
        text = valueOr(v.inputName, "UnknownInputName");
    } else if (code == SessionName) {
        text = valueOr(v.sessionName, "UnknownSessionName");
    } else if (code == TemplateName) {
        text = valueOr(v.templateName, "UnknownTemplateName");
    } else if (code == ClipName) {
        text = valueOr(v.clipName, "UnknownClipName");
    } else {
        // Reached by codes without a branch above, such as "$$CodecName", and by date codes loaded
        // without a format.
        text = token.displayName();
    }
    // Done before stringValueWithTokens cleans the joined name, where ":" would become "_". That
    // keeps "10:00:00;12" readable as "10-00-00-12".
    if (validFileName && isTimecode) {
        text.replace(u':', u'-');
        text.replace(u';', u'-');
    }
    return text;
}

QString QLNToken::stringValueWithTokens(const QVariantList& tokens, const QLNTokenValues& values,
                                        bool validFileName)
{
    QString name;
    // Date tokens read the clock one by one, so two of them in one name may fall on either side of
    // a second or a midnight.
    for (const QVariant& element : tokens)
        name += tokenDescriptionForKey(element, values, validFileName);
    // Cleaning the joined text also covers literal strings and separators from date patterns:
    // "dd/MM/yy" comes out as "09_03_24".
    return validFileName ? stringByReplacingInvalidPathCharactersWithString(name, QStringLiteral("_")) : name;
}

QString QLNToken::stringValueWithTokens(const QVariantList& tokens, quint64 counter,
                                        const std::optional<QString>& sessionName,
                                        const std::optional<QString>& templateName, bool validFileName)
{
    QLNTokenValues values;
    values.counter = counter;
    values.sessionName = sessionName;
    values.templateName = templateName;
    return stringValueWithTokens(tokens, values, validFileName);
}

// Six parameters of the same type follow one another, so a swapped pair still compiles. Values not
// passed here, such as the template name, stay unset and their tokens write placeholders.
QString QLNToken::stringValueWithTokens(const QVariantList& tokens, quint64 counter,
                                        const std::optional<QString>& startTimecodeString,
                                        const std::optional<QString>& endTimecodeString,
                                        const std::optional<QString>& durationString,
                                        const std::optional<QString>& inputName,
                                        const std::optional<QString>& sessionName,
                                        const std::optional<QString>& clipName, bool validFileName)
{
    QLNTokenValues values;
    values.counter = counter;
    values.startTimecodeString = startTimecodeString;
    values.endTimecodeString = endTimecodeString;
    values.durationString = durationString;
    values.inputName = inputName;
    values.sessionName = sessionName;
    values.clipName = clipName;
    return stringValueWithTokens(tokens, values, validFileName);
}

// An empty function, which nullptr converts to, clears the override. A thread already calling the
// old clock holds its own reference and finishes with it.
void QLNToken::setClock(std::function<QDateTime()> clock)
{
    std::lock_guard lk(clockMutex);
    clockOverride = clock ? std::make_shared<const std::function<QDateTime()>>(std::move(clock)) : nullptr;
}
