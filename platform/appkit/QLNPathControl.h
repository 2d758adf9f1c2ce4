#pragma once
// A path shown read-only in a line of its own width: too long for it, the path is elided in the
// middle (its start and its last folders stay), and the whole path is the tool tip. Main thread.
#include <QLabel>
#include <QString>

class QLNPathControl : public QLabel
{
    Q_OBJECT

public:
    explicit QLNPathControl(QWidget* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    // Asks for the whole path up to a width a form can give; any width down to a few characters
    // is accepted.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShownText();

    QString m_path;
};
