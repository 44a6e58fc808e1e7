#pragma once
// The seed files: UTF-8, tab-separated, one record per line, a header line naming the
// columns. Inside a field "\n", "\r", "\t" and "\\" stand for LF, CR, tab and backslash,
// so multi-line texts stay one line in the file. Lines starting with '#' are comments.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cheyuan::demo {

class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TsvRow {
    int line = 0;
    std::vector<std::string> fields;  // unescaped
};

// All rows of the file after checking that its header is exactly `columns` and that
// every row has that many fields. Throws DataError naming the file and line.
std::vector<TsvRow> ReadTsv(const std::filesystem::path& file, const std::vector<std::string>& columns);

}  // namespace cheyuan::demo
