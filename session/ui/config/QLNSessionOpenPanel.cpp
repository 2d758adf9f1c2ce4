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
        // What was accepted, as the panel said it then: asked after exec() returns, the panel
        // answers from its listing, which a directory load arriving meanwhile can have changed.
        QStringList chosen;
        QObject::connect(&panel, &QFileDialog::filesSelected,
                         [&chosen](const QStringList& files) { chosen = files; });
        if (panel.exec() != QDialog::Accepted || chosen.isEmpty())
            return std::nullopt;
        const QUrl url = QUrl::fromLocalFile(chosen.first());
        if (!url.isLocalFile() || !url.toLocalFile().endsWith(QLatin1String(".rpl")))
            return std::nullopt;
        return url;
    };
}
