/*
 * Builds the preferences window on first use, swaps fixed-size panes inside one holder widget and
 * writes the user's choices to the user defaults. window() is the way in: it runs build and then
 * windowDidLoad, and the other methods work on the widgets made there. Toolbar clicks lead to
 * setPreferencePaneView, which resizes the window and stores the checked item. Remote-control
 * edits are stored, synchronized and then applied through the application object. Timecode choices
 * are gathered by the Apply button, which stores them and then posts a notification.
 */
#include "app/windows/PreferencesWindowController.h"

#include "app/application/VantrelApplication.h"
#include "control/timecode/AudioLTCDeviceController.h"
#include "control/timecode/QLNTimecodeSource.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelSession.h"

#include <QAbstractSlider>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSysInfo>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

namespace
{

// Not owned, and null until setShared is called, so each reader tests it first.
QLNAudioLTCDeviceList* g_ltcDevices = nullptr;

// These serve both as object names of the toolbar items and as the stored value of the last pane.
// If one is changed, a choice saved under the old text is no longer found and the window opens on
// General.
const QString kGeneral = QStringLiteral("GeneralSettings");
const QString kTimecode = QStringLiteral("TimecodeSettings");
const QString kKeywords = QStringLiteral("keywords");
const QString kSkaarhoj = QStringLiteral("SkaarhojSettings");
const QString kDebug = QStringLiteral("DebugSettings");

UserDefaults& defaults()
{
    return UserDefaults::standardUserDefaults();
}

// Does nothing when there is no application object. Callers write and synchronize the defaults
// before they come here.
void applyHTTPSettings()
{
    if (app::VantrelApplication* a = app::VantrelApplication::sharedApplication())
        a->applyHTTPSettings();
}

// A pane of a fixed size: the window grows and shrinks around it.
QWidget* pane(const QString& name, int width, int height)
{
    auto* w = new QWidget;
    w->setObjectName(name);
    w->setFixedSize(width, height);
    return w;
}

// Tags live in the item data, so the order of entries is free. A tag without an entry gives index
// -1 and leaves the selection as it was.
void selectItemWithTag(QComboBox* popUp, int tag)
{
    const int index = popUp->findData(tag);
    if (index >= 0)
        popUp->setCurrentIndex(index);
}

} // namespace

QLNAudioLTCDeviceList* QLNAudioLTCDeviceList::shared()
{
    return g_ltcDevices;
}

void QLNAudioLTCDeviceList::setShared(QLNAudioLTCDeviceList* list)
{
    g_ltcDevices = list;
}

// The list is a function-local static, so the reference stays valid until the program exits and
// can be given to setShared, which keeps only the pointer.
QLNAudioLTCDeviceList& QLNAudioLTCDeviceList::timecodeDevices()
{
    class Devices : public QLNAudioLTCDeviceList
    {
    public:
        QStringList deviceNames() const override
        {
            return AudioLTCDeviceController::sharedDeviceController().deviceNames();
        }
        QStringList channelNamesForDeviceName(const QString& deviceName) const override
        {
            return AudioLTCDeviceController::sharedDeviceController().channelNamesForDeviceName(deviceName);
        }
    };
    static Devices devices;
    return devices;
}

// The host name comes from a replaceable function and is asked for only when the name is reset. No
// widget is made here.
PreferencesWindowController::PreferencesWindowController(QObject* parent)
    : QObject(parent), m_hostName([] { return QSysInfo::machineHostName(); })
{
}

PreferencesWindowController::~PreferencesWindowController() = default;

// build sets m_window before anything else. The call to window() that setPreferencePaneView makes
// during windowDidLoad therefore returns at once instead of building again.
QMainWindow* PreferencesWindowController::window()
{
    if (!m_window) {
        build();
        windowDidLoad();
    }
    return m_window.get();
}

void PreferencesWindowController::showWindow()
{
    window()->show();
    window()->raise();
    window()->activateWindow();
}

