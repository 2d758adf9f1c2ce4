#pragma once
// Each encoder class's settings view: copySettingsViewController<Encoder>() answers a new,
// caller-owned view controller, or nullptr for a class without settings. The engines know
// nothing of widgets, so the factory lives beside the views rather than on the encoders.
#include <QString>
#include <memory>

#include "recorder/encoders/QLNAACEncoder.h"
#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/encoders/QLNPCMEncoder.h"
#include "recorder/encoders/QLNProResEncoder.h"
#include "recorder/ui/QLNEncoderSettingsViewController.h"

template <class Encoder> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController()
{
    return nullptr;
}
template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNProResEncoder>();
template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNH264Encoder>();
template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNAACEncoder>();
template <> std::unique_ptr<QLNEncoderSettingsViewController> copySettingsViewController<QLNPCMEncoder>();

// The same by the class name a preset stores ("QLNH264Encoder"); nullptr for other names.
std::unique_ptr<QLNEncoderSettingsViewController>
copySettingsViewControllerForEncoderClass(const QString& className);
