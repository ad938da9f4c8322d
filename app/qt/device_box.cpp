/*
 * Keeps the device lines in a small list model and shows them in a view that draws from it.
 * TDeviceLines wraps each change in the model signals the view depends on, so lines must change
 * through its methods. TDeviceBox::Append adds scrolling on top of the model's Append; clearing
 * and replacing go straight to the model.
 */
#include "device_box.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <iterator>

namespace {

// Lines as close as a text box sets them: the font's height, no margins.
class TLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(),
                     option.fontMetrics.height());
    }
};

} // namespace

int TDeviceLines::rowCount(const QModelIndex& parent) const {
    // A valid parent is a line, and lines have no children; only the root has rows.
    return parent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TDeviceLines::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() ||
        static_cast<std::size_t>(index.row()) >= FLines.size())
        return {};
    return QString::fromStdString(FLines[static_cast<std::size_t>(index.row())]);
}

void TDeviceLines::Clear() {
    beginResetModel();
    FLines.clear();
    // clear() alone would keep the memory of a long list.
    FLines.shrink_to_fit();
    endResetModel();
}

void TDeviceLines::Replace(std::size_t index, std::string line) {
    // An index past the end is ignored.
    if (index >= FLines.size())
        return;
    FLines[index] = std::move(line);
    const QModelIndex changed = this->index(static_cast<int>(index));
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void TDeviceLines::Append(std::vector<std::string> lines) {
    if (lines.empty())
        return;
    const int first = static_cast<int>(FLines.size());
    // The last row is inclusive: 3 lines added to 5 announce rows 5 to 7. An empty batch would
    // announce a last row before the first, hence the return above.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    FLines.insert(FLines.end(), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
    endInsertRows();
}

TDeviceBox::TDeviceBox(QWidget* parent) : QListView(parent) {
    setModel(&FLines);
    setItemDelegate(new TLineDelegate(this));
    // Every line is as high as the next: nothing is measured line by line.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
}

void TDeviceBox::Append(std::vector<std::string> lines) {
    const QScrollBar* bar = verticalScrollBar();
    // Read before the lines go in, because they move the maximum. A list too short to scroll also
    // counts as being at its end.
    const bool atEnd = bar->value() == bar->maximum();
    FLines.Append(std::move(lines));
    if (atEnd)
        scrollToBottom();
}

void TDeviceBox::keyPressEvent(QKeyEvent* event) {
    if (!event->matches(QKeySequence::Copy)) {
        QListView::keyPressEvent(event);
        return;
    }
    QModelIndexList chosen = selectionModel()->selectedRows();
    // The selection need not come in row order; sorting copies the lines as they stand in the box.
    std::sort(chosen.begin(), chosen.end());
    QString text;
    for (const QModelIndex& index : chosen)
        text += QString::fromStdString(FLines.Line(static_cast<std::size_t>(index.row()))) +
                QLatin1Char('\n');
    QApplication::clipboard()->setText(text);
}
