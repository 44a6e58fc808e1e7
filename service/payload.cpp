// Reply payloads.
//
// Malformed tails of the Base64 text, which the service never sends but an untrusted
// reply may hold, are decoded by the same byte rules as every other group, using only
// the characters that are there:
// - an incomplete final group of one kept character gives nothing; of two characters,
//   its first byte; of three, its first two bytes, or only the first when the third
//   character is "=";
// - a complete group whose third character is "=" and whose fourth is not gives its
//   first byte only: the fourth character is taken as part of that group and dropped,
//   and decoding goes on with the next group.
// Nothing is ever produced from characters that are not there, and nothing fails.
#include "service/payload.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CHEYUAN_BASE64_AVX2 1
#endif

#include "service/codepage.h"

namespace cheyuan {
namespace {

constexpr std::uint8_t kPad = 64;    // "=" takes part in the byte rules as 64
constexpr std::uint8_t kSkip = 0xFF;  // not kept

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kSkip;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    t['='] = kPad;
    return t;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

// The bulk loop looks each character up already shifted to its place in the 24 bits of
// a group; anything that is not a plain alphabet character sets bit 24, so one test
// after the four lookups tells whether the group needs the careful path.
constexpr std::uint32_t kNotPlain = 1u << 24;
constexpr std::array<std::uint32_t, 256> MakeShiftedTable(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = kDecode[c] < 64 ? std::uint32_t{kDecode[c]} << shift : kNotPlain;
    return t;
}
constexpr std::array<std::uint32_t, 256> kShift18 = MakeShiftedTable(18);
constexpr std::array<std::uint32_t, 256> kShift12 = MakeShiftedTable(12);
constexpr std::array<std::uint32_t, 256> kShift6 = MakeShiftedTable(6);
constexpr std::array<std::uint32_t, 256> kShift0 = MakeShiftedTable(0);

inline std::uint32_t PlainGroup(const unsigned char* p) {
    return kShift18[p[0]] | kShift12[p[1]] | kShift6[p[2]] | kShift0[p[3]];
}

// Stores the three bytes of a group with one 4-byte write; the fourth byte is scratch
// that the next group overwrites (the buffer has one byte of slack for the last).
inline void Store3(char* out, std::uint32_t v) {
    const std::uint32_t be = __builtin_bswap32(v << 8);
    __builtin_memcpy(out, &be, 4);
}

// Appends the bytes of one group of `count` kept characters (values with "=" as 64),
// count 1 to 4, by the byte rules; results are cut to 8 bits.
inline char* EmitGroup(char* out, const std::uint8_t* g, int count) {
    if (count < 2) return out;
    *out++ = static_cast<char>((g[0] << 2) | (g[1] >> 4));
    if (count < 3 || g[2] == kPad) return out;
    *out++ = static_cast<char>((g[1] << 4) | (g[2] >> 2));
    if (count < 4 || g[3] == kPad) return out;
    *out++ = static_cast<char>((g[2] << 6) | g[3]);
    return out;
}

#ifdef CHEYUAN_BASE64_AVX2
// Clean runs of 32 alphabet characters at a time (the nibble-table method: two shuffles
// classify every byte, a third gives the offset from ASCII to its 6-bit value). Stops at
// the first block holding anything else, which the scalar loop then takes. Needs 8 bytes
// of output slack per block: a store writes 32 bytes of which 24 are decoded.
__attribute__((target("avx2"))) std::size_t DecodeAvx2(const unsigned char* in, std::size_t n,
                                                       char*& out) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i packShuffle =
        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8,
                         14, 13, 12, -1, -1, -1, -1);
    const __m256i packLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t i = 0;
    while (i + 64 <= n) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(src, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(src, mask2F);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi)) break;
        const __m256i eq2F = _mm256_cmpeq_epi8(src, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        const __m256i values = _mm256_add_epi8(src, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, packShuffle), packLanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
        out += 24;
        i += 32;
    }
    return i;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Decodes `in` into `out`, which has room for 3 bytes per 4 input bytes rounded up and
