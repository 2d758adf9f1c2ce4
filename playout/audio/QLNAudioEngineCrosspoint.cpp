/*
 * Builds crosspoints from variant maps, JSON objects and XML elements, and writes them back to the
 * same three forms. The three readers pass their level through levelOf and end in
 * crosspointWithInput, which itself takes a level unchecked. Each writer uses the keys its reader
 * looks up: snake case in JSON, camel case in the other two. A key changed on one side alone would
 * read back as 0.
 */
#include "playout/audio/QLNAudioEngineCrosspoint.h"

#include <QDomDocument>
#include <QDomElement>
#include <cmath>
#include <limits>

namespace
{
// A level that is no number or beyond a float (a damaged file or request) would turn the whole
// output channel into NaN or infinity: it reads as silence, as a missing one does.
float levelOf(double volume)
{
    // NaN fails every comparison, so it takes the 0 branch without a test of its own. The sign is
    // kept: -0.5 stays -0.5, while 1e39 becomes 0.
    return std::fabs(volume) <= double(std::numeric_limits<float>::max()) ? float(volume) : 0.0f;
}
} // namespace

std::shared_ptr<QLNAudioEngineCrosspoint>
QLNAudioEngineCrosspoint::crosspointWithInput(uint64_t input, uint64_t output, float volume)
{
    return std::make_shared<QLNAudioEngineCrosspoint>(input, output, volume);
}

std::shared_ptr<QLNAudioEngineCrosspoint>
QLNAudioEngineCrosspoint::crosspointWithDictionaryRepresentation(const QVariantMap& d)
{
    return crosspointWithInput(d.value(QStringLiteral("inputIndex")).toUInt(),
                               d.value(QStringLiteral("outputIndex")).toUInt(),
                               levelOf(d.value(QStringLiteral("volume")).toDouble()));
}

std::shared_ptr<QLNAudioEngineCrosspoint>
QLNAudioEngineCrosspoint::crosspointWithJSONDictionary(const QJsonObject& d)
{
    // Negative or fractional numbers read as what an integer conversion gives; no range check.
    return crosspointWithInput(uint64_t(d.value(QStringLiteral("input_index")).toInteger()),
                               uint64_t(d.value(QStringLiteral("output_index")).toInteger()),
                               levelOf(d.value(QStringLiteral("volume")).toDouble()));
}

std::shared_ptr<QLNAudioEngineCrosspoint>
QLNAudioEngineCrosspoint::crosspointWithXMLElement(const QDomElement& e)
{
    // Missing or unparsable index text converts to 0, so such an element addresses channel 0
    // instead of being rejected.
    return crosspointWithInput(e.attribute(QStringLiteral("inputIndex")).toULongLong(),
                               e.attribute(QStringLiteral("outputIndex")).toULongLong(),
                               levelOf(e.attribute(QStringLiteral("volume")).toDouble()));
}

QVariantMap QLNAudioEngineCrosspoint::dictionaryRepresentation() const
{
    return {{QStringLiteral("inputIndex"), QVariant::fromValue<qulonglong>(m_inputIndex)},
            {QStringLiteral("outputIndex"), QVariant::fromValue<qulonglong>(m_outputIndex)},
            {QStringLiteral("volume"), QVariant(double(m_volume))}};
}

QJsonObject QLNAudioEngineCrosspoint::JSONDictionary() const
{
    // QJsonValue holds integers as signed 64-bit, hence the casts; the reader casts back to
    // uint64_t.
    return {{QStringLiteral("input_index"), qint64(m_inputIndex)},
            {QStringLiteral("output_index"), qint64(m_outputIndex)},
            {QStringLiteral("volume"), double(m_volume)}};
}

QDomElement QLNAudioEngineCrosspoint::xmlElement(QDomDocument& document) const
{
    // The element is created but not inserted: the caller has to append it to the tree.
    QDomElement e = document.createElement(QStringLiteral("crosspoint"));
    e.setAttribute(QStringLiteral("inputIndex"), QString::number(m_inputIndex));
    e.setAttribute(QStringLiteral("outputIndex"), QString::number(m_outputIndex));
    // Nine significant digits are enough to restore any float exactly; 0.1f is written as
    // 0.100000001.
    e.setAttribute(QStringLiteral("volume"), QString::number(double(m_volume), 'g', 9));
    return e;
}
