/*
 * Makes the settings view controller that belongs to an encoder, chosen at compile time by
 * template argument or at run time by class name. The lookup by name ends in the same
 * specializations, so both ways give the same type. Each successful call builds a new object owned
 * by the returned pointer.
 */
#include "recorder/ui/EncoderSettingsViewControllers.h"

#include "recorder/ui/QLNAACEncoderSettingsViewController.h"
#include "recorder/ui/QLNH264EncoderSettingsViewController.h"
#include "recorder/ui/QLNPCMEncoderSettingsViewController.h"
#include "recorder/ui/QLNProResEncoderSettingsViewController.h"

// The specializations are also declared in the header. Without that declaration a caller elsewhere
// would instantiate the general template and get nullptr.
template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNProResEncoder>()
{
    return std::make_unique<QLNProResEncoderSettingsViewController>();
}

template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNH264Encoder>()
{
    return std::make_unique<QLNH264EncoderSettingsViewController>();
}

template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNAACEncoder>()
{
    return std::make_unique<QLNAACEncoderSettingsViewController>();
}

template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNPCMEncoder>()
{
    return std::make_unique<QLNPCMEncoderSettingsViewController>();
}

std::unique_ptr<QLNEncoderSettingsViewController>
copySettingsViewControllerForEncoderClass(const QString& className)
{
    // Names are compared exactly, case included. A new encoder needs a line here besides its
    // specialization, or presets naming it would get nullptr.
    if (className == QLatin1String("QLNProResEncoder"))
        return copySettingsViewController<QLNProResEncoder>();
    if (className == QLatin1String("QLNH264Encoder"))
        return copySettingsViewController<QLNH264Encoder>();
    if (className == QLatin1String("QLNAACEncoder"))
        return copySettingsViewController<QLNAACEncoder>();
    if (className == QLatin1String("QLNPCMEncoder"))
        return copySettingsViewController<QLNPCMEncoder>();
    return nullptr;
}
