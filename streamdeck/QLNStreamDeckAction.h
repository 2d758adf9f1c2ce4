#pragma once
// One key's action: the application method it triggers, its parameter, its key images and its
// status. Actions have no value equality: a list holds and removes the very object.
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "streamdeck/QLNStreamDeckExport.h"

QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionSelectorNameKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionParameterKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionEnabledKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionEnabledImageNameKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionActiveImageNameKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionDisplayNameKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDecKActionIsUserActionKey;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionUniqueIDKey;

QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionMimeType;

class QLN_STREAMDECK_EXPORT QLNStreamDeckAction
{
public:
    QLNStreamDeckAction();
    QLNStreamDeckAction(const QVariantMap& dictionary, std::shared_ptr<void> target);
    static std::shared_ptr<QLNStreamDeckAction> emptyAction();

    QVariantMap dictionary() const;
    // The dictionary as XML property-list text.
    QString propertyList() const;
    std::shared_ptr<QLNStreamDeckAction> copy() const;

    QImage imageWithEnabled(bool enabled, bool active, int deviceType) const;
    QImage enabledImage() const { return imageWithEnabled(true, false, 6); }
    QImage activeImage() const { return imageWithEnabled(true, true, 6); }
    QImage disabledImage() const { return imageWithEnabled(false, false, 6); }

    // Pasteboard forms: the action's own type and plain text, both its property list.
    void writeToMimeData(QMimeData* data) const;
    static std::shared_ptr<QLNStreamDeckAction> fromMimeData(const QMimeData* data);

    QString selectorName;
    QString parameter;
    QString enabledImageName = QStringLiteral("");
    QString activeImageName;
    QImage customEnabledImage;
    QImage customActiveImage;
    std::shared_ptr<void> target;
    QString displayName;
    qint32 status = 0;
    bool isUserAction = false;
};
