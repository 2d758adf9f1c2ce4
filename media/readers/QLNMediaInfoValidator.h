#pragma once
// Whether a media file the movie reader opened is complete enough to play, as MediaInfoLib
// (loaded at run time, never linked) sees it. Without the library there is no validator, and
// what cannot be established counts as valid.
//
// One validator per check, used by one thread.
#include <QUrl>
#include <memory>

class QLNMediaInfoValidator
{
public:
    // Null when the library cannot be loaded.
    static std::unique_ptr<QLNMediaInfoValidator> create();
    // Whether the library is loaded (tried once per process).
    static bool isLibraryLoaded();

    virtual ~QLNMediaInfoValidator();
    QLNMediaInfoValidator(const QLNMediaInfoValidator&) = delete;
    QLNMediaInfoValidator& operator=(const QLNMediaInfoValidator&) = delete;

    // YES to play the file, NO to refuse it as truncated.
    virtual bool validateFileAtURL(const QUrl& url);

protected:
    QLNMediaInfoValidator() = default;
};
