/*
 * Declares a video sample description whose fixed fields are members with simple accessors, while
 * the optional properties are value structs converted to and from extension atoms. The structs
 * compare by value, so a caller can test whether a property differs before setting it. Setters
 * change the entry in memory only; writeEntryFields() puts the fixed fields into the output.
 */
#pragma once
// Video sample description (ProRes "apco" "apcs" "apcn" "apch" "ap4h", uncompressed "2vuy" "v210"
// "BGRA", ...): dimensions, resolution, compressor name and depth, with the field ("fiel"),
// colour ("colr"), pixel aspect ("pasp") and clean aperture ("clap") extensions.
#include "platform/quicktime/QLNQTSampleEntryAtom.h"

#include <optional>

class QLNQTVideoSampleEntryAtom : public QLNQTSampleEntryAtom
{
public:
    struct FieldInfo {
        quint8 fieldCount = 1;  // 1 progressive, 2 interlaced
        quint8 fieldDetail = 0; // 0, or 1/6/9/14 for the field order of interlaced pictures
        bool operator==(const FieldInfo&) const = default;
    };
    struct ColorParameters {
        // fullRange has meaning only with "nclx"; the other type has no place for it.
        quint32 parameterType = QLNQTType("nclc"); // "nclc", or "nclx" with a full-range flag
        quint16 primaries = 1;
        quint16 transferFunction = 1;
        quint16 matrix = 1;
        bool fullRange = false;
        bool operator==(const ColorParameters&) const = default;
    };
    // The shape of a pixel as width to height; the default 1:1 is square, and 10:11 describes a
    // pixel narrower than it is tall.
    struct PixelAspectRatio {
        quint32 hSpacing = 1;
        quint32 vSpacing = 1;
        bool operator==(const PixelAspectRatio&) const = default;
    };
    // Each measure is a fraction N / D in pixels, so 704 / 1 is a width of 704. Denominators start
    // at 1 to keep a default value divisible, but the default width and height are zero, so both
    // must be set.
    struct CleanAperture {
        quint32 widthN = 0, widthD = 1, heightN = 0, heightD = 1;
        qint32 horizOffN = 0;
        quint32 horizOffD = 1;
        qint32 vertOffN = 0;
        quint32 vertOffD = 1;
        bool operator==(const CleanAperture&) const = default;
    };

    explicit QLNQTVideoSampleEntryAtom(quint32 codec);
    // depth 24 (32 for formats with alpha, "ap4h" "BGRA"); compressorName shown by players.
    static std::shared_ptr<QLNQTVideoSampleEntryAtom> make(quint32 codec, quint16 width, quint16 height,
                                                           const QByteArray& compressorName = {},
                                                           quint16 depth = 24);

    quint16 width() const { return m_width; }
    quint16 height() const { return m_height; }
    void setSize(quint16 w, quint16 h)
    {
        m_width = w;
        m_height = h;
    }
    // Version and revision have no setter: they are 0 in a new entry and otherwise come from the
    // parsed data.
    quint16 version() const { return m_version; }
    quint16 revisionLevel() const { return m_revision; }
    quint32 vendor() const { return m_vendor; }
    void setVendor(quint32 v) { m_vendor = v; }
    quint32 temporalQuality() const { return m_temporalQuality; }
    quint32 spatialQuality() const { return m_spatialQuality; }
    void setQuality(quint32 temporal, quint32 spatial)
    {
        m_temporalQuality = temporal;
        m_spatialQuality = spatial;
    }
    double horizontalResolution() const { return m_hRes; }
    double verticalResolution() const { return m_vRes; }
    quint16 frameCount() const { return m_frameCount; }
    const QByteArray& compressorName() const { return m_compressorName; }
    // Cut to 31 bytes, not characters, because the 32-byte field spends its first byte on the
    // length.
    void setCompressorName(const QByteArray& n) { m_compressorName = n.left(31); }
    quint16 depth() const { return m_depth; }
    void setDepth(quint16 d) { m_depth = d; }
    qint16 colorTableID() const { return m_colorTableID; }

    // No value means that the extension is absent or cannot be decoded, which is not the same as a
    // struct holding its defaults.
    std::optional<FieldInfo> fieldInfo() const;
    void setFieldInfo(const FieldInfo& f);
    std::optional<ColorParameters> colorParameters() const;
    void setColorParameters(const ColorParameters& c);
    std::optional<PixelAspectRatio> pixelAspectRatio() const;
    void setPixelAspectRatio(const PixelAspectRatio& p);
    std::optional<CleanAperture> cleanAperture() const;
    void setCleanAperture(const CleanAperture& c);

protected:
    bool parseEntryFields(QLNQTByteReader& reader, Error* error) override;
    void writeEntryFields(QByteArray& out) const override;

private:
    quint16 m_version = 0;
    quint16 m_revision = 0;
    quint32 m_vendor = 0;
    quint32 m_temporalQuality = 0;
    quint32 m_spatialQuality = 0;
    quint16 m_width = 0;
    quint16 m_height = 0;
    // Pixels per inch, held as doubles but stored as 16.16 fixed point; there is no setter, so a
    // new entry keeps 72.
    double m_hRes = 72.0;
    double m_vRes = 72.0;
    // Has no accessor; it is held so that a parsed value is written back.
    quint32 m_dataSize = 0;
    quint16 m_frameCount = 1;
    QByteArray m_compressorName;
    quint16 m_depth = 24;
    // -1 means that no colour table is used, which is why this field is signed.
    qint16 m_colorTableID = -1;
};
