#pragma once
// Movie header: the movie's time scale, duration and next track identifier. Times are written as
// version 0 (32 bits) unless a value needs version 1.
#include "platform/quicktime/QLNQTHeaderAtom.h"

#include <array>

class QLNQTmvhdAtom : public QLNQTHeaderAtom
{
public:
    QLNQTmvhdAtom();
    static std::shared_ptr<QLNQTmvhdAtom> make(quint32 timeScale, quint64 duration, quint32 nextTrackID);

    quint32 timeScale() const { return m_timeScale; }
    void setTimeScale(quint32 v) { m_timeScale = v; }
    double preferredRate() const { return m_preferredRate; }
    void setPreferredRate(double v) { m_preferredRate = v; }
    double preferredVolume() const { return m_preferredVolume; }
    void setPreferredVolume(double v) { m_preferredVolume = v; }
    const std::array<qint32, 9>& matrix() const { return m_matrix; }
    void setMatrix(const std::array<qint32, 9>& m) { m_matrix = m; }
    quint32 nextTrackID() const { return m_nextTrackID; }
    void setNextTrackID(quint32 v) { m_nextTrackID = v; }

    static const std::array<qint32, 9> kIdentityMatrix;

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    quint32 m_timeScale = 600;
    double m_preferredRate = 1.0;
    double m_preferredVolume = 1.0;
    QByteArray m_reserved = QByteArray(10, '\0');
    std::array<qint32, 9> m_matrix;
    // Preview time and duration, poster time, selection time and duration, current time.
    std::array<quint32, 6> m_times{};
    quint32 m_nextTrackID = 1;
};
