// Effects engine: engine-wide tables, lists and values, and every effect
// operation. Objects are addressed by slot numbers into tables of 101 slots
// (0 ... 100; ColorSlotTable 0 ... 1001). An operation given a slot outside
// its table does nothing. Main thread only. All operations return 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"

constexpr int32_t SlotCount = 101;        // slots 0 ... 100 of every effect table
constexpr int32_t ColorSlotCount = 1002;  // colour slots 0 ... 1001

// Kinds of raster-bar motion (RasterBarCreate); the phase runs 720 units a sine period.
constexpr int32_t RasterMotionSwing = 0;   // the full sine: up and down about the base row
constexpr int32_t RasterMotionDrop = 1;    // its first half again and again: below the base row, a weight on a string
constexpr int32_t RasterMotionBounce = 2;  // its second half again and again: above the base row, a ball on a floor

// True for a slot that exists in table as it is now (none before EngineInit).
template <typename Element>
bool SlotInTable(const std::vector<Element>& table, int32_t slot) {
  return slot >= 0 && static_cast<size_t>(slot) < table.size();
}

// ---- Records -----------------------------------------------------------------
struct Scroller {
  SpriteHandle strip;     // stripWidth x 32 surface the glyphs are drawn into
  int32_t textSlot;       // slot in TextTable
  int32_t fontSlot;       // slot in FontTable
  int32_t screenY;        // screen row of the strip's top edge
  int32_t stripWidth;     // DisplayWidth + 64 at creation
  int32_t scrollerSpeed;  // pixels per frame
  int32_t textPos;        // 1-based index of the first character drawn
  int32_t textLength;     // text length at creation, appended space included
  int32_t glyphX;         // x in the strip of the first character drawn
};

struct RasterBar {
  SpriteHandle barSurface;  // the painted band, DisplayWidth x height
  int32_t barCreated;       // 1 once created
  int32_t barAmplitude;     // pixels
  float barSpeed;           // phase units per frame
  int32_t barMotion;        // 0, 1 or 2
  float barPhase;           // 720 units per sine period
  int32_t halfHeight;       // height div 2
};

struct Star {
  float x, y, z;     // position in the cube -5000 ... 5000
  float x1, y1, z1;  // after the turns of the last frame
};

struct BobPoint {
  int32_t number;        // 0-based position among the object's data lines
  float x, y, z;         // model coordinates
  float x1, y1, z1;      // after the turns of the last frame
  float depth;           // final depth of the last frame: the sort key
  int32_t image;         // bob image slot
  int32_t size;          // size factor
  int32_t transparency;  // drawn with alpha 255 - transparency
};

// An ordered list of zero-filled records with a walking cursor.
template <typename Record>
struct EngineList {
  std::vector<Record> records;
  size_t cursor = 0;  // index of the current record
};

constexpr int32_t PlasmaPictureSize = 256;  // the band's picture is 256 x 256
constexpr int32_t PlasmaColumnGroup = 16;   // picture columns built together, one cache line of a row

// The offsets of one wave for the 256 columns or rows, as last computed.
struct PlasmaWaveTable {
  bool valid;
  int32_t phase, step, amplitude;         // the settings they were computed with
  int32_t offsets[PlasmaPictureSize];
};

struct PlasmaBandState {
  int32_t bandX, bandY, bandWidth, bandHeight;
  SpriteHandle stripSurface, columnSurface, textureSurface;
  QuadHandle textureQuad;
  SpriteHandle bandSurface;
  float scroll, scrollSpeed;
  int32_t columnPhase, columnStep, columnAmplitude;
  int32_t rowPhase, rowStep, rowAmplitude;
  int32_t margin, quadWidth;
  Rgb columnGroup[PlasmaColumnGroup * PlasmaPictureSize];  // a group of picture columns, each 256 rows top-down
  PlasmaWaveTable columnWave, rowWave;
};

struct StarfieldState {
  float starStep, starTurnX, starTurnY, starSpin, starSpinSpeed;
  int32_t viewLeft, viewTop, viewRight, viewBottom, viewCentreX, viewCentreY;
};

struct BobMotion {
  float spinAngleX, spinAngleY, spinAngleZ;
  float spinSpeedX, spinSpeedY, spinSpeedZ;
  float swingPhaseX, swingPhaseZ;
  float swingSpeedX, swingSpeedZ;
  float swingAmplitudeX, swingAmplitudeZ;
};

// The random generator (PCG-XSH-RR 32).
struct RandomState {
  uint64_t state;
  bool seeded;  // set by RandomSeed or by the first RandomInt
};

// The engine's state: one instance, Engine, for the whole run.
struct EngineState {
  std::vector<Scroller> scrollerTable;     // SlotCount
  std::vector<RasterBar> rasterBarTable;   // SlotCount
  std::vector<Rgb> colorSlotTable;         // ColorSlotCount
  std::vector<SpriteHandle> fontTable;     // SlotCount
  std::vector<std::vector<uint8_t>> textTable;  // SlotCount, each owned text
  std::vector<SpriteHandle> bobSpriteTable;     // SlotCount
  std::vector<QuadHandle> bobQuadTable;         // SlotCount
  EngineList<Star> starList;
  EngineList<BobPoint> bobPointList;
  float enginePi;          // single-precision pi, 0x40490FDB
  int32_t displayWidth;    // as last read by DisplaySizeRefresh
  int32_t displayHeight;
  PlasmaBandState plasma;
  StarfieldState starfield;
  BobMotion bobMotion;
  RandomState random;
  std::vector<std::string> objectLineTable;  // the lines of the object text BobObjectLoad is parsing; empty otherwise
};

