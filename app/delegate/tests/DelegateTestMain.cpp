// The delegate's tests run inside the program's own application object.
#include "app/application/VantrelApplication.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeHIDBackend.h"
#include "streamdeck/QLNStreamDeckController.h"

#include <QTemporaryDir>

std::shared_ptr<FakeHIDBackend> delegateTestHIDBackend()
{
    static const auto backend = std::make_shared<FakeHIDBackend>();
    return backend;
}

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    // Settings of this run only.
    static QTemporaryDir store;
    UserDefaults::standardUserDefaults().setStorePath(
        store.filePath(QStringLiteral("com.quillonmedia.Vantrel.plist")));
    // The Stream Deck controller that launching makes finds its pads on a scripted backend.
    QLNStreamDeckController::setHIDBackend(delegateTestHIDBackend());
    return new app::VantrelApplication(argc, argv);
}
