#include "browser/commands/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "browser/commands/temp_files.h"
#include "service/call_cancel.h"
#include "failure/failure.h"

namespace cheyuan {
namespace {

// ---- The C side: libjpeg reports fatal errors by calling error_exit, which must not
// return. It longjmps back into the small functions below; they hold no C++ objects, so
// nothing is skipped that would need a destructor. -------------------------------------

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct Session {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    bool created;
};

// Owns a session, so it is destroyed also when the decoder's constructor raises.
struct SessionOwner {
    Session s{};
    SessionOwner() = default;
    ~SessionOwner() {
        if (s.created) jpeg_destroy_decompress(&s.cinfo);
    }
    SessionOwner(const SessionOwner&) = delete;
    SessionOwner& operator=(const SessionOwner&) = delete;
};

extern "C" void JumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Warnings (cut or damaged data) are ignored: the decoder goes on with what it has.
extern "C" void IgnoreMessage(j_common_ptr, int) {}
extern "C" void PrintNothing(j_common_ptr) {}

// Each returns 0, or libjpeg's message code after a fatal error.
int OpenSession(Session* s, const unsigned char* data, unsigned long size) {
    std::memset(&s->cinfo, 0, sizeof s->cinfo);
    s->cinfo.err = jpeg_std_error(&s->error.pub);
    s->error.pub.error_exit = JumpOnError;
    s->error.pub.emit_message = IgnoreMessage;
    s->error.pub.output_message = PrintNothing;
    if (setjmp(s->error.jump)) return s->error.pub.msg_code;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    // A progressive picture keeps all its coefficients at once, sized from a header of a
    // few bytes: past this, libjpeg fails (it has no backing store) instead of allocating.
    s->cinfo.mem->max_memory_to_use = kMaxJpegMemoryBytes;
    jpeg_mem_src(&s->cinfo, data, size);
    jpeg_read_header(&s->cinfo, TRUE);
    return 0;
}

int StartDecoding(Session* s, unsigned int scaleDenom, J_COLOR_SPACE outSpace) {
    if (setjmp(s->error.jump)) return s->error.pub.msg_code;
    s->cinfo.scale_num = 1;
    s->cinfo.scale_denom = scaleDenom;
    s->cinfo.out_color_space = outSpace;
    jpeg_start_decompress(&s->cinfo);
    return 0;
}

void ToRgb(const j_decompress_ptr c, const JSAMPLE* from, unsigned char* to) {
    const JDIMENSION width = c->output_width;
    if (c->output_components == 1) {
        for (JDIMENSION x = 0; x < width; ++x) to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
        return;
    }
    // CMYK: Adobe's writers store the values inverted, and say so with their marker.
    const bool inverted = c->saw_Adobe_marker;
    for (JDIMENSION x = 0; x < width; ++x) {
        const JSAMPLE* p = from + 4 * x;
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int i = 0; i < 3; ++i) to[3 * x + i] = static_cast<unsigned char>((inverted ? p[i] : 255u - p[i]) * k / 255u);
    }
}

// False when the call's cancel flag stopped it between rows (the session is then only
// fit to be destroyed).
bool ReadAllRows(j_decompress_ptr c, unsigned char* pixels, std::size_t stride) {
    JSAMPARRAY scratch = nullptr;
    if (c->output_components != 3)
        scratch = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                          c->output_width * JDIMENSION(c->output_components), 1);
    while (c->output_scanline < c->output_height) {
        if ((c->output_scanline & 63) == 0 && CancelRequested()) return false;
        unsigned char* row = pixels + std::size_t(c->output_scanline) * stride;
        JSAMPROW target = scratch ? scratch[0] : row;
        if (jpeg_read_scanlines(c, &target, 1) != 1) break;  // a memory source never suspends
        if (scratch) ToRgb(c, scratch[0], row);
    }
    jpeg_finish_decompress(c);
    return true;
}

constexpr int kCancelled = -1;