extern EngineState Engine;

// ---- Engine --------------------------------------------------------------------
int32_t EngineInit();            // all engine state as at program start (tables created, pi set, display size read); frees no surface or quad
int32_t DisplaySizeRefresh();    // read the display mode's size into displayWidth and displayHeight
int32_t EngineShutdown();        // free the plasma band's surfaces and quad
void RandomSeed(uint32_t seed);  // fix the random generator (tests, capture); unfixed, the first RandomInt after EngineInit seeds it from the millisecond tick count
int32_t RandomInt(int32_t max);  // uniform integer 0 ... max inclusive; 0 when max is 0 or below

// ---- Lists (records are zero-filled when appended) -------------------------------
template <typename Record> void ListClear(EngineList<Record>& list);    // remove all records
template <typename Record> Record* ListAppend(EngineList<Record>& list);  // add a record at the end and make it current
template <typename Record> void ListReset(EngineList<Record>& list);    // make the first record current
template <typename Record> Record* ListNext(EngineList<Record>& list);  // the current record, then move on; null at the end
void ListSort(EngineList<BobPoint>& list);  // sort by depth, largest first; the first record becomes current

// ---- Colour gradient slots ------------------------------------------------------
int32_t ColorSlotGradient(int32_t first, int32_t last, Rgb start, Rgb end);  // linear gradient over slots first ... last

// ---- Bitmap-font scroller ---------------------------------------------------------
int32_t FontLoad(int32_t slot, const uint8_t* bmp);        // load a 320 x 192 font picture
int32_t TextSet(int32_t slot, const uint8_t* text);        // store a copy of a zero-terminated text plus one space
int32_t ScrollerCreate(int32_t slot, int32_t textSlot, int32_t fontSlot, int32_t screenY);  // set up a scroller and its strip
int32_t ScrollerSetSpeed(int32_t slot, int32_t speed);     // |speed| pixels per frame
int32_t ScrollerDraw(int32_t slot);                        // render, advance and blit once
int32_t FontDrawText(int32_t fontSlot, int32_t x, const uint8_t* text, int32_t length);  // glyphs into the blit target, top at y = 0

// ---- Raster bars ------------------------------------------------------------------
int32_t RasterBarCreate(int32_t slot, Rgb colour, int32_t height, int32_t amplitude, int32_t speed, int32_t phase, int32_t motion);  // paint a bar, set its motion (a RasterMotion kind)
int32_t RasterBarDraw(int32_t slot, int32_t y);  // advance the bar and draw it about base row y

// ---- Plasma band -------------------------------------------------------------------
int32_t PlasmaBandCreate(int32_t ignored, int32_t x, int32_t y, int32_t width, int32_t height);  // build the band's surfaces
int32_t PlasmaBandSetWaves(int32_t ignored, int32_t columnAmplitude, int32_t columnStep, int32_t rowAmplitude, int32_t rowStep, float scrollSpeed);  // waves and stretch
int32_t PlasmaBandDraw();  // one frame
void PlasmaBandFree();     // free the band's four surfaces and its quad, those that are live (a create again, EngineShutdown)

// ---- Starfield ---------------------------------------------------------------------
int32_t StarfieldCreate(int32_t count, float step);  // count random stars, step per frame
int32_t StarfieldSetSpin(float speed);               // speed / 100 radians per frame
int32_t StarfieldDraw();                             // one frame into the back buffer

// ---- Vector-bob object and rendering -----------------------------------------------
int32_t BobObjectLoad(const uint8_t* start, const uint8_t* end);  // parse an object text into BobPointList; returns the point count
int32_t BobImageSet(int32_t slot, const uint8_t* bmp);  // load a bob picture and its quad
int32_t BobSetSpinX(float speed);                       // speed / 100 radians per frame
int32_t BobSetSpinY(float speed);
int32_t BobSetSpinZ(float speed);
int32_t BobSetSwingX(int32_t amplitude, float speed);   // sideways swing, phase units per frame
int32_t BobSetSwingZ(int32_t amplitude, float speed);   // depth swing
int32_t BobDraw();                                      // one frame of animation and drawing

// ---- List templates ------------------------------------------------------------------
template <typename Record> void ListClear(EngineList<Record>& list) {
  list.records.clear();
  list.cursor = 0;
}
template <typename Record> Record* ListAppend(EngineList<Record>& list) {
  list.records.push_back(Record{});
  list.cursor = list.records.size() - 1;
  return &list.records.back();
}
template <typename Record> void ListReset(EngineList<Record>& list) { list.cursor = 0; }
template <typename Record> Record* ListNext(EngineList<Record>& list) {
  if (list.cursor >= list.records.size()) return nullptr;
  return &list.records[list.cursor++];
}
