#pragma once
// The caption data carried in one compressed video sample: the ATSC A/53 cc_data triplets
// (marker/valid/type byte, two data bytes), in the order of the sample's SEI messages or user
// data, and the sample's presentation time when the caller gave one. A value type, so it can sit
// in a sample attachment ("a53CCData").
#include <QByteArray>
#include <QMetaType>
#include <QString>

#include "platform/media/MediaTime.h"

class QLNCCData
{
public:
    QLNCCData() = default;
    explicit QLNCCData(QByteArray triplets, MediaTime pts = MediaTime::invalid())
        : m_triplets(std::move(triplets)), m_pts(pts)
    {
    }

    // cc_count x 3 bytes, as libavcodec exports them (AV_FRAME_DATA_A53_CC).
    const QByteArray& data() const { return m_triplets; }
    int ccCount() const { return int(m_triplets.size() / 3); }
    bool isEmpty() const { return m_triplets.isEmpty(); }
    const MediaTime& presentationTimeStamp() const { return m_pts; }

    // One token per triplet for logs: "608f1:94 2c" (field 1 or 2), "708s:..", "708d:.." (packet
    // start, data), an "x" prefix for a triplet marked not valid; then the printable CEA-608
    // characters of field 1 in quotes when there are any.
    QString descriptionForCEA708Triplets() const;

    bool operator==(const QLNCCData& o) const { return m_triplets == o.m_triplets && m_pts == o.m_pts; }

private:
    QByteArray m_triplets;
    MediaTime m_pts;
};

Q_DECLARE_METATYPE(QLNCCData)
