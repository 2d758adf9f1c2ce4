#pragma once
// V4L2 capture devices (webcams, HDMI capture cards): one device "V4L2" whose inputs are the
// video capture nodes of /dev (video0, video1, ...; the environment variable
// VANTREL_V4L2_DEVICE_DIR names another folder). A node that cannot be opened or does not
// capture video (metadata nodes, outputs) is left out; when no input remains, nothing is
// reported and the reason goes to the technical log through the delegate.
#include <QObject>
#include <QStringList>
#include <mutex>

#include "platform/devices/QLNDeviceControllerPlugin.h"

class QLNV4L2Plugin : public QObject, public QLNDeviceControllerPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QLNDeviceControllerPlugin_iid FILE "v4l2.json")
    Q_INTERFACES(QLNDeviceControllerPlugin)

public:
    // The platform's own capture devices have the device type of the platform's.
    static constexpr int64_t kDeviceType = 11;

    struct Node {
        QString path;
        QString card;    // the driver's name of the device
        QString busInfo; // where it is plugged, stable across launches
    };
    // The capture nodes of a folder; the nodes left out are described in *reasons.
    static QList<Node> captureNodes(const QString& folder, QStringList* reasons);
    static QString deviceFolder();

    QLNV4L2Plugin();
    ~QLNV4L2Plugin() override;

    QString pluginName() const override { return QStringLiteral("V4L2"); }
    QString pluginVersionString() const override { return QStringLiteral("1.0"); }
    bool driversSupportsARM64() const override { return true; }
    // The kernel's V4L2 drivers: nothing to install from here.
    QString apiVersionString() const override;
    bool driverIsInstalled() const override { return true; }
    bool driverIsUpToDate() const override { return true; }
    bool driverVersionSupported() const override { return true; }
    QList<QLNDeviceRef> devices() const override;
    int64_t deviceType() const override { return kDeviceType; }
    void searchCards() override;
    void stopSearchingCards() override {}
    void setDelegate(QLNDeviceControllerDelegate* delegate) override;
    bool start() override { return true; }
    bool stop() override;

private:
    mutable std::mutex m_lock;
    QLNDeviceControllerDelegate* m_delegate = nullptr;
    QLNDeviceRef m_device; // null until a capture node was found
};
