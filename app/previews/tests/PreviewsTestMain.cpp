// The previews run in a plain application object with settings of this run only.
#include <QApplication>
#include <QTemporaryDir>

#include "app/previews/QLNPreviewDefaults.h"
#include "platform/foundation/UserDefaults.h"

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    static QTemporaryDir store;
    UserDefaults::standardUserDefaults().setStorePath(
        store.filePath(QStringLiteral("com.quillonmedia.Vantrel.plist")));
    app::registerPreviewDefaults(UserDefaults::standardUserDefaults());
    return new QApplication(argc, argv);
}
