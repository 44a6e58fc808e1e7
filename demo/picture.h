#pragma once
// Procedural drawings encoded as JPEG: the drug pictures and the seal of the regulation
// documents are drawn at start-up instead of being kept as binary files.
#include <cstdint>
#include <string>

namespace cheyuan::demo {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// "#rrggbb" to a colour; throws std::invalid_argument on anything else.
Rgb ParseColour(const std::string& text);

enum class PillShape { Round, Oval, Capsule, Oblong };
// "round", "oval", "capsule" or "oblong"; throws std::invalid_argument otherwise.
PillShape ParsePillShape(const std::string& text);

struct PillDrawing {
    PillShape shape = PillShape::Round;
    Rgb body;        // the pill, or the left half of a capsule
    Rgb accent;      // the score line, or the right half of a capsule
    Rgb background;
};

inline constexpr int kPictureWidth = 320;
inline constexpr int kPictureHeight = 240;

// The pill on its background as a kPictureWidth x kPictureHeight JPEG file.
std::string RenderPillJpeg(const PillDrawing& drawing);

// A small red round seal with a star, as a JPEG file.
std::string RenderSealJpeg();

// RGB pixels (3 bytes each, row by row) as a baseline JPEG file; throws
// std::runtime_error with libjpeg's message code when the encoder fails.
std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

}  // namespace cheyuan::demo