// The identifier becomes the object name, by which items are looked up and remembered; the tag is
// what changePanes switches on. Also used after build, when the Debug item is added.
QAction* PreferencesWindowController::addToolbarItem(const QString& identifier, const QString& title, int tag)
{
    auto* item = new QAction(title, m_toolbar);
    item->setObjectName(identifier);
    item->setData(tag);
    item->setCheckable(true);
    m_toolbar->addAction(item);
    // The group must exist before the first item is added: an item outside it would not uncheck
    // the others.
    if (auto* group = m_toolbar->findChild<QActionGroup*>(QStringLiteral("panes")))
        group->addAction(item);
    // Qt checks the item before it emits triggered, so setPreferencePaneView already finds the new
    // item selected and stores it. Checking an item from code does not emit triggered.
    connect(item, &QAction::triggered, this, [this, item] {
        // The keywords item shows its pane itself; the others go through changePanes.
        if (item->objectName() == kKeywords)
            setPreferencePaneView(m_keywords);
        else
            changePanes(item);
    });
    return item;
}

// The order matters: toolbar and group come before the items, and the holder with its layout
// before the panes that are put in it.
void PreferencesWindowController::build()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->setWindowTitle(QStringLiteral("Preferences"));
    m_toolbar = new QToolBar(m_window.get());
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* group = new QActionGroup(m_toolbar);
    group->setObjectName(QStringLiteral("panes"));
    group->setExclusive(true);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    // Tag 4 is left for the Debug item, which setEnableDebuggingToolbarItem adds on request; its
    // pane is built below in any case.
    addToolbarItem(kGeneral, QStringLiteral("General"), 0);
    addToolbarItem(kTimecode, QStringLiteral("Timecode"), 2);
    addToolbarItem(kKeywords, QStringLiteral("Keywords"), 3);
    addToolbarItem(kSkaarhoj, QStringLiteral("Skaarhoj"), 5);

    m_emptyPanelView = new QWidget(m_window.get());
    m_emptyPanelView->setObjectName(QStringLiteral("emptyPanelView"));
    auto* holder = new QVBoxLayout(m_emptyPanelView);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(0);
    m_window->setCentralWidget(m_emptyPanelView);

    m_general = buildGeneralPane();
    m_timecode = buildTimecodePane();
    m_keywords = buildKeywordsPane();
    m_skaarhoj = buildSkaarhojPane();
    m_debug = buildDebugPane();
    // The holder is the parent of all the panes, shown or not, so they live as long as the window.
    // Switching only moves them in and out of its layout.
    for (QWidget* w : {m_general, m_timecode, m_keywords, m_skaarhoj, m_debug}) {
        w->setParent(m_emptyPanelView);
        w->hide();
    }

    // The password sheet.
    m_passwordPanel = new QDialog(m_window.get(), Qt::Sheet);
    m_passwordPanel->setObjectName(QStringLiteral("changePasswordPanel"));
    m_passwordPanel->setWindowModality(Qt::WindowModal);
    m_passwordPanel->setWindowTitle(QStringLiteral("Change Password"));
    auto* form = new QFormLayout(m_passwordPanel);
    m_passwordField = new QLineEdit(m_passwordPanel);
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_verifyPasswordField = new QLineEdit(m_passwordPanel);
    m_verifyPasswordField->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("New password:"), m_passwordField);
    form->addRow(QStringLiteral("Verify password:"), m_verifyPasswordField);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_passwordPanel);
    auto* set = new QPushButton(QStringLiteral("Set Password"), m_passwordPanel);
    set->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(set);
    form->addRow(buttons);
    connect(cancel, &QPushButton::clicked, this, &PreferencesWindowController::cancelSetPasswordButtonAction);
    connect(set, &QPushButton::clicked, this, &PreferencesWindowController::setPasswordButtonAction);
}

