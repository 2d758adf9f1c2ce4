#pragma once
// Media header: the media's time scale, its duration in that scale, language and quality.
#include "platform/quicktime/QLNQTHeaderAtom.h"

class QLNQTmdhdAtom : public QLNQTHeaderAtom
{
public:
    QLNQTmdhdAtom();
    static std::shared_ptr<QLNQTmdhdAtom> make(quint32 timeScale, quint64 duration, quint16 language = 0);

    quint32 timeScale() const { return m_timeScale; }
    void setTimeScale(quint32 v) { m_timeScale = v; }
    // A Macintosh language code (0 English) or a packed ISO 639-2 code.
    quint16 language() const { return m_language; }
    void setLanguage(quint16 v) { m_language = v; }
    quint16 quality() const { return m_quality; }
    void setQuality(quint16 v) { m_quality = v; }

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    quint32 m_timeScale = 600;
    quint16 m_language = 0;
    quint16 m_quality = 0;
};
