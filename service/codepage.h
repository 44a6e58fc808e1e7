#pragma once
// Conversion between the local code page (CHEYUAN_CODEPAGE, default CP936) and
// Unicode, on glibc iconv. Invalid byte sequences become U+FFFD and decoding always
// advances; characters the code page lacks become '?'. CP936 is Windows code page 936:
// the codes glibc leaves out of it (user-defined areas and the other private-use codes,
// 0xFF) are read and written as the Windows table has them.
#include <cstddef>
#include <cstdint>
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

    // Where decoded text goes: resize(units) gives room for exactly that many UTF-16
    // units, keeping those already written, and returns where they start. The last call
    // cuts the text to its length. (The window's strings and plain ones both take it, so
    // a large payload is decoded straight into the string that keeps it.)
    class Utf16Sink {
    public:
        virtual char16_t* resize(std::size_t units) = 0;

    protected:
        ~Utf16Sink() = default;
    };

    // Code page bytes to UTF-16.
    void toUtf16(std::string_view bytes, Utf16Sink& out) const;
    std::u16string toUtf16(std::string_view bytes) const;
    // The same text as UTF-8.
    std::string toUtf8(std::string_view bytes) const;
    std::string fromUtf16(std::u16string_view text) const;
    // UTF-8 text to code-page bytes (used for reply payloads that are not pure ASCII).
    std::string fromUtf8(std::string_view utf8) const;
    // Where characters start in bytes, as toUtf16 reads them: for each position (in
    // UTF-16 units of toUtf16(bytes), ascending) the offset of the first byte of the
    // character there; bytes.size() for a position at or past the end. A position inside
    // a surrogate pair gives the offset after the pair.
    std::vector<std::size_t> byteOffsets(std::string_view bytes, const std::vector<std::int64_t>& positions) const;

private:
    std::string name_;
    bool asciiIsIdentity_ = false;  // bytes 0x00-0x7F are those same characters
    bool cp936Extras_ = false;
};

}  // namespace cheyuan
