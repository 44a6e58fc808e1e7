/*
 * Builds the knowledge base in a private in-memory SQLite database and answers the service's
 * queries from it. Load creates the schema, then LoadSeed reads the seed TSV files inside one
 * transaction: categories first, then items (which must name a known category), then drug
 * relations and pictures (which must name a loaded western drug). After seeding, Load prepares one
 * long-lived statement per query. Each public query takes mutex_, binds into its shared statement
 * under a ResetGuard, and reads the first column of the result, so two threads never step the same
 * statement at once.
 */
#include "knowledge_base.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <sqlite3.h>
#include <vector>

#include "mhtml.h"
#include "picture.h"

namespace cheyuan::demo {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE category (kind INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE item (
  kind INTEGER NOT NULL REFERENCES category(kind),
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  detail BLOB NOT NULL,
  PRIMARY KEY (kind, code)
) WITHOUT ROWID;
CREATE TABLE drug (
  code TEXT PRIMARY KEY,
  compatibility TEXT NOT NULL,
  interactions TEXT NOT NULL,
  diseases TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE picture (code TEXT PRIMARY KEY, jpeg BLOB NOT NULL) WITHOUT ROWID;
)sql";

// Added as the last field of every text item, so no reader mistakes the demo for advice.
constexpr const char* kDemoNote = "【演示数据】本条目由开发团队为软件演示编写，不构成医疗建议";

// Treats OK, DONE and ROW as success, so it can check results from exec, prepare and step alike;
// any other code becomes a DataError carrying the connection's latest message.
void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw DataError(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db));
    }
}

// Resets the statement when the query ends, so a failed or early return leaves it reusable.
class ResetGuard {
public:
    explicit ResetGuard(sqlite3_stmt* statement) : statement_(statement) {}
    // Clearing the bindings as well as resetting means a later query cannot silently reuse a stale
    // code or kind if it binds fewer parameters.
    ~ResetGuard() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    sqlite3_stmt* statement_;
};

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the std::string may be freed or reused
    // before the statement runs.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
    sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    // A NULL column gives a null pointer, and so can an empty blob; both come back as an empty
    // string.
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

int ParseKind(const std::string& text, const std::string& where) {
    if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[1]))) {
        throw DataError(where + ": category number must be two digits, got " + text);
    }
    // Only reached with exactly two digits, so stoi cannot fail; "07" becomes 7.
    return std::stoi(text);
}

void CheckCode(const std::string& code, const std::string& where) {
    // Exactly six characters, each passing isalnum, e.g. "A1B2C3"; a five- or seven-character code
    // or one with a hyphen is rejected.
    bool ok = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) {
                  return std::isalnum(static_cast<unsigned char>(c));
              });
    if (!ok) throw DataError(where + ": item code must be six ASCII letters or digits, got " + code);
}

