#pragma once
// The Stream Deck library's environment over the program's own stores: its settings are the
// program's user defaults, its notifications go through the program's default centre and its
// alerts through the program's alert presenter, so the process keeps one of each.
#include "streamdeck/QLNStreamDeckEnvironment.h"

namespace app
{
class QLNStreamDeckProgramEnvironment : public QLNStreamDeckEnvironment
{
public:
    QVariant settingValue(const QString& key) const override;
    void setSettingValue(const QString& key, const QVariant& value) override;
    void postNotification(const QString& name, const void* object, const QVariantMap& userInfo) override;
    Token addObserver(const QString& name, Handler handler) override;
    void removeObserver(Token token) override;
    qint64 runAlert(const QString& title, const QString& message, const QStringList& buttons) override;

    // Hands the environment and the program's resources to the library and makes its controller.
    static void startStreamDeck();
    static void stopStreamDeck();
    // Whether the program made the controller (before launch finishes, nothing reaches the pads).
    static bool isStreamDeckStarted();
};
} // namespace app
