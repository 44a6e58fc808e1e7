/*
 * Builds a one-page web archive as plain text. BuildRegulationArchive writes an HTML page from a
 * RegulationDocument and converts it with Utf8ToCp936. QuotedPrintable then splits it at LF and
 * hands each line to AppendEncodedLine, while the seal JPEG goes through Base64Lines. The page's
 * img src and the image part's Content-Location are the same string, kArchiveSealLocation, and
 * that shared string is what links the page to the picture.
 */
#include "mhtml.h"

#include "text_codec.h"

namespace cheyuan::demo {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";

// Writes one line without its break. Bytes 33–126 other than '=' go through as they are, and so do
// space and tab unless they are the line's last byte. Everything else becomes =XX. Example: "a b "
// gives "a b=20", so a trailing space survives transports that strip it.
void AppendEncodedLine(std::string_view line, std::string& out) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        bool last = i + 1 == line.size();
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        // An =XX takes 3 columns. A triple starting at column 73 would reach 76, so the check
        // below breaks first and an escape is never split across lines.
        std::size_t width = literal ? 1 : 3;
        // Keep room for the soft break "=" so no line passes 76 characters.
        if (column + width > 75) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        column += width;
    }
}

std::string Base64Lines(std::string_view bytes) {
    std::string flat = Base64Encode(bytes);
    std::string out;
    // Cuts the flat Base64 text into lines of at most 76 characters, each ending in CRLF, the last
    // one included.
    for (std::size_t at = 0; at < flat.size(); at += 76) {
        out += flat.substr(at, 76);
        out += "\r\n";
    }
    return out;
}

std::string HtmlEscape(std::string_view text) { return XmlEscape(text); }

}  // namespace

std::string QuotedPrintable(std::string_view bytes) {
    std::string out;
    std::size_t start = 0;
    // start may equal the size, so input ending in a line break gets one final empty line. Empty
    // input gives an empty result.
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        bool has_break = end != std::string_view::npos;
        if (!has_break) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        // Only a CR directly before the LF is dropped. Any other CR is data and comes out as =0D.
        if (has_break && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        AppendEncodedLine(line, out);
        if (!has_break) break;
        // Hard breaks go only between lines, so the output ends in CRLF only when the input ended
        // in a break.
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

std::string BuildRegulationArchive(const RegulationDocument& document, std::string_view seal_jpeg) {
    std::string html;
    html += "<!DOCTYPE html>\n<html>\n<head>\n";
    html += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\n";
    html += "<title>" + HtmlEscape(document.title) + "</title>\n";
    html += "<style>body{margin:24px;line-height:1.7}h1{font-size:20px;text-align:center}"
            ".demo{color:#a00;border:1px solid #a00;padding:4px 8px}"
            ".seal{display:block;margin:16px 0 0 auto}</style>\n";
    html += "</head>\n<body>\n";
    html += "<p class=\"demo\">演示数据：本文为软件演示编写，不是现行法规原文，不构成医疗或法律建议。</p>\n";
    html += "<h1>" + HtmlEscape(document.title) + "</h1>\n";
    for (const std::string& paragraph : document.paragraphs) {
        html += "<p>" + HtmlEscape(paragraph) + "</p>\n";
    }
    html += "<img class=\"seal\" src=\"" + std::string(kArchiveSealLocation) +
            "\" width=\"96\" height=\"96\" alt=\"演示印章\">\n";
    html += "</body>\n</html>\n";

    // The boundary carries the document code. The same string opens each part below and, followed
    // by "--", closes the message.
    const std::string boundary = "----=_NextPart_CheyuanDemo_" + document.code;
    const std::string page_location = "http://demo.cheyuan.invalid/" + document.code + ".htm";
    std::string out;
    out += "From: <Saved by the Cheyuan demo service>\r\n";
    out += "Subject: Cheyuan demo regulation " + document.code + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"" + boundary + "\"\r\n";
    out += "\r\nThis is a multi-part message in MIME format.\r\n\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/html; charset=\"gb2312\"\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "Content-Location: " + page_location + "\r\n\r\n";
    // The page is built in UTF-8 and converted to match the gb2312 charset declared in both the
    // meta tag and the part header.
    out += QuotedPrintable(Utf8ToCp936(html));
    // The leading CRLF belongs to the delimiter. It is needed because the quoted-printable body
    // does not always end in a line break.
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: image/jpeg\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Location: " + std::string(kArchiveSealLocation) + "\r\n\r\n";
    out += Base64Lines(seal_jpeg);
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

}  // namespace cheyuan::demo
