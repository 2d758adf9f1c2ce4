#pragma once
// A pop-up button: a combo box that says when its menu is about to open, so that its owner can
// retitle or disable entries that only show while it is closed.
#include <QComboBox>

class QLNPopUpButton : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    // Enables or disables the entry at index (separators and headers are disabled entries).
    void setItemEnabled(int index, bool enabled);
    bool isItemEnabled(int index) const;
    void showPopup() override;

signals:
    void willPopUp();
};
