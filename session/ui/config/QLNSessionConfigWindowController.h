#pragma once
// The new-session sheet: a window-modal dialog over the session's window in which the operator
// names the session, picks its folder, recording format, loop and timecode settings and an
// optional template, then confirms. Confirming creates the package off the main thread and, on
// success, applies the settings, remembers them as defaults, restores the template's parts and
// ends with kConfirmResponse; Cancel ends with kAbortResponse. Main thread only.
#include <QDialog>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "session/config/QLNSessionConfig.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QLNPathControl;
class QLNPopover;
class QProgressBar;
class QPushButton;
class QLNVantrelSession;
class QLNCustomNamingViewController;
class QWidget;
class QLNDeviceController;

class QLNSessionConfigWindowController : public QDialog
{
    Q_OBJECT
public:
    // Chooses a folder (destination) or a template package; nothing when cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& start)>;

    explicit QLNSessionConfigWindowController(QWidget* parent = nullptr);
    ~QLNSessionConfigWindowController() override;

    void setVantrelSession(QLNVantrelSession* session);
    QLNVantrelSession* VantrelSession() const { return m_session; }
    // Shows the sheet over its parent (window-modal); finished() carries the response.
    void beginSheet();

    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    void setTemplateChooser(FolderChooser chooser) { m_templateChooser = std::move(chooser); }
    // The devices the confirmed session starts observing; null: the shared device controller.
    void setDeviceController(QLNDeviceController* controller) { m_deviceController = controller; }

    QUrl directoryURL() const { return m_directoryURL; }
    void setDirectoryURL(const QUrl& url);
    std::optional<QUrl> sessionTemplateURL() const { return m_templateURL; }
    std::optional<QVariantMap> sessionTemplateConfig() const { return m_templateConfig; }
    // The name pattern of the naming editor.
    QVariantList selectedTokens() const;
    void setSelectedTokens(const QVariantList& tokens);
    QLNCustomNamingViewController* sessionNamingViewController() const { return m_naming; }
    QLNPopover* sessionNamingPopover() const { return m_namingPopup; }
    // Shows the naming editor as a popup below the naming button.
    void sessionNamingSettingsButtonAction();
    bool isCreatingPackage() const { return m_creating; }

    // Loads a template into the sheet (its URL is kept even when its settings cannot be read).
    void updateForSessionTemplateAtPath(const QString& path);
    void clearSessionTemplate();
    void reloadSessionTemplatePopUpButton();
    void updateRestoreViewVisibility();
    void updateAudioVideoSettingsStuff();
    void updateTimecodeSettingsStuff();
    void OKButtonAction();
    void cancelButtonAction();
    // Chooses the application timecode and asks for its preferences.
    void editApplicationTimecodeMenuItemAction();

    // The controls, for the window's layout and for tests.
    QLineEdit* nameTextField() const { return m_name; }
    // The destination, elided in the middle, the whole path as its tool tip.
    QLNPathControl* pathTextField() const { return m_path; }
    QComboBox* codecPopupButton() const { return m_codec; }
    QComboBox* videoModePopupButton() const { return m_videoMode; }
    QComboBox* numberOfAudioChannelsPopupButton() const { return m_channels; }
    QComboBox* bitsPerAudioChannelPopupButton() const { return m_bits; }
    QComboBox* videoTransportPopupButton() const { return m_transport; }
    QCheckBox* levelACheckBox() const { return m_levelA; }
    QComboBox* colorSpacePopupButton() const { return m_colorSpace; }
    QCheckBox* loopRecordingCheckBox() const { return m_loop; }
    QDoubleSpinBox* presetDurationTextField() const { return m_duration; }
    QLabel* remainingDiskSpaceField() const { return m_remaining; }
    QComboBox* tcSourcePopUpButton() const { return m_tcSource; }
    QCheckBox* incomingTCIsHalfSourceFrameRateCheckBox() const { return m_halfRate; }
    QCheckBox* syncSourceWithTCCheckBox() const { return m_sync; }
    QCheckBox* preallocateOnXsan() const { return m_preallocate; }
    QComboBox* sessionTemplatePopUpButton() const { return m_template; }
    QWidget* restoreView() const { return m_restoreView; }
    QLabel* audioVideoSettingsDescriptionLabel() const { return m_avSummary; }
    QLabel* timecodeSettingsDescriptionLabel() const { return m_tcSummary; }
    QPushButton* okButton() const { return m_ok; }
    // The colour of the free-space text for a state of the disk, legible on palette's window.
    static QColor remainingDiskSpaceColour(QLNSessionConfig::StorageColour colour, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;

private:
    // The steps of the constructor, in order.
    void makeDestinationControls();
    void makeFormatControls();
    void makeTimecodeControls();
    void makeTemplateControls(); // the template button and the restore choices
    void makeSummaryAndButtons();
    void layOutControls();
    void installPanels(); // the folder and template choosers
    void connectControls();
    void setupForVantrelSession();
    void selectPathButtonAction();
    void videoModePopupButtonAction();
    void loopCheckBoxAction();
    void updateModeDependentControls();
    void updateRemainingDiskSpace(const QString& path);
    void showRemainingDiskSpaceColour();
    void templateMenuActivated(int index);
    void finishCreation(bool ok, const QString& errorDescription, const QString& baseName,
                        const QString& packagePath);
    QString selectedTemplateTitle() const;
    // The template menu's title is the template's name when it was chosen through "Choose...".
    void showChosenTemplateName();

    QLNVantrelSession* m_session = nullptr;
    QUrl m_directoryURL;
    std::optional<QUrl> m_templateURL;
    std::optional<QVariantMap> m_templateConfig;
    QLNCustomNamingViewController* m_naming = nullptr;
    QLNPopover* m_namingPopup = nullptr;
    QPushButton* m_namingButton = nullptr;
    FolderChooser m_folderChooser;
    FolderChooser m_templateChooser;
    bool m_creating = false;
    bool m_restoreShown = false;
    std::shared_ptr<std::atomic<bool>> m_alive;
    QLNDeviceController* m_deviceController = nullptr;
    ScopedObserver m_timecodeSettingsObserver;

    QLineEdit* m_name = nullptr;
    QLNPathControl* m_path = nullptr;
    QPushButton* m_selectPath = nullptr;
    QCheckBox* m_preallocate = nullptr;
    QComboBox* m_codec = nullptr;
    QComboBox* m_videoMode = nullptr;
    QComboBox* m_channels = nullptr;
    QComboBox* m_bits = nullptr;
    QComboBox* m_transport = nullptr;
    QCheckBox* m_levelA = nullptr;
    QComboBox* m_colorSpace = nullptr;
    QCheckBox* m_loop = nullptr;
    QDoubleSpinBox* m_duration = nullptr;
    QLabel* m_remaining = nullptr;
    QLNSessionConfig::StorageColour m_remainingColour = QLNSessionConfig::StorageColour::LightGrey;
    QComboBox* m_tcSource = nullptr;
    QCheckBox* m_halfRate = nullptr;
    QCheckBox* m_sync = nullptr;
    QComboBox* m_template = nullptr;
    QWidget* m_restoreView = nullptr;
    QLabel* m_avSummary = nullptr;
    QLabel* m_tcSummary = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QProgressBar* m_progress = nullptr;
};