// The check box and text fields are filled from the defaults before their signals are connected.
// The radio buttons get their state later, from updateSeekToTimecodeBehaviourRadioButtons.
QWidget* PreferencesWindowController::buildGeneralPane()
{
    QWidget* w = pane(QStringLiteral("generalSettingsView"), 426, 206);
    auto* layout = new QVBoxLayout(w);
    auto* remote = new QGroupBox(QStringLiteral("Remote control"), w);
    auto* form = new QFormLayout(remote);
    m_httpRemote = new QCheckBox(QStringLiteral("Allow remote control over HTTP"), remote);
    m_httpRemote->setChecked(defaults().boolForKey(AllowHTTPRemoteControl));
    form->addRow(m_httpRemote);
    auto* nameRow = new QHBoxLayout;
    m_nameField = new QLineEdit(defaults().stringForKey(NetServiceName), remote);
    auto* reset = new QPushButton(QStringLiteral("Reset"), remote);
    nameRow->addWidget(m_nameField);
    nameRow->addWidget(reset);
    form->addRow(QStringLiteral("Name:"), nameRow);
    auto* portRow = new QHBoxLayout;
    m_portField = new QLineEdit(QString::number(defaults().integerForKey(HTTPPortNumber)), remote);
    m_portField->setMaximumWidth(80);
    auto* password = new QPushButton(QStringLiteral("Change Password\u2026"), remote);
    portRow->addWidget(m_portField);
    portRow->addStretch();
    portRow->addWidget(password);
    form->addRow(QStringLiteral("Port:"), portRow);
    layout->addWidget(remote);
    layout->addWidget(new QLabel(QStringLiteral("After a seek to timecode:"), w));
    auto* seekLayout = new QHBoxLayout;
    m_keepStatus = new QRadioButton(QStringLiteral("Keep playing status"), w);
    // The tags equal the stored values of SeekToTimecodePlaybackBehaviour: 0 keeps the status, 1
    // pauses.
    m_keepStatus->setProperty("tag", 0);
    m_pausePlayback = new QRadioButton(QStringLiteral("Pause playback"), w);
    m_pausePlayback->setProperty("tag", 1);
    seekLayout->addWidget(m_keepStatus);
    seekLayout->addWidget(m_pausePlayback);
    seekLayout->addStretch();
    layout->addLayout(seekLayout);
    layout->addStretch();

    // clicked comes only from the user, so setting the box from code does not write the defaults.
    connect(m_httpRemote, &QCheckBox::clicked, this, &PreferencesWindowController::HTTPRemoteCheckboxAction);
    // editingFinished comes on Return or when the focus leaves, so settings are not applied at
    // every keystroke.
    connect(m_nameField, &QLineEdit::editingFinished, this,
            &PreferencesWindowController::nameTextFieldAction);
    connect(reset, &QPushButton::clicked, this, &PreferencesWindowController::resetNameButtonAction);
    connect(m_portField, &QLineEdit::editingFinished, this,
            &PreferencesWindowController::portTextFieldAction);
    connect(password, &QPushButton::clicked, this, &PreferencesWindowController::changePasswordButtonAction);
    for (QRadioButton* b : {m_keepStatus, m_pausePlayback})
        connect(b, &QRadioButton::clicked, this, [this, b] { seekToTimecodeBehaviourRadioButtonAction(b); });
    return w;
}

