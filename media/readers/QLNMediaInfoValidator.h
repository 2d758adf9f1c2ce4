#pragma once
// Whether a media file the movie reader opened is complete enough to play, as MediaInfoLib
// (loaded at run time, never linked) sees it. Without the library there is no validator, and
// what cannot be established counts as valid. A truncated file is played only when this
// application or the maker's recorder wrote it (a growing file still being recorded).
//
// One validator per check, used by one thread.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QLNMediaInfoValidator
{
public:
    // Null when the library cannot be loaded.
    static std::unique_ptr<QLNMediaInfoValidator> create();
    // Whether the library is loaded (tried once per process): "libmediainfo.so.0" through the
    // system loader, or the application's own library folder; never the working folder.
    static bool isLibraryLoaded();
    // Replaces the names tried (absolute paths or names for the system loader); only before the
    // first load, false afterwards.
    static bool setLibrarySearchList(const QStringList& names);
    // Whether a library at one of these names opens with the whole interface (then closed).
    static bool libraryOpens(const QStringList& names);
    // The names a writer records that mark a growing file of ours or of the recorder.
    static const QStringList& ownApplicationNames();

    virtual ~QLNMediaInfoValidator();
    QLNMediaInfoValidator(const QLNMediaInfoValidator&) = delete;
    QLNMediaInfoValidator& operator=(const QLNMediaInfoValidator&) = delete;

    // YES to play the file, NO to refuse it as truncated.
    virtual bool validateFileAtURL(const QUrl& url);

    void* mediaInfoHandle() const { return m_handle; }
    void setMediaInfoHandle(void* handle) { m_handle = handle; }

protected:
    QLNMediaInfoValidator() = default;

private:
    void* m_handle = nullptr;
};
