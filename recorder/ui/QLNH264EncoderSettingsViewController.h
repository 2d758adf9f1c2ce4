#pragma once
// Settings view of the H.264 encoder: profile level, bit rate (shown in kb/s, stored in bits per
// second), and an optional encode size whose fields are editable only while resize is on.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "recorder/ui/QLNEncoderSettingsViewController.h"

class QLNH264EncoderSettingsViewController : public QWidget, public QLNEncoderSettingsViewController
{
    Q_OBJECT
public:
    explicit QLNH264EncoderSettingsViewController(QWidget* parent = nullptr);

    QWidget* view() override { return this; }
    // profileLevel, bitrate (field × 1000), resize (1 or 0), width and height (always written).
    QVariantMap settingsDictionary() const override;
    // An unknown profile level keeps the selection; resize when present, else on exactly when a
    // size is not 0; the size fields change only for sizes that are not 0.
    void setSettingsDictionary(const QVariantMap& settings) override;

    QComboBox* profileLevelPopUpButton() const { return m_profileLevelPopUpButton; }
    QLineEdit* bitrateTextField() const { return m_bitrateTextField; }
    QCheckBox* resizeCheckBox() const { return m_resizeCheckBox; }
    QLineEdit* widthTextField() const { return m_widthTextField; }
    QLineEdit* heightTextField() const { return m_heightTextField; }

public slots:
    // The size fields are editable exactly while the check box is on.
    void resizeDidChange();

private:
    QComboBox* m_profileLevelPopUpButton;
    QLineEdit* m_bitrateTextField;
    QCheckBox* m_resizeCheckBox;
    QLineEdit* m_widthTextField;
    QLineEdit* m_heightTextField;
};
