#pragma once
// Settings view of the ProRes encoder: the variant pop-up, one item per codec with the codec
// number as its data. parallelEncoders is never written, so the encoder keeps its default of 6.
#include <QComboBox>
#include <QWidget>

#include "recorder/ui/QLNEncoderSettingsViewController.h"

class QLNProResEncoderSettingsViewController : public QWidget, public QLNEncoderSettingsViewController
{
    Q_OBJECT
public:
    explicit QLNProResEncoderSettingsViewController(QWidget* parent = nullptr);

    QWidget* view() override { return this; }
    // codec: the selected item's codec number.
    QVariantMap settingsDictionary() const override;
    // Selects the item of codec; an unknown or missing codec leaves the selection as it was.
    void setSettingsDictionary(const QVariantMap& settings) override;

    QComboBox* variantPopUpButton() const { return m_variantPopUpButton; }

private:
    QComboBox* m_variantPopUpButton;
};