int FinishDecoding(Session* s, unsigned char* pixels, std::size_t stride) {
    if (setjmp(s->error.jump)) return s->error.pub.msg_code;
    if (!ReadAllRows(&s->cinfo, pixels, stride)) return kCancelled;
    return 0;
}

// ---- The C++ side. ---------------------------------------------------------------------

class Decoder {
public:
    explicit Decoder(std::string_view data) {
        // An empty string_view may hold no pointer; libjpeg reports empty input itself.
        static const unsigned char none = 0;
        const auto* bytes = data.empty() ? &none : reinterpret_cast<const unsigned char*>(data.data());
        Check(OpenSession(&session_, bytes, static_cast<unsigned long>(data.size())));
        const std::int64_t w = session_.cinfo.image_width, h = session_.cinfo.image_height;
        if (w * h > kMaxJpegPixels) ThrowTooLarge();
    }
    JpegHeader header() const {
        JpegHeader h;
        h.width = int(session_.cinfo.image_width);
        h.height = int(session_.cinfo.image_height);
        h.components = session_.cinfo.num_components;
        return h;
    }

    JpegPixels decode(int maxWidth, int maxHeight) {
        const int started = StartDecoding(&session_, ScaleDenominator(maxWidth, maxHeight), OutputSpace());
        if (started == JERR_NO_BACKING_STORE) ThrowTooLarge();
        Check(started);
        JpegPixels out;
        out.width = int(session_.cinfo.output_width);
        out.height = int(session_.cinfo.output_height);
        out.stride = (std::size_t(out.width) * 3 + 3) & ~std::size_t(3);
        out.rgb.resize(out.stride * std::size_t(out.height));
        Check(FinishDecoding(&session_, out.rgb.data(), out.stride));
        return out;
    }

private:
    [[noreturn]] void ThrowTooLarge() const {
        throw Failure(FormatMessage("JPEG image too large (%dx%d)", {std::to_string(session_.cinfo.image_width),
                                                                      std::to_string(session_.cinfo.image_height)}));
    }
    static void Check(int code) {
        if (code == kCancelled) throw SilentAbort();
        if (code != 0) throw Failure(FormatMessage("JPEG error #%d", {std::to_string(code)}));
    }

    // The largest of 8, 4, 2 whose reduced picture still covers the wanted size; scaling
    // happens inside the inverse DCT, so it saves both time and memory.
    unsigned int ScaleDenominator(int maxWidth, int maxHeight) const {
        if (maxWidth <= 0 || maxHeight <= 0) return 1;
        const unsigned w = session_.cinfo.image_width, h = session_.cinfo.image_height;
        for (unsigned denom : {8u, 4u, 2u}) {
            if ((w + denom - 1) / denom >= unsigned(maxWidth) && (h + denom - 1) / denom >= unsigned(maxHeight))
                return denom;
        }
        return 1;
    }

    J_COLOR_SPACE OutputSpace() const {
        switch (session_.cinfo.jpeg_color_space) {
            case JCS_GRAYSCALE: return JCS_GRAYSCALE;
            case JCS_CMYK:
            case JCS_YCCK: return JCS_CMYK;
            default: return JCS_RGB;
        }
    }

    SessionOwner owner_;
    Session& session_ = owner_.s;
};

}  // namespace

JpegHeader ReadJpegHeader(std::string_view data) {
    // An empty file loads; it fails only when it is first decoded (with code 42).
    if (data.empty()) return JpegHeader{.empty = true};
    return Decoder(data).header();
}

JpegFile LoadJpegFile(const QString& path) {
    JpegFile file;
    file.data = ReadWholeFile(path);
    file.header = ReadJpegHeader(file.data);
    return file;
}

JpegPixels DecodeJpeg(std::string_view data, int maxWidth, int maxHeight) {
    Decoder decoder(data);
    return decoder.decode(maxWidth, maxHeight);
}

}  // namespace cheyuan
