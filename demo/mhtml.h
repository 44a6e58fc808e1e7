#pragma once
// Web archives (MHTML) for the regulation categories. The client writes one byte per
// character of the decoded text into a .mht file, so the archive must be pure ASCII: the
// GB2312 page goes quoted-printable and the seal image Base64, with CRLF line ends.
#include <string>
#include <string_view>
#include <vector>

namespace cheyuan::demo {

inline constexpr const char* kArchiveSealLocation = "http://demo.cheyuan.invalid/seal.jpg";

struct RegulationDocument {
    std::string code;                     // item code, e.g. "710001"
    std::string title;                    // UTF-8
    std::vector<std::string> paragraphs;  // UTF-8, one per <p>
};

// The multipart/related archive: a GB2312 HTML part referring to the seal by its
// http-style location, and the seal part (seal_jpeg, Base64).
std::string BuildRegulationArchive(const RegulationDocument& document, std::string_view seal_jpeg);

// Quoted-printable (RFC 2045) of bytes whose line breaks are LF or CRLF; output lines end
// in CRLF and are at most 76 characters long.
std::string QuotedPrintable(std::string_view bytes);

}  // namespace cheyuan::demo
