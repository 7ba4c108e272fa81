// Bitmap-font scroller: one line of text in 32 x 32 glyphs, drawn into an
// off-screen strip and moved from right to left across the screen.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t GlyphSize = 32;     // glyph cells are 32 x 32 pixels
constexpr int32_t FirstGlyphCode = 32;  // the space; cells follow in ASCII order
constexpr int32_t StripMargin = 64;   // the strip reaches this far past the display's right edge

// Rows of the font picture, bottom first: the cell index times 32 is compared
// with each threshold, and the row's start is subtracted to give the column x.
struct GlyphRow {
  int32_t above;  // 32 * n above this falls into the row
  int32_t start;  // 32 * (first cell of the row)
  int32_t y;      // top row of the glyphs in the picture
};
constexpr GlyphRow GlyphRows[] = {
    {1599, 1600, 160},
    {1279, 1280, 128},
    {959, 960, 96},
    {639, 640, 64},
    {319, 320, 32},
};

// ---- Static helpers ----------------------------------------------------------------
// Source corner of the glyph cell of a character code; x is negative for codes
// below the space, and codes above "[" land right of a 320-pixel picture.
static void GlyphCell(int32_t code, int32_t* x, int32_t* y) {
  int32_t offset = GlyphSize * (code - FirstGlyphCode);
  for (const GlyphRow& row : GlyphRows) {
    if (offset > row.above) {
      *x = offset - row.start;
      *y = row.y;
      return;
    }
  }
  *x = offset;
  *y = 0;
}

// value - step, held within the int32 range.
static int32_t SubtractClamped(int32_t value, int32_t step) {
  int64_t result = static_cast<int64_t>(value) - step;
  if (result < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(result);
}

// ---- Operations ----------------------------------------------------------------------
int32_t FontLoad(int32_t slot, const uint8_t* bmp) {
  if (!SlotInTable(Engine.fontTable, slot)) return 0;
  SpriteHandle& font = Engine.fontTable[static_cast<size_t>(slot)];
  if (SurfaceIsValid(font)) SurfaceFree(font);
  font = SurfaceLoadBmp(NewHandle, bmp, SurfacePlain);
  return 0;
}

int32_t TextSet(int32_t slot, const uint8_t* text) {
  if (!SlotInTable(Engine.textTable, slot)) return 0;
  std::vector<uint8_t>& stored = Engine.textTable[static_cast<size_t>(slot)];
  size_t length = text ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
  stored.assign(text, text + length);
  stored.push_back(' ');  // the trailing space wipes the strip behind the text's end
  return 0;
}

int32_t ScrollerCreate(int32_t slot, int32_t textSlot, int32_t fontSlot, int32_t screenY) {
  if (!SlotInTable(Engine.scrollerTable, slot) || !SlotInTable(Engine.textTable, textSlot) ||
      !SlotInTable(Engine.fontTable, fontSlot))
    return 0;
  DisplaySizeRefresh();
  Scroller& scroller = Engine.scrollerTable[static_cast<size_t>(slot)];
  scroller.textSlot = textSlot;
  scroller.fontSlot = fontSlot;
  scroller.screenY = screenY;
  scroller.stripWidth = Engine.displayWidth + StripMargin;
  scroller.scrollerSpeed = 1;
  scroller.textPos = 1;
  scroller.textLength = static_cast<int32_t>(Engine.textTable[static_cast<size_t>(textSlot)].size());
  scroller.glyphX = Engine.displayWidth;
  if (SurfaceIsValid(scroller.strip)) SurfaceFree(scroller.strip);
  scroller.strip = SurfaceCreate(NewHandle, scroller.stripWidth, GlyphSize, SurfacePlain);
  return 0;
}

int32_t ScrollerSetSpeed(int32_t slot, int32_t speed) {
  if (!SlotInTable(Engine.scrollerTable, slot)) return 0;
  // |speed|, with the one value whose magnitude has no int32 held at the largest.
  int32_t magnitude = speed == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max()
                                                                   : std::abs(speed);
  Engine.scrollerTable[static_cast<size_t>(slot)].scrollerSpeed = magnitude;
  return 0;
}

int32_t ScrollerDraw(int32_t slot) {
  if (!SlotInTable(Engine.scrollerTable, slot)) return 0;
  Scroller& scroller = Engine.scrollerTable[static_cast<size_t>(slot)];
  if (scroller.stripWidth == 0) return 0;  // never created: no strip to draw into

  // The characters that can reach the strip from glyphX to its right end.
  const std::vector<uint8_t>& text = Engine.textTable[static_cast<size_t>(scroller.textSlot)];
  int64_t count = (static_cast<int64_t>(scroller.stripWidth) - scroller.glyphX) / GlyphSize + 1;
  int64_t first = static_cast<int64_t>(scroller.textPos) - 1;
  int64_t available = first >= 0 && first < static_cast<int64_t>(text.size())
                          ? static_cast<int64_t>(text.size()) - first
                          : 0;
  int64_t visible = std::max<int64_t>(0, std::min(count, available));
  SurfaceSelectTarget(scroller.strip);
  FontDrawText(scroller.fontSlot, scroller.glyphX, visible > 0 ? text.data() + first : nullptr,
               static_cast<int32_t>(visible));
  SurfaceSelectTarget(BackBuffer);

  scroller.glyphX = SubtractClamped(scroller.glyphX, scroller.scrollerSpeed);
  if (scroller.glyphX < -GlyphSize) {
    scroller.textPos += 1;
    scroller.glyphX += GlyphSize;
  }
  if (scroller.textPos > scroller.textLength) {
    scroller.textPos = 1;
    scroller.glyphX = scroller.stripWidth - GlyphSize;
  }

  SurfaceClip(scroller.strip, 0, 0, scroller.stripWidth, GlyphSize);
  SurfaceBlitKeyed(scroller.strip, 0, scroller.screenY);
  return 0;
}

int32_t FontDrawText(int32_t fontSlot, int32_t x, const uint8_t* text, int32_t length) {
  if (!SlotInTable(Engine.fontTable, fontSlot) || text == nullptr) return 0;
  SpriteHandle font = Engine.fontTable[static_cast<size_t>(fontSlot)];
  if (font == 0) return 0;
  int32_t fontWidth = 0, fontHeight = 0;
  SurfaceSize(font, &fontWidth, &fontHeight);
  for (int32_t i = 0; i < length; ++i) {
    int64_t destinationX = static_cast<int64_t>(x) + static_cast<int64_t>(GlyphSize) * i;
    if (destinationX > std::numeric_limits<int32_t>::max()) break;
    int32_t sourceX = 0, sourceY = 0;
    GlyphCell(text[i], &sourceX, &sourceY);
    // A code without a cell lies outside the picture and draws nothing.
    if (sourceX < 0 || sourceX >= fontWidth || sourceY >= fontHeight) continue;
    SurfaceClip(font, sourceX, sourceY, GlyphSize, GlyphSize);
    SurfaceBlit(font, static_cast<int32_t>(destinationX), 0);
  }
  return 0;
}
