#pragma once
// The preferences window: a toolbar of panes (general, timecode, keywords, Skaarhoj, debug) over
// the pane shown, the remote-control settings, the password sheet, the seek-to-timecode
// behaviour and the timecode source with its Audio LTC device, channel and rate. The window
// keeps its top edge when a pane of another size comes in. Main thread.
#include "control/timecode/QLNTimecodeSource.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolBar;

inline const QString PreferencesSelectedToolbarItemIdentifier =
    QStringLiteral("PreferencesSelectedToolbarItemIdentifier");
inline const QString SeekToTimecodePlaybackBehaviour = QStringLiteral("SeekToTimecodePlaybackBehaviour");

// The audio devices usable for LTC: the timecode subsystem installs the real list; without one
// there are no devices.
class QLNAudioLTCDeviceList
{
public:
    virtual ~QLNAudioLTCDeviceList() = default;
    virtual QStringList deviceNames() const = 0;
    // Empty for an unknown device.
    virtual QStringList channelNamesForDeviceName(const QString& deviceName) const = 0;

    static QLNAudioLTCDeviceList* shared();
    // Not owned; null: none.
    static void setShared(QLNAudioLTCDeviceList* list);
    // The timecode subsystem's list of LTC devices, first touched when asked for names (its first
    // use registers the LTC defaults, after the application delegate's own).
    static QLNAudioLTCDeviceList& timecodeDevices();
};

class PreferencesWindowController : public QObject
{
    Q_OBJECT

public:
    explicit PreferencesWindowController(QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    // Builds the window (and runs windowDidLoad) the first time.
    QMainWindow* window();
    void showWindow();

    void changePanes(QAction* item);
    void setPreferencePaneView(QWidget* view);
    void adjustPreferencesWindowDimensions();
    // The timecode pane, the toolbar's selection unchanged.
    void showTCPreferencesPane();
    void setEnableDebuggingToolbarItem(bool enable);

    void updateSeekToTimecodeBehaviourRadioButtons();
    void seekToTimecodeBehaviourRadioButtonAction(QAbstractButton* button);
    void HTTPRemoteCheckboxAction();
    void nameTextFieldAction();
    void resetNameButtonAction();
    // The host name resetNameButtonAction takes (tests give one).
    void setHostNameProvider(std::function<QString()> provider) { m_hostName = std::move(provider); }
    void portTextFieldAction();

    void changePasswordButtonAction();
    void setPasswordButtonAction();
    void cancelSetPasswordButtonAction();
    void endPasswordSheetWithReturnCode(int code);

    void updateUIForSourceType(int type);
    void updateUIForSelectedAudioLTCInputAndChannel();
    void timecodeSourceTypePopUpButtonDidChange();
    void audioLTCInputDevicePopUpButtonDidChange();
    void timecodeSettingsApplyButtonPushed();

    static void enableDisableControlsFromView(QWidget* view, bool enabled);

    // Outlets.
    QToolBar* toolbar() const { return m_toolbar; }
    QWidget* emptyPanelView() const { return m_emptyPanelView; }
    QWidget* currentPanelView() const { return m_currentPanelView; }
    QWidget* generalSettingsView() const { return m_general; }
    QWidget* timecodeSettingsView() const { return m_timecode; }
    QWidget* keywordsView() const { return m_keywords; }
    QWidget* skaarhojSettingsView() const { return m_skaarhoj; }
    QWidget* debugSettingsView() const { return m_debug; }
    QDialog* changePasswordPanel() const { return m_passwordPanel; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* verifyPasswordTextField() const { return m_verifyPasswordField; }
    QCheckBox* httpRemoteCheckbox() const { return m_httpRemote; }
    QLineEdit* nameTextField() const { return m_nameField; }
    QLineEdit* portTextField() const { return m_portField; }
    QRadioButton* seekToTCBehaviourKeepCurrentPlaybackStatusRadioButton() const { return m_keepStatus; }
    QRadioButton* seekToTCBehaviourPausePlaybackRadioButton() const { return m_pausePlayback; }
    QComboBox* timecodeSourcePopUpButton() const { return m_sourcePopUp; }
    QComboBox* audioInputDevicePopUpButton() const { return m_devicePopUp; }
    QLabel* audioInputDeviceLabelTextField() const { return m_deviceLabel; }
    QComboBox* audioInputChannelPopUpButton() const { return m_channelPopUp; }
    QLabel* audioInputChannelLabelTextField() const { return m_channelLabel; }
    QComboBox* frameRatePopUpButton() const { return m_ratePopUp; }
    QLabel* frameRateLabelTextField() const { return m_rateLabel; }
    // The toolbar item of an identifier, none when absent.
    QAction* toolbarItem(const QString& identifier) const;
    QAction* selectedToolbarItem() const;

private:
    void windowDidLoad();
    void build();
    QWidget* buildGeneralPane();
    QWidget* buildTimecodePane();
    QWidget* buildKeywordsPane();
    QWidget* buildSkaarhojPane();
    QWidget* buildDebugPane();
    QAction* addToolbarItem(const QString& identifier, const QString& title, int tag);
    void selectToolbarItem(QAction* item);
    QWidget* paneForIdentifier(const QString& identifier) const;

    std::unique_ptr<QMainWindow> m_window;
    QToolBar* m_toolbar = nullptr;
    QWidget* m_emptyPanelView = nullptr;
    QWidget* m_currentPanelView = nullptr;
    QWidget* m_general = nullptr;
    QWidget* m_timecode = nullptr;
    QWidget* m_keywords = nullptr;
    QWidget* m_skaarhoj = nullptr;
    QWidget* m_debug = nullptr;
    QDialog* m_passwordPanel = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QLineEdit* m_verifyPasswordField = nullptr;
    QCheckBox* m_httpRemote = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_portField = nullptr;
    QRadioButton* m_keepStatus = nullptr;
    QRadioButton* m_pausePlayback = nullptr;
    QComboBox* m_sourcePopUp = nullptr;
    QComboBox* m_devicePopUp = nullptr;
    QLabel* m_deviceLabel = nullptr;
    QComboBox* m_channelPopUp = nullptr;
    QLabel* m_channelLabel = nullptr;
    QComboBox* m_ratePopUp = nullptr;
    QLabel* m_rateLabel = nullptr;
    std::function<QString()> m_hostName;
};
