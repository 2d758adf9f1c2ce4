/*
 * Shows the H.264 settings as a form and converts between its controls and a settings dictionary.
 * The constructor fills the pop-up with titles that carry the profile level string as item data,
 * and reading and selecting a level both go by that data, not by the title. Numbers pass through
 * text fields, where the bit rate is scaled by 1000 on the way out and divided by 1000 on the way
 * in. The check box signal, the constructor and setSettingsDictionary all end in resizeDidChange,
 * which keeps the size fields in step with the box.
 */
#include "recorder/ui/QLNH264EncoderSettingsViewController.h"

#include <QFormLayout>
#include <QIntValidator>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNH264Encoder.h"

namespace
{

// The field's integer as the platform reads it: 0 when the text is not a number.
qint64 integerValue(const QLineEdit* field)
{
    // Read as 64 bits because settingsDictionary multiplies the bit rate by 1000, and the largest
    // value the field accepts, 2147483647, would then overflow an int.
    return field->text().trimmed().toLongLong();
}

// The parent owns the field and the field owns its validator, so neither is deleted by hand. The
// validator limits typed text only: setText bypasses it, and an empty field remains possible and
// reads as 0.
QLineEdit* integerField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), field));
    return field;
}

} // namespace

QLNH264EncoderSettingsViewController::QLNH264EncoderSettingsViewController(QWidget* parent)
    : QWidget(parent), m_profileLevelPopUpButton(new QComboBox(this)),
      m_bitrateTextField(integerField(this, "bitrateTextField")),
      m_resizeCheckBox(new QCheckBox(tr("Resize"), this)),
      m_widthTextField(integerField(this, "widthTextField")),
      m_heightTextField(integerField(this, "heightTextField"))
{
    setObjectName(QStringLiteral("QLNH264EncoderSettingsView"));
    m_profileLevelPopUpButton->setObjectName(QStringLiteral("profileLevelPopUpButton"));
    m_resizeCheckBox->setObjectName(QStringLiteral("resizeCheckBox"));

    m_profileLevelPopUpButton->clear();
    // The order here is the order in the pop-up: item 0 is Baseline 1.3 and item 32 High Automatic
    // Level.
    const std::pair<const char*, const QString*> levels[] = {
        {"Baseline 1.3", &kVTProfileLevel_H264_Baseline_1_3},
        {"Baseline 3.0", &kVTProfileLevel_H264_Baseline_3_0},
        {"Baseline 3.1", &kVTProfileLevel_H264_Baseline_3_1},
        {"Baseline 3.2", &kVTProfileLevel_H264_Baseline_3_2},
        {"Baseline 4.0", &kVTProfileLevel_H264_Baseline_4_0},
        {"Baseline 4.1", &kVTProfileLevel_H264_Baseline_4_1},
        {"Baseline 4.2", &kVTProfileLevel_H264_Baseline_4_2},
        {"Baseline 5.0", &kVTProfileLevel_H264_Baseline_5_0},
        {"Baseline 5.1", &kVTProfileLevel_H264_Baseline_5_1},
        {"Baseline 5.2", &kVTProfileLevel_H264_Baseline_5_2},
        {"Baseline Automatic Level", &kVTProfileLevel_H264_Baseline_AutoLevel},
        {"Main 3.0", &kVTProfileLevel_H264_Main_3_0},
        {"Main 3.1", &kVTProfileLevel_H264_Main_3_1},
        {"Main 3.2", &kVTProfileLevel_H264_Main_3_2},
        {"Main 4.0", &kVTProfileLevel_H264_Main_4_0},
        {"Main 4.1", &kVTProfileLevel_H264_Main_4_1},
        {"Main 4.2", &kVTProfileLevel_H264_Main_4_2},
        {"Main 5.0", &kVTProfileLevel_H264_Main_5_0},
        {"Main 5.1", &kVTProfileLevel_H264_Main_5_1},
        {"Main 5.2", &kVTProfileLevel_H264_Main_5_2},
        {"Main Automatic Level", &kVTProfileLevel_H264_Main_AutoLevel},
        {"Extended 5.0", &kVTProfileLevel_H264_Extended_5_0},
        {"Extended Automatic Level", &kVTProfileLevel_H264_Extended_AutoLevel},
        {"High 3.0", &kVTProfileLevel_H264_High_3_0},
        {"High 3.1", &kVTProfileLevel_H264_High_3_1},
        {"High 3.2", &kVTProfileLevel_H264_High_3_2},
        {"High 4.0", &kVTProfileLevel_H264_High_4_0},
        {"High 4.1", &kVTProfileLevel_H264_High_4_1},
        {"High 4.2", &kVTProfileLevel_H264_High_4_2},
        {"High 5.0", &kVTProfileLevel_H264_High_5_0},
        {"High 5.1", &kVTProfileLevel_H264_High_5_1},
        {"High 5.2", &kVTProfileLevel_H264_High_5_2},
        {"High Automatic Level", &kVTProfileLevel_H264_High_AutoLevel},
    };
    for (const auto& [title, level] : levels)
        m_profileLevelPopUpButton->addItem(QString::fromLatin1(title), *level);
    // Found by data, so the default survives a reordering of the table. It stays selected until a
    // dictionary names another offered level.
    m_profileLevelPopUpButton->setCurrentIndex(
        m_profileLevelPopUpButton->findData(kVTProfileLevel_H264_Main_AutoLevel));
    m_bitrateTextField->setText(QStringLiteral("2500"));

    auto* form = new QFormLayout(this);
    form->addRow(tr("Profile:"), m_profileLevelPopUpButton);
    form->addRow(tr("Bit rate (kb/s):"), m_bitrateTextField);
    form->addRow(QString(), m_resizeCheckBox);
    form->addRow(tr("Width:"), m_widthTextField);
    form->addRow(tr("Height:"), m_heightTextField);

    connect(m_resizeCheckBox, &QCheckBox::toggled, this,
            &QLNH264EncoderSettingsViewController::resizeDidChange);
    // The box starts unticked and has sent no toggled signal yet, so without this call the size
    // fields would start out editable.
    resizeDidChange();
}

