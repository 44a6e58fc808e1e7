/*
 * Draws pictures as colour functions and turns them into JPEG bytes. RenderPillJpeg and
 * RenderSealJpeg each build a sampling lambda that maps a point to a colour. Rasterise averages
 * nine samples per pixel into a row-major RGB buffer. EncodeJpeg hands that buffer to libjpeg
 * through CompressRgb, which turns libjpeg's fatal errors into a return code by longjmp.
 * ParseColour and ParsePillShape turn text into the values a PillDrawing holds.
 */
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace cheyuan::demo {
namespace {

// base must stay the first member. libjpeg only keeps a pointer to the jpeg_error_mgr, and
// JumpOnError casts that pointer back to the whole struct to reach jump.
struct JumpingErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces libjpeg's standard error_exit, which would end the process. It never returns; it sends
// control back to the setjmp in CompressRgb.
void JumpOnError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JumpingErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

// C-style on purpose: nothing with a destructor lives between setjmp and the libjpeg
// calls, so the longjmp skips no cleanup. Returns 0 or libjpeg's message code; on success
// *out/*out_size hold a malloc'ed buffer.
int CompressRgb(const std::uint8_t* rgb, int width, int height, int quality,
                unsigned char** out, unsigned long* out_size) {
    jpeg_compress_struct cinfo;
    JumpingErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpOnError;
    *out = nullptr;
    *out_size = 0;
    // setjmp returns 0 on the first pass. It returns 1 only after JumpOnError, when the compressor
    // and any partly written output buffer are released.
    if (setjmp(errors.jump)) {
        int code = errors.base.msg_code;
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        // A message code of 0 becomes -1, so a failure is never reported as success.
        return code == 0 ? -1 : code;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are width*3 bytes apart. The const_cast only satisfies JSAMPROW's non-const type.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

struct ColourF {
    double r, g, b;
};

ColourF ToF(Rgb c) { return {double(c.r), double(c.g), double(c.b)}; }

ColourF Scale(ColourF c, double k) { return {c.r * k, c.g * k, c.b * k}; }

// Samples (x, y) -> colour on a 3x3 grid per pixel so that edges come out smooth.
std::vector<std::uint8_t> Rasterise(int width, int height,
                                    const std::function<ColourF(double, double)>& sample) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    constexpr int kGrid = 3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ColourF sum{0, 0, 0};
            for (int sy = 0; sy < kGrid; ++sy) {
                for (int sx = 0; sx < kGrid; ++sx) {
                    // The sub-sample offsets are (sx + 0.5) / 3, that is 1/6, 1/2 and 5/6 of the
                    // pixel in each direction.
                    ColourF c = sample(x + (sx + 0.5) / kGrid, y + (sy + 0.5) / kGrid);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            auto clamp = [](double v) {
                // Divides by the nine samples, adds 0.5 to round, and clamps to 0–255 before the
                // cast. Example: four samples of 255 and five of 0 give 113.3 + 0.5, stored as
                // 113. The clamp also absorbs colours that lighting scaled above 255.
                return static_cast<std::uint8_t>(std::clamp(v / (kGrid * kGrid) + 0.5, 0.0, 255.0));
            };
            std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
            pixels[at] = clamp(sum.r);
            pixels[at + 1] = clamp(sum.g);
            pixels[at + 2] = clamp(sum.b);
        }
    }
    return pixels;
}

// Whether (x, y), relative to the pill's centre, lies inside the pill outline.
bool InsidePill(PillShape shape, double x, double y) {
    switch (shape) {
    case PillShape::Round:
        return x * x + y * y <= 80.0 * 80.0;
    case PillShape::Oval:
        return (x * x) / (105.0 * 105.0) + (y * y) / (62.0 * 62.0) <= 1.0;
    case PillShape::Capsule: {
        // A stadium: a rectangle with half-circle ends.
        const double half_length = 70.0, radius = 45.0;
        // dx is the distance past the straight part, and 0 along it. Example: x = 100 gives dx =
        // 30, and with y = 0 the point is inside because 900 <= 2025. The capsule therefore
        // reaches 115 on either side of the centre.
        double dx = std::max(0.0, std::abs(x) - half_length);
        return dx * dx + y * y <= radius * radius;
    }
    case PillShape::Oblong: {
        // A rounded rectangle 220 by 100 whose corners are quarter circles of radius 30. dx and dy
        // measure how far the point lies beyond the inner rectangle of ±80 by ±20.
        const double half_w = 110.0, half_h = 50.0, corner = 30.0;
        double dx = std::max(0.0, std::abs(x) - (half_w - corner));
        double dy = std::max(0.0, std::abs(y) - (half_h - corner));
        return dx * dx + dy * dy <= corner * corner;
    }
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

}  // namespace

Rgb ParseColour(const std::string& text) {
    // Length and hex digits are checked first, so std::stoi below always gets two hex digits and
    // cannot throw.
    if (text.size() != 7 || text[0] != '#') throw std::invalid_argument("colour must be #rrggbb: " + text);
    for (std::size_t i = 1; i < 7; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            throw std::invalid_argument("colour must be #rrggbb: " + text);
    }
    auto channel = [&](std::size_t at) {
        return static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16));
    };
    // Example: "#1a2B3c" gives 26, 43, 60. The case of the digits does not matter.
    return {channel(1), channel(3), channel(5)};
}

PillShape ParsePillShape(const std::string& text) {
    // Matching is exact and case-sensitive, so "Round" is refused.
    if (text == "round") return PillShape::Round;
    if (text == "oval") return PillShape::Oval;
    if (text == "capsule") return PillShape::Capsule;
    if (text == "oblong") return PillShape::Oblong;
    throw std::invalid_argument("unknown pill shape: " + text);
}

std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int code = CompressRgb(rgb, width, height, quality, &buffer, &size);
    if (code != 0) throw std::runtime_error("JPEG encoder error #" + std::to_string(code));
    // The malloc'ed buffer from CompressRgb is copied into the string and freed here. On failure
    // CompressRgb has already freed it and set it to null.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string RenderPillJpeg(const PillDrawing& drawing) {
    // The centre sits 6 pixels above the middle, at (160, 114), which leaves room for the shadow
    // falling 9 right and 12 down.
    const double cx = kPictureWidth / 2.0, cy = kPictureHeight / 2.0 - 6;
    const ColourF background = ToF(drawing.background);
    const ColourF body = ToF(drawing.body);
    const ColourF accent = ToF(drawing.accent);
    auto sample = [&](double px, double py) -> ColourF {
        double x = px - cx, y = py - cy;
        if (InsidePill(drawing.shape, x, y)) {
            bool right_half = drawing.shape == PillShape::Capsule && x > 0;
            // A band 5 pixels wide, where |x| < 2.5, forms the score line on every shape except
            // the capsule.
            bool score_line = drawing.shape != PillShape::Capsule && std::abs(x) < 2.5;
            ColourF base = right_half || score_line ? accent : body;
            // Light from the upper left, so the flat outline reads as a rounded body.
            double light = 1.08 - 0.0016 * x - 0.0022 * y;
            return Scale(base, std::clamp(light, 0.7, 1.25));
        }
        // This test is reached only outside the pill. A point inside a copy of the pill moved 9
        // right and 12 down is darkened to 72%, so the shadow shows below and to the right.
        if (InsidePill(drawing.shape, x - 9, y - 12)) return Scale(background, 0.72);
        return background;
    };
    auto pixels = Rasterise(kPictureWidth, kPictureHeight, sample);
    return EncodeJpeg(pixels.data(), kPictureWidth, kPictureHeight, 88);
}

std::string RenderSealJpeg() {
    constexpr int kSize = 96;
    const double c = kSize / 2.0;
    const ColourF red{200, 30, 36}, paper{255, 255, 255};
    // Five-pointed star: inside when the angular distance to the nearest point allows it.
    auto inside_star = [](double x, double y, double outer) {
        const double pi = std::acos(-1.0);
        double r = std::hypot(x, y);
        if (r > outer) return false;
        // The arguments are x and -y because image rows grow downwards, so -y points up.
        double angle = std::atan2(x, -y);  // 0 points up
        double sector = 2 * pi / 5;
        // a is the angle measured from the middle of its 72° sector and lies in [-36°, 36°). The
        // outer fmod folds the negative angles from atan2 into range.
        double a = std::fmod(std::abs(std::fmod(angle, sector) + sector), sector) - sector / 2;
        // Edge of a star with inner radius outer*0.382 in polar form.
        double inner = outer * 0.382;
        double t = std::abs(a) / (sector / 2);
        // The limit falls from outer at t = 0 to inner at t = 1. With outer 26, inner is 9.93, and
        // t = 0.5 gives a limit of about 14.4.
        double limit = outer * inner / (inner + (outer - inner) * t);
        return r <= limit;
    };
    auto sample = [&](double px, double py) -> ColourF {
        double x = px - c, y = py - c;
        double r = std::hypot(x, y);
        // A ring 6 pixels wide between radii 38 and 44, centred in the 96-pixel square.
        if (r <= 44 && r >= 38) return red;
        if (inside_star(x, y, 26)) return red;
        return paper;
    };
    auto pixels = Rasterise(kSize, kSize, sample);
    return EncodeJpeg(pixels.data(), kSize, kSize, 85);
}

}  // namespace cheyuan::demo
