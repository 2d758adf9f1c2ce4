/*
 * Runs the sheet on which a new session is named, placed and configured. Its controls are filled
 * from the session and the user defaults, and a template may then overwrite them. Some changes go
 * to the session at once, the rest are read from the controls when OK is confirmed. OK makes the
 * package on a background queue, and finishCreation continues on the main thread, where it writes
 * the settings in one batch, restores from the template and closes the sheet. Widgets are touched
 * on the main thread only, and work queued there first checks that its window or session still
 * exists.
 */
#include "session/ui/config/QLNSessionConfigWindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "control/timecode/QLNTimecodeSource.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/appkit/QLNPathControl.h"
#include "platform/appkit/QLNPopover.h"
#include "platform/devices/QLNCard.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeFormatter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "session/config/QLNSessionConfig.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/ui/config/QLNCustomNamingViewController.h"

namespace
{

constexpr int kRestoreViewHeight = 63;
// The first two places of the template menu are fixed. reloadSessionTemplatePopUpButton must add
// these items first, because templateMenuActivated recognises them by index alone.
constexpr int kTemplateNoneIndex = 0;
constexpr int kTemplateChooseIndex = 1;
// The items after the fixed ones are told apart by the data under these two roles, not by title or
// place, so the number of recent templates does not matter.
const int kPathRole = Qt::UserRole + 1;
const int kClearAllRole = Qt::UserRole + 2;

UserDefaults& configDefaults()
{
    return UserDefaults::standardUserDefaults();
}

// A value the box does not list leaves its selection as it was. The change of index emits
// currentIndexChanged, so callers block the box where its handler must not run.
void selectByData(QComboBox* box, const QVariant& data)
{
    const int i = box->findData(data);
    if (i >= 0)
        box->setCurrentIndex(i);
}

// The timecode menu's action item: it runs an action and is never a choice.
constexpr int kEditApplicationTimecodeTag = -100;

// A pop-up button that tells when its menu opens and closes.
class ConfigSheetPopUpButton : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> menuWillOpen;
    std::function<void()> menuDidClose;
    void showPopup() override
    {
        // Called before the base class opens the list, so that items rebuilt by the callback are
        // the ones shown.
        if (menuWillOpen)
            menuWillOpen();
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        // The list is closed first, so a callback that changes an item's text does not alter the
        // open menu.
        QComboBox::hidePopup();
        if (menuDidClose)
            menuDidClose();
    }
};

// The duration field: seconds shown and typed as "HH:MM:SS" through a time formatter whose frame
// rate follows the session's video mode.
class ConfigSheetDurationSpinBox : public QDoubleSpinBox
{
public:
    explicit ConfigSheetDurationSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
    {
        m_formatter.setFormat(QLNTimeFormatter::Duration);
        m_formatter.setRoundingMode(3);
        m_formatter.setMinimum(QLNSessionConfig::kMinimumDuration);
        m_formatter.setMaximum(QLNSessionConfig::kMaximumDuration);
        // The box and its formatter get the same limits, so that stepped and typed values follow
        // one range.
        setRange(QLNSessionConfig::kMinimumDuration, QLNSessionConfig::kMaximumDuration);
        setDecimals(0);
        setSingleStep(60);
    }
    QLNTimeFormatter& formatter() { return m_formatter; }
    void setFramesPerSeconds(double fps)
    {
        m_formatter.setFramesPerSeconds(fps);
        // The text is made again with the new rate.
        const QSignalBlocker block(this);
        // Going one second up and back, say 3600 to 3601 to 3600, changes the value twice and so
        // has textFromValue write the text at the new rate. Signals are blocked meanwhile, or the
        // passing value would reach the session through valueChanged.
        const double v = value();
        setValue(v + 1);
        setValue(v);
    }

protected:
    QString textFromValue(double value) const override { return m_formatter.stringForSeconds(value); }
    double valueFromText(const QString& text) const override
    {
        // Text that cannot be read as a duration leaves the present value in place.
        return m_formatter.durationValueForString(text).value_or(value());
    }
    // Unreadable, empty and out-of-range text is Intermediate and not Invalid, because the spin
    // box refuses a keystroke that makes its text Invalid. The operator can thus pass through
    // unfinished entries on the way to an acceptable one.
    QValidator::State validate(QString& text, int&) const override
    {
        if (text.trimmed().isEmpty())
            return QValidator::Intermediate;
        const auto v = m_formatter.durationValueForString(text);
        if (!v)
            return QValidator::Intermediate;
        return *v >= minimum() && *v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }

private:
    QLNTimeFormatter m_formatter;
};

} // namespace

QLNSessionConfigWindowController::QLNSessionConfigWindowController(QWidget* parent)
    : QDialog(parent), m_alive(std::make_shared<std::atomic<bool>>(true))
{
    // The order of the steps matters: the layout and the connections use widgets the earlier steps
    // have made, and the connections come last so that filling the boxes does not set off their
    // handlers.
    setWindowTitle(tr("New Session"));
    setWindowModality(Qt::WindowModal);
    makeDestinationControls();
    makeFormatControls();
    makeTimecodeControls();
    makeTemplateControls();
    makeSummaryAndButtons();
    layOutControls();
    installPanels();
    connectControls();
}