// one byte more; returns the end of what was written. With stopAtNonAscii, returns
// nullptr on the first byte above 127 instead: such a reply must go through the code
// page first, and noticing it here spares a separate pass over every reply.
char* DecodeBase64(const unsigned char* in, std::size_t n, char* out, bool stopAtNonAscii) {
    std::size_t i = 0;
    while (true) {
#ifdef CHEYUAN_BASE64_AVX2
        // Room left for the output is at least 3/4 of the input left plus slack, so a
        // 64-byte input margin leaves the 8 bytes a 32-byte store spills over.
        if (kHaveAvx2) i += DecodeAvx2(in + i, n - i, out);
#endif
        // Clean groups of four alphabet characters, the bulk of any reply; anything
        // else (a line break, a pad, a stray byte) falls to the careful path below.
        while (i + 8 <= n) {
            const std::uint32_t v0 = PlainGroup(in + i), v1 = PlainGroup(in + i + 4);
            if ((v0 | v1) & kNotPlain) break;
            Store3(out, v0);
            Store3(out + 3, v1);
            out += 6;
            i += 8;
        }
        while (i + 4 <= n) {
            const std::uint32_t v = PlainGroup(in + i);
            if (v & kNotPlain) break;
            Store3(out, v);
            out += 3;
            i += 4;
        }
        if (i >= n) return out;
        // One group character by character, skipping what is not kept; a pad does not
        // end decoding.
        std::uint8_t g[4];
        int count = 0;
        while (i < n && count < 4) {
            if (stopAtNonAscii && in[i] >= 0x80) return nullptr;
            const std::uint8_t v = kDecode[in[i++]];
            if (v != kSkip) g[count++] = v;
        }
        out = EmitGroup(out, g, count);
        if (count < 4) return out;
    }
}

// Decodes bytes that are either all ASCII or already in the code page; with
// stopAtNonAscii, returns false (and nothing) when a byte above 127 shows up.
bool DecodeBytes(std::string_view bytes, bool stopAtNonAscii, std::string& out) {
    // Every 4 input bytes give at most 3 (and a last group's store needs one byte of
    // slack); written once, then cut to what was produced.
    const std::size_t room = (bytes.size() / 4) * 3 + 4;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    bool complete = true;
#ifdef __cpp_lib_string_resize_and_overwrite
    out.resize_and_overwrite(room, [&](char* p, std::size_t) -> std::size_t {
        char* end = DecodeBase64(in, bytes.size(), p, stopAtNonAscii);
        complete = end != nullptr;
        return complete ? static_cast<std::size_t>(end - p) : 0;
    });
#else
    out.resize(room);
    char* end = DecodeBase64(in, bytes.size(), out.data(), stopAtNonAscii);
    complete = end != nullptr;
    out.resize(complete ? static_cast<std::size_t>(end - out.data()) : 0);
#endif
    return complete;
}

}  // namespace

std::string DecodeReply(std::string_view replyUtf8) {
    std::string out;
    if (DecodeBytes(replyUtf8, true, out)) return out;
    // Other characters turn into code page bytes first, and those bytes (trail bytes of
    // a double-byte character may be letters) are kept or skipped like all others.
    DecodeBytes(CodePage::Local().fromUtf8(replyUtf8), false, out);
    return out;
}

std::string DecodeReplyInPlace(std::string&& replyUtf8) {
    std::string text = std::move(replyUtf8);
    // Non-ASCII text goes through the code page first, which needs the text as it is.
    for (unsigned char c : text)
        if (c >= 0x80) return DecodeReply(text);
    // Every step of the decoder writes at most 3 bytes for 4 read, and only behind what
    // it has read (a block is loaded before its bytes are stored), so the text's own
    // buffer can take the bytes: no fresh memory for a picture's payload.
    char* const begin = text.data();
    char* end = DecodeBase64(reinterpret_cast<const unsigned char*>(begin), text.size(), begin, false);
    text.resize(static_cast<std::size_t>(end - begin));
    return text;
}

std::string PayloadUtf8(std::string_view decoded) { return CodePage::Local().toUtf8(decoded); }

bool IsNoticeBytes(std::string_view decoded) { return decoded.size() >= 2 && decoded[1] == '|'; }

}  // namespace cheyuan
