/*
 * Builds the knowledge-base browser's main window and its two custom controls. TComboBox signals
 * each time its drop-down closes. TListBox is a batched-layout list over ItemListModel that keeps
 * each entry's item code bytes beside its text and keeps one entry selected. TForm1 places every
 * control at a fixed pixel position and connects each command through RunGuarded. Each handler
 * reads the category, the range fields or the selected code, runs a remote command through
 * RunCall, and puts the result into the list, the notes area, the document view or the picture
 * window. FillList is the only place that enables the item buttons again, and ComboBox1CloseUp
 * disables three of them.
 */
#include "browser/Unit1.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScrollBar>
#include <algorithm>

#include "browser/Unit2.h"
#include "browser/button_keys.h"
#include "browser/call_runner.h"
#include "browser/command_guard.h"
#include "browser/commands/knowledge_commands.h"
#include "browser/commands/temp_files.h"
#include "browser/failure_display.h"
#include "browser/list_model.h"
#include "browser/list_search.h"
#include "browser/notes_area.h"
#include "browser/text/commands_text.h"
#include "browser/text/integer.h"
#include "browser/web_view.h"
#include "browser/window_fonts.h"
#include "browser/window_placement.h"
#include "service/codepage.h"

namespace cheyuan {


namespace {

// The outer window size, frame included; resize and KeepOuterGeometry both use it.
constexpr int kOuterWidth = 1077;
constexpr int kOuterHeight = 564;

// Each entry starts with a two-digit category number before the comma, which CategoryNumber reads;
// FillList treats entry 0 as the drug category.
const char* const kCategories[] = {
    "11,西药",         "12,中药",         "13,检验",     "14,检查",
    "15,疾病",         "31,西药配伍",     "32,西药相互作用", "51,中医名方",
    "52,中医偏方",     "53,中医疑难杂症处方", "54,常见病问答", "71,医疗法律法规",
    "72,医院内部规章制度",
};

// Shown in the notes area at start, one element per line; empty strings give blank lines.
const char* const kInstructions[] = {
    "",
    "说明：",
    "",
    "",
    "第一步：选择一个项目大类后点获取列表。",
    "",
    "第二部：选择一个项目编码后，点查看知识库项目内容。",
    "",
};

// The size is set in pixels, matching the fixed pixel geometry used for every control.
QFont PixelFont(const QString& family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

// autoDefault is off, so focus never makes a button the default one; Enter is handled by
// LetEnterPressButtons.
QPushButton* MakeButton(QWidget* parent, const char* text, int left, int top, int width, int height) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setGeometry(left, top, width, height);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // Fifteen rows is more than the 13 categories, so the whole list opens without a scroll bar.
    setMaxVisibleItems(15);
    // The list's container hides however the list closes: a pick, Escape, a click
    // elsewhere, or the box's own button.
    view()->parentWidget()->installEventFilter(this);
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
    // closeUp fires on every hide of the popup container, so it fires even when the selection did
    // not change; the event still goes on to QComboBox.
    if (event->type() == QEvent::Hide && watched == view()->parentWidget()) emit closeUp();
    return QComboBox::eventFilter(watched, event);
}

// The model is parented to the view, so it lives exactly as long as the list.
TListBox::TListBox(QWidget* parent) : QListView(parent), model_(new ItemListModel(this)) {
    setModel(model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // All rows have one height: a list of 100 000 entries then shows at once.
    setUniformItemSizes(true);
    // Typing in the search field changes the rows at every keystroke: laid out in one
    // pass, tens of thousands of rows cost several milliseconds before anything is
    // painted; in batches the visible rows are painted at once and the rest follows.
    setLayoutMode(QListView::Batched);
}

void TListBox::FinishLayout() {
    const int rows = model()->rowCount();
    // When the last row already has a valid rectangle, batching has finished and nothing is done.
    // For example, with 50 000 rows and only the first batch placed, the last rect is invalid and
    // a full pass runs once.
    if (rows == 0 || layoutMode() != QListView::Batched || visualRect(model()->index(rows - 1, 0)).isValid()) return;
    setLayoutMode(QListView::SinglePass);
    doItemsLayout();
    // Batched mode is restored so the next refill again paints its visible rows first.
    setLayoutMode(QListView::Batched);
}

void TListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Only a valid index needs the full layout; an invalid one is passed straight on.
    if (index.isValid()) FinishLayout();
    QListView::scrollTo(index, hint);
}

QModelIndex TListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Without this, End or PageDown would stop at the last row the batches have placed so far.
    FinishLayout();
    return QListView::moveCursor(action, modifiers);
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    // A chosen entry stays chosen until another is: a Ctrl+click never leaves the list
    // without a selection.
    if (index.isValid() && event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        return QItemSelectionModel::ClearAndSelect;
    return QListView::selectionCommand(index, event);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    // Gaining the focus makes the first entry current without choosing it; the first
    // arrow key then chooses that entry instead of moving past it.
    const bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    // Only plain Up or Down qualifies; the keypad modifier is allowed because keypad arrows carry
    // it. The list must be non-empty and have no selection yet.
    if (arrow && !(event->modifiers() & ~Qt::KeypadModifier) && model()->rowCount() > 0 &&
        !selectionModel()->hasSelection()) {
        QModelIndex entry = currentIndex();
        // With no current row, the first row is the one chosen.
        if (!entry.isValid()) entry = model()->index(0, 0);
        // ClearAndSelect makes the row current and selected in one call.
        selectionModel()->setCurrentIndex(entry, QItemSelectionModel::ClearAndSelect);
        scrollTo(entry);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TListBox::SetItems(const QStringList& items) {
    ItemList list;
    list.entries = items;
    list.codes.reserve(items.size());
    // Codes are appended in entry order, so codes[i] belongs to entries[i].
    for (const QString& entry : items) list.codes.append(ItemCodeOfText(entry));
    SetItems(list);
}

void TListBox::SetItems(const ItemList& items) {
    QList<QByteArray> codes;
    codes.reserve(items.codes.size());
    for (const ItemCodeBytes& code : items.codes) codes.append(code.bytes);
    // The model receives the bare byte arrays, paired with entries by position.
    model_->SetEntries(items.entries, std::move(codes));
    // A new list is read from its top, whatever the previous one showed.
    scrollToTop();
    // The horizontal position is reset too, since scrollToTop moves only vertically.
    horizontalScrollBar()->setValue(0);
}

QStringList TListBox::Items() const { return model_->entries(); }

std::optional<QString> TListBox::SelectedText() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return std::nullopt;
    // With single selection, the first selected index is the only one.
    return selected.first().data(Qt::DisplayRole).toString();
}

std::optional<ItemCodeBytes> TListBox::SelectedItemCode() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return std::nullopt;
    // Reads the bytes the model stored for that row under kItemCodeBytesRole, not bytes derived
    // from the shown text.
    return ItemCodeBytes{selected.first().data(kItemCodeBytesRole).toByteArray()};
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    // Called before the window font is set below.
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("澈渊知识库 2.0 demo"));
    setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11));
    resize(kOuterWidth, kOuterHeight);

    ComboBox1 = new TComboBox(this);
    ComboBox1->setGeometry(32, 16, 145, 21);
    for (const char* category : kCategories) ComboBox1->addItem(QString::fromUtf8(category));
    // Selecting entry 0 at once gives CategoryNumber a value before any pick.
    ComboBox1->setCurrentIndex(0);

    Button1 = MakeButton(this, "获取项目数", 448, 16, 105, 25);
    // The range fields start as 1 to 100; Button2 and Button8 pass them to the list commands.
    Edit1 = new QLineEdit(QStringLiteral("1"), this);
    Edit1->setGeometry(192, 16, 67, 21);
    Edit2 = new QLineEdit(QStringLiteral("100"), this);
    Edit2->setGeometry(264, 16, 67, 21);
    Button2 = MakeButton(this, "获取列表", 344, 16, 89, 25);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(368, 48, 633, 385);
    Memo1->setFont(PixelFont(QStringLiteral("新宋体"), 15));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Word wrap that still breaks a word wider than the area, as a notes area does.
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Both bars are always there; the horizontal one stays idle while lines wrap.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus on, as in every other control, instead of typing a tab.
    Memo1->setTabChangesFocus(true);
    QStringList instructions;
    for (const char* line : kInstructions) instructions << QString::fromUtf8(line);
    SetNotesLines(Memo1, instructions);
    EnableNotesZoom(Memo1);

    ListBox1 = new TListBox(this);
    ListBox1->setGeometry(32, 48, 329, 393);

    Button3 = MakeButton(this, "查看知识库项目内容", 40, 448, 169, 33);
    Button4 = MakeButton(this, "西药配伍", 212, 448, 105, 33);
    Button5 = MakeButton(this, "西药相互作用", 322, 448, 105, 33);
    Button6 = MakeButton(this, "关闭", 808, 448, 105, 33);

    WebBrowser1 = new TWebBrowser(this);
    WebBrowser1->setGeometry(360, 48, 641, 393);

    Button7 = MakeButton(this, "药品图片", 542, 448, 105, 33);
    Button9 = MakeButton(this, "药品主治疾病", 432, 448, 105, 33);
    Button8 = MakeButton(this, "获取西药列表", 592, 16, 121, 25);
    Label1 = new QLabel(QStringLiteral("查找"), this);
    Label1->setGeometry(724, 16, 32, 21);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Edit3 = new QLineEdit(this);
    Edit3->setGeometry(760, 16, 241, 21);
    Label1->setBuddy(Edit3);
    // ListSearch filters ListBox1 from Edit3 and emits the two signals connected at the end of the
    // constructor.
    search_ = new ListSearch(Edit3, ListBox1, this);

    // The document view lies beneath the notes area; a strip of it shows at the left
    // and bottom edges while both are visible.
    WebBrowser1->lower();

    QWidget* const tabOrder[] = {ComboBox1, Button1, Edit1,   Edit2,       Button2,
                                 Memo1,     ListBox1, Button3, Button4,     Button5,
                                 Button6,   WebBrowser1, Button7, Button9, Button8, Edit3};
    // Each consecutive pair is linked, so Tab follows the array order rather than the on-screen
    // layout.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The item buttons start disabled; FormCreate repeats it for the first three.
    for (QPushButton* button : {Button3, Button4, Button5, Button9, Button7}) button->setEnabled(false);

    LetEnterPressButtons(this);

    auto guarded = [this](void (TForm1::*handler)()) {
        // Each slot runs its member handler inside RunGuarded, so a failure raised by a handler
        // goes to the command guard.
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ComboBox1, &TComboBox::closeUp, this, guarded(&TForm1::ComboBox1CloseUp));
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    connect(Button5, &QPushButton::clicked, this, guarded(&TForm1::Button5Click));
    connect(Button6, &QPushButton::clicked, this, guarded(&TForm1::Button6Click));
    connect(Button7, &QPushButton::clicked, this, guarded(&TForm1::Button7Click));
    connect(Button8, &QPushButton::clicked, this, guarded(&TForm1::Button8Click));
    connect(Button9, &QPushButton::clicked, this, guarded(&TForm1::Button9Click));
    connect(search_, &ListSearch::fieldEnterPressed, this, guarded(&TForm1::Edit3EnterPressed));
    connect(search_, &ListSearch::entryChosen, this, guarded(&TForm1::ListBox1EntryChosen));
}

