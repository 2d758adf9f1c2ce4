/*
 * Gives fixed answers without touching hardware, treating the status and failedAtSize pointers as
 * optional.
 */
#include "platform/audio/NullAudioDeviceBackend.h"

int NullAudioDeviceBackend::readDeviceIDs(std::vector<uint32_t>& ids, bool* failedAtSize)
{
    // Having no devices is a valid result, so the listing succeeds with an empty vector and
    // callers simply loop over nothing.
    ids.clear();
    if (failedAtSize)
        *failedAtSize = false;
    return 0;
}

int NullAudioDeviceBackend::readDeviceUID(uint32_t, QString&)
{
    return kNoDevice;
}
int NullAudioDeviceBackend::readDeviceName(uint32_t, QString&)
{
    return kNoDevice;
}

int NullAudioDeviceBackend::readInputChannels(uint32_t, uint64_t&, bool* failedAtSize)
{
    // Reading channels is a failure, unlike the listing, and is reported as happening at the size
    // read. The channels argument is left as it was.
    if (failedAtSize)
        *failedAtSize = true;
    return kNoDevice;
}

int NullAudioDeviceBackend::readDefaultDevice(uint32_t, uint32_t&)
{
    return kNoDevice;
}

std::unique_ptr<AudioInputStream>
NullAudioDeviceBackend::openInputStream(uint32_t, uint32_t, double, uint32_t, AudioInputSink*, int* status)
{
    if (status)
        *status = kNoDevice;
    return nullptr;
}

std::unique_ptr<AudioOutputStream> NullAudioDeviceBackend::openOutputStream(uint32_t, uint32_t, double,
                                                                            AudioSampleFormat, uint32_t,
                                                                            AudioOutputSource*, int* status)
{
    // The null stream is the sign of failure; the status only adds the reason.
    if (status)
        *status = kNoDevice;
    return nullptr;
}
