/*
 * Shows a bit rate field and a sample rate list, and converts them to and from a settings map. The
 * constructor fills the list from sampleRates() and selects the defaults; after that the controls
 * themselves hold the state, with no separate copy. Item titles are plain digits, which both
 * reading and selecting a rate rely on.
 */
#include "recorder/ui/QLNAACEncoderSettingsViewController.h"

#include <QFormLayout>
#include <QIntValidator>
#include <cmath>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"

const QList<int>& QLNAACEncoderSettingsViewController::sampleRates()
{
    static const QList<int> rates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    return rates;
}

QLNAACEncoderSettingsViewController::QLNAACEncoderSettingsViewController(QWidget* parent)
    : QWidget(parent), m_bitrateTextField(new QLineEdit(this)), m_sampleRatePopUpButton(new QComboBox(this))
{
    setObjectName(QStringLiteral("QLNAACEncoderSettingsView"));
    m_bitrateTextField->setObjectName(QStringLiteral("bitrateTextField"));
    // The validator limits what the user types; text set from code does not pass through it.
    m_bitrateTextField->setValidator(
        new QIntValidator(0, std::numeric_limits<int>::max(), m_bitrateTextField));
    m_sampleRatePopUpButton->setObjectName(QStringLiteral("sampleRatePopUpButton"));
    for (int rate : sampleRates())
        m_sampleRatePopUpButton->addItem(QString::number(rate));

    m_bitrateTextField->setText(QStringLiteral("192"));
    // The items must be added first, since the default is found by its title.
    m_sampleRatePopUpButton->setCurrentIndex(m_sampleRatePopUpButton->findText(QStringLiteral("48000")));

    auto* form = new QFormLayout(this);
    form->addRow(tr("Bit rate (kb/s):"), m_bitrateTextField);
    form->addRow(tr("Sample rate (Hz):"), m_sampleRatePopUpButton);
}

QVariantMap QLNAACEncoderSettingsViewController::settingsDictionary() const
{
    // An empty bit rate field converts to 0, so the key is present even then.
    return {
        {QLNEncoderSettingsKeys::bitrate, m_bitrateTextField->text().trimmed().toLongLong()},
        {QLNEncoderSettingsKeys::sampleRate, m_sampleRatePopUpButton->currentText().toLongLong()},
    };
}

void QLNAACEncoderSettingsViewController::setSettingsDictionary(const QVariantMap& settings)
{
    if (settings.contains(QLNEncoderSettingsKeys::bitrate))
        m_bitrateTextField->setText(
            QString::number(settings.value(QLNEncoderSettingsKeys::bitrate).toLongLong()));
    if (settings.contains(QLNEncoderSettingsKeys::sampleRate)) {
        // The encoder stores the rate as a double; the items are titled with its whole part.
        const qint64 rate = qint64(std::trunc(settings.value(QLNEncoderSettingsKeys::sampleRate).toDouble()));
        const int index = m_sampleRatePopUpButton->findText(QString::number(rate));
        // findText() answers -1 for a rate not in the list, such as 44000. Passing that on would
        // clear the selection, and settingsDictionary() would then read a rate of 0.
        if (index >= 0)
            m_sampleRatePopUpButton->setCurrentIndex(index);
    }
}
