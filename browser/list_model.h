#pragma once
// The entries of the item list with, for each, the code-page bytes of its item code as
// the service sent them. Views and proxies (a filter, say) read both through data().
#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QStringList>

namespace cheyuan {

// data(index, kItemCodeBytesRole) is a QByteArray: the entry's item code bytes.
inline constexpr int kItemCodeBytesRole = Qt::UserRole + 1;

class ItemListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every entry; codes[i] belongs to entries[i] (same length).
    void SetEntries(QStringList entries, QList<QByteArray> codes);
    const QStringList& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList entries_;
    QList<QByteArray> codes_;
};

}  // namespace cheyuan
