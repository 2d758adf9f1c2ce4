#pragma once
// What a live source tells the registry that holds it.
#include <QString>

class QLNLiveSource;

class QLNLiveSourceDelegate
{
public:
    virtual ~QLNLiveSourceDelegate() = default;
    // The source confirmed a new connection description of its device (main thread).
    virtual void liveSourceDidUpdateLastKnownConnectionDescriptionTo(QLNLiveSource* source,
                                                                     const QString& description) = 0;
};
