#pragma once
// The search field beside the item list: the list shows only the entries that match the
// field's text, Up and Down in the field move the list's selection, and Enter in the
// field or on a chosen entry is reported. It also remembers which category the list was
// fetched for, so that Enter knows whether the whole category must be fetched first.
#include <QObject>
#include <cstdint>
#include <optional>

class QAbstractItemView;
class QLineEdit;

namespace cheyuan {

class EntryFilterModel;

class ListSearch : public QObject {
    Q_OBJECT
public:
    // Puts a filter between list and its model; the model keeps every entry.
    ListSearch(QLineEdit* field, QAbstractItemView* list, QObject* parent = nullptr);

    EntryFilterModel* filter() const { return filter_; }

    // What the list holds: a category's items (its number) or not (nullopt: the western
    // drug list, or nothing fetched yet).
    void SetListCategory(std::optional<std::int32_t> kind) { listCategory_ = kind; }
    std::optional<std::int32_t> ListCategory() const { return listCategory_; }

signals:
    void fieldEnterPressed();
    // Double-click on an entry, or Enter while the list has the focus and an entry is current.
    void entryChosen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MoveSelection(int step);

    QLineEdit* field_;
    QAbstractItemView* list_;
    EntryFilterModel* filter_;
    std::optional<std::int32_t> listCategory_;
};

}  // namespace cheyuan
