#pragma once
// A flat list model that shows only the entries of its source list that match a search
// text (EntrySearch). Every role of the source is passed through unchanged; the source
// keeps every entry.
#include <QAbstractProxyModel>
#include <vector>

#include "browser/text/entry_search.h"

namespace cheyuan {

class EntryFilterModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit EntryFilterModel(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    // Shows the entries that match text; an empty text shows them all. A selection whose
    // entry stays visible stays selected.
    void SetSearchText(const QString& text);
    const QString& SearchText() const { return search_.text(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

private:
    void SourceAboutToChange();
    void SourceChanged();
    void Rebuild();
    std::vector<int> Filter(const EntrySearch& search, const std::vector<int>* among) const;

    EntrySearch search_;
    EntryIndex index_;
    std::vector<int> visible_;  // source rows, ascending
    bool resetting_ = false;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace cheyuan
