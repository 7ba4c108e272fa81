// The embedded assets, in the order they lie in the executable's data.
#pragma once
#include <cstdint>

extern "C" {
extern const uint8_t ScrollText[];     // zero-terminated upper-case scroll text
extern const uint8_t FontPicture[];    // 320 x 192 4-bit BMP: 60 glyphs of 32 x 32
extern const uint8_t LogoPicture[];    // 585 x 147 24-bit BMP, background (0, 0, 20)
extern const uint8_t TuneModule[];     // the XM tune
extern const uint8_t BobPicture[];     // 32 x 32 24-bit BMP: yellow glow on black
extern const uint8_t BobObjectText[];  // the DNA vector-bob object text, CR LF lines

extern const uint64_t ScrollTextSize;     // bytes, including the terminating zero
extern const uint64_t FontPictureSize;    // bytes
extern const uint64_t LogoPictureSize;    // bytes
extern const uint64_t TuneModuleSize;     // bytes
extern const uint64_t BobPictureSize;     // bytes
extern const uint64_t BobObjectTextSize;  // bytes
}
