/*
 * Turns reply text into the bytes a reply carries: UTF-8 to code page 936 through a per-thread
 * iconv handle, Base64 encoding, XML escaping, repair of broken UTF-8, and cutting a UTF-8 prefix.
 * The functions keep no shared state except each thread's converter. Utf8ToCp936 and Utf8Prefix
 * use the same lead-byte length rule, which only reads the first byte and so always advances at
 * least one byte.
 */
#include "text_codec.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace cheyuan::demo {
namespace {

// One converter per thread: iconv handles carry shift state and are not thread-safe.
class Cp936Converter {
public:
    // iconv_open reports failure as (iconv_t)-1. Throwing here means no thread ever keeps an
    // unusable handle.
    Cp936Converter() : cd_(iconv_open("CP936", "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: CP936 is not available");
    }
    ~Cp936Converter() { iconv_close(cd_); }
    Cp936Converter(const Cp936Converter&) = delete;
    Cp936Converter& operator=(const Cp936Converter&) = delete;
    iconv_t handle() const { return cd_; }

private:
    iconv_t cd_;
};

// The length is read from the lead byte alone. A continuation byte (0x80–0xBF) or a byte from 0xF8
// up counts as 1, so callers always move forward. For example, 0xE4 gives 3.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) {
    thread_local Cp936Converter converter;
    iconv_t cd = converter.handle();
    // The converter is reused by each call on this thread, so shift state left over from an
    // earlier call is reset first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    // The buffer starts a little larger than the input and doubles on E2BIG. dst is recomputed
    // from written on each pass because a resize can move the buffer.
    std::string out(utf8.size() + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    std::size_t written = 0;
    while (in_left > 0) {
        char* dst = out.data() + written;
        std::size_t dst_left = out.size() - written;
        std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        written = out.size() - dst_left;
        // A return other than -1 means iconv consumed all remaining input.
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Replace the whole character, so the output stays aligned on characters.
            std::size_t skip = std::min(in_left, Utf8SequenceLength(static_cast<unsigned char>(*in)));
            in += skip;
            // A truncated sequence at the end, such as E4 B8 with two bytes left, skips min(2, 3)
            // = 2 bytes and yields a single '?'.
            in_left -= skip;
            if (written == out.size()) out.resize(out.size() * 2);
            out[written++] = '?';
            // The reset clears state left by the failed conversion before the next pass.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            // Any other error ends the loop and keeps what was converted so far.
            break;
        }
    }
    // The buffer is trimmed to the bytes iconv actually wrote.
    out.resize(written);
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // This is the exact output size. For example, 4 input bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit value that splits into four 6-bit alphabet indices. For
        // example, "Man" becomes "TWFu".
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=". For example, "M" becomes "TQ==".
        unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Bytes from 0x80 up fall through unchanged, so multi-byte UTF-8 characters pass
            // intact. Only C0 controls other than tab, LF and CR are dropped.
            if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
            out += c;
        }
    }
    return out;
}

std::string ValidUtf8(std::string_view text) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length and the range of the second byte, which excludes overlong forms,
        // surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        // These are the bounds for the second byte. E0 needs A0–BF, ED needs 80–9F, F0 needs 90–BF
        // and F4 needs 80–8F. Every other lead accepts 80–BF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // n grows over the longest valid start of the sequence and stops at the first bad byte or
        // the end of the text. A lead outside C2–F4 has length 0, so n stays 1.
        std::size_t n = 1;
        while (length != 0 && n < length && i + n < text.size()) {
            const auto c = static_cast<unsigned char>(text[i + n]);
            if (n == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
            ++n;
        }
        // EF BF BE and EF BF BF encode U+FFFE and U+FFFF. Checking n == 3 first guarantees both
        // bytes exist.
        const bool noncharacter = n == 3 && lead == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                  static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        // Each maximal ill-formed part becomes one U+FFFD. For "E4 B8 41", n stops at 2, one
        // U+FFFD is written, and 'A' is then read normally.
        if (length != 0 && n == length && !noncharacter) out.append(text.substr(i, n));
        else out += kReplacement;
        i += n;
    }
    return out;
}

std::string Utf8Prefix(std::string_view utf8, std::size_t max_chars) {
    std::size_t pos = 0;
    // Characters are counted by lead-byte length only, with no validation of the bytes that
    // follow.
    for (std::size_t n = 0; n < max_chars && pos < utf8.size(); ++n) {
        pos += Utf8SequenceLength(static_cast<unsigned char>(utf8[pos]));
    }
    // If the last lead claims more bytes than remain (for example, a lone E4 at the end), pos
    // passes the end and is clamped here.
    return std::string(utf8.substr(0, std::min(pos, utf8.size())));
}

}  // namespace cheyuan::demo
