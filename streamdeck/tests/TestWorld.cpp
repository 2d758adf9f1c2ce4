/*
 * Builds, on the first call, one fake installation for the tests and hands the same one to later
 * callers. It lays out a home folder with key images, page files for two device types and an
 * action list, then gives the controller its environment, resources path and HID backend. The
 * files are written before the controller is told where they are. Tests share this world, so what
 * one test changes in it is there for the next.
 */
#include "StreamDeckTestSupport.h"

#include <cstdlib>

StreamDeckWorld& world()
{
    // The initializer runs once, and the world is never deleted, so the raw environment pointer
    // given to the controller below stays valid until exit.
    static StreamDeckWorld* w = [] {
        auto* made = new StreamDeckWorld;
        // The world lives as long as the controller, which is never destroyed: its folder goes at exit.
        static const QString home = made->home.path();
        // The handler has no captures, as atexit takes a plain function pointer, so the path has
        // to be a static. It is built before the handler is registered and is therefore destroyed
        // only after the handler has run.
        std::atexit([] { QDir(home).removeRecursively(); });
        // Folders below the home: the pages, images and custom actions of this run only.
        qputenv("HOME", QFile::encodeName(made->home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(made->home.path() + QStringLiteral("/share")));
        made->resources = made->home.path() + QStringLiteral("/resources");
        const QString sd = made->resources + QStringLiteral("/Stream Deck");
        QDir().mkpath(sd + QStringLiteral("/Default Pages/Classic"));
        QDir().mkpath(sd + QStringLiteral("/Default Pages/Mini"));
        QDir().mkpath(sd + QStringLiteral("/Images"));
        // Plain colours let a single pixel tell which image was loaded.
        QImage red(72, 72, QImage::Format_RGB32);
        red.fill(QColor(255, 0, 0));
        red.save(sd + QStringLiteral("/Images/red.png"));
        QImage green(72, 72, QImage::Format_RGB32);
        green.fill(QColor(0, 255, 0));
        green.save(sd + QStringLiteral("/Images/green.png"));
        // The active image is green for each action, so one made with red.png shows by its colour
        // which state was drawn.
        auto action = [](const QString& sel, const QString& param, const QString& image) {
            return QVariantMap{{"selectorName", sel},
                               {"parameter", param},
                               {"enabled", true},
                               {"enabledImageName", image},
                               {"activeImageName", "green.png"},
                               {"displayName", sel}};
        };
        // Key 1 names the page written below as Second; key 3 has the same selector with an empty
        // parameter.
        QVariantList mainActions{
            action("markIn:", "", "red.png"), action("setSelectedPageName:", "Second", "red.png"),
            action("markOut:", "", "red.png"), action("setSelectedPageName:", "", "red.png")};
        PropertyList::writeFile(sd + QStringLiteral("/Default Pages/Classic/Main.plist"),
                                QVariantMap{{"displayName", "Main"},
                                            {"deviceType", 1},
                                            {"actions", mainActions},
                                            {"filePath", ""},
                                            {"sortOrder", 0}});
        PropertyList::writeFile(sd + QStringLiteral("/Default Pages/Classic/Second.plist"),
                                QVariantMap{{"displayName", "Second"},
                                            {"deviceType", 1},
                                            {"actions", QVariantList{action("goToLive:", "", "green.png")}},
                                            {"filePath", ""},
                                            {"sortOrder", 1}});
        // The same four actions as the Classic page, under device type 2.
        PropertyList::writeFile(sd + QStringLiteral("/Default Pages/Mini/Main.plist"),
                                QVariantMap{{"displayName", "Main"},
                                            {"deviceType", 2},
                                            {"actions", mainActions},
                                            {"filePath", ""},
                                            {"sortOrder", 0}});
        // The middle entry is a string on purpose, so a reader of the list meets an item that is
        // no map between two good ones.
        PropertyList::writeFile(sd + QStringLiteral("/Available Actions.plist"),
                                QVariantList{action("markIn:", "", "red.png"),
                                             QStringLiteral("not a dictionary"),
                                             action("markOut:", "", "red.png")});
        made->defaultsPath = made->home.path() + QStringLiteral("/defaults.plist");
        made->defaults = std::make_unique<UserDefaults>(made->defaultsPath);
        // Built from the defaults object, which therefore has to be made first.
        made->environment = std::make_unique<ProgramEnvironment>(*made->defaults);
        QLNStreamDeckController::setEnvironment(made->environment.get());
        QLNStreamDeckController::setResourcesPath(made->resources);
        QLNStreamDeckController::setHIDBackend(made->backend);
        return made;
    }();
    return *w;
}