// Device and channel lists stay empty here; updateUIForSourceType fills them when the LTC source
// is chosen.
QWidget* PreferencesWindowController::buildTimecodePane()
{
    QWidget* w = pane(QStringLiteral("timecodeSettingsView"), 451, 179);
    auto* form = new QFormLayout(w);
    m_sourcePopUp = new QComboBox(w);
    // A type without a name gets no entry. The type is kept as item data, so an entry's position
    // need not equal its type.
    for (int type : {0, 1, 2, 3, 4, 5, 6})
        if (const std::optional<QString> name = QLNTimecodeSource::stringFromTimecodeSourceType(type))
            m_sourcePopUp->addItem(*name, type);
    form->addRow(QStringLiteral("Timecode source:"), m_sourcePopUp);
    m_deviceLabel = new QLabel(QStringLiteral("Audio input:"), w);
    m_devicePopUp = new QComboBox(w);
    form->addRow(m_deviceLabel, m_devicePopUp);
    m_channelLabel = new QLabel(QStringLiteral("Channel:"), w);
    m_channelPopUp = new QComboBox(w);
    form->addRow(m_channelLabel, m_channelPopUp);
    m_rateLabel = new QLabel(QStringLiteral("Frame rate:"), w);
    m_ratePopUp = new QComboBox(w);
    // Each tag is the frame rate times 100, so 29.97 is 2997. updateUIForSourceType and the Apply
    // button convert with the same factor; a new rate must follow it.
    for (const auto& [title, tag] :
         {std::pair{"23.98", 2398}, std::pair{"24", 2400}, std::pair{"25", 2500}, std::pair{"29.97", 2997},
          std::pair{"30", 3000}, std::pair{"50", 5000}, std::pair{"59.94", 5994}, std::pair{"60", 6000}})
        m_ratePopUp->addItem(QString::fromLatin1(title), tag);
    form->addRow(m_rateLabel, m_ratePopUp);
    auto* apply = new QPushButton(QStringLiteral("Apply"), w);
    apply->setObjectName(QStringLiteral("timecodeSettingsApplyButton"));
    form->addRow(QString(), apply);
    // activated is emitted only for a choice by the user, so filling the lists or selecting an
    // entry from code does not come back into these slots.
    connect(m_sourcePopUp, &QComboBox::activated, this,
            &PreferencesWindowController::timecodeSourceTypePopUpButtonDidChange);
    connect(m_devicePopUp, &QComboBox::activated, this,
            &PreferencesWindowController::audioLTCInputDevicePopUpButtonDidChange);
    connect(apply, &QPushButton::clicked, this,
            &PreferencesWindowController::timecodeSettingsApplyButtonPushed);
    return w;
}

QWidget* PreferencesWindowController::buildKeywordsPane()
{
    QWidget* w = pane(QStringLiteral("keywordsView"), 513, 242);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(new QLabel(QStringLiteral("Keywords offered when naming clips and markers:"), w));
    auto* list = new QListWidget(w);
    list->setObjectName(QStringLiteral("keywordsList"));
    layout->addWidget(list);
    return w;
}

QWidget* PreferencesWindowController::buildSkaarhojPane()
{
    QWidget* w = pane(QStringLiteral("skaarhojSettingsView"), 292, 135);
    auto* form = new QFormLayout(w);
    form->addRow(new QCheckBox(QStringLiteral("Enable Skaarhoj panels"), w));
    auto* address = new QLineEdit(w);
    address->setObjectName(QStringLiteral("skaarhojAddressField"));
    address->setPlaceholderText(QStringLiteral("192.168.0.100"));
    form->addRow(QStringLiteral("Panel address:"), address);
    return w;
}

QWidget* PreferencesWindowController::buildDebugPane()
{
    QWidget* w = pane(QStringLiteral("debugSettingsView"), 360, 150);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(new QLabel(QStringLiteral("Debugging settings"), w));
    layout->addWidget(new QCheckBox(QStringLiteral("Burn timing information into recordings"), w));
    layout->addStretch();
    return w;
}

// Runs once, straight after build, and brings the stored pane and settings into the new widgets.
void PreferencesWindowController::windowDidLoad()
{
    // One dark look for the whole application; the window takes its colours from the palette.
    m_window->setAttribute(Qt::WA_StyledBackground);
    const QString stored = defaults().stringForKey(PreferencesSelectedToolbarItemIdentifier);
    QWidget* shown = paneForIdentifier(stored);
    QAction* item = toolbarItem(stored);
    // Both a pane and a toolbar item are needed. A stored DebugSettings has a pane but no item at
    // this point, so the window opens on General, as it does for an empty or unknown identifier.
    if (!shown || !item) {
        item = toolbarItem(kGeneral);
        shown = m_general;
    }
    // Checked before the pane is shown, because setPreferencePaneView stores whichever item is
    // checked at that moment.
    selectToolbarItem(item);
    setPreferencePaneView(shown);
    updateUIForSourceType(int(defaults().integerForKey(TimecodeSettingsGlobalTimecodeSourceTypeKey)));
    updateSeekToTimecodeBehaviourRadioButtons();
    for (QAction* a : m_toolbar->actions())
        if (a->data().toInt() == 1) {
            m_toolbar->removeAction(a);
            break;
        }
}