void QLNSessionConfigWindowController::makeDestinationControls()
{
    m_name = new QLineEdit(this);
    m_namingButton = new QPushButton(tr("Naming..."), this);
    m_namingPopup = new QLNPopover(this);
    auto* popupLayout = new QVBoxLayout(m_namingPopup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    m_naming = new QLNCustomNamingViewController(m_namingPopup);
    // Must come before viewDidLoad, which fills the palettes once and for the kind set at that
    // moment.
    m_naming->setIsForVantrelSessionNaming(true);
    m_naming->viewDidLoad();
    popupLayout->addWidget(m_naming);
    m_path = new QLNPathControl(this);
    m_selectPath = new QPushButton(tr("Choose..."), this);
    m_preallocate = new QCheckBox(tr("Preallocate on Xsan"), this);
    m_preallocate->setEnabled(false);
    m_remaining = new QLabel(this);
}

void QLNSessionConfigWindowController::makeFormatControls()
{
    using namespace QLNSessionConfig;
    m_codec = new QComboBox(this);
    m_codec->addItems(codecTitles());
    m_videoMode = new QComboBox(this);
    // The visible text is the mode's name and the data its old name. Selecting the session's or a
    // template's mode searches the text, while the handlers look the mode up by the data.
    for (const QLNDisplayModeRef& mode : QLNDisplayMode::displayModesArrayIncludingHFR(true))
        m_videoMode->addItem(mode->name(), mode->oldName());
    m_transport = new QComboBox(this);
    // The data is compared with the session's transport value when the sheet is filled. On
    // confirmation the visible title is what gets converted back.
    m_transport->addItem(QLNVideoTransportSingleLink, QLNVideoTransportSingleLinkValue);
    m_transport->addItem(QLNVideoTransportQuadLink, QLNVideoTransportQuadLinkValue);
    m_transport->addItem(QLNVideoTransport2si, QLNVideoTransport2SI);
    m_levelA = new QCheckBox(tr("Level A"), this);
    m_colorSpace = new QComboBox(this);
    // Stored as qint64, the type selectByData is given for this box, so that findData compares
    // values of one type.
    for (int64_t code : colorSpaceCodes())
        m_colorSpace->addItem(QLNDisplayMode::stringFromVideoFrameColorSpace(int32_t(code)), qint64(code));
    m_channels = new QComboBox(this);
    for (int n : audioChannelCounts())
        m_channels->addItem(QString::number(n), n);
    m_bits = new QComboBox(this);
    for (int n : audioBitDepths())
        m_bits->addItem(QStringLiteral("%1 bits").arg(n), n);
    m_loop = new QCheckBox(tr("Loop recording"), this);
    m_duration = new ConfigSheetDurationSpinBox(this);
}

void QLNSessionConfigWindowController::makeTimecodeControls()
{
    m_tcSource = new QComboBox(this);
    // 0 and 1 are the values handed to the session as its source type. The item below the
    // separator carries a tag instead, which the change handler catches before it can get there.
    m_tcSource->addItem(tr("Video Source Timecode"), 0);
    m_tcSource->addItem(tr("Application Timecode"), 1);
    m_tcSource->insertSeparator(m_tcSource->count());
    m_tcSource->addItem(tr("Edit Application Timecode..."), kEditApplicationTimecodeTag);
    m_halfRate = new QCheckBox(QStringLiteral("Input FPS is twice TC FPS"), this);
    m_sync = new QCheckBox(tr("Sync sources with timecode"), this);
}

void QLNSessionConfigWindowController::makeTemplateControls()
{
    using namespace QLNSessionConfig;
    auto* templateButton = new ConfigSheetPopUpButton(this);
    // Open, the menu lists "Choose..." as such; closed on a template chosen through it, the
    // button shows the template's name.
    templateButton->menuWillOpen = [this] {
        // The reload ends by giving the "Choose..." item the chosen template's name, so its plain
        // title has to be set again afterwards.
        reloadSessionTemplatePopUpButton();
        m_template->setItemText(kTemplateChooseIndex, tr("Choose..."));
    };
    templateButton->menuDidClose = [this] { showChosenTemplateName(); };
    m_template = templateButton;
    m_restoreView = new QWidget(this);
    auto* restoreLayout = new QVBoxLayout(m_restoreView);
    restoreLayout->setContentsMargins(0, 0, 0, 0);
    const std::pair<QString, QString> restores[] = {
        {restoreInputs, tr("Inputs")},       {restoreOutputs, tr("Outputs")},
        {restorePlaylists, tr("Playlists")}, {restoreExportLocations, tr("Export Locations")},
        {restoreRules, tr("Rules")},         {restoreViewersLayout, tr("Viewers Layout")},
    };
    auto* restoreRow = new QHBoxLayout;
    // The key serves both as the box's object name and as the name of its default.
    for (const auto& [key, title] : restores) {
        auto* box = new QCheckBox(title, m_restoreView);
        box->setObjectName(key);
        // Set before the signal is connected, so that showing the stored state does not write it
        // back.
        box->setChecked(configDefaults().boolForKey(key));
        connect(box, &QCheckBox::toggled, this, [key](bool on) { configDefaults().setValue(key, on); });
        restoreRow->addWidget(box);
    }
    restoreLayout->addLayout(restoreRow);
    // The same height is added to or taken from the window when the view is shown or hidden, so
    // the two must stay equal.
    m_restoreView->setFixedHeight(kRestoreViewHeight);
    m_restoreView->hide();
}

void QLNSessionConfigWindowController::makeSummaryAndButtons()
{
    m_avSummary = new QLabel(this);
    m_tcSummary = new QLabel(this);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_progress = new QProgressBar(this);
    // An empty range makes the bar show activity without a percentage, as the creation reports no
    // progress.
    m_progress->setRange(0, 0);
    m_progress->hide();
}

void QLNSessionConfigWindowController::layOutControls()
{
    auto* form = new QFormLayout;
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(m_namingButton);
    form->addRow(tr("Name:"), nameRow);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(m_selectPath);
    form->addRow(tr("Destination:"), pathRow);
    form->addRow(m_preallocate, m_remaining);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(m_videoMode, 1);
    modeRow->addWidget(m_transport);
    form->addRow(tr("Codec:"), m_codec);
    form->addRow(tr("Video mode:"), modeRow);
    form->addRow(QString(), m_levelA);
    form->addRow(tr("Colour space:"), m_colorSpace);
    auto* audioRow = new QHBoxLayout;
    audioRow->addWidget(m_channels);
    audioRow->addWidget(m_bits);
    form->addRow(tr("Audio:"), audioRow);
    form->addRow(m_loop, m_duration);
    form->addRow(tr("Timecode:"), m_tcSource);
    form->addRow(QString(), m_halfRate);
    form->addRow(QString(), m_sync);
    form->addRow(tr("Recording:"), m_avSummary);
    form->addRow(tr("Timecode:"), m_tcSummary);
    form->addRow(tr("Template:"), m_template);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_progress, 1);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(m_restoreView);
    top->addLayout(buttons);
}

