#include "session/ui/config/QLNSessionOpenPanel.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

std::function<std::optional<QUrl>()> QLNSessionOpenPanel(QWidget* parent)
{
    QPointer<QWidget> owner(parent);
    return [owner]() -> std::optional<QUrl> {
        QFileDialog panel(owner, QObject::tr("Open Session"));
        // Packages are folders: choosing one must not descend into it.
        panel.setFileMode(QFileDialog::Directory);
        panel.setNameFilter(QObject::tr("Sessions (*.rpl)"));
        panel.setOption(QFileDialog::DontUseNativeDialog);
        if (panel.exec() != QDialog::Accepted || panel.selectedUrls().isEmpty())
            return std::nullopt;
        const QUrl url = panel.selectedUrls().first();
        if (!url.isLocalFile() || !url.toLocalFile().endsWith(QLatin1String(".rpl")))
            return std::nullopt;
        return url;
    };
}
