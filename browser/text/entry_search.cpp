/*
 * Matches a typed text against list entries in two ways: a case-folded substring of the item code
 * or of the name, or a run of consecutive name characters whose pinyin-initial masks each share a
 * bit with the typed letters and digits in order. EntrySearch prepares the typed side once, and
 * EntryIndex keeps every entry's folded text and name masks in flat arrays with start offsets.
 * Both feed the same MatchesParts. Covers lets a longer text re-test only the entries that a
 * shorter one kept.
 */
#include "browser/text/entry_search.h"

#include <QChar>
#include <algorithm>
#include <string_view>

#include "browser/text/pinyin_table.h"

namespace cheyuan {

namespace {

// Digits take bits 26 to 35, above the 26 letter bits, so a digit never shares a bit with a
// letter: '3' is bit 29.
constexpr std::uint64_t kDigitBit0 = std::uint64_t{1} << 26;

bool IsIdeograph(char16_t c) {
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3007;
}

// Where the code ends and the name begins. Entries are made as the code (at most six
// characters), a comma and the name; anything else counts as a six-character code
// followed directly by its name.
struct EntryParts {
    qsizetype codeEnd;
    qsizetype nameStart;
};
EntryParts SplitEntry(QStringView entry) {
    // The comma is looked for only at index 6, or at the last index when the entry has at most six
    // characters. "AB12," gives code "AB12" and an empty name. "AB,Tea" has no comma at either
    // place, so it counts as code "AB,Tea" with an empty name. An empty entry gives {0, 0}.
    const qsizetype comma = entry.size() > 6 ? 6 : entry.size() - 1;
    if (comma >= 0 && entry[comma] == u',') return {comma, comma + 1};
    const qsizetype code = std::min<qsizetype>(6, entry.size());
    return {code, code};
}

template <class Out>
void AppendFolded(QStringView text, Out& out) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Most characters are ASCII or ideographs, which fold to themselves or by a table.
        if (u < 0x80) out.push_back(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
        else if (u >= 0x3400 && u <= 0x9FFF) out.push_back(u);
        else out.push_back(c.toCaseFolded().unicode());
    }
}

void AppendInitials(QStringView name, std::vector<std::uint64_t>& out) {
    for (QChar c : name) {
        bool skipped = false;
        // An ideograph with no known reading still takes a place with mask 0, so it can never be
        // in a matching run and breaks any run it falls in.
        const std::uint64_t mask = CharacterInitials(c.unicode(), &skipped);
        if (!skipped) out.push_back(mask);
    }
}

// A plain scan: the texts are short and the search runs for every entry of a long list,
// where QStringView::indexOf's per-call set-up for longer needles costs more than the scan.
bool Contains(QStringView haystack, QStringView needle) {
    const std::u16string_view h(haystack.utf16(), static_cast<std::size_t>(haystack.size()));
    const std::u16string_view n(needle.utf16(), static_cast<std::size_t>(needle.size()));
    return h.find(n) != std::u16string_view::npos;
}

}  // namespace

namespace {
const pinyin_table::Extra* FindExtra(char16_t c) {
    using namespace pinyin_table;
    const Extra* end = kExtras + kExtraCount;
    const Extra* found =
        std::lower_bound(kExtras, end, c, [](const Extra& e, char16_t v) { return e.codePoint < v; });
    return found != end && found->codePoint == c ? found : nullptr;
}
}  // namespace

std::uint32_t PinyinInitials(char16_t c) {
    using namespace pinyin_table;
    // The unified range is indexed directly, other code-page ideographs are found in kExtras, and
    // anything else gives 0.
    if (c >= kFirstUnified && c <= kLastUnified) return kPalette[kUnified[c - kFirstUnified]];
    const Extra* extra = FindExtra(c);
    return extra ? kPalette[extra->paletteIndex] : 0;
}

bool IsCodePageIdeograph(char16_t c) {
    return (c >= pinyin_table::kFirstUnified && c <= pinyin_table::kLastUnified) || FindExtra(c);
}

std::uint64_t CharacterInitials(char16_t c, bool* skipped) {
    *skipped = false;
    // Full-width Latin letters and digits stand for themselves too.
    if (c >= 0xFF10 && c <= 0xFF5A) c = static_cast<char16_t>(c - 0xFEE0);
    if (c >= u'A' && c <= u'Z') return std::uint64_t{1} << (c - u'A');
    if (c >= u'a' && c <= u'z') return std::uint64_t{1} << (c - u'a');
    if (c >= u'0' && c <= u'9') return kDigitBit0 << (c - u'0');
    if (IsIdeograph(c)) return PinyinInitials(c);
    *skipped = true;
    return 0;
}

