// The session's FCPXML export from the window: the offline-files question, the save panel with
// its send check box, and the send action's document.
#include "app/window/QLNVantrelWindowController.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>

#include "core/log/QLNAlertUtilities.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/playlists/Playlist.h"
#include "platform/foundation/UserDefaults.h"
#include "session/config/QLNFileNameFormatter.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{
namespace
{

// These strings name saved settings. Changing even one letter would lose the choice and the folder
// users already have stored.
const QString kSendToVideoEditingSoftwareKey = QStringLiteral("SendToVideoEditingSofware");
const QString kXMLExportPathKey = QStringLiteral("XMLExportPath");

} // namespace

// True means the export may go on: either no playlist has offline items, or the operator chose
// Continue. Without a session the answer is false.
bool QLNVantrelWindowController::checkOfflineFilesAndPresentAlert()
{
    QLNVantrelSession* s = m_observedSession;
    if (!s)
        return false;
    int playlistsWithOfflineItems = 0;
    s->enumeratePlaylistsUsingBlock([&](::Playlist* playlist, bool&) {
        // Counts playlists, not items, so one playlist with five offline items adds one. Playlists
        // that are not an engines::Playlist are passed over.
        if (auto* p = dynamic_cast<engines::Playlist*>(playlist); p && !p->offlinePlaylistItems().isEmpty())
            ++playlistsWithOfflineItems;
    });
    if (playlistsWithOfflineItems == 0)
        return true;
    const bool one = playlistsWithOfflineItems == 1;
    // The two endings keep the grammar right: one gives "Playlist contains offline files", three
    // give "Playlists contain offline files".
    const qint64 answer = QLNAlertUtilities::runWarningAlertPanelWithTitle(
        QStringLiteral("Playlist%1 contain%2 offline files")
            .arg(one ? QString() : QStringLiteral("s"), one ? QStringLiteral("s") : QString()),
        QString(), {QStringLiteral("Cancel"), QStringLiteral("Continue")});
    // Continue is the second button, hence the + 1. Any other answer counts as a cancel.
    return answer == QLNAlertUtilities::FirstButtonReturn + 1;
}

void QLNVantrelWindowController::exportFCPXMLAction()
{
    if (!m_observedSession || !checkOfflineFilesAndPresentAlert())
        return;
    // deleteLater leaves the old panel alive until control is back in the event loop, so it is not
    // destroyed in the middle of one of its own signals.
    if (m_savePanel)
        m_savePanel->deleteLater();
    m_savePanel = new QFileDialog(m_window, QStringLiteral("Save as"));
    m_savePanel->setObjectName(QStringLiteral("fcpxExportSavePanel"));
    // The check box below needs a Qt layout to sit in, and a native dialog has none to offer.
    m_savePanel->setOption(QFileDialog::DontUseNativeDialog);
    m_savePanel->setAcceptMode(QFileDialog::AcceptSave);
    m_savePanel->setFileMode(QFileDialog::AnyFile);
    m_savePanel->setNameFilter(QStringLiteral("Final Cut Pro XML (*.fcpxml)"));
    m_savePanel->setDefaultSuffix(QStringLiteral("fcpxml"));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QUrl last(defaults.value(kXMLExportPathKey).toString());
    // The saved file's folder is offered only while it still exists: /a/b/Show.fcpxml opens in
    // /a/b. Otherwise the dialog keeps its own starting folder.
    if (last.isLocalFile() && QFileInfo(last.toLocalFile()).dir().exists())
        m_savePanel->setDirectory(QFileInfo(last.toLocalFile()).dir());
    m_savePanel->selectFile(m_observedSession->sessionDisplayName());
    m_sendToFinalCut = new QCheckBox(QStringLiteral("Send to Final Cut Pro"), m_savePanel);
    m_sendToFinalCut->setObjectName(QStringLiteral("sendToFinalCutAccessoryViewCheckBox"));
    m_sendToFinalCut->setChecked(defaults.integerForKey(kSendToVideoEditingSoftwareKey) == 1);
    // Adds the check box as a new bottom row across all columns, so nothing in the dialog's own
    // grid has to move.
    if (auto* grid = qobject_cast<QGridLayout*>(m_savePanel->layout()))
        grid->addWidget(m_sendToFinalCut, grid->rowCount(), 0, 1, grid->columnCount());
    // finished arrives for accept and cancel alike, so savePanelEnded can tidy up in both cases.
    connect(m_savePanel, &QDialog::finished, this, [this](int result) { savePanelEnded(result); });
    m_savePanel->setWindowModality(Qt::WindowModal);
    // open() returns at once, and the rest of the export happens in savePanelEnded.
    m_savePanel->open();
}

void QLNVantrelWindowController::savePanelEnded(int result)
{
    QFileDialog* panel = m_savePanel;
    if (!panel)
        return;
    // The panel and its check box stay readable for the rest of this method, because the deletion
    // waits for the event loop.
    panel->deleteLater();
    QLNVantrelSession* s = m_observedSession;
    // The session is fetched and tested again, since it may have gone while the panel was open. A
    // cancelled panel leaves the saved settings untouched.
    if (result != QDialog::Accepted || !s || panel->selectedFiles().isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(panel->selectedFiles().first());
    const bool send = m_sendToFinalCut && m_sendToFinalCut->isChecked();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(kSendToVideoEditingSoftwareKey, send ? 1 : 0);
    // Stored as a URL string, which is the form exportFCPXMLAction reads back.
    defaults.setValue(kXMLExportPathKey, url.toString());
    s->exportFCPXMLToURL(url, send);
}

QString QLNVantrelWindowController::temporaryFolderPath()
{
    const QString own = engines::QLNInputEngineEnvironment::backupFolderPath();
    return own.isEmpty() ? QDir::tempPath() : own;
}

// Gives the URL only if the document is already there. A session named Show and the folder /tmp
// make /tmp/Show.fcpxml; when that file is missing the URL is empty.
QUrl QLNVantrelWindowController::sendToFinalCutProURL() const
{
    if (!m_observedSession)
        return {};
    // The session's name is the operator's text: one file name inside the folder, never a path.
    QString name = QLNFileNameFormatter::safePathComponent(m_observedSession->sessionDisplayName());
    if (name.isEmpty())
        name = QStringLiteral("Untitled Session");
    const QString file = QDir(temporaryFolderPath()).filePath(name + QStringLiteral(".fcpxml"));
    return QFileInfo::exists(file) ? QUrl::fromLocalFile(file) : QUrl();
}

void QLNVantrelWindowController::sendToFinalCutProAction()
{
    // Skips the offline question and the save panel, and passes true where the panel's export
    // passes the state of its check box.
    if (QLNVantrelSession* s = m_observedSession)
        s->exportFCPXMLToURL(sendToFinalCutProURL(), true);
}

} // namespace app