// Gives null for an unknown or empty identifier, which windowDidLoad takes as a reason to show
// General.
QWidget* PreferencesWindowController::paneForIdentifier(const QString& identifier) const
{
    if (identifier == kTimecode)
        return m_timecode;
    if (identifier == kGeneral)
        return m_general;
    if (identifier == kKeywords)
        return m_keywords;
    if (identifier == kSkaarhoj)
        return m_skaarhoj;
    if (identifier == kDebug)
        return m_debug;
    return nullptr;
}

QAction* PreferencesWindowController::toolbarItem(const QString& identifier) const
{
    // An empty identifier is turned away first, since it would match any action that has no object
    // name.
    if (!m_toolbar || identifier.isEmpty())
        return nullptr;
    for (QAction* a : m_toolbar->actions())
        if (a->objectName() == identifier)
            return a;
    return nullptr;
}

// The items share an exclusive group, so the first checked one found is the only one.
QAction* PreferencesWindowController::selectedToolbarItem() const
{
    if (!m_toolbar)
        return nullptr;
    for (QAction* a : m_toolbar->actions())
        if (a->isChecked())
            return a;
    return nullptr;
}

// This moves the check mark but shows no pane, since setChecked does not emit triggered. Callers
// switch the pane themselves afterwards.
void PreferencesWindowController::selectToolbarItem(QAction* item)
{
    if (item)
        item->setChecked(true);
}

// Chooses the pane by the item's tag. Tag 3, Keywords, falls to the default and does nothing here,
// because the item's own handler shows that pane. Unknown tags are ignored too.
void PreferencesWindowController::changePanes(QAction* item)
{
    if (!item)
        return;
    switch (item->data().toInt()) {
    case 0:
    case 1:
        setPreferencePaneView(m_general);
        break;
    case 2:
        setPreferencePaneView(m_timecode);
        break;
    case 4:
        setPreferencePaneView(m_debug);
        break;
    case 5:
        setPreferencePaneView(m_skaarhoj);
        break;
    default:
        break;
    }
}

// Swaps the pane in the holder and changes the window by the difference between the two pane
// sizes, so the toolbar's share of the height is kept. A null view leaves the holder empty at size
// 0 by 0.
void PreferencesWindowController::setPreferencePaneView(QWidget* view)
{
    window();
    const QSize oldSize = m_currentPanelView ? m_currentPanelView->size()
                                             : (m_emptyPanelView ? m_emptyPanelView->size() : QSize());
    const QSize newSize = view ? view->size() : QSize(0, 0);
    // From General (426 by 206) to Timecode (451 by 179) dw is 25 and dh is -27, so a window of
    // 426 by 240 becomes 451 by 213.
    const int dw = int(std::lround(float(newSize.width() - oldSize.width())));
    const int dh = int(std::lround(float(newSize.height() - oldSize.height())));
    if (m_currentPanelView && m_currentPanelView != view) {
        // Taking a widget out of a layout neither hides nor deletes it, so the old pane must be
        // hidden or it would stay visible in the holder.
        m_emptyPanelView->layout()->removeWidget(m_currentPanelView);
        m_currentPanelView->hide();
    }
    // The top edge stays where it is: the window grows or shrinks downwards.
    const QRect frame = m_window->geometry();
    if (view) {
        m_emptyPanelView->layout()->addWidget(view);
        view->show();
    }
    m_emptyPanelView->setFixedSize(newSize);
    // Must be read before m_currentPanelView is overwritten on the next line.
    const bool first = !m_currentPanelView;
    m_currentPanelView = view;
    // The new minimum has to be set before the resize. Going from Keywords to Skaarhoj, the old
    // minimum width of 513 would otherwise stop the window from shrinking to 292.
    adjustPreferencesWindowDimensions();
    if (first)
        m_window->adjustSize(); // the toolbar over the first pane
    else
        m_window->resize(frame.width() + dw, frame.height() + dh);
    // The top is put back only if the resize moved it; the left edge and the new size are kept.
    if (m_window->isVisible()) {
        const QRect now = m_window->geometry();
        if (now.top() != frame.top())
            m_window->setGeometry(QRect(QPoint(now.left(), frame.top()), now.size()));
    }
    // What is stored is the checked item, not the pane shown. After showTCPreferencesPane with
    // General checked, GeneralSettings is stored. With no item checked the stored value stays.
    if (QAction* selected = selectedToolbarItem()) {
        defaults().setValue(PreferencesSelectedToolbarItemIdentifier, selected->objectName());
        defaults().synchronize();
    }
}

