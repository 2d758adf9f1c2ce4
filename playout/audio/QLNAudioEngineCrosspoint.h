#pragma once
// One routing point of the audio engine's matrix mixer: a linear level from one input channel
// (counted across all the engine's inputs from 0) to one output channel.
#include <QJsonObject>
#include <QVariantMap>
#include <cstdint>
#include <memory>

class QDomDocument;
class QDomElement;

class QLNAudioEngineCrosspoint
{
public:
    QLNAudioEngineCrosspoint() = default;
    QLNAudioEngineCrosspoint(uint64_t inputIndex, uint64_t outputIndex, float volume)
        : m_inputIndex(inputIndex), m_outputIndex(outputIndex), m_volume(volume)
    {
    }

    static std::shared_ptr<QLNAudioEngineCrosspoint> crosspointWithInput(uint64_t input, uint64_t output,
                                                                         float volume);
    // A missing key reads as 0; the indexes are read as unsigned 32-bit values.
    static std::shared_ptr<QLNAudioEngineCrosspoint>
    crosspointWithDictionaryRepresentation(const QVariantMap& d);
    static std::shared_ptr<QLNAudioEngineCrosspoint> crosspointWithJSONDictionary(const QJsonObject& d);
    static std::shared_ptr<QLNAudioEngineCrosspoint> crosspointWithXMLElement(const QDomElement& e);

    QVariantMap dictionaryRepresentation() const;
    QJsonObject JSONDictionary() const;
    // An element named "crosspoint" of the given document.
    QDomElement xmlElement(QDomDocument& document) const;

    uint64_t inputIndex() const { return m_inputIndex; }
    uint64_t outputIndex() const { return m_outputIndex; }
    float volume() const { return m_volume; }
    void setInputIndex(uint64_t i) { m_inputIndex = i; }
    void setOutputIndex(uint64_t i) { m_outputIndex = i; }
    void setVolume(float v) { m_volume = v; }

private:
    uint64_t m_inputIndex = 0;
    uint64_t m_outputIndex = 0;
    float m_volume = 0;
};

using QLNAudioEngineCrosspointRef = std::shared_ptr<QLNAudioEngineCrosspoint>;