void QLNSessionConfigWindowController::installPanels()
{
    // The panels are kept as replaceable callables. An empty result means the operator cancelled,
    // and the callers then leave the settings alone.
    m_folderChooser = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        const QString dir = QFileDialog::getExistingDirectory(parent, tr("Destination Folder"), start);
        if (dir.isEmpty())
            return std::nullopt;
        return dir;
    };
    m_templateChooser = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        QFileDialog panel(parent, tr("Session Template"), start);
        panel.setFileMode(QFileDialog::Directory);
        panel.setNameFilter(tr("Sessions (*.rpl)"));
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
            return std::nullopt;
        return panel.selectedFiles().first();
    };
}

void QLNSessionConfigWindowController::connectControls()
{
    connect(m_namingButton, &QPushButton::clicked, this, [this] { sessionNamingSettingsButtonAction(); });
    connect(m_selectPath, &QPushButton::clicked, this, [this] { selectPathButtonAction(); });
    // This signal comes only from the operator's choice, so code may select a codec without
    // setting off the handler, but then has to tell the session itself.
    connect(m_codec, &QComboBox::activated, this, [this] {
        if (m_session)
            m_session->setVideoPresetName(m_codec->currentText());
        updateAudioVideoSettingsStuff();
    });
    // Unlike activated, this signal also follows changes made by code. That is why the box is
    // blocked wherever a mode is selected to match the session or a template.
    connect(m_videoMode, &QComboBox::currentIndexChanged, this, [this] { videoModePopupButtonAction(); });
    connect(m_channels, &QComboBox::currentIndexChanged, this, [this] { updateAudioVideoSettingsStuff(); });
    connect(m_duration, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (m_session)
            m_session->setPresetDuration(v);
    });
    connect(m_loop, &QCheckBox::toggled, this, [this] { loopCheckBoxAction(); });
    connect(m_halfRate, &QCheckBox::toggled, this, [this](bool on) {
        if (m_session)
            m_session->setIncomingTCIsHalfSourceFrameRate(on);
        updateTimecodeSettingsStuff();
    });
    connect(m_sync, &QCheckBox::toggled, this, [this] { updateTimecodeSettingsStuff(); });
    connect(m_tcSource, &QComboBox::currentIndexChanged, this, [this] {
        // The action item must never reach the session as a source type, so it is turned into its
        // action and the handler ends here.
        if (m_tcSource->currentData().toInt() == kEditApplicationTimecodeTag) {
            editApplicationTimecodeMenuItemAction();
            return;
        }
        if (m_session)
            m_session->setInputsTimecodeSourceType(m_tcSource->currentData().toInt());
        updateTimecodeSettingsStuff();
    });
    // The preferences post it from any thread; the summary is redrawn on the main thread.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_timecodeSettingsObserver = ScopedObserver(
        center,
        center.addObserver(UserDefaultTimecodeSettingsChanged, nullptr,
                           [self = QPointer<QLNSessionConfigWindowController>(this)](const Notification&) {
                               // The pointer is tested inside the main-queue block and not when
                               // the notification arrives. The window is deleted on the main
                               // thread, so it cannot go away between the test and the call.
                               dispatch::main()->async([self] {
                                   if (self)
                                       self->updateTimecodeSettingsStuff();
                               });
                           }));
    connect(m_template, &QComboBox::activated, this, [this](int index) { templateMenuActivated(index); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OKButtonAction(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelButtonAction(); });
}

