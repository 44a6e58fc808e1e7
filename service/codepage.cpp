#include "service/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "service/cp936_extra.h"
#include "failure/failure.h"
#include "service/settings.h"

namespace cheyuan {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16 = "UTF-16LE";  // no byte order mark in or out
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif
constexpr const char* kUtf8 = "UTF-8";
constexpr char16_t kReplacement = 0xFFFD;

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

std::string UnknownCodePage(const std::string& name) {
    return "Unknown code page '" + name + "' (CHEYUAN_CODEPAGE)";
}

// Opening a descriptor loads and initialises a converter module, far too slow to do per
// payload; a descriptor carries conversion state, so it cannot be shared across threads.
// Each thread therefore keeps its own, for the life of the thread.
class DescriptorCache {
public:
    ~DescriptorCache() {
        for (auto& [key, cd] : cache_) iconv_close(cd);
    }

    iconv_t Get(const std::string& to, const std::string& from) {
        std::string key = to + '\n' + from;
        auto it = cache_.find(key);
        if (it == cache_.end()) {
            iconv_t cd = iconv_open(to.c_str(), from.c_str());
            if (cd == kNoDescriptor) return cd;
            it = cache_.emplace(std::move(key), cd).first;
        }
        iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return it->second;
    }

private:
    std::unordered_map<std::string, iconv_t> cache_;
};

iconv_t Descriptor(const std::string& to, const std::string& from, const std::string& codePage) {
    thread_local DescriptorCache cache;
    iconv_t cd = cache.Get(to, from);
    if (cd == kNoDescriptor) throw Failure(UnknownCodePage(codePage));
    return cd;
}

// How many bytes of UTF-8 input one refused character takes: the lead byte and the
// continuation bytes that belong to it, so that a malformed sequence never swallows
// the ASCII after it, and skipping always advances.
std::size_t Utf8SkipLength(const char* p, std::size_t left) {
    auto b = static_cast<unsigned char>(p[0]);
    std::size_t want = (b >= 0xF0 && b <= 0xF4) ? 4 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xC2 && b <= 0xDF) ? 2 : 1;
    std::size_t n = 1;
    while (n < want && n < left && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
    return n;
}

// The character at p in UTF-8, or U+FFFD for a malformed or cut sequence.
char32_t Utf8CharacterAt(const char* p, std::size_t left) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    std::size_t n = Utf8SkipLength(p, left);
    if (n == 1) return byte(0) < 0x80 ? byte(0) : 0xFFFD;
    if (n == 2 && byte(0) < 0xE0) return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    if (n == 3 && byte(0) < 0xF0) return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    if (n == 4) return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
    return 0xFFFD;
}

// The first UTF-16 unit at p (a private-use character is always a single unit).
char32_t Utf16UnitAt(const char* p, std::size_t) {
    char16_t unit;
    std::memcpy(&unit, p, 2);
    return unit;
}

// Where glibc leaves a code of Windows code page 936 unmapped, the character the Windows
// table gives it; len is how many bytes it takes.
std::optional<char16_t> Cp936ExtraAt(const char* p, std::size_t left, std::size_t& len) {
    auto lead = static_cast<std::uint8_t>(p[0]);
    if (auto single = cp936::DecodeSingle(lead)) {
        len = 1;
        return single;
    }
    if (left < 2) return std::nullopt;
    len = 2;
    return cp936::DecodeDouble(lead, static_cast<std::uint8_t>(p[1]));
}

