/*
 * Asks MediaInfoLib, opened at run time with dlopen, whether a file is truncated, and excuses the
 * truncation when the recorded writing application begins with a known name. One process-wide
 * loader behind a mutex tries its candidate names at the first use and keeps the outcome, good or
 * bad; the validators call through its function table. Each validator gets a library handle from
 * create(), opens, queries and closes the file through it, and destroys it at the end. A
 * replacement search list has to be set before anything triggers that first load.
 */
#include "media/readers/QLNMediaInfoValidator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <dlfcn.h>
#include <mutex>
#include <optional>

namespace
{
// The library's ANSI C interface; every entry must be there for the library to count.
constexpr const char* kMediaInfoSymbols[] = {"MediaInfoA_New",
                                             "MediaInfoListA_New",
                                             "MediaInfoA_Delete",
                                             "MediaInfoListA_Delete",
                                             "MediaInfoA_Open",
                                             "MediaInfoListA_Open",
                                             "MediaInfoA_Open_Buffer_Init",
                                             "MediaInfoA_Open_Buffer_Continue",
                                             "MediaInfoA_Open_Buffer_Continue_GoTo_Get",
                                             "MediaInfoA_Open_Buffer_Finalize",
                                             "MediaInfoA_Open_NextPacket",
                                             "MediaInfoA_Close",
                                             "MediaInfoListA_Close",
                                             "MediaInfoA_Inform",
                                             "MediaInfoListA_Inform",
                                             "MediaInfoA_GetI",
                                             "MediaInfoListA_GetI",
                                             "MediaInfoA_Get",
                                             "MediaInfoListA_Get",
                                             "MediaInfoA_Output_Buffer_Get",
                                             "MediaInfoA_Output_Buffer_GetI",
                                             "MediaInfoA_Option",
                                             "MediaInfoListA_Option",
                                             "MediaInfoA_State_Get",
                                             "MediaInfoListA_State_Get",
                                             "MediaInfoA_Count_Get",
                                             "MediaInfoListA_Count_Get",
                                             "MediaInfoListA_Count_Get_Files"};

// Arguments for MediaInfoA_Get, matching MediaInfo's C enumerations: the General stream, then the
// Name and Text kinds of information.
constexpr int kStreamGeneral = 0;
constexpr int kInfoName = 0;
constexpr int kInfoText = 1;

// The entries used out of the loaded library. mediaInfoOpen fills handle and pointers together, so
// a null handle means that every pointer is null too, and testing the handle is enough before
// calling through the table.
struct MediaInfoLibrary {
    void* handle = nullptr;
    void* (*create)() = nullptr;
    void (*destroy)(void*) = nullptr;
    size_t (*open)(void*, const char*) = nullptr;
    void (*close)(void*) = nullptr;
    const char* (*option)(void*, const char*, const char*) = nullptr;
    const char* (*get)(void*, int, size_t, const char*, int, int) = nullptr;
};

// Opens the first name that loads with the whole interface; the handle stays open on success.
bool mediaInfoOpen(const QStringList& names, MediaInfoLibrary* library)
{
    for (const QString& name : names) {
        // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries
        // loaded later.
        void* handle = ::dlopen(QFile::encodeName(name).constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            continue;
        bool complete = true;
        for (const char* symbol : kMediaInfoSymbols)
            complete = complete && ::dlsym(handle, symbol) != nullptr;
        // One missing entry is enough to give this library up and go on to the next name.
        if (!complete) {
            ::dlclose(handle);
            continue;
        }
        // Written after the check has passed, so the caller's table stays untouched when no name
        // works.
        library->handle = handle;
        library->create = reinterpret_cast<void* (*)()>(::dlsym(handle, "MediaInfoA_New"));
        library->destroy = reinterpret_cast<void (*)(void*)>(::dlsym(handle, "MediaInfoA_Delete"));
        library->open = reinterpret_cast<size_t (*)(void*, const char*)>(::dlsym(handle, "MediaInfoA_Open"));
        library->close = reinterpret_cast<void (*)(void*)>(::dlsym(handle, "MediaInfoA_Close"));
        library->option = reinterpret_cast<const char* (*)(void*, const char*, const char*)>(
            ::dlsym(handle, "MediaInfoA_Option"));
        library->get = reinterpret_cast<const char* (*)(void*, int, size_t, const char*, int, int)>(
            ::dlsym(handle, "MediaInfoA_Get"));
        return true;
    }
    return false;
}

// Only absolute names or the system loader's own search: a bare relative path would load code
// planted in the working folder.
QStringList mediaInfoCandidates()
{
    QStringList names;
    // applicationDirPath needs an application object; without one, the system loader's search is
    // all that remains. The application's own library goes first because mediaInfoOpen takes the
    // first name that works.
    if (QCoreApplication::instance()) {
        const QDir exe(QCoreApplication::applicationDirPath());
        names << exe.absoluteFilePath(QStringLiteral("../lib/vantrel/libmediainfo.so.0"));
    }
    names << QStringLiteral("libmediainfo.so.0");
    return names;
}

// The process-wide load state. The lock covers tried, searchList and the filling of library; once
// tried is set the table is not written again, which is why mediaInfoLibrary can hand out a
// reference that is read without the lock.
struct MediaInfoLoader {
    std::mutex lock;
    bool tried = false;
    std::optional<QStringList> searchList;
    MediaInfoLibrary library;
};

MediaInfoLoader& mediaInfoLoader()
{
    static MediaInfoLoader loader;
    return loader;
}

// Loaded once per process, at the first use; never twice at the same time.
const MediaInfoLibrary& mediaInfoLibrary()
{
    MediaInfoLoader& loader = mediaInfoLoader();
    std::lock_guard g(loader.lock);
    if (!loader.tried) {
        // Marks a failure as final as well as a success, so a machine without the library does not
        // repeat the search for every file.
        loader.tried = true;
        mediaInfoOpen(loader.searchList ? *loader.searchList : mediaInfoCandidates(), &loader.library);
    }
    return loader.library;
}

// Reads one text field of the General stream of the file open on this handle. The library must be
// loaded, as its pointer is called untested; the text belongs to the library and is therefore
// copied into a QString at once.
QString mediaInfoGet(void* handle, const char* field)
{
    const char* text = mediaInfoLibrary().get(handle, kStreamGeneral, 0, field, kInfoText, kInfoName);
    return text ? QString::fromUtf8(text) : QString();
}
} // namespace

bool QLNMediaInfoValidator::isLibraryLoaded()
{
    return mediaInfoLibrary().handle != nullptr;
}

bool QLNMediaInfoValidator::setLibrarySearchList(const QStringList& names)
{
    MediaInfoLoader& loader = mediaInfoLoader();
    std::lock_guard g(loader.lock);
    if (loader.tried)
        return false;
    loader.searchList = names;
    return true;
}

bool QLNMediaInfoValidator::libraryOpens(const QStringList& names)
{
    // A table of its own, so the probe neither touches the process-wide library nor counts as its
    // first load.
    MediaInfoLibrary library;
    if (!mediaInfoOpen(names, &library))
        return false;
    ::dlclose(library.handle);
    return true;
}

const QStringList& QLNMediaInfoValidator::ownApplicationNames()
{
    // The recorder's name, and ours as the growing-file writer records it ("Vantrel <version>").
    static const QStringList names{QStringLiteral("Tapewell"), QStringLiteral("Vantrel")};
    return names;
}

std::unique_ptr<QLNMediaInfoValidator> QLNMediaInfoValidator::create()
{
    // This question itself triggers the load when nothing has asked before.
    if (!isLibraryLoaded())
        return nullptr;
    void* handle = mediaInfoLibrary().create();
    if (!handle)
        return nullptr;
    std::unique_ptr<QLNMediaInfoValidator> validator(new QLNMediaInfoValidator());
    validator->m_handle = handle;
    return validator;
}

QLNMediaInfoValidator::~QLNMediaInfoValidator()
{
    // The validator owns whichever handle it holds by now, one given through setMediaInfoHandle
    // included.
    if (m_handle && isLibraryLoaded())
        mediaInfoLibrary().destroy(m_handle);
}

bool QLNMediaInfoValidator::validateFileAtURL(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // With no library, handle or path there is nothing to judge by, so the file is accepted.
    if (!m_handle || !isLibraryLoaded() || url.isEmpty() || path.isEmpty())
        return true;
    const MediaInfoLibrary& library = mediaInfoLibrary();
    // Set before opening, so that the analysis itself is the quick one.
    library.option(m_handle, "ParseSpeed", "0");
    library.option(m_handle, "ReadByHuman", "0");
    const size_t opened = library.open(m_handle, path.toUtf8().constData());
    bool answer = true;
    // The open call answers the number of files opened. Anything but 1 leaves the answer at true,
    // so a file the library cannot open is not refused here.
    if (opened == 1 && mediaInfoGet(m_handle, "IsTruncated") == QLatin1String("Yes")) {
        const QString format = mediaInfoGet(m_handle, "Format");
        const char* originField = nullptr;
        // The field naming the writer depends on the container. A truncated file in another format
        // has no such field here and stays refused.
        if (format == QLatin1String("MPEG-4") || format == QLatin1String("QuickTime"))
            originField = "com.apple.quicktime.software";
        else if (format == QLatin1String("MXF"))
            originField = "Encoded_Application_Name";
        answer = false;
        if (originField) {
            // Compared by prefix so that a version may follow: "Vantrel 2.1" passes through
            // "Vantrel". A missing field gives an empty text, which starts with neither name.
            const QString origin = mediaInfoGet(m_handle, originField);
            for (const QString& name : ownApplicationNames())
                answer = answer || origin.startsWith(name);
        }
    }
    // Reached after a failed open as well, which leaves the handle ready for another file.
    library.close(m_handle);
    return answer;
}