QLNSessionConfigWindowController::~QLNSessionConfigWindowController()
{
    m_alive->store(false);
}

void QLNSessionConfigWindowController::editApplicationTimecodeMenuItemAction()
{
    {
        // Puts the selection back on the application timecode, so that the action item does not
        // stay current. Without the blocker this change would run the currentIndexChanged handler
        // a second time from within itself.
        const QSignalBlocker block(m_tcSource);
        selectByData(m_tcSource, 1);
    }
    if (m_session)
        m_session->setInputsTimecodeSourceType(1);
    // The summary and the OK button match the new source before the preferences appear. Changes
    // made there come back through the timecode settings observer.
    updateTimecodeSettingsStuff();
    QLNSessionObjectFactory::shared().appDelegate().showTCPreferencesPane();
}

void QLNSessionConfigWindowController::setVantrelSession(QLNVantrelSession* session)
{
    // A null session is only stored: the controls keep what they show, and the handlers skip their
    // writes to the session.
    m_session = session;
    if (!m_session)
        return;
    setupForVantrelSession();
    // Needed as a separate step, because setupForVantrelSession selects the mode with signals
    // blocked and so does not adapt the controls that depend on it.
    updateModeDependentControls();
    setSelectedTokens(
        QLNSessionConfig::tokensFromDefaults(configDefaults().value(QLNSessionConfig::SessionNamingTokens)));
    reloadSessionTemplatePopUpButton();
    const QString last = configDefaults().stringForKey(QLNSessionConfig::lastUsedTemplateSessionPath);
    // The last used template is applied after the session's own values and so wins over them. That
    // path refreshes both summaries itself; without a template it is done here.
    if (!last.isEmpty()) {
        updateForSessionTemplateAtPath(last);
    } else {
        updateAudioVideoSettingsStuff();
        updateTimecodeSettingsStuff();
    }
    updateRestoreViewVisibility();
}

void QLNSessionConfigWindowController::beginSheet()
{
    setWindowModality(Qt::WindowModal);
    open();
}

QVariantList QLNSessionConfigWindowController::selectedTokens() const
{
    return m_naming->selectedTokens();
}

void QLNSessionConfigWindowController::setSelectedTokens(const QVariantList& tokens)
{
    m_naming->setSelectedTokens(tokens);
}

void QLNSessionConfigWindowController::sessionNamingSettingsButtonAction()
{
    // Beside the sheet: below the button it would cover the sheet's pop-up buttons.
    m_namingPopup->showRelativeToWidget(m_namingButton);
}

void QLNSessionConfigWindowController::setDirectoryURL(const QUrl& url)
{
    m_directoryURL = url;
    // An empty URL is remembered, but the path control goes on showing the previous folder.
    if (!url.isEmpty())
        m_path->setPath(url.toLocalFile());
}

void QLNSessionConfigWindowController::setupForVantrelSession()
{
    const UserDefaults& d = configDefaults();
    // Asking whether the default exists, and not whether it has text, lets a stored empty name
    // take precedence over the session's display name.
    m_name->setText(d.contains(QLNSessionConfig::DefaultDisplayname)
                        ? d.stringForKey(QLNSessionConfig::DefaultDisplayname)
                        : m_session->sessionDisplayName());
    // An existing package yields the folder it lies in: "/Media/Day.rpl" gives "/Media". The
    // stored default folder comes second, and with neither the destination stays as it was.
    if (!m_session->path().isEmpty())
        setDirectoryURL(QUrl::fromLocalFile(QFileInfo(m_session->path()).absolutePath()));
    else if (!d.stringForKey(DefaultSessionPath).isEmpty())
        setDirectoryURL(QUrl::fromLocalFile(d.stringForKey(DefaultSessionPath)));
    updateRemainingDiskSpace(m_path->path());

    const int codec = m_codec->findText(m_session->videoPresetName());
    if (codec >= 0)
        m_codec->setCurrentIndex(codec);
    if (const QLNDisplayModeRef mode = m_session->videoMode()) {
        const int i = m_videoMode->findText(mode->name());
        if (i >= 0) {
            // Unblocked, the selection would run videoModePopupButtonAction, which writes the mode
            // back to the session it has just been read from.
            const QSignalBlocker block(m_videoMode);
            m_videoMode->setCurrentIndex(i);
        }
    }
    {
        // Its valueChanged handler would store the duration, already fitted into the field's
        // range, back in the session.
        const QSignalBlocker block(m_duration);
        m_duration->setValue(m_session->presetDuration());
    }
    {
        // The blocker protects the session's duration: the handler for a box that becomes
        // unchecked sets it to the maximum.
        const QSignalBlocker block(m_loop);
        m_loop->setChecked(m_session->loopRecording());
    }
    selectByData(m_transport, m_session->transport());
    selectByData(m_channels, int(m_session->numberOfAudioChannels()));
    selectByData(m_bits, int(m_session->bitsPerAudioChannel()));
    {
        const QSignalBlocker block(m_tcSource);
        selectByData(m_tcSource, int(m_session->inputsTimecodeSourceType()));
    }
    m_levelA->setChecked(m_session->levelA());
    {
        const QSignalBlocker block(m_halfRate);
        m_halfRate->setChecked(m_session->incomingTCIsHalfSourceFrameRate());
    }
    // Zero stands for no override and is not looked up as such; the first listed colour space is
    // selected instead.
    const int64_t colour = m_session->overridenColorSpace();
    selectByData(m_colorSpace, qint64(colour == 0 ? QLNSessionConfig::colorSpaceCodes().first() : colour));
    m_sync->setChecked(m_session->engineController().syncInputsUsingTimecode());
}

