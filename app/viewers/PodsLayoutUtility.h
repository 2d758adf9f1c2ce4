#pragma once
// The arithmetic of viewer layouts: a layout dictionary ("Layout": rows of pod sizes in slots)
// becomes pod rectangles inside a container, and the pods grid's sizes in slots and points follow
// from it. Class operations only, no widgets.
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <optional>

namespace app
{

inline const QString podRectKey = QStringLiteral("podRect");
inline const QString podSlotSizeKey = QStringLiteral("podSlotSize");

class PodsLayoutUtility
{
public:
    // Pod sizes come from files anyone can drop in the layouts folder: a larger size would make the
    // slot grid (rows are created up to row + size) unbounded, so it is skipped like a non-number.
    static constexpr quint64 maxPodSlotSize = 32;

    // The unsigned value of a number entry (a negative one wraps, as an unsigned reading does), or
    // none when the entry is no number.
    static std::optional<quint64> unsignedValue(const QVariant& v);

    static quint64 numberOfPodWithDictionary(const QVariantMap& d);

    // One QVariantMap per pod in placement order: "podRect" (QRectF, relative to the container's
    // origin, y downwards) and "podSlotSize" (quint64). The three counts are always written.
    static QVariantList podInfosWithDictionary(const QVariantMap& d, QSizeF minPodSize,
                                               const QRectF& fittingRect, double horizontalSpacing,
                                               double verticalSpacing, double leadingTrailingSpace,
                                               double topBottomSpace, double topOffsetSpace,
                                               quint64& rowSlotCount, quint64& columnSlotCount,
                                               quint64& minSlotSize, QSizeF* minContainerSize);
    static QVariantList podInfosWithDictionary(const QVariantMap& d, const QRectF& fittingRect,
                                               double horizontalSpacing, double verticalSpacing,
                                               double leadingTrailingSpace, double topBottomSpace,
                                               double topOffsetSpace, quint64& rowSlotCount,
                                               quint64& columnSlotCount, quint64& minSlotSize);

    // The pods grid's sizes (its spacings 4 and 2.5 and margins 15), in units of the smallest pod.
    struct SlotCounts {
        quint64 rows = 1;
        quint64 columns = 1;
    };
    static SlotCounts slotCounts(quint64 rowSlotCount, quint64 columnSlotCount, quint64 minSlotSize);
    static QSizeF podsLayoutMinimumSize(quint64 columns, quint64 rows);
    static QSizeF sizeThatFitsPodsSize(QSizeF podSize, quint64 columns, quint64 rows);
    // The slot size of a requested pod size (the first pod covering podSlotSize slots), never below
    // the smallest pod the grid allows.
    static QSizeF fixedSlotSize(QSizeF requestedPodSize, quint64 podSlotSize);
    static QSizeF minimumPodsContainerSize(bool sizeToFit, quint64 columns, quint64 rows);
    static quint64 maxPodSlotsNumberWithFrame(const QRectF& r);
};

} // namespace app
