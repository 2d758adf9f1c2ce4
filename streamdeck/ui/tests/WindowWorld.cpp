/*
 * Builds, once per test process, the temporary home, resource folders and static controller
 * settings that the Stream Deck window tests share. The first call to world() writes pages, images
 * and action lists to disk, then points QLNStreamDeckController at them; later calls return the
 * same object. Changes one test makes to it, or to its files, therefore stay visible to the tests
 * that follow.
 */
#include "StreamDeckWindowTestSupport.h"

#include <QImage>
#include <cstdlib>

#include "streamdeck/ui/QLNStreamDeckDragging.h"

namespace
{
// The same image name serves the enabled and the active state, so a key's picture doesn't change
// between them.
QVariantMap action(const QString& selector, const QString& name, const QString& image, bool user = false)
{
    return {{"selectorName", selector},  {"parameter", ""},          {"enabled", true},
            {"enabledImageName", image}, {"activeImageName", image}, {"displayName", name},
            {"isUserAction", user}};
}

void writePage(const QString& folder, const QString& name, int type, int keys, quint64 order)
{
    QVariantList actions;
    const QStringList selectors{"markIn:", "markOut:", "goToLive:", "playPause:", "nextClip:"};
    // Selectors repeat every five keys and images every two, so a pairing recurs only after ten:
    // key 0 is markIn: in red, key 5 is markIn: in green, key 10 matches key 0.
    for (int i = 0; i < keys; ++i)
        actions << action(selectors[i % selectors.size()], selectors[i % selectors.size()],
                          i % 2 ? "green.png" : "red.png");
    QDir().mkpath(folder);
    PropertyList::writeFile(folder + "/" + name + ".plist", QVariantMap{{"displayName", name},
                                                                        {"deviceType", type},
                                                                        {"actions", actions},
                                                                        {"filePath", ""},
                                                                        {"sortOrder", qulonglong(order)}});
}
} // namespace

WindowWorld& world()
{
    // The object is never deleted, so raw pointers taken from it, such as the environment's, stay
    // valid until the process ends.
    static WindowWorld* w = [] {
        auto* made = new WindowWorld;
        static const QString home = made->home.path();
        // Removes the folder at exit, since no destructor of the world will run. The path is a
        // static built before this registration, so it is destroyed only after the handler has
        // used it.
        std::atexit([] { QDir(home).removeRecursively(); });
        // Both variables are set before the user pages folder is asked for below, so a path
        // derived from them falls inside the temporary home.
        qputenv("HOME", QFile::encodeName(made->home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(made->home.path() + "/share"));
        made->resources = made->home.path() + "/resources";
        const QString sd = made->resources + "/Stream Deck";
        const QString defaults = sd + "/Default Pages";
        writePage(defaults + "/Classic", "Main", 1, 15, 0);
        writePage(defaults + "/Classic", "Second", 1, 15, 1);
        writePage(defaults + "/Classic", "Third", 1, 15, 2);
        writePage(defaults + "/Mini", "Main", 2, 6, 0);
        writePage(defaults + "/XL", "Main", 3, 32, 0);
        writePage(defaults + "/XL", "Other", 3, 32, 1);
        writePage(defaults + "/Neo", "Main", 5, 10, 0);
        QDir().mkpath(sd + "/Images");
        // These file names must match the ones given to action(), which stores only the bare name.
        for (auto [name, colour] :
             {std::pair{"red.png", QColor(220, 30, 30)}, std::pair{"green.png", QColor(30, 200, 60)}}) {
            QImage image(72, 72, QImage::Format_RGB32);
            image.fill(colour);
            image.save(sd + "/Images/" + name);
        }
        PropertyList::writeFile(sd + "/Available Actions.plist",
                                QVariantList{action("markIn:", "Mark", "red.png"),
                                             action("markOut:", "Out", "green.png"),
                                             action("goToLive:", "Live", "red.png")});
        // A custom action of the user's, written before the controller reads it.
        const QString user = QLNStreamDeckController::pathToStreamDeckUserPagesFolder();
        PropertyList::writeFile(user + "/Custom Actions.plist",
                                QVariantList{action("markIn:", "Mark copy 1", "red.png", true)});
        made->defaults = std::make_unique<UserDefaults>(made->home.path() + "/defaults.plist");
        made->environment = std::make_unique<WindowTestEnvironment>(*made->defaults);
        QLNStreamDeckController::setEnvironment(made->environment.get());
        QLNStreamDeckController::setResourcesPath(made->resources);
        QLNStreamDeckController::setHIDBackend(made->backend);
        return made;
    }();
    return *w;
}