QVariantMap QLNH264EncoderSettingsViewController::settingsDictionary() const
{
    // A bit rate field of 2500 is stored as 2500000. An empty size field is stored as 0, and a
    // typed size is stored even while resize is 0.
    return {
        {QLNEncoderSettingsKeys::profileLevel, m_profileLevelPopUpButton->currentData()},
        {QLNEncoderSettingsKeys::bitrate, integerValue(m_bitrateTextField) * 1000},
        {QLNEncoderSettingsKeys::resize, m_resizeCheckBox->isChecked() ? 1 : 0},
        {QLNEncoderSettingsKeys::width, int(integerValue(m_widthTextField))},
        {QLNEncoderSettingsKeys::height, int(integerValue(m_heightTextField))},
    };
}

void QLNH264EncoderSettingsViewController::setSettingsDictionary(const QVariantMap& settings)
{
    const int level =
        m_profileLevelPopUpButton->findData(settings.value(QLNEncoderSettingsKeys::profileLevel).toString());
    if (level >= 0)
        m_profileLevelPopUpButton->setCurrentIndex(level);
    // Whole kb/s only: 2500999 is shown as 2500 and would be read back as 2500000.
    if (settings.contains(QLNEncoderSettingsKeys::bitrate))
        m_bitrateTextField->setText(
            QString::number(settings.value(QLNEncoderSettingsKeys::bitrate).toLongLong() / 1000));

    // A missing key reads as 0, so below it is treated just like a stored size of 0.
    const qint64 width = settings.value(QLNEncoderSettingsKeys::width).toLongLong();
    const qint64 height = settings.value(QLNEncoderSettingsKeys::height).toLongLong();
    const QVariant resize = settings.value(QLNEncoderSettingsKeys::resize);
    // An explicit resize wins over the sizes: width 1280 alone ticks the box, width 1280 with
    // resize false does not.
    m_resizeCheckBox->setChecked(resize.isValid() ? resize.toBool() : (width != 0 || height != 0));
    if (width != 0)
        m_widthTextField->setText(QString::number(width));
    if (height != 0)
        m_heightTextField->setText(QString::number(height));
    // setChecked signals only a change of state, so this call sets the fields also when the box
    // stays as it was.
    resizeDidChange();
}

// Depends on the check box alone and leaves the text untouched, so it can be called repeatedly and
// a typed size survives unticking.
void QLNH264EncoderSettingsViewController::resizeDidChange()
{
    // Without Resize the size fields are dimmed, not only read-only: a read-only field looks just
    // like one to type in.
    const bool editable = m_resizeCheckBox->isChecked();
    for (QLineEdit* field : {m_widthTextField, m_heightTextField}) {
        field->setReadOnly(!editable);
        field->setEnabled(editable);
    }
}