// Encoding to the code page: a character iconv refuses (one the code page lacks, or a
// malformed input sequence) becomes '?' and the conversion goes on after it;
// skipLength says how far the refused character reaches in the input. With cp936Extras,
// a refused character that Windows code page 936 has gets its code from that table.
template <typename SkipLength, typename CharacterAt>
std::string Encode(iconv_t cd, const char* in, std::size_t inLeft, SkipLength skipLength,
                   bool cp936Extras, CharacterAt characterAt) {
    std::string out;
    // A double-byte code page needs no more bytes than UTF-8 or UTF-16 give it; other
    // code pages are served by growing below.
    out.resize(inLeft + 16);
    std::size_t used = 0;
    while (true) {
        char* dst = out.data() + used;
        std::size_t outLeft = out.size() - used;
        std::size_t rc = iconv(cd, const_cast<char**>(&in), &inLeft, &dst, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            // Flush any shift state (stateful code pages) at the end of the text.
            char* flushDst = out.data() + used;
            std::size_t flushLeft = out.size() - used;
            if (iconv(cd, nullptr, nullptr, &flushDst, &flushLeft) != static_cast<std::size_t>(-1)) {
                used = out.size() - flushLeft;
                break;
            }
            if (errno != E2BIG) break;
            out.resize(out.size() * 2);
            continue;
        }
        const int error = errno;
        if (error == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (outLeft < 2) out.resize(out.size() * 2 + 16);
        const std::uint16_t extra =
            cp936Extras && error == EILSEQ ? cp936::Encode(characterAt(in, inLeft)) : 0;
        if (extra > 0xFF) out[used++] = static_cast<char>(extra >> 8);
        out[used++] = extra ? static_cast<char>(extra & 0xFF) : '?';
        if (error == EINVAL) break;  // a cut sequence at the end
        std::size_t skip = std::min(inLeft, skipLength(in, inLeft));
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

}  // namespace

CodePage::CodePage(std::string name) : name_(std::move(name)), cp936Extras_(cp936::IsCp936Name(name_.c_str())) {
    // Check both directions now, so that a wrong setting shows at once and not in
    // the middle of a command.
    Descriptor(kUtf16, name_, name_);
    Descriptor(name_, kUtf16, name_);
    std::string ascii(128, '\0');
    for (int i = 0; i < 128; ++i) ascii[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const std::u16string decoded = toUtf16(ascii);
    asciiIsIdentity_ = decoded.size() == 128;
    for (std::size_t i = 0; asciiIsIdentity_ && i < 128; ++i) asciiIsIdentity_ = decoded[i] == i;
}

const CodePage& CodePage::Local() {
    // The setting is read on every call (tests change it); one object per name lives
    // for the program's life so that the returned reference stays valid.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CodePage>> pages;
    std::string name = settings::CodePageName();
    std::lock_guard lock(mutex);
    auto it = pages.find(name);
    if (it == pages.end()) it = pages.emplace(name, std::make_unique<CodePage>(name)).first;
    return *it->second;
}

void CodePage::CheckLocal() { Local(); }

void CodePage::toUtf16(std::string_view bytes, Utf16Sink& sink) const {
    iconv_t cd = Descriptor(kUtf16, name_, name_);
    const char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    // One byte never gives more than one UTF-16 unit in the code pages in use; a
    // code page that does is served by growing below. The sink leaves the room
    // uninitialised: the first touch of a large fresh buffer is the costly part, so it
    // is written exactly once.
    std::size_t size = inLeft + 8;
    char16_t* out = sink.resize(size);
    std::size_t used = 0;  // in UTF-16 units
    while (true) {
        char* dst = reinterpret_cast<char*>(out + used);
        std::size_t outLeft = (size - used) * 2;
        std::size_t rc = iconv(cd, const_cast<char**>(&in), &inLeft, &dst, &outLeft);
        used = size - outLeft / 2;
        if (rc != static_cast<std::size_t>(-1)) break;
        const int error = errno;
        if (error == E2BIG || used == size) {
            size = size * 2 + 8;
            out = sink.resize(size);
            if (error == E2BIG) continue;
        }
        std::size_t extraLength = 0;
        if (cp936Extras_) {
            if (auto extra = Cp936ExtraAt(in, inLeft, extraLength)) {
                out[used++] = *extra;
                in += extraLength;
                inLeft -= extraLength;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
        }
        // EILSEQ: an invalid sequence; one byte is dropped for the replacement so that
        // the bytes after it are read again. EINVAL: a character cut off at the end.
        out[used++] = kReplacement;
        if (error == EINVAL || inLeft <= 1) break;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    sink.resize(used);
}

std::u16string CodePage::toUtf16(std::string_view bytes) const {
    struct Sink final : Utf16Sink {
        std::u16string text;
        char16_t* resize(std::size_t units) override {
            text.resize(units);
            return text.data();
        }
    } sink;
    toUtf16(bytes, sink);
    return std::move(sink.text);
}

std::string CodePage::toUtf8(std::string_view bytes) const {
    const std::u16string text = toUtf16(bytes);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(kReplacement);  // half a pair is no character
        } else {
            put(u);
        }
    }
    return out;
}

std::vector<std::size_t> CodePage::byteOffsets(std::string_view bytes,
                                               const std::vector<std::int64_t>& positions) const {
    std::vector<std::size_t> offsets;
    offsets.reserve(positions.size());
    if (asciiIsIdentity_ && std::none_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
        for (std::int64_t p : positions) offsets.push_back(std::min(static_cast<std::size_t>(std::max<std::int64_t>(p, 0)), bytes.size()));
        return offsets;
    }
    // Decoding again with the output cut at each position makes iconv stop exactly
    // there; invalid bytes are counted as toUtf16 counts them (one U+FFFD each). The
    // input is cut too, to about what the wanted characters can take: iconv converts
    // all the input it is given into an inner buffer first and redoes the part that
    // did not fit, so a short output with a long input costs the whole input each time.
    iconv_t cd = Descriptor(kUtf16, name_, name_);
    const char* const begin = bytes.data();
    const char* in = begin;
    std::size_t inLeft = bytes.size();
    std::int64_t unit = 0;
    bool ended = inLeft == 0;
    bool wholeInput = false;  // the cut input ended inside a character: take it all once
    constexpr std::int64_t kScratchUnits = 4096;
    constexpr std::size_t kMaxBytesPerUnit = 4;
    char16_t scratch[kScratchUnits];
    for (std::int64_t target : positions) {
        while (unit < target && !ended) {
            if (asciiIsIdentity_ && !wholeInput) {
                // At a character boundary an ASCII byte is one character by itself:
                // item codes and separators need no conversion at all.
                const std::size_t n = std::min(static_cast<std::size_t>(target - unit), inLeft);
                std::size_t k = 0;
                while (k < n && !(static_cast<unsigned char>(in[k]) & 0x80)) ++k;
                in += k;
                inLeft -= k;
                unit += static_cast<std::int64_t>(k);
                if (inLeft == 0) ended = true;
                if (unit >= target || ended) break;
            }
            const std::int64_t want = std::min(target - unit, kScratchUnits);
            char* dst = reinterpret_cast<char*>(scratch);
            std::size_t outLeft = static_cast<std::size_t>(want) * 2;
            const std::size_t limit =
                wholeInput ? inLeft : std::min(inLeft, static_cast<std::size_t>(want) * kMaxBytesPerUnit + 4);
            wholeInput = false;
            std::size_t chunkLeft = limit;
            const std::size_t rc = iconv(cd, const_cast<char**>(&in), &chunkLeft, &dst, &outLeft);
            const int error = errno;
            inLeft -= limit - chunkLeft;
            const std::int64_t got = want - static_cast<std::int64_t>(outLeft / 2);
            unit += got;
            if (rc != static_cast<std::size_t>(-1)) {
                if (inLeft == 0) ended = true;
                continue;
            }
            if (error == EINVAL && inLeft > chunkLeft) {
                wholeInput = true;  // only the cut made the character incomplete
                continue;
            }
            if (error == E2BIG) {
                if (got == 0) {
                    // One unit was wanted and the next character takes two (a
                    // surrogate pair): step over the whole character.
                    dst = reinterpret_cast<char*>(scratch);
                    outLeft = 4;
                    chunkLeft = std::min<std::size_t>(inLeft, 2 * kMaxBytesPerUnit);
                    const std::size_t given = chunkLeft;
                    iconv(cd, const_cast<char**>(&in), &chunkLeft, &dst, &outLeft);
                    inLeft -= given - chunkLeft;
                    unit += static_cast<std::int64_t>((4 - outLeft) / 2);
                    if (outLeft == 4) ended = true;  // no progress: never loop
                }
                continue;
            }
            if (unit >= target) break;  // the invalid byte starts the character after target
            unit += 1;                  // one U+FFFD, or one character of the Windows table
            std::size_t extraLength = 0;
            if (cp936Extras_ && Cp936ExtraAt(in, inLeft, extraLength)) {
                in += extraLength;
                inLeft -= extraLength;
                if (inLeft == 0) ended = true;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            if (error == EINVAL || inLeft <= 1) {
                in += inLeft;
                inLeft = 0;
                ended = true;
                break;
            }
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        offsets.push_back(ended && unit < target ? bytes.size() : static_cast<std::size_t>(in - begin));
    }
    return offsets;
}

std::string CodePage::fromUtf16(std::u16string_view text) const {
    iconv_t cd = Descriptor(name_, kUtf16, name_);
    const char* in = reinterpret_cast<const char*>(text.data());
    return Encode(cd, in, static_cast<std::size_t>(text.size()) * 2,
                  [](const char* p, std::size_t left) -> std::size_t {
                      char16_t unit;
                      std::memcpy(&unit, p, 2);
                      if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
                          char16_t next;
                          std::memcpy(&next, p + 2, 2);
                          if (next >= 0xDC00 && next <= 0xDFFF) return 4;  // a whole pair
                      }
                      return 2;
                  },
                  cp936Extras_, Utf16UnitAt);
}

std::string CodePage::fromUtf8(std::string_view utf8) const {
    iconv_t cd = Descriptor(name_, kUtf8, name_);
    return Encode(cd, utf8.data(), utf8.size(), Utf8SkipLength, cp936Extras_, Utf8CharacterAt);
}

}  // namespace cheyuan
