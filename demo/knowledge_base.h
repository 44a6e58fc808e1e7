#pragma once
// The demo knowledge base: an in-memory SQLite database built from the seed files at
// start. Every query binds its parameters; texts come back as UTF-8, pictures and
// archives as bytes. Safe to call from several threads.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tsv.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cheyuan::demo {

// Category number of the western drugs, which GetDrugList lists.
inline constexpr int kWesternDrugKind = 11;

class KnowledgeBase {
public:
    // Reads every seed file of `data_dir`; throws DataError on a missing or malformed one.
    static std::unique_ptr<KnowledgeBase> Load(const std::filesystem::path& data_dir);
    ~KnowledgeBase();
    KnowledgeBase(const KnowledgeBase&) = delete;
    KnowledgeBase& operator=(const KnowledgeBase&) = delete;

    // Items in the category; 0 for an unknown one.
    int Count(int kind);
    // The list payload: the category's item count, then "code,name||" for every item whose
    // 1-based ordinal (by code) lies in [begin, end] clamped to the items that exist.
    std::string ListPayload(int kind, int begin, int end);
    // The item's content (fields for kinds below 60, an MHTML archive above), or nothing
    // when the category has no item with that code.
    std::optional<std::string> Detail(int kind, const std::string& code);
    // Compatibility (group 1) or interaction (group 2) groups of a western drug.
    std::optional<std::string> Relation(int group, const std::string& code);
    std::optional<std::string> TreatedDiseases(const std::string& code);
    // JPEG bytes of the drug's picture.
    std::optional<std::string> Picture(const std::string& code);

private:
    KnowledgeBase();
    std::optional<std::string> QueryText(sqlite3_stmt* statement);

    std::mutex mutex_;  // one connection, one user at a time
    sqlite3* db_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
    sqlite3_stmt* list_ = nullptr;
    sqlite3_stmt* detail_ = nullptr;
    sqlite3_stmt* compatibility_ = nullptr;
    sqlite3_stmt* interactions_ = nullptr;
    sqlite3_stmt* diseases_ = nullptr;
    sqlite3_stmt* picture_ = nullptr;
};

}  // namespace cheyuan::demo