void TForm1::ShowCentred() {
    // The designed size includes the frame; the client area shrinks by what the frame
    // takes once the platform (or a window manager, later) reports it, but never below
    // what holds every control.
    if (!placementKept_) {
        // The flag is set first, so later calls only show the window and never move or resize it
        // again.
        placementKept_ = true;
        KeepOuterGeometry(this, QSize(kOuterWidth, kOuterHeight), QSize(1010, 490), CentreOn::AvailableArea);
    }
    show();
}

// StrToInt reads the first two characters of the combo text; "15,疾病" gives 15.
std::int32_t TForm1::CategoryNumber() const { return StrToInt(ComboBox1->currentText().left(2)); }

void TForm1::FillList(const ItemList& list) {
    ListBox1->SetItems(list);
    // Button3 is enabled whenever any list arrives.
    Button3->setEnabled(true);
    const bool westernDrugs = ComboBox1->currentIndex() == 0;
    // The four drug buttons follow the combo's current index, not which command filled the list;
    // they are enabled only when entry 0 is current.
    for (QPushButton* button : {Button4, Button5, Button9, Button7}) button->setEnabled(westernDrugs);
}

// The notes area and the document view overlap, so only one of them is shown at a time.
void TForm1::ShowTextView() {
    WebBrowser1->hide();
    Memo1->show();
}

