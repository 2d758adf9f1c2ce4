/*
 * Offers the PCM sample sizes and byte order as controls and converts them to and from a settings
 * dictionary. The pop-up items have no data of their own: their titles are the plain numbers,
 * which one direction parses and the other searches for.
 */
#include "recorder/ui/QLNPCMEncoderSettingsViewController.h"

#include <QFormLayout>
#include <cmath>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"

// Built on the first call and kept until the program ends, so the reference stays valid.
const QList<int>& QLNPCMEncoderSettingsViewController::sampleSizes()
{
    static const QList<int> sizes{16, 24, 32};
    return sizes;
}

QLNPCMEncoderSettingsViewController::QLNPCMEncoderSettingsViewController(QWidget* parent)
    : QWidget(parent), m_sampleSizePopUpButton(new QComboBox(this)),
      m_bigEndianCheckBox(new QCheckBox(tr("Big endian"), this))
{
    setObjectName(QStringLiteral("QLNPCMEncoderSettingsView"));
    m_sampleSizePopUpButton->setObjectName(QStringLiteral("sampleSizePopUpButton"));
    m_bigEndianCheckBox->setObjectName(QStringLiteral("bigEndianCheckBox"));
    // Keep the titles bare numbers: a title such as "24 bit" would read back as 0 and no longer be
    // found.
    for (int size : sampleSizes())
        m_sampleSizePopUpButton->addItem(QString::number(size));

    auto* form = new QFormLayout(this);
    form->addRow(tr("Sample size (bits):"), m_sampleSizePopUpButton);
    form->addRow(QString(), m_bigEndianCheckBox);
}

QVariantMap QLNPCMEncoderSettingsViewController::settingsDictionary() const
{
    return {
        {QLNEncoderSettingsKeys::sampleSize, m_sampleSizePopUpButton->currentText().toLongLong()},
        {QLNEncoderSettingsKeys::isBigEndian, m_bigEndianCheckBox->isChecked() ? 1 : 0},
    };
}

void QLNPCMEncoderSettingsViewController::setSettingsDictionary(const QVariantMap& settings)
{
    if (settings.contains(QLNEncoderSettingsKeys::sampleSize)) {
        // Accepts a size stored as a double: 24.0 becomes 24 and matches the title "24".
        const qint64 size = qint64(std::trunc(settings.value(QLNEncoderSettingsKeys::sampleSize).toDouble()));
        const int index = m_sampleSizePopUpButton->findText(QString::number(size));
        if (index >= 0)
            m_sampleSizePopUpButton->setCurrentIndex(index);
    }
    if (settings.contains(QLNEncoderSettingsKeys::isBigEndian))
        m_bigEndianCheckBox->setChecked(settings.value(QLNEncoderSettingsKeys::isBigEndian).toBool());
}
