#pragma once
// The dark title bar of a pane: its title, coloured while the pane has the keyboard focus, a
// delegate told of mouse-downs, and optionally the resize cursor (a pane above a split divider).
#include <QColor>
#include <QString>
#include <QWidget>

class BlackBackgroundTitleBarViewDelegate
{
public:
    virtual ~BlackBackgroundTitleBarViewDelegate() = default;
    virtual void titleBarMouseDownPerformed() = 0;
};

class BlackBackgroundTitleBarView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isColored READ isColored WRITE setIsColored NOTIFY isColoredChanged)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY textColorChanged)

public:
    explicit BlackBackgroundTitleBarView(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    void setDelegate(BlackBackgroundTitleBarViewDelegate* delegate) { m_delegate = delegate; }
    bool isColored() const { return m_colored; }
    void setIsColored(bool colored);
    // Light while coloured, grey otherwise.
    QColor textColor() const;
    bool showResizeCursor() const { return m_showResizeCursor; }
    void setShowResizeCursor(bool show);
    bool isBeforeSplitDivider() const { return m_beforeSplitDivider; }
    void setIsBeforeSplitDivider(bool before) { m_beforeSplitDivider = before; }

    QSize sizeHint() const override;

signals:
    void isColoredChanged();
    void textColorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_title;
    BlackBackgroundTitleBarViewDelegate* m_delegate = nullptr;
    bool m_colored = false;
    bool m_showResizeCursor = false;
    bool m_beforeSplitDivider = false;
};