void QLNSessionConfigWindowController::selectPathButtonAction()
{
    if (!m_folderChooser)
        return;
    if (const auto path = m_folderChooser(this, m_directoryURL.toLocalFile())) {
        setDirectoryURL(QUrl::fromLocalFile(*path));
        updateRemainingDiskSpace(*path);
    }
}

void QLNSessionConfigWindowController::updateRemainingDiskSpace(const QString& path)
{
    QPointer<QLNSessionConfigWindowController> self(this);
    // Asking the file system can take long on a slow or remote volume, so it is done off the main
    // thread. Only the plain attributes travel back; the label and the colour are set on the main
    // queue, after checking that the window still exists.
    dispatch::global(dispatch::Priority::Default)->async([self, path] {
        const auto attributes = QLNSessionConfig::fileSystemAttributes(path);
        dispatch::main()->async([self, attributes] {
            if (!self)
                return;
            const QLNSessionConfig::StorageInfo info = QLNSessionConfig::storageRemainingInfo(attributes);
            // The colour class is kept, not the final colour, so that a later palette change can
            // pick the matching shade without asking the file system again.
            self->m_remainingColour = info.colour;
            self->m_remaining->setText(info.text);
            self->showRemainingDiskSpaceColour();
        });
    });
}

QColor QLNSessionConfigWindowController::remainingDiskSpaceColour(QLNSessionConfig::StorageColour colour,
                                                                  const QPalette& palette)
{
    // Warnings in a red and an orange that read on the window (4.5:1 or more) whether it is dark
    // or light; plenty of room in the window's own text colour.
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    // A window colour of #202020 has a lightness of about 0.13 and counts as dark, which selects
    // the lighter red or orange; a white window gets the darker ones.
    switch (colour) {
    case QLNSessionConfig::StorageColour::Red:
        return dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc0, 0x00, 0x00);
    case QLNSessionConfig::StorageColour::Orange:
        return dark ? QColor(0xff, 0xa9, 0x4d) : QColor(0xa3, 0x52, 0x00);
    default:
        return palette.color(QPalette::WindowText);
    }
}

void QLNSessionConfigWindowController::showRemainingDiskSpaceColour()
{
    // The label's own palette would hide the window's; it takes the colour from the sheet's.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, remainingDiskSpaceColour(m_remainingColour, palette()));
    m_remaining->setPalette(p);
}

void QLNSessionConfigWindowController::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The label is tested because an event may arrive before it has been made. Setting the label's
    // palette sends the change to the label and not to the sheet, so this does not call itself
    // again.
    if (event->type() == QEvent::PaletteChange && m_remaining)
        showRemainingDiskSpaceColour();
}

void QLNSessionConfigWindowController::videoModePopupButtonAction()
{
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(m_videoMode->currentData().toString());
    // With no valid mode selected the session keeps the one it has, but the dependent controls and
    // the summaries are still brought up to date.
    if (m_session && mode)
        m_session->setVideoMode(mode);
    updateModeDependentControls();
    updateAudioVideoSettingsStuff();
}

void QLNSessionConfigWindowController::updateModeDependentControls()
{
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(m_videoMode->currentData().toString());
    m_levelA->setVisible(QLNSessionConfig::levelAVisible(mode));
    m_transport->setVisible(QLNSessionConfig::transportVisible(mode));
    const bool half = QLNSessionConfig::halfRateVisible(mode);
    m_halfRate->setVisible(half);
    // A hidden box must not go on counting as checked. Unchecking it emits toggled, which clears
    // the session's flag as well.
    if (!half)
        m_halfRate->setChecked(false);
    // The cast relies on makeFormatControls having created m_duration as a
    // ConfigSheetDurationSpinBox; the type made there and the one used here must change together.
    if (mode)
        static_cast<ConfigSheetDurationSpinBox*>(m_duration)->setFramesPerSeconds(mode->frameRate());
    updateTimecodeSettingsStuff();
}

void QLNSessionConfigWindowController::loopCheckBoxAction()
{
    if (!m_session)
        return;
    // Switching looping off also gives the session the longest duration. The duration field itself
    // is not changed by this.
    m_session->setLoopRecording(m_loop->isChecked());
    if (!m_loop->isChecked())
        m_session->setPresetDuration(QLNSessionConfig::kMaximumDuration);
}