// One prepared SQL statement, reset after each step so it can run again with new bindings.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) { Check(db, sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr), sql); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    // Runs a statement that returns no rows; where names the seed row for the message.
    void Run(const std::string& where) {
        // The statement is reset before the result is checked, so it is ready for the next row
        // even when this one throws.
        int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        if (rc != SQLITE_DONE) throw DataError(where + ": " + sqlite3_errmsg(db_));
    }
    // True when a query finds at least one row.
    bool FindsRow() {
        // Any result other than a row, including an error, counts as not found.
        int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        return rc == SQLITE_ROW;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

std::string Where(const std::filesystem::path& file, const TsvRow& row) {
    // Gives locations such as "drugs.tsv:12" for error messages, using the file name without its
    // folder and the row's line.
    return file.filename().string() + ":" + std::to_string(row.line);
}

std::vector<std::string> SplitParagraphs(const std::string& body) {
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    // Splits at each newline and drops empty pieces, so "a\n\nb" gives {"a", "b"} and an empty
    // body gives no paragraphs; the loop ends once start passes the end.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        if (end > start) paragraphs.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return paragraphs;
}

std::set<int> LoadCategories(sqlite3* db, const std::filesystem::path& dir) {
    std::set<int> kinds;
    auto file = dir / "categories.tsv";
    Statement insert(db, "INSERT INTO category(kind, name) VALUES (?1, ?2)");
    for (const TsvRow& row : ReadTsv(file, {"kind", "name"})) {
        // The returned set of kinds is the only record of which categories exist while items load.
        int kind = ParseKind(row.fields[0], Where(file, row));
        kinds.insert(kind);
        sqlite3_bind_int(insert.get(), 1, kind);
        BindText(insert.get(), 2, row.fields[1]);
        insert.Run(Where(file, row));
    }
    return kinds;
}

// The items of every category: items-*.tsv for categories up to 60, regulations.tsv (as
// web archives) above it.
void LoadItems(sqlite3* db, const std::filesystem::path& dir, const std::set<int>& kinds) {
    Statement item(db, "INSERT INTO item(kind, code, name, detail) VALUES (?1, ?2, ?3, ?4)");
    // Shared by both item sources: the category must already be loaded and the code well formed; a
    // repeated (kind, code) fails on the primary key and Run turns it into a DataError.
    auto add_item = [&](int kind, const std::string& code, const std::string& name, const std::string& detail,
                        const std::string& where) {
        if (!kinds.count(kind)) throw DataError(where + ": unknown category " + std::to_string(kind));
        CheckCode(code, where);
        sqlite3_bind_int(item.get(), 1, kind);
        BindText(item.get(), 2, code);
        BindText(item.get(), 3, name);
        BindBlob(item.get(), 4, detail);
        item.Run(where);
    };

    std::vector<std::filesystem::path> item_files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // Only files whose names start with "items-" and end in ".tsv" are read.
        if (name.rfind("items-", 0) == 0 && entry.path().extension() == ".tsv") item_files.push_back(entry.path());
    }
    if (item_files.empty()) throw DataError("no items-*.tsv in " + dir.string());
    // Sorting fixes the load order regardless of directory iteration order, so the first duplicate
    // reported is the same on every run.
    std::sort(item_files.begin(), item_files.end());
    for (const auto& file : item_files) {
        for (const TsvRow& row : ReadTsv(file, {"kind", "code", "name", "detail"})) {
            std::string where = Where(file, row);
            int kind = ParseKind(row.fields[0], where);
            // Item files accept categories up to 60 and regulations.tsv accepts 60 and above.
            if (kind > 60) throw DataError(where + ": categories above 60 belong in regulations.tsv");
            // The first field is a title the client drops; the content follows it.
            std::string detail = row.fields[2] + "||" + row.fields[3] + "||" + kDemoNote;
            add_item(kind, row.fields[1], row.fields[2], detail, where);
        }
    }

    auto file = dir / "regulations.tsv";
    // The seal picture is rendered once and the same bytes go into every regulation archive.
    const std::string seal = RenderSealJpeg();
    for (const TsvRow& row : ReadTsv(file, {"kind", "code", "title", "body"})) {
        std::string where = Where(file, row);
        int kind = ParseKind(row.fields[0], where);
        if (kind < 60) throw DataError(where + ": regulations are categories above 60");
        // The regulation body is stored as newline-separated paragraphs in one TSV field.
        RegulationDocument document{row.fields[1], row.fields[2], SplitParagraphs(row.fields[3])};
        add_item(kind, row.fields[1], row.fields[2], BuildRegulationArchive(document, seal), where);
    }
}

