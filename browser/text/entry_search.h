#pragma once
// Finding list entries by a typed text. An entry ("<code>,<name>") matches when its item
// code or its name contains the text, case not mattering for Latin letters, or when the
// pinyin initials of its name contain the Latin letters and digits of the text.
//
// Initials of a name: each ideograph gives the initials of all its readings (any of them
// matches), a Latin letter or digit (also full-width) stands for itself, and every other
// character is skipped. The text is searched by initials only when it holds at least one
// Latin letter or digit and no ideograph; its other characters are then skipped too.
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cheyuan {

// A typed text, prepared once for matching many entries.
class EntrySearch {
public:
    EntrySearch() = default;
    explicit EntrySearch(QStringView text);

    const QString& text() const { return text_; }
    // An empty text matches every entry.
    bool matchesAll() const { return text_.isEmpty(); }
    // Whether every entry that matches `next` also matches this search, so that `next`
    // need only test the entries this one kept.
    bool Covers(const EntrySearch& next) const;
    // One entry, prepared on the spot (for a few entries; EntryIndex for many).
    bool Matches(QStringView entry) const;

private:
    friend class EntryIndex;
    bool MatchesParts(QStringView foldedCode, QStringView foldedName, const std::uint64_t* initials,
                      std::size_t initialCount) const;

    QString text_;
    QString folded_;
    bool byInitials_ = false;
    std::vector<std::uint64_t> initials_;  // one bit each, as EntryIndex stores them
};

// Many entries prepared once: folded text and name initials, in a few flat arrays.
class EntryIndex {
public:
    void Clear();
    void Reserve(std::size_t entries, std::size_t characters);
    void Add(QStringView entry);
    std::size_t size() const { return codeEnd_.size(); }
    bool Matches(std::size_t entry, const EntrySearch& search) const;

private:
    std::vector<char16_t> folded_;           // every entry's folded text, one after another
    std::vector<std::size_t> textStart_{0};  // entry i is folded_[textStart_[i], textStart_[i+1])
    // Code: the first codeEnd_ characters; name: from nameStart_ on (both at most 7).
    std::vector<std::uint8_t> codeEnd_;
    std::vector<std::uint8_t> nameStart_;
    std::vector<std::uint64_t> initials_;
    std::vector<std::size_t> initialsStart_{0};
};

// The initials of one character as a mask: a Latin letter sets one of bits 0-25 ('a'-'z'),
// a digit one of bits 26-35 ('0'-'9'), an ideograph the initials of its readings (0 when
// none is known). *skipped is set for any other character, which has no place in the
// initials.
std::uint64_t CharacterInitials(char16_t c, bool* skipped);

}  // namespace cheyuan
