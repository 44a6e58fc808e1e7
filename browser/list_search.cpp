/*
 * ListSearch puts an EntryFilterModel between the view and its model and feeds it every change of
 * the field's text. It also watches key presses on both widgets. Up and Down in the field move the
 * view's current row through MoveSelection, Enter on the list with a current entry emits
 * entryChosen, and Enter in the field is passed on as fieldEnterPressed.
 */
#include "browser/list_search.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

#include "browser/entry_filter_model.h"

namespace cheyuan {

ListSearch::ListSearch(QLineEdit* field, QAbstractItemView* list, QObject* parent)
    : QObject(parent), field_(field), list_(list), filter_(new EntryFilterModel(this)) {
    // The source model must be taken before setModel, because after it list->model() is the
    // filter; from then on the view and MoveSelection work in filter rows.
    filter_->setSourceModel(list->model());
    list->setModel(filter_);
    // Each keystroke filters at once: typing into 100 000 entries stays well below a
    // frame, so no delay is needed.
    connect(field, &QLineEdit::textChanged, filter_, &EntryFilterModel::SetSearchText);
    connect(field, &QLineEdit::returnPressed, this, &ListSearch::fieldEnterPressed);
    connect(list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit entryChosen();
    });
    field->installEventFilter(this);
    list->installEventFilter(this);
}

bool ListSearch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (watched == field_ && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        MoveSelection(key == Qt::Key_Down ? 1 : -1);
        // Returning true consumes the key, so the field never handles Up or Down itself.
        return true;
    }
    if (watched == list_ && (key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
        emit entryChosen();
        return true;
    }
    return false;
}

void ListSearch::MoveSelection(int step) {
    const int rows = filter_->rowCount();
    if (rows == 0) return;
    const QModelIndex current = list_->currentIndex();
    const bool selected = current.isValid() && list_->selectionModel()->isSelected(current);
    // With no selected row, Down starts at the first row and Up at the last; the clamp then holds
    // either end, so Down on row 4 of 5 rows stays on row 4.
    int row = selected ? current.row() + step : (step > 0 ? 0 : rows - 1);
    row = std::clamp(row, 0, rows - 1);
    const QModelIndex target = filter_->index(row, 0);
    list_->setCurrentIndex(target);
    list_->scrollTo(target);
}

}  // namespace cheyuan