// Drug relations and pictures, each for a code that is a western drug already loaded.
void LoadDrugsAndPictures(sqlite3* db, const std::filesystem::path& dir) {
    Statement is_drug(db, "SELECT 1 FROM item WHERE kind = ?1 AND code = ?2");
    // Checks against the item table, so it relies on LoadItems having run first.
    auto require_drug = [&](const std::string& code, const std::string& where) {
        sqlite3_bind_int(is_drug.get(), 1, kWesternDrugKind);
        BindText(is_drug.get(), 2, code);
        // FindsRow resets the lookup statement, and the next call rebinds both parameters, so it
        // can be reused for every row.
        if (!is_drug.FindsRow()) throw DataError(where + ": " + code + " is not a western drug (category 11)");
    };
    {
        auto file = dir / "drugs.tsv";
        Statement insert(db, "INSERT INTO drug(code, compatibility, interactions, diseases) VALUES (?1, ?2, ?3, ?4)");
        for (const TsvRow& row : ReadTsv(file, {"code", "compatibility", "interactions", "diseases"})) {
            std::string where = Where(file, row);
            require_drug(row.fields[0], where);
            // The four TSV columns map in order onto the four placeholders.
            for (int i = 0; i < 4; ++i) BindText(insert.get(), i + 1, row.fields[i]);
            insert.Run(where);
        }
    }
    auto file = dir / "pictures.tsv";
    Statement insert(db, "INSERT INTO picture(code, jpeg) VALUES (?1, ?2)");
    for (const TsvRow& row : ReadTsv(file, {"code", "shape", "body", "accent", "background"})) {
        std::string where = Where(file, row);
        require_drug(row.fields[0], where);
        PillDrawing drawing;
        try {
            drawing = {ParsePillShape(row.fields[1]), ParseColour(row.fields[2]), ParseColour(row.fields[3]),
                       ParseColour(row.fields[4])};
        } catch (const std::invalid_argument& e) {
            // Parse errors from the shape and colour fields are rethrown as DataError with the
            // file and line prepended, so every seed failure has the same type.
            throw DataError(where + ": " + e.what());
        }
        BindText(insert.get(), 1, row.fields[0]);
        BindBlob(insert.get(), 2, RenderPillJpeg(drawing));
        insert.Run(where);
    }
}

void LoadSeed(sqlite3* db, const std::filesystem::path& dir) {
    // All seed inserts share one transaction; the order of the three loads matters because each
    // checks against rows from the one before.
    Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
    const std::set<int> kinds = LoadCategories(db, dir);
    LoadItems(db, dir, kinds);
    LoadDrugsAndPictures(db, dir);
    Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
}

}  // namespace

KnowledgeBase::KnowledgeBase() = default;

KnowledgeBase::~KnowledgeBase() {
    // Also runs when Load throws part-way, where some statements are still null; finalizing a null
    // statement is a no-op in SQLite.
    for (sqlite3_stmt* s : {count_, list_, detail_, compatibility_, interactions_, diseases_, picture_}) {
        sqlite3_finalize(s);
    }
    sqlite3_close(db_);
}