void TForm1::ShowDocumentView() {
    WebBrowser1->show();
    Memo1->hide();
}

void TForm1::FormCreate() {
    // Disables the same three buttons as ComboBox1CloseUp; Button9 and Button7 are already
    // disabled by the constructor.
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
}

void TForm1::ComboBox1CloseUp() {
    // Runs after every close of the drop-down, so the item commands wait for a new list. Button9
    // and Button7 keep their state.
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
}

void TForm1::Button6Click() { close(); }

void TForm1::Button1Click() {
    const std::int32_t kind = CategoryNumber();
    const std::int32_t count = RunCall(this, [&](const TransportHooks& hooks) { return CountItems(ProxySourceWith(hooks), kind); });
    // The count appears in an information box; the list and notes stay unchanged.
    ShowInformation(QString::number(count));
}

void TForm1::Button2Click() {
    // With no category chosen, nothing is fetched.
    if (ComboBox1->currentIndex() < 0) return;
    const std::int32_t kind = CategoryNumber();
    const std::int32_t first = StrToInt(Edit1->text());
    const std::int32_t last = StrToInt(Edit2->text());
    FillList(RunCall(this, [&](const TransportHooks& hooks) { return ListItemsWithCodes(ProxySourceWith(hooks), kind, first, last); }));
    // Records which category the list now holds, so Edit3EnterPressed can skip refetching it.
    search_->SetListCategory(kind);
}