void QLNSessionConfigWindowController::updateAudioVideoSettingsStuff()
{
    const auto s = QLNSessionConfig::audioVideoSummary(m_videoMode->currentText(), m_codec->currentText(),
                                                       m_channels->currentText());
    m_avSummary->setText(s.text);
    // m_creating keeps OK disabled while the package is being made, even if something refreshes a
    // summary during that time, as the timecode observer can.
    m_ok->setEnabled(s.okEnabled && !m_creating);
}

void QLNSessionConfigWindowController::updateTimecodeSettingsStuff()
{
    // Without a selection the data would convert to 0, which is a real source type, so -1 is
    // passed instead. isHidden is asked and not isVisible, because before the sheet is on screen
    // its children all count as not visible, even those that will be shown.
    const auto s = QLNSessionConfig::timecodeSummary(
        m_tcSource->currentIndex() < 0 ? -1 : m_tcSource->currentData().toInt(),
        configDefaults().stringForKey(TimecodeSourceIdentifier),
        !m_halfRate->isHidden() && m_halfRate->isChecked(), !m_sync->isHidden() && m_sync->isChecked());
    m_tcSummary->setText(s.text);
    m_ok->setEnabled(s.okEnabled && !m_creating);
}

void QLNSessionConfigWindowController::reloadSessionTemplatePopUpButton()
{
    const QSignalBlocker block(m_template);
    m_template->clear();
    m_template->addItem(tr("None"));
    m_template->addItem(tr("Choose..."));
    const auto items = QLNSessionConfig::recentTemplateItems(configDefaults());
    bool listed = false;
    if (!items.isEmpty()) {
        m_template->insertSeparator(m_template->count());
        auto* model = qobject_cast<QStandardItemModel*>(m_template->model());
        for (const auto& item : items) {
            m_template->addItem(item.title);
            m_template->setItemData(m_template->count() - 1, item.path, kPathRole);
            // Such a template stays in the list for the operator to see but cannot be picked.
            if (!item.enabled && model)
                model->item(m_template->count() - 1)->setEnabled(false);
            listed |= m_templateURL && item.path == m_templateURL->toLocalFile();
        }
        m_template->insertSeparator(m_template->count());
        m_template->addItem(tr("Clear All"));
        m_template->setItemData(m_template->count() - 1, true, kClearAllRole);
    }
    // A template missing from the recent ones lends its path to the "Choose..." item, so that the
    // search below finds it there. With A and B listed and C chosen, C is selected at index 1;
    // with B chosen, index 4 is, after the two fixed items, the separator and A.
    if (m_templateURL && !listed)
        m_template->setItemData(kTemplateChooseIndex, m_templateURL->toLocalFile(), kPathRole);
    int selected = kTemplateNoneIndex;
    if (m_templateURL) {
        const int i = m_template->findData(m_templateURL->toLocalFile(), kPathRole);
        if (i >= 0)
            selected = i;
    }
    m_template->setCurrentIndex(selected);
    showChosenTemplateName();
}

void QLNSessionConfigWindowController::showChosenTemplateName()
{
    // The item is renamed only if it is selected and carries the chosen template's path. A
    // template from the recent list already shows its own name, and "Choose..." then keeps its
    // title.
    if (m_template->currentIndex() == kTemplateChooseIndex && m_templateURL &&
        m_template->itemData(kTemplateChooseIndex, kPathRole).toString() == m_templateURL->toLocalFile())
        m_template->setItemText(kTemplateChooseIndex,
                                QLNSessionConfig::templateName(m_templateURL->toLocalFile()));
}

void QLNSessionConfigWindowController::templateMenuActivated(int index)
{
    if (index == kTemplateNoneIndex) {
        clearSessionTemplate();
    } else if (index == kTemplateChooseIndex) {
        const QString start =
            m_templateURL ? QFileInfo(m_templateURL->toLocalFile()).absolutePath() : QString();
        // A cancelled panel, or none installed, leaves the present template as it is.
        if (const auto path = m_templateChooser ? m_templateChooser(this, start) : std::nullopt)
            updateForSessionTemplateAtPath(*path);
    } else if (m_template->itemData(index, kClearAllRole).toBool()) {
        QLNSessionConfig::clearAllTemplates(configDefaults());
        clearSessionTemplate();
    } else if (const QString path = m_template->itemData(index, kPathRole).toString(); !path.isEmpty()) {
        updateForSessionTemplateAtPath(path);
    }
    // The button has already moved to the activated item, which may be "Choose..." after a cancel
    // or "Clear All". Rebuilding the menu selects the template that is really in use.
    reloadSessionTemplatePopUpButton();
    updateRestoreViewVisibility();
}

void QLNSessionConfigWindowController::clearSessionTemplate()
{
    // The address and the configuration go together, since the restore options are shown only
    // while both exist.
    m_templateURL.reset();
    m_templateConfig.reset();
    updateRestoreViewVisibility();
}

