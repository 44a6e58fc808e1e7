#pragma once
// Test pictures made with libjpeg's own compressor, in memory.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace cheyuan::testing {

struct Rgb {
    unsigned char r, g, b;
};

// Quadrant colours of the test pictures: red, green / blue, white.
inline Rgb QuadrantColour(int x, int y, int width, int height) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

enum class JpegKind { Colour, Grey, AdobeCmyk };

// A baseline JPEG of width x height whose pixel (x, y) has colour(x, y). No chroma
// subsampling, so colour edges on 8-pixel boundaries stay sharp.
// progressive: written as a series of scans (jpeg_simple_progression).
inline std::string MakeJpeg(int width, int height, JpegKind kind = JpegKind::Colour,
                            const std::function<Rgb(int, int)>& colour = {}, bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = kind == JpegKind::Grey ? 1 : kind == JpegKind::AdobeCmyk ? 4 : 3;
    c.in_color_space = kind == JpegKind::Grey ? JCS_GRAYSCALE : kind == JpegKind::AdobeCmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(std::size_t(width) * std::size_t(c.input_components));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < width; ++x) {
            const Rgb p = colour ? colour(x, y) : QuadrantColour(x, y, width, height);
            unsigned char* q = row.data() + std::size_t(x) * std::size_t(c.input_components);
            if (kind == JpegKind::Grey) {
                q[0] = p.r;
            } else if (kind == JpegKind::AdobeCmyk) {
                // Inverted CMYK as Adobe's writers store it, with K always "no black".
                q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = 255;
            } else {
                q[0] = p.r, q[1] = p.g, q[2] = p.b;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// Rewrites the frame header's dimensions: a picture that claims another size.
inline std::string WithClaimedSize(std::string jpeg, int width, int height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(height >> 8), jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8), jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

inline bool Near(int a, int b, int tolerance = 24) { return a - b <= tolerance && b - a <= tolerance; }

}  // namespace cheyuan::testing
