#pragma once
// Conversion between the local code page (CHEYUAN_CODEPAGE, default CP936) and
// Unicode, on glibc iconv. Invalid byte sequences become U+FFFD and decoding always
// advances; characters the code page lacks become '?'. CP936 is Windows code page 936:
// the codes glibc leaves out of it (user-defined areas and the other private-use codes,
// 0xFF) are read and written as the Windows table has them.
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>
#include <vector>

namespace cheyuan {

class CodePage {
public:
    // The local code page named by the setting. Raises Failure with a clear message
    // naming the code page when iconv does not know it.
    static const CodePage& Local();
    // Checks the setting once at start; raises the same Failure as Local().
    static void CheckLocal();

    explicit CodePage(std::string name);  // raises Failure for an unknown name
    const std::string& name() const { return name_; }

    QString toUnicode(std::string_view bytes) const;
    std::string fromUnicode(QStringView text) const;
    // Where characters start in bytes, as toUnicode reads them: for each position (in
    // UTF-16 units of toUnicode(bytes), ascending) the offset of the first byte of the
    // character there; bytes.size() for a position at or past the end. A position inside
    // a surrogate pair gives the offset after the pair.
    std::vector<std::size_t> byteOffsets(std::string_view bytes, const std::vector<qsizetype>& positions) const;
    // UTF-8 text to code-page bytes (used for reply payloads that are not pure ASCII).
    std::string fromUtf8(std::string_view utf8) const;

private:
    std::string name_;
    bool asciiIsIdentity_ = false;  // bytes 0x00-0x7F are those same characters
    bool cp936Extras_ = false;
};

}  // namespace cheyuan