// These sizes repeat the ones the build methods give to pane() and must be changed together with
// them. For the debug pane or no pane the window's minimum goes back to 0 by 0.
void PreferencesWindowController::adjustPreferencesWindowDimensions()
{
    QSize minimum(0, 0);
    if (m_currentPanelView == m_general)
        minimum = {426, 206};
    else if (m_currentPanelView == m_timecode)
        minimum = {451, 179};
    else if (m_currentPanelView == m_keywords)
        minimum = {513, 242};
    else if (m_currentPanelView == m_skaarhoj)
        minimum = {292, 135};
    m_window->setMinimumSize(minimum);
}

void PreferencesWindowController::showTCPreferencesPane()
{
    setPreferencePaneView(m_timecode);
}

// Can be called repeatedly: enabling adds no second item, and disabling without an item does
// nothing.
void PreferencesWindowController::setEnableDebuggingToolbarItem(bool enable)
{
    // The toolbar searched below exists only once the window is built.
    window();
    QAction* debugItem = nullptr;
    for (QAction* a : m_toolbar->actions())
        if (a->data().toInt() == 4)
            debugItem = a;
    if (debugItem) {
        if (enable)
            return;
        const bool wasShown = m_currentPanelView == m_debug;
        m_toolbar->removeAction(debugItem);
        // Removing an action from a toolbar does not delete it, so it is freed here, once control
        // is back in the event loop.
        debugItem->deleteLater();
        if (wasShown) {
            // General is checked first so that the pane switch stores GeneralSettings. With no
            // item checked, the identifier stored earlier would remain.
            selectToolbarItem(toolbarItem(kGeneral));
            setPreferencePaneView(m_general);
        }
    } else if (enable) {
        addToolbarItem(kDebug, QStringLiteral("Debug"), 4);
    }
}

// Only a stored 1 means pause; any other value selects keeping the playing status.
void PreferencesWindowController::updateSeekToTimecodeBehaviourRadioButtons()
{
    const bool pause = defaults().integerForKey(SeekToTimecodePlaybackBehaviour) == 1;
    m_pausePlayback->setChecked(pause);
    m_keepStatus->setChecked(!pause);
}

// A null button, or one whose tag is not 1, stores 0.
void PreferencesWindowController::seekToTimecodeBehaviourRadioButtonAction(QAbstractButton* button)
{
    defaults().setValue(SeekToTimecodePlaybackBehaviour,
                        button && button->property("tag").toInt() == 1 ? 1 : 0);
    defaults().synchronize();
}

void PreferencesWindowController::HTTPRemoteCheckboxAction()
{
    defaults().setValue(AllowHTTPRemoteControl, m_httpRemote->isChecked());
    defaults().synchronize();
    applyHTTPSettings();
}

void PreferencesWindowController::nameTextFieldAction()
{
    const QString name = m_nameField->text();
    // An empty field stores and applies nothing, so the last stored name stays in force.
    if (name.isEmpty())
        return;
    defaults().setValue(NetServiceName, name);
    defaults().synchronize();
    applyHTTPSettings();
}

// Drops a trailing ".local", which is six characters, so "studio.local" becomes "studio". Setting
// the text from code does not emit editingFinished, so the name is stored and applied here as
// well.
void PreferencesWindowController::resetNameButtonAction()
{
    QString name = m_hostName ? m_hostName() : QString();
    if (name.endsWith(QStringLiteral(".local")))
        name.chop(6);
    m_nameField->setText(name);
    defaults().setValue(NetServiceName, name);
    defaults().synchronize();
    applyHTTPSettings();
}

