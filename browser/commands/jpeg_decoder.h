#pragma once
// JPEG pictures through libjpeg (6b interface), without any GUI library: the header on
// loading, the pixels when the picture is first drawn. Failures carry libjpeg's message
// code, "JPEG error #<code>" (53: not a JPEG, 42: empty input).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cheyuan {

// Pictures claiming more pixels than this are refused before anything is allocated.
inline constexpr std::int64_t kMaxJpegPixels = 100'000'000;
// The most memory libjpeg may take for one picture's working buffers (a progressive
// picture's coefficients above all); a picture needing more fails like one above the pixel
// cap, before the memory is taken.
inline constexpr long kMaxJpegMemoryBytes = 128L << 20;
// The picture window's view, the size a picture is decoded for (the command-line client
// checks a picture at the same size).
inline constexpr int kPictureViewWidth = 277;
inline constexpr int kPictureViewHeight = 205;

struct JpegHeader {
    bool empty = false;  // no data at all: not a failure here, decoding fails with 42
    int width = 0;
    int height = 0;
    int components = 0;  // of the stored picture: 1 grey, 3 colour, 4 CMYK/YCCK
};

// Reads the header of JPEG data. Raises Failure("JPEG error #<code>") when libjpeg
// rejects it and Failure("JPEG image too large (<w>x<h>)") above kMaxJpegPixels.
JpegHeader ReadJpegHeader(std::string_view data);

struct JpegFile {
    std::string data;
    JpegHeader header;
};
// Reads a whole file and its header: the failures of ReadWholeFile ("Cannot open
// file ...") and of ReadJpegHeader.
JpegFile LoadJpegFile(const QString& path);

// 8-bit RGB pixels, rows of `stride` bytes (a multiple of 4), top row first.
struct JpegPixels {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<unsigned char> rgb;
};

// Decodes the whole picture. When maxWidth and maxHeight are positive, libjpeg scales
// by 1/2, 1/4 or 1/8 as long as the result still covers maxWidth x maxHeight, so a
// large photo is never decoded far beyond the size it is shown at. Decoder warnings
// are ignored (damaged or cut data gives what can be decoded). Raises the failures of
// ReadJpegHeader, "JPEG error #42" for empty data, "JPEG image too large (<w>x<h>)" when
// decoding would need more than kMaxJpegMemoryBytes; SilentAbort when the thread's cancel
// flag (call_cancel.h) is raised while rows are decoded.
JpegPixels DecodeJpeg(std::string_view data, int maxWidth = 0, int maxHeight = 0);

}  // namespace cheyuan