std::unique_ptr<KnowledgeBase> KnowledgeBase::Load(const std::filesystem::path& data_dir) {
    // The constructor is private, so make_unique cannot reach it and plain new is used.
    std::unique_ptr<KnowledgeBase> kb(new KnowledgeBase());
    // Our own mutex guards the connection, so SQLite's can go.
    int rc = sqlite3_open_v2(":memory:", &kb->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // A failed open can still leave a handle in db_, which the destructor closes when kb is
    // discarded.
    if (rc != SQLITE_OK) throw DataError("sqlite: cannot open an in-memory database");
    Check(kb->db_, sqlite3_exec(kb->db_, kSchema, nullptr, nullptr, nullptr), "schema");
    // Seeding must finish before the statements below are prepared, since they only read.
    LoadSeed(kb->db_, data_dir);

    auto prepare = [&](const char* sql, sqlite3_stmt** out) {
        // PERSISTENT tells SQLite these statements are kept for the object's lifetime.
        Check(kb->db_, sqlite3_prepare_v3(kb->db_, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr), sql);
    };
    prepare("SELECT count(*) FROM item WHERE kind = ?1", &kb->count_);
    prepare("SELECT code, name FROM item WHERE kind = ?1 ORDER BY code LIMIT ?2 OFFSET ?3", &kb->list_);
    prepare("SELECT detail FROM item WHERE kind = ?1 AND code = ?2", &kb->detail_);
    prepare("SELECT compatibility FROM drug WHERE code = ?1", &kb->compatibility_);
    prepare("SELECT interactions FROM drug WHERE code = ?1", &kb->interactions_);
    prepare("SELECT diseases FROM drug WHERE code = ?1", &kb->diseases_);
    prepare("SELECT jpeg FROM picture WHERE code = ?1", &kb->picture_);
    return kb;
}

// Returns only the first row's first column; no row gives nullopt and an error throws. The
// caller's ResetGuard resets the statement afterwards.
std::optional<std::string> KnowledgeBase::QueryText(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return ColumnBytes(statement, 0);
    Check(db_, rc, "query");
    return std::nullopt;
}

int KnowledgeBase::Count(int kind) {
    std::lock_guard lock(mutex_);
    ResetGuard reset(count_);
    sqlite3_bind_int(count_, 1, kind);
    Check(db_, sqlite3_step(count_), "count");
    // count(*) always yields one row, so an unknown kind gives 0 rather than an error.
    return sqlite3_column_int(count_, 0);
}

std::string KnowledgeBase::ListPayload(int kind, int begin, int end) {
    std::lock_guard lock(mutex_);
    // The count and the page are read under one lock, so the total matches the rows listed.
    int total;
    {
        ResetGuard reset(count_);
        sqlite3_bind_int(count_, 1, kind);
        Check(db_, sqlite3_step(count_), "count");
        total = sqlite3_column_int(count_, 0);
    }
    std::string payload = std::to_string(total) + "||";
    // Wide arithmetic: the range comes straight from the caller and may be any int32.
    std::int64_t first = std::max<std::int64_t>(begin, 1);
    // With 25 items, begin 0 and end 10 give first 1 and last 10; begin 21 and end 100 give first
    // 21 and last 25.
    std::int64_t last = std::min<std::int64_t>(end, total);
    // For example, begin 30 against 25 items returns just "25||".
    if (first > last) return payload;

    ResetGuard reset(list_);
    sqlite3_bind_int(list_, 1, kind);
    // The 1-based range becomes LIMIT and OFFSET: first 21, last 25 binds LIMIT 5 OFFSET 20.
    sqlite3_bind_int64(list_, 2, last - first + 1);
    sqlite3_bind_int64(list_, 3, first - 1);
    int rc;
    // Rows come in code order, so the same range always yields the same page.
    while ((rc = sqlite3_step(list_)) == SQLITE_ROW) {
        payload += ColumnBytes(list_, 0);
        payload += ',';
        payload += ColumnBytes(list_, 1);
        payload += "||";
    }
    Check(db_, rc, "list");
    return payload;
}

std::optional<std::string> KnowledgeBase::Detail(int kind, const std::string& code) {
    std::lock_guard lock(mutex_);
    ResetGuard reset(detail_);
    sqlite3_bind_int(detail_, 1, kind);
    BindText(detail_, 2, code);
    return QueryText(detail_);
}

std::optional<std::string> KnowledgeBase::Relation(int group, const std::string& code) {
    // Any group other than 1 or 2 returns nothing before the lock is taken; group 3 is reached
    // only through TreatedDiseases.
    sqlite3_stmt* statement = group == 1 ? compatibility_ : group == 2 ? interactions_ : nullptr;
    if (!statement) return std::nullopt;
    std::lock_guard lock(mutex_);
    ResetGuard reset(statement);
    BindText(statement, 1, code);
    return QueryText(statement);
}

std::optional<std::string> KnowledgeBase::TreatedDiseases(const std::string& code) {
    std::lock_guard lock(mutex_);
    ResetGuard reset(diseases_);
    BindText(diseases_, 1, code);
    return QueryText(diseases_);
}

std::optional<std::string> KnowledgeBase::Picture(const std::string& code) {
    std::lock_guard lock(mutex_);
    ResetGuard reset(picture_);
    BindText(picture_, 1, code);
    return QueryText(picture_);
}

}  // namespace cheyuan::demo
