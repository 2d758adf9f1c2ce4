#pragma once
// What a preset editor needs of an encoder's settings view: the view itself, the settings
// dictionary its controls describe (a new dictionary on every call) and showing a dictionary in
// its controls. The keys and units are those of QLNEncoderSettingsKeys.
#include <QVariantMap>
#include <QWidget>

class QLNEncoderSettingsViewController
{
public:
    virtual ~QLNEncoderSettingsViewController() = default;
    virtual QWidget* view() = 0;
    virtual QVariantMap settingsDictionary() const = 0;
    virtual void setSettingsDictionary(const QVariantMap& settings) = 0;
};