EntrySearch::EntrySearch(QStringView text) : text_(text.toString()) {
    AppendFolded(text, folded_);
    bool ideograph = false;
    for (QChar c : text) {
        bool skipped = false;
        const std::uint64_t mask = CharacterInitials(c.unicode(), &skipped);
        if (skipped) continue;
        // An ideograph turns initials search off and keeps no mask; skipped characters are not
        // stored. So "z-g" wants the run {z, g}, while "中g" is searched only as a substring.
        if (IsIdeograph(c.unicode())) ideograph = true;
        else initials_.push_back(mask);
    }
    byInitials_ = !ideograph && !initials_.empty();
}

bool EntrySearch::Covers(const EntrySearch& next) const {
    // An empty text covers any next search. Otherwise, "zh" covers "zhg", but "-" does not cover
    // "-a": an entry that matches "-a" only through the initial of 'a' was never kept by "-".
    if (matchesAll()) return true;
    // Every entry that contains a longer text contains its start; initials likewise, as
    // long as this search looked at initials whenever the next one does.
    return next.text_.startsWith(text_) && (!next.byInitials_ || byInitials_);
}

bool EntrySearch::MatchesParts(QStringView foldedCode, QStringView foldedName, const std::uint64_t* initials,
                               std::size_t initialCount) const {
    if (matchesAll()) return true;
    if (Contains(foldedCode, folded_) || Contains(foldedName, folded_)) return true;
    // A text that wants more initials than the name has can have no fitting run.
    if (!byInitials_ || initials_.size() > initialCount) return false;
    std::uint64_t present = 0;
    // The union of the name's masks rejects a text whose letter appears nowhere in the name,
    // before the run scan.
    for (std::size_t i = 0; i < initialCount; ++i) present |= initials[i];
    for (std::uint64_t want : initials_)
        if (!(present & want)) return false;
    const std::size_t wanted = initials_.size();
    // A window of the wanted length slides over the name, and each position must share a bit with
    // the wanted mask at that place. Name masks {z or c, g} and the text "zg" match at start 0.
    for (std::size_t start = 0; start + wanted <= initialCount; ++start) {
        std::size_t i = 0;
        while (i < wanted && (initials[start + i] & initials_[i])) ++i;
        if (i == wanted) return true;
    }
    return false;
}

bool EntrySearch::Matches(QStringView entry) const {
    if (matchesAll()) return true;
    const EntryParts parts = SplitEntry(entry);
    QString folded;
    AppendFolded(entry, folded);
    std::vector<std::uint64_t> initials;
    AppendInitials(entry.mid(parts.nameStart), initials);
    const QStringView view(folded);
    // Code and name are separate views that leave out the comma, so a text such as "6,t" never
    // matches across "123456,tea".
    return MatchesParts(view.left(parts.codeEnd), view.mid(parts.nameStart), initials.data(), initials.size());
}

void EntryIndex::Clear() {
    folded_.clear();
    // Each start array holds one more offset than there are entries, so entry i reads [start[i],
    // start[i+1]).
    textStart_.assign(1, 0);
    codeEnd_.clear();
    nameStart_.clear();
    initials_.clear();
    initialsStart_.assign(1, 0);
}

void EntryIndex::Reserve(std::size_t entries, std::size_t characters) {
    folded_.reserve(characters);
    textStart_.reserve(entries + 1);
    codeEnd_.reserve(entries);
    nameStart_.reserve(entries);
    initials_.reserve(characters);
    initialsStart_.reserve(entries + 1);
}

void EntryIndex::Add(QStringView entry) {
    const EntryParts parts = SplitEntry(entry);
    AppendFolded(entry, folded_);
    textStart_.push_back(folded_.size());
    // SplitEntry returns at most 7, so the narrowing to uint8 keeps the value.
    codeEnd_.push_back(static_cast<std::uint8_t>(parts.codeEnd));
    nameStart_.push_back(static_cast<std::uint8_t>(parts.nameStart));
    AppendInitials(entry.mid(parts.nameStart), initials_);
    initialsStart_.push_back(initials_.size());
}

bool EntryIndex::Matches(std::size_t entry, const EntrySearch& search) const {
    const std::size_t start = textStart_[entry];
    const QStringView text(folded_.data() + start, static_cast<qsizetype>(textStart_[entry + 1] - start));
    const std::size_t initials = initialsStart_[entry];
    return search.MatchesParts(text.left(codeEnd_[entry]), text.mid(nameStart_[entry]), initials_.data() + initials,
                               initialsStart_[entry + 1] - initials);
}

}  // namespace cheyuan
