#pragma once
// Settings view of the AAC encoder: bit rate in kb/s (the unit the dictionary stores) and the
// output sample rate, chosen among the rates in Hz.
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "recorder/ui/QLNEncoderSettingsViewController.h"

class QLNAACEncoderSettingsViewController : public QWidget, public QLNEncoderSettingsViewController
{
    Q_OBJECT
public:
    // The rates offered, in Hz.
    static const QList<int>& sampleRates();

    explicit QLNAACEncoderSettingsViewController(QWidget* parent = nullptr);

    QWidget* view() override { return this; }
    // bitrate (kb/s) and sampleRate (Hz, from the selected item's title).
    QVariantMap settingsDictionary() const override;
    // Missing keys, and a rate not offered, leave their control as it was.
    void setSettingsDictionary(const QVariantMap& settings) override;

    QLineEdit* bitrateTextField() const { return m_bitrateTextField; }
    QComboBox* sampleRatePopUpButton() const { return m_sampleRatePopUpButton; }

private:
    QLineEdit* m_bitrateTextField;
    QComboBox* m_sampleRatePopUpButton;
};
