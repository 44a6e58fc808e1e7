#pragma once
// The main window Form1: the category list, the range fields, the item list, the
// notes area and the document view, and one handler per command button.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "browser/commands/knowledge_commands.h"

namespace cheyuan {

class TWebBrowser;
class ItemListModel;
class ListSearch;

// The category drop-down list: selection only, and a signal whenever its list closes,
// whether or not the selection changed.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);
signals:
    void closeUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The item list: single selection, entries in the order added, fast with many entries.
class TListBox : public QListView {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);
    // Refills the list, shown from its first entry, with no entry current or selected.
    // Entries given as text get their code bytes from the local code page.
    void SetItems(const QStringList& items);
    void SetItems(const ItemList& items);
    QStringList Items() const;
    // The selected entry's text; nullopt when none is selected.
    std::optional<QString> SelectedText() const;
    // The selected entry's item code bytes as received; nullopt when none is selected.
    std::optional<ItemCodeBytes> SelectedItemCode() const;

    // Brings index into sight, laying out first whatever rows are still waiting for their
    // batch.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    // Keys move over every row, also those still waiting for their batch.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Lays out at once the rows that the batched layout has not reached yet.
    void FinishLayout();
    ItemListModel* model_;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    TComboBox* ComboBox1;
    QPushButton* Button1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QPushButton* Button2;
    QPlainTextEdit* Memo1;
    TListBox* ListBox1;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    TWebBrowser* WebBrowser1;
    QPushButton* Button7;
    QPushButton* Button9;
    QPushButton* Button8;
    // The search field over ListBox1, with its label, right of Button8.
    QLabel* Label1;
    QLineEdit* Edit3;

    // The handlers raise failures; the window calls them through the command guard.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button6Click();
    void Button4Click();
    void Button5Click();
    void ComboBox1CloseUp();
    void FormCreate();
    void Button7Click();
    void Button9Click();
    void Button8Click();
    // Enter in the search field: fetches the whole selected category first when the list
    // is empty or holds another category's items.
    void Edit3EnterPressed();
    // Double-click or Enter on a list entry: what Button3 does, when it is enabled.
    void ListBox1EntryChosen();

    // Shows the window centred on the desktop with its outer size as designed.
    void ShowCentred();

private:
    std::int32_t CategoryNumber() const;
    void FillList(const ItemList& list);
    void ShowTextView();
    void ShowDocumentView();
    // The common start of the drug relation commands: empties the notes area and gives
    // the selected entry's item code, or nothing when no non-empty entry is selected.
    std::optional<ItemCodeBytes> StartDrugRelation();

    bool placementKept_ = false;
    ListSearch* search_;
};

}  // namespace cheyuan