void QLNSessionConfigWindowController::updateForSessionTemplateAtPath(const QString& path)
{
    // The template counts as chosen even if its configuration cannot be read. In that case the
    // controls keep their values, only the summaries are refreshed, and the restore options stay
    // hidden.
    m_templateURL = QUrl::fromLocalFile(path);
    m_templateConfig = QLNSessionConfig::readTemplateConfig(path);
    if (m_templateConfig) {
        const QLNSessionConfig::TemplateValues v = QLNSessionConfig::templateValues(*m_templateConfig);
        const int codec = m_codec->findText(v.codec);
        if (codec >= 0)
            m_codec->setCurrentIndex(codec);
        // Selecting by code does not emit activated, so the session is told directly. It gets the
        // box's text, which is still the earlier codec if the template's is not listed.
        if (m_session)
            m_session->setVideoPresetName(m_codec->currentText());
        if (v.mode) {
            const int i = m_videoMode->findText(v.mode->name());
            if (i >= 0) {
                // Blocked because the action is called once below, whether or not the index
                // changes.
                const QSignalBlocker block(m_videoMode);
                m_videoMode->setCurrentIndex(i);
            }
        }
        // Comes before the remaining values: it sets the duration field's frame rate and may
        // uncheck the half-rate box, so the template's duration and half-rate flag have to be
        // applied afterwards.
        videoModePopupButtonAction();
        if (v.presetDuration) {
            const QSignalBlocker block(m_duration);
            m_duration->setValue(*v.presetDuration);
        }
        // Passes on the field's value and not the template's, because the field limits it to the
        // permitted range.
        if (m_session)
            m_session->setPresetDuration(m_duration->value());
        if (v.loopRecording) {
            const QSignalBlocker block(m_loop);
            m_loop->setChecked(*v.loopRecording);
        }
        // Follows the duration on purpose: with looping off it replaces the session's duration by
        // the maximum, which the line above would otherwise undo.
        loopCheckBoxAction();
        // A value the template lacks leaves its control unchanged. Transport, level A, channels,
        // bits, colour space and sync are not sent to the session here; finishCreation reads them
        // from the controls.
        if (v.transport)
            selectByData(m_transport, *v.transport);
        if (v.levelA)
            m_levelA->setChecked(*v.levelA);
        if (v.numberOfAudioChannels)
            selectByData(m_channels, *v.numberOfAudioChannels);
        if (v.bitsPerAudioChannel)
            selectByData(m_bits, *v.bitsPerAudioChannel);
        if (v.timecodeSourceType)
            selectByData(m_tcSource, *v.timecodeSourceType);
        if (v.overridenColorSpace)
            selectByData(m_colorSpace, qint64(*v.overridenColorSpace));
        if (v.incomingTCIsHalfSourceFrameRate)
            m_halfRate->setChecked(*v.incomingTCIsHalfSourceFrameRate);
        if (v.syncSourcesWithTimecode)
            m_sync->setChecked(*v.syncSourcesWithTimecode);
    }
    updateAudioVideoSettingsStuff();
    updateTimecodeSettingsStuff();
}

void QLNSessionConfigWindowController::updateRestoreViewVisibility()
{
    const bool show = m_templateURL && m_templateConfig;
    // The height below is changed relative to the present one, so a repeated call without a change
    // of state must stop here. Otherwise each call would add or take another 63 pixels.
    if (show == m_restoreShown)
        return;
    m_restoreShown = show;
    m_restoreView->setVisible(show);
    // The window grows or shrinks by the view's height and keeps its top edge.
    QRect frame = geometry();
    // A window 500 high becomes 563 when the options appear and 500 again when they go.
    frame.setHeight(frame.height() + (show ? kRestoreViewHeight : -kRestoreViewHeight));
    setGeometry(frame);
}

QString QLNSessionConfigWindowController::selectedTemplateTitle() const
{
    return m_templateURL ? QLNSessionConfig::templateName(m_templateURL->toLocalFile()) : QString();
}

void QLNSessionConfigWindowController::OKButtonAction()
{
    if (!m_session || m_creating)
        return;
    // Gathers all the missing settings first, so that the operator gets them in one message.
    // Nothing has been stored or disabled yet when the check fails.
    const QStringList missing = QLNSessionConfig::missingSettings(
        {m_name->text(), m_directoryURL.toLocalFile(), m_session->videoPresetName(),
         m_videoMode->currentIndex() >= 0, m_transport->currentText()});
    if (!missing.isEmpty()) {
        QLNAlertUtilities::runWarningAlertPanelWithTitle(QLNSessionConfig::kInvalidSettingsTitle,
                                                         QLNSessionConfig::invalidSettingsMessage(missing),
                                                         {QStringLiteral("OK")});
        return;
    }
    // The widgets are read here, on the main thread; the background block gets only copies of the
    // resulting name and folder.
    const QString name = QLNSessionConfig::sessionName(m_name->text(), selectedTokens(), m_templateURL);
    UserDefaults& d = configDefaults();
    // Stored before the package is made, so the typed name and the folder are remembered even if
    // the creation fails. The typed text is kept, not the name worked out from the tokens.
    d.setValue(QLNSessionConfig::DefaultDisplayname, m_name->text());
    const QString folder = m_directoryURL.toLocalFile();
    d.setValue(DefaultSessionPath, folder);
    m_creating = true;
    setEnabled(false); // no second confirmation while the package is made
    m_progress->show();

    QPointer<QLNSessionConfigWindowController> self(this);
    // A plain pointer, unlike the guarded window: the session's owner must keep it alive until the
    // background block has finished.
    QLNVantrelSession* session = m_session;
    dispatch::global(dispatch::Priority::High)->async([self, session, folder, name] {
        QString baseName;
        // baseName receives the name that belongs to the URL found. It is what finishCreation uses
        // as display name, so the session and its package agree.
        const QUrl url = QLNSessionConfig::uniquePackageURL(folder, name, &baseName);
        Error error;
        const bool ok = session->createPackageAtURL(url, &error);
        QString description;
        if (!ok) {
            const QVariant underlying = error.userInfo().value(NSUnderlyingErrorKey);
            // The underlying cause, when the error carries one as text, says more than the wrapper.
            description = underlying.typeId() == QMetaType::QString && !underlying.toString().isEmpty()
                              ? underlying.toString()
                              : error.localizedDescription();
        }
        dispatch::main()->async([self, ok, description, baseName, url] {
            if (self)
                self->finishCreation(ok, description, baseName, url.toLocalFile());
        });
    });
}