void TForm1::Button8Click() {
    const std::int32_t first = StrToInt(Edit1->text());
    const std::int32_t last = StrToInt(Edit2->text());
    // The drug list does not depend on the combo box.
    FillList(RunCall(this, [&](const TransportHooks& hooks) { return ListDrugsWithCodes(ProxySourceWith(hooks), first, last); }));
    // No category is recorded, so a later Enter in the search field always fetches the whole
    // selected category.
    search_->SetListCategory(std::nullopt);
}

void TForm1::Edit3EnterPressed() {
    if (ComboBox1->currentIndex() < 0) return;
    const std::int32_t kind = CategoryNumber();
    // The filter follows every keystroke; Enter only has to bring the items to filter.
    if (!ListBox1->Items().isEmpty() && search_->ListCategory() == kind) return;
    // For example, if the list holds category 13 and the combo shows 15, every item of 15 is
    // fetched.
    FillList(RunCall(this, [&](const TransportHooks& hooks) { return ListWholeCategory(ProxySourceWith(hooks), kind); }));
    search_->SetListCategory(kind);
}

void TForm1::ListBox1EntryChosen() {
    // click() does nothing on a disabled button.
    Button3->click();
}

void TForm1::Button3Click() {
    // The notes are cleared first, so even without a selection the notes area ends up empty.
    ClearNotes(Memo1);
    const std::int32_t kind = CategoryNumber();
    const std::optional<ItemCodeBytes> code = ListBox1->SelectedItemCode();
    if (!code) return;
    const ContentResult content =
        RunCall(this, [&](const TransportHooks& hooks) { return ViewContent(ProxySourceWith(hooks), kind, *code); });
    switch (content.view) {
    case ContentResult::View::Notice:
        // A notice is appended without switching views, so whichever view is showing stays in
        // front.
        AppendNotesLine(Memo1, content.notice);
        break;
    case ContentResult::View::Text:
        // Text replaces the notes and brings the notes area to the front.
        SetNotesLines(Memo1, content.lines);
        ShowTextView();
        break;
    case ContentResult::View::Document:
        // The view navigates before it is shown, so the new document appears rather than the
        // previous one.
        WebBrowser1->Navigate(content.documentPath);
        ShowDocumentView();
        break;
    case ContentResult::View::None:
        break;
    }
}

// Clearing the notes happens even when nothing is selected; an empty entry counts as no selection.
std::optional<ItemCodeBytes> TForm1::StartDrugRelation() {
    ClearNotes(Memo1);
    const std::optional<QString> entry = ListBox1->SelectedText();
    if (!entry || entry->isEmpty()) return std::nullopt;
    return ListBox1->SelectedItemCode();
}

void TForm1::Button4Click() {
    const std::optional<ItemCodeBytes> code = StartDrugRelation();
    if (!code) return;
    // The compatibility result replaces the notes as a list of lines.
    SetNotesLines(Memo1, RunCall(this, [&](const TransportHooks& hooks) { return Compatibility(ProxySourceWith(hooks), *code); }));
}

void TForm1::Button5Click() {
    const std::optional<ItemCodeBytes> code = StartDrugRelation();
    if (!code) return;
    // The interaction result is added as a single line to the notes just cleared.
    AppendNotesLine(Memo1, RunCall(this, [&](const TransportHooks& hooks) { return Interactions(ProxySourceWith(hooks), *code); }));
}

void TForm1::Button9Click() {
    const std::optional<ItemCodeBytes> code = StartDrugRelation();
    if (!code) return;
    // The treated diseases replace the notes as a list of lines.
    SetNotesLines(Memo1, RunCall(this, [&](const TransportHooks& hooks) { return TreatedDiseases(ProxySourceWith(hooks), *code); }));
}

void TForm1::Button7Click() {
    // The folder is made first, even when nothing is selected.
    EnsureTempFolder();
    const std::optional<ItemCodeBytes> entryCode = ListBox1->SelectedItemCode();
    if (!entryCode) return;
    // PictureCode derives the code used to fetch the picture from the entry's item code.
    const QByteArray code = PictureCode(*entryCode);
    const PictureResult picture = RunCall(this, [&](const TransportHooks& hooks) { return FetchPicture(ProxySourceWith(hooks), code); });
    // A notice goes to the notes area and no picture window opens.
    if (picture.isNotice) {
        AppendNotesLine(Memo1, picture.notice);
        return;
    }
    // Opens the picture in a modal window; the call returns when that window is closed.
    TForm2::ShowPictureFile(picture.picturePath, this);
}

}  // namespace cheyuan