// Spaces around the number are accepted. Empty text, other characters or a number too large for 64
// bits clear ok. A refused entry is logged and the field goes back to the stored port, with
// nothing stored or applied.
void PreferencesWindowController::portTextFieldAction()
{
    bool ok = false;
    const qint64 port = m_portField->text().trimmed().toLongLong(&ok);
    // A TCP port is 1 to 65535: a larger number would be cut to another port (70000 to 4464).
    if (!ok || port < 1 || port > 65535) {
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("HTTP port \"%1\" refused: a port is a number from 1 to 65535")
                .arg(m_portField->text()),
            1, false);
        m_portField->setText(QString::number(defaults().integerForKey(HTTPPortNumber)));
        return;
    }
    defaults().setValue(HTTPPortNumber, port);
    defaults().synchronize();
    applyHTTPSettings();
}

void PreferencesWindowController::changePasswordButtonAction()
{
    window();
    m_passwordField->clear();
    m_verifyPasswordField->clear();
    // open() returns at once; the outcome arrives through the sheet's two buttons.
    m_passwordPanel->open();
}

// On a mismatch the sheet stays open with both entries, so the user can correct them. Otherwise
// the password goes to the application object and the sheet closes with code 1.
void PreferencesWindowController::setPasswordButtonAction()
{
    if (m_passwordField->text() != m_verifyPasswordField->text()) {
        QLNAlertUtilities::runAlertPanelWithStyle(
            QLNAlertUtilities::Warning, QStringLiteral("Password Error!"),
            QStringLiteral("he verify password does not match the new password."),
            {QStringLiteral("try again")});
        return;
    }
    if (app::VantrelApplication* a = app::VantrelApplication::sharedApplication())
        a->setPassword(m_passwordField->text());
    endPasswordSheetWithReturnCode(1);
}

void PreferencesWindowController::cancelSetPasswordButtonAction()
{
    endPasswordSheetWithReturnCode(0);
}

// The fields are emptied before closing so that the typed password does not stay in the hidden
// sheet. Code 1 stands for set and 0 for cancelled, matching QDialog's Accepted and Rejected.
void PreferencesWindowController::endPasswordSheetWithReturnCode(int code)
{
    m_passwordField->clear();
    m_verifyPasswordField->clear();
    m_passwordPanel->done(code);
}

// Type 1 is the LTC source, the only one that shows the device, channel and rate rows. For other
// types the rows are hidden and their contents left as they are.
void PreferencesWindowController::updateUIForSourceType(int type)
{
    selectItemWithTag(m_sourcePopUp, type);
    const bool ltc = type == 1;
    for (QWidget* w : std::initializer_list<QWidget*>{m_devicePopUp, m_deviceLabel, m_channelPopUp,
                                                      m_channelLabel, m_ratePopUp, m_rateLabel})
        w->setVisible(ltc);
    if (!ltc)
        return;
    // Emptied first, since this runs at each change to the LTC source and the names would
    // otherwise pile up.
    m_devicePopUp->clear();
    if (QLNAudioLTCDeviceList* list = QLNAudioLTCDeviceList::shared())
        m_devicePopUp->addItems(list->deviceNames());
    // A stored device that is not in the list gives -1, and the first device, selected by Qt when
    // the list was filled, stays current.
    const int stored = m_devicePopUp->findText(defaults().stringForKey(TimecodeSettingsAudioLTCInputNameKey));
    if (stored >= 0)
        m_devicePopUp->setCurrentIndex(stored);
    // Comes after the device is selected, because the channels are looked up by the current device
    // name.
    updateUIForSelectedAudioLTCInputAndChannel();
    const double rate = defaults().doubleForKey(TimecodeSettingsAudioLTCFrameRateKey);
    // Converting a NaN or a huge double to int is undefined, hence the test; below 1e6 the product
    // stays under 1e8 and fits. Rounding matters because 29.97 times 100 may fall just short of
    // 2997. A rate of 0 matches no tag and leaves the selection alone.
    if (std::isfinite(rate) && std::abs(rate) < 1e6)
        selectItemWithTag(m_ratePopUp, int(std::round(rate * 100.0)));
}

