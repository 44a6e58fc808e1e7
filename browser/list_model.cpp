/*
 * Holds the list entries and the code bytes of each entry in two parallel lists. Display and Edit
 * roles give the text, and kItemCodeBytesRole gives the bytes of the same row.
 */
#include "browser/list_model.h"

#include <utility>

namespace cheyuan {

// The two lists must be the same length, since data() reads both by row.
void ItemListModel::SetEntries(QStringList entries, QList<QByteArray> codes) {
    Q_ASSERT(entries.size() == codes.size());
    beginResetModel();
    entries_ = std::move(entries);
    codes_ = std::move(codes);
    endResetModel();
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    // Guards against rows left over from before the last reset.
    if (!index.isValid() || index.row() >= entries_.size()) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return entries_.at(index.row());
    case kItemCodeBytesRole:
        return codes_.at(index.row());
    default:
        return {};
    }
}

}  // namespace cheyuan
