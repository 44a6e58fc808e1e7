/*
 * Shows the rows of a flat source list that match an EntrySearch, through visible_, which holds
 * the matching source rows in ascending order. Rebuild copies every source text into index_ and
 * filters it again. Each structural or data signal of the source becomes one reset of this model,
 * paired through resetting_. SetSearchText refilters without a reset and carries persistent
 * indexes across to the new rows.
 */
#include "browser/entry_filter_model.h"

#include "browser/list_model.h"

#include <QStringListModel>
#include <algorithm>
#include <numeric>

namespace cheyuan {

EntryFilterModel::EntryFilterModel(QObject* parent) : QAbstractProxyModel(parent) {}

// The old source's connections are cut before the switch, so its later signals cannot reset this
// model; the whole switch lies inside one reset.
void EntryFilterModel::setSourceModel(QAbstractItemModel* source) {
    beginResetModel();
    for (const QMetaObject::Connection& c : connections_) disconnect(c);
    connections_.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Any change of the source's rows is taken as a new list: the index is rebuilt
        // whole, which for a list that is only ever refilled whole costs nothing extra.
        auto before = [this] { SourceAboutToChange(); };
        auto after = [this] { SourceChanged(); };
        connections_ << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, before)
                     << connect(source, &QAbstractItemModel::modelReset, this, after)
                     << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, before)
                     << connect(source, &QAbstractItemModel::rowsInserted, this, after)
                     << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, before)
                     << connect(source, &QAbstractItemModel::rowsRemoved, this, after)
                     << connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, before)
                     << connect(source, &QAbstractItemModel::rowsMoved, this, after)
                     << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, before)
                     << connect(source, &QAbstractItemModel::layoutChanged, this, after)
                     << connect(source, &QAbstractItemModel::dataChanged, this, [this] {
                            // dataChanged has no about-to signal of its own, so both halves of the
                            // reset run together.
                            SourceAboutToChange();
                            SourceChanged();
                        });
    }
    Rebuild();
    endResetModel();
}

// The flag keeps a second about-to signal from nesting a second beginResetModel. SourceChanged
// ignores an after signal that has no matching about-to signal.
void EntryFilterModel::SourceAboutToChange() {
    if (resetting_) return;
    resetting_ = true;
    beginResetModel();
}

void EntryFilterModel::SourceChanged() {
    if (!resetting_) return;
    Rebuild();
    resetting_ = false;
    endResetModel();
}

// Character totals are summed first so the index can reserve once; for example the texts "ab" and
// "cde" reserve 2 entries and 5 characters.
void EntryFilterModel::Rebuild() {
    index_.Clear();
    QAbstractItemModel* source = sourceModel();
    const int rows = source ? source->rowCount() : 0;
    QStringList texts;
    if (auto* items = qobject_cast<ItemListModel*>(source)) {
        // The list's own strings: no variant per row for a list of 100 000.
        texts = items->entries();
    } else if (auto* list = qobject_cast<QStringListModel*>(source)) {
        texts = list->stringList();
    } else {
        texts.reserve(rows);
        for (int row = 0; row < rows; ++row) texts << source->index(row, 0).data(Qt::DisplayRole).toString();
    }
    std::size_t characters = 0;
    for (const QString& text : texts) characters += static_cast<std::size_t>(text.size());
    index_.Reserve(texts.size(), characters);
    for (const QString& text : texts) index_.Add(text);
    // Rows may have changed, so the current search is applied to all rows and not to the old
    // visible_.
    visible_ = Filter(search_, nullptr);
}

// Both branches scan in ascending order, and among is visible_, so the result stays ascending.
// That order is what the binary searches elsewhere rely on.
std::vector<int> EntryFilterModel::Filter(const EntrySearch& search, const std::vector<int>* among) const {
    std::vector<int> rows;
    if (!among) {
        if (search.matchesAll()) {
            rows.resize(index_.size());
            std::iota(rows.begin(), rows.end(), 0);
            return rows;
        }
        for (std::size_t row = 0; row < index_.size(); ++row)
            if (index_.Matches(row, search)) rows.push_back(static_cast<int>(row));
        return rows;
    }
    for (int row : *among)
        if (index_.Matches(static_cast<std::size_t>(row), search)) rows.push_back(row);
    return rows;
}

void EntryFilterModel::SetSearchText(const QString& text) {
    if (text == search_.text()) return;
    EntrySearch next(text);
    // When the current search covers the next one, only the rows shown now are tested.
    std::vector<int> shown = Filter(next, search_.Covers(next) ? &visible_ : nullptr);

    // A layout change, not a reset: the selection and the current entry follow their
    // entries, and are dropped only when their entry is hidden.
    emit layoutAboutToBeChanged();
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        // A persistent row is translated through the old visible_ before it is replaced. For
        // example, with visible_ {2,5,9} and shown {5,9}, proxy row 1 (source row 5) becomes row 0
        // and proxy row 0 (source row 2) becomes invalid.
        const int sourceRow = visible_[static_cast<std::size_t>(index.row())];
        const auto at = std::lower_bound(shown.begin(), shown.end(), sourceRow);
        to << (at != shown.end() && *at == sourceRow
                   ? createIndex(static_cast<int>(at - shown.begin()), index.column())
                   : QModelIndex());
    }
    changePersistentIndexList(from, to);
    visible_ = std::move(shown);
    search_ = std::move(next);
    emit layoutChanged();
}

QModelIndex EntryFilterModel::index(int row, int column, const QModelIndex& parent) const {
    // Out-of-range rows and columns, and any parent, give an invalid index, since the list is
    // flat.
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
    return createIndex(row, column);
}

QModelIndex EntryFilterModel::parent(const QModelIndex&) const { return {}; }

int EntryFilterModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int EntryFilterModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex EntryFilterModel::mapToSource(const QModelIndex& proxyIndex) const {
    // The row is checked against visible_, because a stale index may outlive a narrower filter.
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.row() >= rowCount()) return {};
    return sourceModel()->index(visible_[static_cast<std::size_t>(proxyIndex.row())], proxyIndex.column());
}

QModelIndex EntryFilterModel::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel()) return {};
    // A source row that is hidden now is not in visible_, so it maps to an invalid index.
    const auto at = std::lower_bound(visible_.begin(), visible_.end(), sourceIndex.row());
    if (at == visible_.end() || *at != sourceIndex.row()) return {};
    return createIndex(static_cast<int>(at - visible_.begin()), sourceIndex.column());
}

}  // namespace cheyuan
