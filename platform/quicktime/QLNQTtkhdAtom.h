/*
 * Holds the track header as plain values that setters change and that are encoded when the atom is
 * written. Creation time, modification time and duration come from the base class, which shares
 * them with other header atoms. Volume and size are doubles here but fixed-point numbers in the
 * stored form.
 */
#pragma once
// Track header: identifier, duration in the movie time scale, volume and display size.
#include "platform/quicktime/QLNQTHeaderAtom.h"

#include <array>

class QLNQTtkhdAtom : public QLNQTHeaderAtom
{
public:
    // Flags: enabled, in movie, in preview, in poster.
    static constexpr quint32 kTrackEnabled = 0x1;
    // Each flag is a bit of its own, so they combine with OR; all four together give 0xF.
    static constexpr quint32 kTrackInMovie = 0x2;
    static constexpr quint32 kTrackInPreview = 0x4;
    static constexpr quint32 kTrackInPoster = 0x8;

    QLNQTtkhdAtom();
    // width and height in pixels (0 for non-visual tracks), volume 1.0 for sound, 0 otherwise.
    static std::shared_ptr<QLNQTtkhdAtom> make(quint32 trackID, quint64 duration, double width = 0,
                                               double height = 0, double volume = 0);

    quint32 trackID() const { return m_trackID; }
    void setTrackID(quint32 v) { m_trackID = v; }
    qint16 layer() const { return m_layer; }
    void setLayer(qint16 v) { m_layer = v; }
    qint16 alternateGroup() const { return m_alternateGroup; }
    void setAlternateGroup(qint16 v) { m_alternateGroup = v; }
    double volume() const { return m_volume; }
    void setVolume(double v) { m_volume = v; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setSize(double width, double height)
    {
        m_width = width;
        m_height = height;
    }
    // Nine raw 32-bit values in stored order, passed through without conversion, so a parsed
    // matrix is written back exactly.
    const std::array<qint32, 9>& matrix() const { return m_matrix; }
    void setMatrix(const std::array<qint32, 9>& m) { m_matrix = m; }

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    quint32 m_trackID = 0;
    qint16 m_layer = 0;
    qint16 m_alternateGroup = 0;
    double m_volume = 0;
    // Has no initializer here because the constructor fills it with the identity matrix; any new
    // constructor must do the same.
    std::array<qint32, 9> m_matrix;
    double m_width = 0;
    double m_height = 0;
};
