// The JPEG picture: header and pixels of any bytes end in a picture or a "JPEG error #n" /
// "JPEG image too large" failure, and a decoded picture is exactly as large as it says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/commands/jpeg_decoder.h"
#include "fuzz/fuzz_check.h"
#include "failure/failure.h"

namespace {

bool KnownFailure(const std::string& message) {
    return message.rfind("JPEG error #", 0) == 0 || message.rfind("JPEG image too large (", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Byte 0 picks the size the picture is shown at: the picture window's, a small one
    // (the decoder then scales down inside libjpeg), or none (full size).
    static const int kSizes[][2] = {{250, 250}, {16, 16}, {0, 0}, {1, 1000}};
    const int* shown = kSizes[data[0] & 3];
    const std::string_view jpeg(reinterpret_cast<const char*>(data) + 1, size - 1);
    cheyuan::JpegHeader header;
    try {
        header = cheyuan::ReadJpegHeader(jpeg);
    } catch (const cheyuan::Failure& failure) {
        FUZZ_CHECK(KnownFailure(failure.message()), failure.message());
        return 0;
    }
    FUZZ_CHECK(header.empty == jpeg.empty(), "empty");
    try {
        const cheyuan::JpegPixels pixels = cheyuan::DecodeJpeg(jpeg, shown[0], shown[1]);
        FUZZ_CHECK(pixels.width >= 1 && pixels.width <= header.width, std::to_string(pixels.width));
        FUZZ_CHECK(pixels.height >= 1 && pixels.height <= header.height, std::to_string(pixels.height));
        FUZZ_CHECK(pixels.stride % 4 == 0 && pixels.stride >= std::size_t(pixels.width) * 3,
                   std::to_string(pixels.stride));
        FUZZ_CHECK(pixels.rgb.size() == pixels.stride * std::size_t(pixels.height), std::to_string(pixels.rgb.size()));
    } catch (const cheyuan::Failure& failure) {
        FUZZ_CHECK(KnownFailure(failure.message()), failure.message());
        if (jpeg.empty()) FUZZ_CHECK(failure.message() == "JPEG error #42", failure.message());
    }
    return 0;
}
