#pragma once
// The kind of a clip or marker (Clip, Marker, Pause Recording, Resume Recording, Debug) with its
// icon and colour. Categories live in the shared ClipMarkerCategoryManager until the process
// ends, so entries keep plain pointers to them.
#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

namespace engines
{

// The built-in categories' names: the engine controller, the Browser and REST name them so.
inline const QString ClipMarkerCategoryClipName = QStringLiteral("Clip");
inline const QString ClipMarkerCategoryMarkerName = QStringLiteral("Marker");
inline const QString ClipMarkerCategoryPauseRecordingName = QStringLiteral("Pause Recording");
inline const QString ClipMarkerCategoryResumeRecordingName = QStringLiteral("Resume Recording");
inline const QString ClipMarkerCategoryDebugName = QStringLiteral("Debug");

class ClipMarkerCategory
{
public:
    // An empty name becomes "Untitled Category".
    ClipMarkerCategory(const QString& name, const QImage& icon, std::optional<QColor> color);

    QString name() const { return m_name; }
    QImage icon() const { return m_icon; }
    // None for the built-in categories.
    std::optional<QColor> color() const { return m_color; }

    // The shared manager's category of exactly that name, or null.
    static const ClipMarkerCategory* categoryNamed(const QString& name);
    // An application image ("Clip", "Marker", ...) from the resources; null when missing.
    static QImage applicationImageNamed(const QString& name);

private:
    QString m_name;
    QImage m_icon;
    std::optional<QColor> m_color;
};

} // namespace engines
