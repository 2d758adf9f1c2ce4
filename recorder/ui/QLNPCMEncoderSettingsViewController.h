#pragma once
// Settings view of the linear PCM encoder: bits per sample and byte order.
#include <QCheckBox>
#include <QComboBox>
#include <QWidget>

#include "recorder/ui/QLNEncoderSettingsViewController.h"

class QLNPCMEncoderSettingsViewController : public QWidget, public QLNEncoderSettingsViewController
{
    Q_OBJECT
public:
    // The sample sizes offered, in bits.
    static const QList<int>& sampleSizes();

    explicit QLNPCMEncoderSettingsViewController(QWidget* parent = nullptr);

    QWidget* view() override { return this; }
    // sampleSize (from the selected item's title) and isBigEndian (1 or 0).
    QVariantMap settingsDictionary() const override;
    // Only the keys present change their control; a size not offered keeps the selection.
    void setSettingsDictionary(const QVariantMap& settings) override;

    QComboBox* sampleSizePopUpButton() const { return m_sampleSizePopUpButton; }
    QCheckBox* bigEndianCheckBox() const { return m_bigEndianCheckBox; }

private:
    QComboBox* m_sampleSizePopUpButton;
    QCheckBox* m_bigEndianCheckBox;
};
