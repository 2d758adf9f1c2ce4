/*
 * Offers the ProRes variants in a pop-up and converts the choice to and from the codec number in a
 * settings dictionary. Each item carries its codec as data, so titles can change without affecting
 * stored settings.
 */
#include "recorder/ui/QLNProResEncoderSettingsViewController.h"

#include <QFormLayout>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNVideoToolboxEncoder.h"

QLNProResEncoderSettingsViewController::QLNProResEncoderSettingsViewController(QWidget* parent)
    : QWidget(parent), m_variantPopUpButton(new QComboBox(this))
{
    setObjectName(QStringLiteral("QLNProResEncoderView"));
    m_variantPopUpButton->setObjectName(QStringLiteral("variantPopUpButton"));
    m_variantPopUpButton->clear();
    const struct {
        const char* title;
        FourCharCode codec;
    } variants[] = {
        {"Apple ProRes 422 Proxy", kQLNCodecProRes422Proxy},
        {"Apple ProRes 422 LT", kQLNCodecProRes422LT},
        {"Apple ProRes 422", kQLNCodecProRes422},
        {"Apple ProRes 422 HQ", kQLNCodecProRes422HQ},
        {"Apple ProRes 4444", kQLNCodecProRes4444},
    };
    for (const auto& v : variants)
        m_variantPopUpButton->addItem(QString::fromLatin1(v.title), QVariant::fromValue<quint32>(v.codec));

    auto* form = new QFormLayout(this);
    form->addRow(tr("Variant:"), m_variantPopUpButton);
}

QVariantMap QLNProResEncoderSettingsViewController::settingsDictionary() const
{
    return {{QLNEncoderSettingsKeys::codec, m_variantPopUpButton->currentData()}};
}

void QLNProResEncoderSettingsViewController::setSettingsDictionary(const QVariantMap& settings)
{
    const QVariant codec = settings.value(QLNEncoderSettingsKeys::codec);
    bool ok = false;
    // A missing key gives an invalid variant, which fails the conversion. Checking ok keeps that
    // case, and text that is no number, from being taken for codec 0.
    const qulonglong value = codec.toULongLong(&ok);
    if (!ok)
        return;
    // Both sides are compared as 64-bit numbers, so the integer type in which the dictionary holds
    // the codec does not matter. With no match the loop ends without touching the selection.
    for (int i = 0; i < m_variantPopUpButton->count(); ++i) {
        if (m_variantPopUpButton->itemData(i).toULongLong() == value) {
            m_variantPopUpButton->setCurrentIndex(i);
            return;
        }
    }
}
