#pragma once
// The about panel: the application's icon, name, version, the open-source notice it carries and
// the copyright line. Made once by the application object, which is its delegate. Main thread.
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QuillonApplication;

class AboutPanelWindowController
{
public:
    AboutPanelWindowController();
    ~AboutPanelWindowController();

    QuillonApplication* delegate() const { return m_delegate; }
    void setDelegate(QuillonApplication* delegate) { m_delegate = delegate; }

    // Builds the panel the first time it is asked for.
    QWidget* window();
    void windowDidLoad();
    // Centres the panel on the screen and brings it to the front.
    void displayPanel();

    QLabel* aboutVersionField() const { return m_version; }
    QLabel* aboutApplicationName() const { return m_name; }
    QLabel* applicationIconImageView() const { return m_icon; }
    QLabel* additionalLicenseInfoField() const { return m_license; }
    QLabel* copyrightField() const { return m_copyright; }

private:
    QuillonApplication* m_delegate = nullptr;
    std::unique_ptr<QWidget> m_window;
    QLabel* m_version = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_license = nullptr;
    QLabel* m_copyright = nullptr;
};
