/*
 * Holds which program, video stream and audio streams to take from a transport stream, and
 * converts that choice between XML, JSON, a variant map and comma-separated text. The readers of
 * each form start from a default object, pass their values through one of two number parsers and
 * store what is valid, so a bad value leaves zero or is left out of the set. Access to the audio
 * PID set here goes through audioPIDs and setAudioPIDs, which copy or replace it whole under the
 * lock. The program and video numbers are plain fields outside that lock.
 */
#include "media/readers/QLNDemuxingOptions.h"

#include <QJsonArray>
#include <QStringList>
#include <cmath>
#include <optional>

namespace
{
// The leading digits of a trimmed text; none for a negative value, one beyond 64 bits or a text
// without leading digits (which would otherwise name PID 0, the program association table).
std::optional<uint64_t> demuxLeadingNumber(const QString& text)
{
    // Trimming comes first so that " 68" still starts with a digit; "-5" and "x68" fail this test
    // and give no value.
    const QString t = text.trimmed();
    if (t.isEmpty() || t[0] < QLatin1Char('0') || t[0] > QLatin1Char('9'))
        return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        const uint64_t digit = uint64_t(c.unicode() - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and passes,
        // while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Takes JSON numbers only: the text "68" or a missing key gives no value, and a fraction is cut,
// so 68.9 becomes 68.
std::optional<uint64_t> demuxJSONNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Doubles above 2^53 are no exact PIDs; far beyond any transport stream's 13 bits anyway.
    if (!std::isfinite(d) || d < 0 || d > 9007199254740992.0)
        return std::nullopt;
    return uint64_t(d);
}
} // namespace

// Written by hand because a mutex cannot be copied; the new object gets its own, and the source's
// set is copied under the source's lock.
QLNDemuxingOptions::QLNDemuxingOptions(const QLNDemuxingOptions& other)
    : m_programID(other.m_programID), m_videoPID(other.m_videoPID), m_audioPIDs(other.audioPIDs())
{
}

QLNDemuxingOptions& QLNDemuxingOptions::operator=(const QLNDemuxingOptions& other)
{
    if (this != &other) {
        m_programID = other.m_programID;
        m_videoPID = other.m_videoPID;
        // The source's lock is released before this object's is taken, so two objects assigned to
        // each other on two threads cannot deadlock.
        setAudioPIDs(other.audioPIDs());
    }
    return *this;
}

std::shared_ptr<QLNDemuxingOptions>
QLNDemuxingOptions::demuxingOptionsWithXMLElement(const QDomElement& element)
{
    auto o = demuxingOptions();
    // A missing element or unreadable text leaves the field at its default of 0.
    const auto number = [&](const char* name, uint64_t* field) {
        const QDomElement child = element.firstChildElement(QLatin1String(name));
        if (child.isNull())
            return;
        if (const auto v = demuxLeadingNumber(child.text()))
            *field = *v;
    };
    number("programID", &o->m_programID);
    number("videoPID", &o->m_videoPID);
    std::set<uint64_t> pids;
    for (QDomElement e = element.firstChildElement(QStringLiteral("audioPID")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("audioPID")))
        if (const auto v = demuxLeadingNumber(e.text()))
            pids.insert(*v);
    o->setAudioPIDs(std::move(pids));
    return o;
}

std::shared_ptr<QLNDemuxingOptions>
QLNDemuxingOptions::demuxingOptionsWithJSONDictionary(const QJsonObject& dictionary)
{
    auto o = demuxingOptions();
    if (const auto v = demuxJSONNumber(dictionary.value(QStringLiteral("programID"))))
        o->m_programID = *v;
    if (const auto v = demuxJSONNumber(dictionary.value(QStringLiteral("videoPID"))))
        o->m_videoPID = *v;
    std::set<uint64_t> pids;
    const QJsonValue audio = dictionary.value(QStringLiteral("audioPIDs"));
    if (audio.isArray())
        for (const QJsonValue& e : audio.toArray())
            if (const auto v = demuxJSONNumber(e))
                pids.insert(*v);
    o->setAudioPIDs(std::move(pids));
    return o;
}

// The element is created but not inserted, so the caller must append it to the document. Zero
// numbers are written too.
QDomElement QLNDemuxingOptions::xmlElement(QDomDocument& document) const
{
    QDomElement root = document.createElement(QStringLiteral("demuxingOptions"));
    const auto add = [&](const QString& name, uint64_t value) {
        QDomElement e = document.createElement(name);
        e.appendChild(document.createTextNode(QString::number(value)));
        root.appendChild(e);
    };
    add(QStringLiteral("programID"), m_programID);
    add(QStringLiteral("videoPID"), m_videoPID);
    for (const uint64_t pid : audioPIDs())
        add(QStringLiteral("audioPID"), pid);
    return root;
}

QJsonObject QLNDemuxingOptions::JSONDictionary() const
{
    QJsonArray pids;
    for (const uint64_t pid : audioPIDs())
        pids.append(qint64(pid));
    return QJsonObject{{QStringLiteral("programID"), qint64(m_programID)},
                       {QStringLiteral("videoPID"), qint64(m_videoPID)},
                       {QStringLiteral("audioPIDs"), pids}};
}

QVariantMap QLNDemuxingOptions::dictionaryRepresentation() const
{
    return {{QStringLiteral("programID"), qulonglong(m_programID)},
            {QStringLiteral("videoPID"), qulonglong(m_videoPID)},
            {QStringLiteral("audioPIDs"), QVariant::fromValue(audioPIDs())}};
}

QString QLNDemuxingOptions::audioPIDsString() const
{
    QStringList pieces;
    for (const uint64_t pid : audioPIDs())
        pieces << QString::number(pid);
    return pieces.join(QStringLiteral(", "));
}

// Replaces the whole set: "256, x, 80abc, 256" leaves 80 and 256, and a blank text clears it.
void QLNDemuxingOptions::setAudioPIDsFromString(const QString& text)
{
    std::set<uint64_t> pids;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        if (piece.trimmed().isEmpty())
            continue;
        if (const auto v = demuxLeadingNumber(piece))
            pids.insert(*v);
    }
    setAudioPIDs(std::move(pids));
}

// Returns a copy, so callers can loop over it without holding the lock.
std::set<uint64_t> QLNDemuxingOptions::audioPIDs() const
{
    std::lock_guard g(m_lock);
    return m_audioPIDs;
}

void QLNDemuxingOptions::setAudioPIDs(std::set<uint64_t> pids)
{
    std::lock_guard g(m_lock);
    m_audioPIDs = std::move(pids);
}

bool QLNDemuxingOptions::operator==(const QLNDemuxingOptions& other) const
{
    // Each set is copied under its own lock in turn, so comparing an object with itself does not
    // lock the mutex twice.
    return m_programID == other.m_programID && m_videoPID == other.m_videoPID &&
           audioPIDs() == other.audioPIDs();
}
