// The device list's box: a read-only list of lines without wrapping, one line
// per device. It keeps each line as one compact string and draws only the
// lines in view, so a device seen again costs nothing more and a list of a
// hundred thousand devices stays small; Ctrl+C copies the chosen lines.
#pragma once

#include <QAbstractListModel>
#include <QListView>

#include <cstddef>
#include <string>
#include <vector>

class TDeviceLines : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void Clear();
    void Replace(std::size_t index, std::string line);
    void Append(std::vector<std::string> lines);
    std::size_t Count() const { return FLines.size(); }
    const std::string& Line(std::size_t index) const { return FLines.at(index); }

private:
    std::vector<std::string> FLines;
};

class TDeviceBox : public QListView {
    Q_OBJECT
public:
    explicit TDeviceBox(QWidget* parent = nullptr);

    TDeviceLines& Lines() { return FLines; }
    // New lines at the end; a box scrolled to its end follows them.
    void Append(std::vector<std::string> lines);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TDeviceLines FLines;
};
