/*
 * Reads one seed file line by line. CR is stripped from each line, and blank lines and '#' lines
 * are skipped. The first remaining line must match the column names exactly. Every later line is
 * split on tabs, checked for the column count and unescaped field by field. Each problem is thrown
 * as a DataError prefixed with the file name and line number.
 */
#include "tsv.h"

#include <fstream>
#include <sstream>

namespace cheyuan::demo {
namespace {

// Only the four escapes n, r, t and backslash are accepted. Any other character after a backslash,
// or a backslash at the end of the field, throws.
std::string Unescape(const std::string& field, const std::string& where) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size()) throw DataError(where + ": backslash at the end of a field");
        switch (field[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: throw DataError(where + ": unknown escape \\" + std::string(1, field[i]));
        }
    }
    return out;
}

// k tabs always give k + 1 fields. A trailing tab therefore adds an empty last field, which the
// field-count check then catches.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace

std::vector<TsvRow> ReadTsv(const std::filesystem::path& file, const std::vector<std::string>& columns) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DataError("cannot read " + file.string());
    std::vector<TsvRow> rows;
    std::string line;
    bool header_seen = false;
    // number counts every physical line, skipped ones included, so error messages point at real
    // lines of the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string where = file.filename().string() + ":" + std::to_string(number);
        std::vector<std::string> fields = SplitTabs(line);
        if (!header_seen) {
            // The header fields are compared before unescaping, as raw text.
            if (fields != columns) {
                std::ostringstream expected;
                for (std::size_t i = 0; i < columns.size(); ++i) expected << (i ? "\\t" : "") << columns[i];
                throw DataError(where + ": header must be " + expected.str());
            }
            header_seen = true;
            continue;
        }
        if (fields.size() != columns.size()) {
            throw DataError(where + ": " + std::to_string(fields.size()) + " fields, expected " +
                            std::to_string(columns.size()));
        }
        TsvRow row{number, {}};
        for (const std::string& field : fields) row.fields.push_back(Unescape(field, where));
        rows.push_back(std::move(row));
    }
    // A file with only blank or comment lines is refused. A header with no data rows returns an
    // empty list.
    if (!header_seen) throw DataError(file.filename().string() + ": no header line");
    return rows;
}

}  // namespace cheyuan::demo