// Refills the channels for the current device. Without a list, or for a device with no channels,
// the popup stays empty and the stored channel is not touched.
void PreferencesWindowController::updateUIForSelectedAudioLTCInputAndChannel()
{
    m_channelPopUp->clear();
    QStringList channels;
    if (QLNAudioLTCDeviceList* list = QLNAudioLTCDeviceList::shared())
        channels = list->channelNamesForDeviceName(m_devicePopUp->currentText());
    if (channels.isEmpty())
        return;
    m_channelPopUp->addItems(channels);
    const QString stored = defaults().stringForKey(TimecodeSettingsAudioLTCChannelNameKey);
    const int index = stored.isEmpty() ? -1 : m_channelPopUp->findText(stored);
    if (index >= 0) {
        m_channelPopUp->setCurrentIndex(index);
    } else {
        // The stored channel is not one of this device's, so the first is taken and stored at
        // once, without waiting for Apply.
        m_channelPopUp->setCurrentIndex(0);
        defaults().setValue(TimecodeSettingsAudioLTCChannelNameKey, m_channelPopUp->currentText());
    }
}

// The source type is stored as soon as it is picked. The source's name and the notification wait
// for the Apply button.
void PreferencesWindowController::timecodeSourceTypePopUpButtonDidChange()
{
    const int type = m_sourcePopUp->currentData().toInt();
    updateUIForSourceType(type);
    defaults().setValue(TimecodeSettingsGlobalTimecodeSourceTypeKey, type);
}

// Only the channels follow the new device here; the device name itself is stored by Apply.
void PreferencesWindowController::audioLTCInputDevicePopUpButtonDidChange()
{
    updateUIForSelectedAudioLTCInputAndChannel();
}

void PreferencesWindowController::timecodeSettingsApplyButtonPushed()
{
    // Taking the focus away finishes an edit still open in a text field, so its editingFinished
    // slot runs before the values below are stored.
    if (QWidget* focus = m_window->focusWidget())
        focus->clearFocus();
    const int type = m_sourcePopUp->currentData().toInt();
    defaults().setValue(TimecodeSettingsGlobalTimecodeSourceTypeKey, type);
    // A type without a name leaves the stored identifier as it was.
    if (const std::optional<QString> name = QLNTimecodeSource::stringFromTimecodeSourceType(type))
        defaults().setValue(TimecodeSourceIdentifier, *name);
    // The device and channel lists are empty until the LTC source has been shown, or when there is
    // no device. Skipping empty text keeps the names stored earlier.
    if (!m_devicePopUp->currentText().isEmpty())
        defaults().setValue(TimecodeSettingsAudioLTCInputNameKey, m_devicePopUp->currentText());
    if (!m_channelPopUp->currentText().isEmpty())
        defaults().setValue(TimecodeSettingsAudioLTCChannelNameKey, m_channelPopUp->currentText());
    // Division by 100.0 keeps the fraction: 2997 gives 29.97, where an integer division would give
    // 29.
    defaults().setValue(TimecodeSettingsAudioLTCFrameRateKey, m_ratePopUp->currentData().toInt() / 100.0);
    // Posted last, so that observers reading the defaults find the new values.
    NotificationCenter::defaultCenter().post(UserDefaultTimecodeSettingsChanged);
}

// Walks the widget tree and switches buttons, combo boxes, line edits and sliders. Text labels and
// plain containers keep their state. A null view is ignored.
void PreferencesWindowController::enableDisableControlsFromView(QWidget* view, bool enabled)
{
    if (!view)
        return;
    for (QObject* child : view->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Children also include layouts and other objects that are not widgets.
        if (!w)
            continue;
        // Pages are visited by index instead of through the tab widget's inner children, so the
        // tab bar is not touched and the user can still change tabs.
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                enableDisableControlsFromView(tabs->widget(i), enabled);
            continue;
        }
        const bool isImage = qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->pixmap().isNull();
        const bool isControl = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                               qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w);
        if (isControl && !isImage)
            w->setEnabled(enabled);
        // Reached for containers too: a group box is not switched itself, but the controls inside
        // it are.
        enableDisableControlsFromView(w, enabled);
    }
}
