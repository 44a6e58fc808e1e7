// The JPEG decoder with pictures made by libjpeg's compressor.
#include <gtest/gtest.h>

#include <fstream>

#include <jpeglib.h>
#include <jerror.h>

#include "tests/support/failure_of.h"
#include "browser/commands/jpeg_decoder.h"
#include "failure/failure.h"
#include "tests/browser/test_jpeg_writer.h"
#include "tests/support/test_env.h"

namespace cheyuan {
namespace {

using testing::JpegKind;
using testing::MakeJpeg;
using testing::Near;
using testing::QuadrantColour;
using testing::Rgb;

// Rows are stride bytes apart and each pixel takes three bytes in R, G, B order. The row offset
// therefore uses stride, not width * 3.
Rgb PixelAt(const JpegPixels& p, int x, int y) {
    const unsigned char* q = p.rgb.data() + std::size_t(y) * p.stride + std::size_t(x) * 3;
    return {q[0], q[1], q[2]};
}

// Checks a pixel a little inside each quadrant's outer corner.
void ExpectQuadrants(const JpegPixels& p, const std::string& row) {
    // The four samples sit m = 2 pixels in from each outer corner. The expected colour comes from
    // QuadrantColour at the decoded size, so the same check works on scaled output.
    const int w = p.width, h = p.height, m = 2;
    for (auto [x, y] : {std::pair{m, m}, {w - 1 - m, m}, {m, h - 1 - m}, {w - 1 - m, h - 1 - m}}) {
        const Rgb want = QuadrantColour(x, y, w, h), got = PixelAt(p, x, y);
        // Near allows 24 per channel either way, which covers the colour drift of lossy
        // compression.
        EXPECT_TRUE(Near(got.r, want.r) && Near(got.g, want.g) && Near(got.b, want.b))
            << row << ": pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << ","
            << int(got.b) << ", expected " << int(want.r) << "," << int(want.g) << "," << int(want.b);
    }
}

using cheyuan::testing::FailureOf;

// A 3000x2000 picture at one eighth is 375x250, which still covers the 277x205 view. At half
// scale, 600x420 gives 300x210, which covers it. But 600x400 gives 300x200, five rows short of
// 205, so full size is used, not some scale in between. A zero view, or a picture smaller than the
// view, decodes whole.
TEST(JpegDecoder, DecodesAtTheSmallestScaleThatCoversTheView) {
    struct Row {
        const char* name;
        int width, height, maxWidth, maxHeight, wantWidth, wantHeight;
    };
    const Row rows[] = {
        {"large_photo_by_eighth", 3000, 2000, 277, 205, 375, 250},
        {"half_still_covers", 600, 420, 277, 205, 300, 210},
        {"half_one_row_short", 600, 400, 277, 205, 600, 400},
        {"smaller_than_view", 64, 32, 277, 205, 64, 32},
        {"no_view_size_full", 48, 40, 0, 0, 48, 40},
    };
    for (const Row& r : rows) {
        const std::string jpeg = MakeJpeg(r.width, r.height);
        const JpegHeader header = ReadJpegHeader(jpeg);
        EXPECT_EQ(header.width, r.width) << r.name;
        EXPECT_EQ(header.height, r.height) << r.name;
        const JpegPixels p = DecodeJpeg(jpeg, r.maxWidth, r.maxHeight);
        EXPECT_EQ(p.width, r.wantWidth) << r.name;
        EXPECT_EQ(p.height, r.wantHeight) << r.name;
        // For a 375-pixel row, 1125 bytes are needed, so a stride that is a multiple of 4 is at
        // least 1128.
        EXPECT_EQ(p.stride % 4, 0u) << r.name;
        EXPECT_GE(p.stride, std::size_t(p.width) * 3) << r.name;
        ExpectQuadrants(p, r.name);
    }
}

TEST(JpegDecoder, EveryColourSpaceComesOutAsRgb) {
    struct Row {
        const char* name;
        JpegKind kind;
        int components;
    };
    for (const Row& r : {Row{"colour", JpegKind::Colour, 3}, Row{"adobe_cmyk", JpegKind::AdobeCmyk, 4}}) {
        const std::string jpeg = MakeJpeg(32, 32, r.kind);
        EXPECT_EQ(ReadJpegHeader(jpeg).components, r.components) << r.name;
        ExpectQuadrants(DecodeJpeg(jpeg), r.name);
    }
    // The left half (x < 16) is 30 and the right half is 220. Samples at x = 2 and x = 29 avoid
    // the edge between them.
    const auto grey = [](int x, int) { return x < 16 ? Rgb{30, 30, 30} : Rgb{220, 220, 220}; };
    const JpegPixels p = DecodeJpeg(MakeJpeg(32, 8, JpegKind::Grey, grey));
    // The header is read from a separate 8x8 grey picture, which reports one component.
    EXPECT_EQ(ReadJpegHeader(MakeJpeg(8, 8, JpegKind::Grey)).components, 1);
    for (auto [x, want] : {std::pair{2, 30}, {29, 220}}) {
        const Rgb got = PixelAt(p, x, 4);
        // Grey output must come out as RGB with all three channels equal.
        EXPECT_TRUE(Near(got.r, want) && got.r == got.g && got.g == got.b)
            << "grey pixel " << x << " is " << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
}

TEST(JpegDecoder, Failures) {
    const std::string small = MakeJpeg(8, 8);
    struct Row {
        const char* name;
        std::function<void()> action;
        std::string want;
    };
    // libjpeg errors pass through as "JPEG error #" and their number. The size check applies with
    // or without a view size, so scaling does not avoid it. 10000x10001 is one row past the
    // 10000x10000 that is accepted at the limit.
    const Row rows[] = {
        {"text_header", [] { ReadJpegHeader("hello, not a picture"); }, "JPEG error #53"},
        {"text_decode", [] { DecodeJpeg("hello, not a picture"); }, "JPEG error #53"},
        {"png_signature", [] { ReadJpegHeader("\x89PNG\r\n\x1a\n"); }, "JPEG error #53"},
        {"empty_decode", [] { DecodeJpeg(""); }, "JPEG error #42"},
        {"claims_too_many_pixels",
         [&] { ReadJpegHeader(testing::WithClaimedSize(small, 10000, 10001)); },
         "JPEG image too large (10000x10001)"},
        {"decode_claims_too_many_pixels",
         [&] { DecodeJpeg(testing::WithClaimedSize(small, 65000, 65000), 277, 205); },
         "JPEG image too large (65000x65000)"},
        {"missing_file", [] { LoadJpegFile("/nonexistent-folder/x.jpg"); },
         "Cannot open file \"/nonexistent-folder/x.jpg\". No such file or directory"},
    };
    // Each row's action must fail with exactly the text in want.
    for (const Row& r : rows) EXPECT_EQ(FailureOf(r.action), r.want) << r.name;
}

TEST(JpegDecoder, EmptyDataLoadsAndFailsOnlyWhenDecoded) {
    testing::TempDir dir;
    // Opening and closing the stream at once leaves a zero-byte file.
    std::ofstream(dir.file("empty.jpg")).close();
    JpegFile file;
    // Loading accepts the empty file and marks the header as empty. Only decoding its data fails,
    // with the same error as DecodeJpeg("").
    ASSERT_NO_THROW(file = LoadJpegFile(QString::fromStdString(dir.file("empty.jpg"))));
    EXPECT_TRUE(file.header.empty);
    EXPECT_EQ(FailureOf([&] { DecodeJpeg(file.data); }), "JPEG error #42");
}

TEST(JpegDecoder, AtTheLimitTheHeaderIsAccepted) {
    const JpegHeader h = ReadJpegHeader(testing::WithClaimedSize(MakeJpeg(8, 8), 10000, 10000));
    EXPECT_EQ(h.width, 10000);
    EXPECT_EQ(h.height, 10000);
}

// A progressive picture holds all its coefficients while it decodes: a few hundred bytes
// claiming 10000x10000 (inside the pixel cap) would take 800 MB (CMYK) or 600 MB (colour,
// no subsampling). libjpeg's memory cap refuses it before the memory is taken; a real
// progressive picture still decodes, scaled or not.
TEST(JpegDecoder, ProgressiveBombsFailAtTheMemoryCap) {
    const std::string tooLarge = "JPEG image too large (10000x10000)";
    struct Row {
        const char* name;
        JpegKind kind;
        int maxWidth, maxHeight;
    } rows[] = {
        {"CMYK, whole", JpegKind::AdobeCmyk, 0, 0},
        {"CMYK, for the view", JpegKind::AdobeCmyk, 277, 205},
        {"colour, whole", JpegKind::Colour, 0, 0},
        {"colour, for the view", JpegKind::Colour, 277, 205},
    };
    for (const Row& row : rows) {
        // A 16x16 progressive picture has its frame header rewritten to claim 10000x10000. It
        // stays under 2000 bytes.
        const std::string bomb = testing::WithClaimedSize(MakeJpeg(16, 16, row.kind, {}, true), 10000, 10000);
        EXPECT_LT(bomb.size(), 2000u) << row.name;
        EXPECT_EQ(FailureOf([&] { DecodeJpeg(bomb, row.maxWidth, row.maxHeight); }), tooLarge) << row.name;

        const std::string real = MakeJpeg(64, 48, row.kind, {}, true);
        JpegPixels p;
        // A real progressive picture decodes to a 16x12 view when the row has a view, and whole
        // otherwise.
        ASSERT_NO_THROW(p = DecodeJpeg(real, row.maxWidth ? 16 : 0, row.maxHeight ? 12 : 0)) << row.name;
        ExpectQuadrants(p, row.name);
    }
}

TEST(JpegDecoder, ProgressivePicturesDecodeWithinTheMemoryCap) {
    const JpegPixels p = DecodeJpeg(MakeJpeg(48, 32, JpegKind::Colour, {}, true));
    ASSERT_EQ(p.width, 48);
    ASSERT_EQ(p.height, 32);
    ExpectQuadrants(p, "progressive 48x32");
}

TEST(JpegDecoder, AProgressivePictureNeedingMoreMemoryThanTheCapFailsAtOnce) {
    // 500 bytes claiming 10000x10000: 600 MB of coefficients, refused before any is read.
    const std::string claim = testing::WithClaimedSize(MakeJpeg(16, 16, JpegKind::Colour, {}, true), 10000, 10000);
    ASSERT_LT(claim.size(), 2000u);
    EXPECT_EQ(FailureOf([&] { DecodeJpeg(claim, 277, 205); }), "JPEG image too large (10000x10000)");
    // The message names the claimed size whether or not a view size is given.
    EXPECT_EQ(FailureOf([&] { DecodeJpeg(claim); }), "JPEG image too large (10000x10000)");
}

TEST(JpegDecoder, CutDataDecodesWhatItCan) {
    const std::string whole = MakeJpeg(64, 64);
    // Cut halfway through the scan data, after the start-of-scan marker.
    const std::size_t scan = whole.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // With the start-of-scan marker at S and N bytes in total, the cut keeps S + (N − S) / 2
    // bytes. The header survives and the scan data is halved.
    const std::string cut = whole.substr(0, scan + (whole.size() - scan) / 2);
    JpegPixels p;
    // Truncated data still yields a full-size picture rather than a failure.
    ASSERT_NO_THROW(p = DecodeJpeg(cut));
    ASSERT_EQ(p.width, 64);
    ASSERT_EQ(p.height, 64);
    // The first rows arrived whole: red on the left, green on the right.
    const Rgb left = PixelAt(p, 2, 2), right = PixelAt(p, 61, 2);
    EXPECT_TRUE(Near(left.r, 255) && Near(left.g, 0) && Near(left.b, 0));
    EXPECT_TRUE(Near(right.r, 0) && Near(right.g, 255) && Near(right.b, 0));
}

TEST(JpegDecoder, LoadsAFileWholeWithItsHeader) {
    testing::TempDir dir;
    const std::string jpeg = MakeJpeg(40, 24);
    std::ofstream(dir.file("p.jpg"), std::ios::binary) << jpeg;
    const JpegFile file = LoadJpegFile(QString::fromStdString(dir.file("p.jpg")));
    // The file's bytes are kept unchanged, and the header is read at load time.
    EXPECT_EQ(file.data, jpeg);
    EXPECT_FALSE(file.header.empty);
    EXPECT_EQ(file.header.width, 40);
    EXPECT_EQ(file.header.height, 24);
}

}  // namespace
}  // namespace cheyuan