void QLNSessionConfigWindowController::finishCreation(bool ok, const QString& errorDescription,
                                                      const QString& baseName, const QString& packagePath)
{
    m_progress->hide();
    // Undone before the result is looked at, so that the sheet can be used again after a failure.
    // m_creating has to be cleared before the summaries are refreshed, as they keep OK disabled
    // while it is set.
    setEnabled(true);
    m_creating = false;
    if (!ok) {
        // The log line gets a substitute text when the error has none; the alert shows the
        // description as it came.
        QLNLogController::sharedLogController().logMessage(
            errorDescription.isEmpty() ? QStringLiteral("Unknown error") : errorDescription, 0, false);
        QLNAlertUtilities::runCriticalAlertPanelWithTitle(QStringLiteral("Error"), errorDescription,
                                                          {QStringLiteral("OK")});
        updateAudioVideoSettingsStuff();
        updateTimecodeSettingsStuff();
        return;
    }
    QLNVantrelSession& s = *m_session;
    // The settings below save once, when the batch closes.
    std::optional<QLNVantrelSession::SaveBatch> oneSave;
    // Held in an optional so that the batch can be closed at a chosen point, before the sheet
    // ends, and not only when this method returns.
    oneSave.emplace(s);
    s.setSessionDisplayName(baseName);
    if (const QLNDisplayModeRef mode =
            QLNDisplayMode::displayModeWithName(m_videoMode->currentData().toString()))
        s.setVideoMode(mode);
    s.setTransport(QLNCard::QLNVideoTransportFromString(m_transport->currentText()));
    s.setLevelA(m_levelA->isChecked());
    s.setLoopRecording(m_loop->isChecked());
    s.setOverridenColorSpace(m_colorSpace->currentData().toLongLong());
    s.setNumberOfAudioChannels(uint32_t(m_channels->currentData().toInt()),
                               uint32_t(m_bits->currentData().toInt()));
    s.setPresetDuration(m_duration->value());
    s.setIncomingTCIsHalfSourceFrameRate(m_halfRate->isChecked());
    // The edit item cannot be current here, since choosing it selects the application timecode
    // again, so the data is a real source type.
    s.setInputsTimecodeSourceType(m_tcSource->currentData().toInt());
    s.engineController().setSyncInputsUsingTimecode(m_sync->isChecked());

    QLNSessionConfig::ConfirmedChoices choices;
    choices.packagePath = packagePath;
    choices.transportTitle = m_transport->currentText();
    choices.namingTokens = selectedTokens();
    UserDefaults& d = configDefaults();
    // Runs after the setters, so the session passed in already holds the confirmed values.
    QLNSessionConfig::writeConfirmationDefaults(d, s, choices);

    std::optional<QString> templatePath;
    if (m_templateURL)
        templatePath = m_templateURL->toLocalFile();
    // Called without a template too, with an empty path. Restoring, by contrast, also needs a
    // configuration that could be read.
    QLNSessionConfig::templateBookkeeping(d, templatePath);
    if (templatePath && m_templateConfig)
        QLNSessionConfig::restoreAttributesFromSessionTemplate(s, *templatePath, *m_templateConfig, d);
    s.createDefaultPlaylist();
    s.saveConfig();
    oneSave.reset();
    // After this step: device observation starts (engines for the connected devices), the viewers
    // come back, and the window is told which layout to show.
    QPointer<QLNVantrelSession> session(m_session);
    // Copied into a local so that the queued block does not need the window, which may be gone by
    // the time it runs.
    QLNDeviceController* devices = m_deviceController;
    dispatch::main()->async([session, devices] {
        if (!session)
            return;
        session->devicesCategoryInit(devices);
        session->restorePodsConfiguration();
        const QString layout = session->podsConfigurationSelectedPodLayoutUniqueID();
        // The notification carries the address of a local string, valid only until this block
        // ends. An observer that needs the ID later has to copy it.
        if (!layout.isEmpty())
            NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &layout);
    });
    // The result code is how whoever opened the sheet tells a confirmation from
    // cancelButtonAction's abort; a failed creation does not get here and leaves the sheet open.
    done(QLNSessionConfig::kConfirmResponse);
}

void QLNSessionConfigWindowController::cancelButtonAction()
{
    done(QLNSessionConfig::kAbortResponse);
}
