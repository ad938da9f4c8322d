// A choose-only drop-down list that says when its list is about to open, so
// the window can re-read the adapters first, whether the list is opened by
// mouse or keyboard.
#pragma once

#include <QComboBox>

class TDropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        emit DropDown();
        QComboBox::showPopup();
    }

signals:
    void DropDown();
};
