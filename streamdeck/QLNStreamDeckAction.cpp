#include "streamdeck/QLNStreamDeckAction.h"

#include "platform/foundation/PropertyList.h"
#include "streamdeck/QLNStreamDeckController.h"

const QString QLNStreamDeckActionSelectorNameKey = QStringLiteral("selectorName");
const QString QLNStreamDeckActionParameterKey = QStringLiteral("parameter");
const QString QLNStreamDeckActionEnabledKey = QStringLiteral("enabled");
const QString QLNStreamDeckActionEnabledImageNameKey = QStringLiteral("enabledImageName");
const QString QLNStreamDeckActionActiveImageNameKey = QStringLiteral("activeImageName");
const QString QLNStreamDeckActionDisplayNameKey = QStringLiteral("displayName");
const QString QLNStreamDecKActionIsUserActionKey = QStringLiteral("isUserAction");
const QString QLNStreamDeckActionUniqueIDKey = QStringLiteral("uniqueID");
const QString QLNStreamDeckActionMimeType =
    QStringLiteral("application/x-com.quillonmedia.QLNStreamDeckAction");

QLNStreamDeckAction::QLNStreamDeckAction() = default;

namespace
{
// A missing key leaves the field without a value (a null string, not an empty one).
QString stringField(const QVariantMap& d, const QString& key)
{
    const auto it = d.constFind(key);
    return it == d.constEnd() ? QString() : it->toString();
}
} // namespace

QLNStreamDeckAction::QLNStreamDeckAction(const QVariantMap& d, std::shared_ptr<void> t) : target(std::move(t))
{
    selectorName = stringField(d, QLNStreamDeckActionSelectorNameKey);
    parameter = stringField(d, QLNStreamDeckActionParameterKey);
    enabledImageName = stringField(d, QLNStreamDeckActionEnabledImageNameKey);
    activeImageName = stringField(d, QLNStreamDeckActionActiveImageNameKey);
    displayName = stringField(d, QLNStreamDeckActionDisplayNameKey);
    status = d.value(QLNStreamDeckActionEnabledKey).toBool() ? 1 : 0;
    isUserAction = d.value(QLNStreamDecKActionIsUserActionKey).toBool();
}

std::shared_ptr<QLNStreamDeckAction> QLNStreamDeckAction::emptyAction()
{
    return std::make_shared<QLNStreamDeckAction>();
}

QVariantMap QLNStreamDeckAction::dictionary() const
{
    auto orEmpty = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    return {
        {QLNStreamDeckActionSelectorNameKey, orEmpty(selectorName)},
        {QLNStreamDeckActionParameterKey, orEmpty(parameter)},
        {QLNStreamDeckActionEnabledKey, qlonglong(status != 0 ? 1 : 0)},
        {QLNStreamDeckActionEnabledImageNameKey, orEmpty(enabledImageName)},
        {QLNStreamDeckActionActiveImageNameKey, orEmpty(activeImageName)},
        {QLNStreamDeckActionDisplayNameKey, orEmpty(displayName)},
        {QLNStreamDecKActionIsUserActionKey, isUserAction},
    };
}

QString QLNStreamDeckAction::propertyList() const
{
    return QString::fromUtf8(PropertyList::toXml(dictionary()));
}

std::shared_ptr<QLNStreamDeckAction> QLNStreamDeckAction::copy() const
{
    return std::make_shared<QLNStreamDeckAction>(*this);
}

QImage QLNStreamDeckAction::imageWithEnabled(bool enabled, bool active, int deviceType) const
{
    if (enabled && active)
        return !customActiveImage.isNull()
                   ? customActiveImage
                   : QLNStreamDeckController::imageWithName(activeImageName, deviceType);
    const QImage normal = !customEnabledImage.isNull()
                              ? customEnabledImage
                              : QLNStreamDeckController::imageWithName(enabledImageName, deviceType);
    if (enabled)
        return normal;
    return QLNStreamDeckController::imageWithAlpha(normal, 0.25);
}

void QLNStreamDeckAction::writeToMimeData(QMimeData* data) const
{
    const QByteArray plist = PropertyList::toXml(dictionary());
    data->setData(QLNStreamDeckActionMimeType, plist);
    data->setText(QString::fromUtf8(plist));
}

std::shared_ptr<QLNStreamDeckAction> QLNStreamDeckAction::fromMimeData(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLNStreamDeckActionMimeType))
        return nullptr;
    const QVariant v = PropertyList::fromData(data->data(QLNStreamDeckActionMimeType));
    if (v.typeId() != QMetaType::QVariantMap)
        return nullptr;
    return std::make_shared<QLNStreamDeckAction>(v.toMap(), nullptr);
}
