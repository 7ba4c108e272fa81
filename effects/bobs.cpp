// Vector bobs: the loaded point cloud is turned about X, Y and Z, swung
// sideways and in depth along sine curves, projected with a simple
// perspective and drawn far to near as scaled, alpha-blended quads of the bob
// images. The depth order is that of the previous frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr uint32_t TwoPiBits = 0x40C90FDB;    // 2 pi as a float; an angle reaching it restarts at 0
constexpr float SpinDivisor = 100.0f;         // spin setters take hundredths of a radian
constexpr float PhasesPerHalfTurn = 360.0f;   // 720 phase units are one swing period
constexpr float SwingDepthCentre = 200.0f;    // the depth swing moves about this depth
constexpr float NearnessOffset = 1000.0f;     // nearness = 255 - round(depth + 1000) / 8
constexpr int32_t NearnessDivisor = 8;
constexpr float SizeDivisor = 145.0f;         // drawn size = round(nearness x size / 145)
constexpr float PerspectiveOffset = 485.0f;   // divisor = round(depth + 485)
constexpr float PerspectiveScale = 256.0f;
constexpr int32_t DrawnImageSlots = 100;      // only images 0 ... 99 are drawn
constexpr float RoundLimit = 1099511627776.0f;  // 2^40: rounded values are held within +-2^40

// ---- Static helpers ----------------------------------------------------------------
static float SpinAdvance(float angle, float speed) {
  angle += speed;
  return angle >= std::bit_cast<float>(TwoPiBits) ? 0.0f : angle;
}

// Nearest integer to value, halves to even, held within +-2^40 (NaN to the
// lower end): any point of the cloud rounds to its true value, and sums of a
// few such values cannot overflow, so a point far away never wraps round
// into view.
static int64_t RoundWide(float value) {
  if (!(value > -RoundLimit)) return -static_cast<int64_t>(RoundLimit);
  if (!(value < RoundLimit)) return static_cast<int64_t>(RoundLimit);
  return std::llrintf(value);
}

// round(sin(phase x pi / 360) x amplitude + centre), the sum held as a float.
static int64_t SwingOffset(float phase, float amplitude, float centre) {
  return RoundWide(std::sin(phase * Engine.enginePi / PhasesPerHalfTurn) * amplitude + centre);
}

// ---- Operations ----------------------------------------------------------------------
int32_t BobImageSet(int32_t slot, const uint8_t* bmp) {
  if (!SlotInTable(Engine.bobSpriteTable, slot) || !SlotInTable(Engine.bobQuadTable, slot)) return 0;
  SpriteHandle& sprite = Engine.bobSpriteTable[static_cast<size_t>(slot)];
  QuadHandle& quad = Engine.bobQuadTable[static_cast<size_t>(slot)];
  if (QuadIsValid(quad)) QuadFree(quad);
  if (SurfaceIsValid(sprite)) SurfaceFree(sprite);
  sprite = SurfaceLoadBmp(NewHandle, bmp, SurfaceTexture);
  quad = QuadCreate(NewHandle, sprite);
  return 0;
}

int32_t BobSetSpinX(float speed) {
  Engine.bobMotion.spinSpeedX = speed / SpinDivisor;
  return 0;
}

int32_t BobSetSpinY(float speed) {
  Engine.bobMotion.spinSpeedY = speed / SpinDivisor;
  return 0;
}

int32_t BobSetSpinZ(float speed) {
  Engine.bobMotion.spinSpeedZ = speed / SpinDivisor;
  return 0;
}

int32_t BobSetSwingX(int32_t amplitude, float speed) {
  Engine.bobMotion.swingAmplitudeX = static_cast<float>(amplitude);
  Engine.bobMotion.swingSpeedX = speed;
  return 0;
}

int32_t BobSetSwingZ(int32_t amplitude, float speed) {
  Engine.bobMotion.swingAmplitudeZ = static_cast<float>(amplitude);
  Engine.bobMotion.swingSpeedZ = speed;
  return 0;
}

int32_t BobDraw() {
  BobMotion& motion = Engine.bobMotion;
  motion.spinAngleX = SpinAdvance(motion.spinAngleX, motion.spinSpeedX);
  motion.spinAngleY = SpinAdvance(motion.spinAngleY, motion.spinSpeedY);
  motion.spinAngleZ = SpinAdvance(motion.spinAngleZ, motion.spinSpeedZ);

  // The swing uses the phases before they advance; a swing that does not
  // move has no offset at all, not even the depth centre.
  int64_t offX = SwingOffset(motion.swingPhaseX, motion.swingAmplitudeX, 0.0f);
  int64_t offZ = SwingOffset(motion.swingPhaseZ, motion.swingAmplitudeZ, SwingDepthCentre);
  motion.swingPhaseX += motion.swingSpeedX;
  motion.swingPhaseZ += motion.swingSpeedZ;
  if (motion.swingSpeedX == 0.0f) offX = 0;
  if (motion.swingSpeedZ == 0.0f) offZ = 0;
  const auto shiftX = static_cast<float>(offX), shiftZ = static_cast<float>(offZ);

  // Far to near, by the depths of the previous frame.
  ListSort(Engine.bobPointList);

  const float cosA = std::cos(motion.spinAngleX), sinA = std::sin(motion.spinAngleX);
  const float cosB = std::cos(motion.spinAngleY), sinB = std::sin(motion.spinAngleY);
  const float cosC = std::cos(motion.spinAngleZ), sinC = std::sin(motion.spinAngleZ);
  const float halfWidth = static_cast<float>(Engine.displayWidth) / 2.0f;
  const float halfHeight = static_cast<float>(Engine.displayHeight) / 2.0f;
  const std::vector<QuadHandle>& quads = Engine.bobQuadTable;

  QuadPassBegin();
  ListReset(Engine.bobPointList);
  while (BobPoint* point = ListNext(Engine.bobPointList)) {
    point->y1 = cosA * point->y - sinA * point->z;
    point->z1 = sinA * point->y + cosA * point->z;
    point->x1 = cosB * point->x + sinB * point->z1;
    float depth = -sinB * point->x + cosB * point->z1 + shiftZ;
    float sx = cosC * point->x1 - sinC * point->y1 + shiftX;
    float sy = sinC * point->x1 + cosC * point->y1;
    point->depth = depth;

    // The drawn size shrinks linearly with depth, not with the perspective.
    int64_t q = RoundWide(depth + NearnessOffset);
    int64_t nearness = std::clamp<int64_t>(255 - q / NearnessDivisor, 0, 255);
    float sizeFactor = static_cast<float>(point->size) / SizeDivisor;
    int64_t size = RoundWide(static_cast<float>(nearness) * sizeFactor);

    // A divisor of 0 leaves the point without a screen position: not drawn.
    // Nor is a bob too large for a quad's size.
    int64_t divisor = RoundWide(depth + PerspectiveOffset);
    if (divisor <= 0 || size <= 1 || size > std::numeric_limits<int32_t>::max()) continue;
    if (point->image < 0 || point->image >= DrawnImageSlots || !SlotInTable(quads, point->image)) continue;

    // The sideways offset acts twice: inside sx, scaled, and unscaled on screen.
    const auto d = static_cast<float>(divisor);
    int64_t px = RoundWide(sx * PerspectiveScale / d + halfWidth + shiftX);
    int64_t py = RoundWide(sy * PerspectiveScale / d + halfHeight);
    // A corner beyond the int32 range lies far off every target.
    int64_t left = px - size / 2, top = py - size / 2;
    if (left != static_cast<int32_t>(left) || top != static_cast<int32_t>(top)) continue;
    QuadHandle quad = quads[static_cast<size_t>(point->image)];
    QuadZoom(quad, static_cast<int32_t>(size), static_cast<int32_t>(size));
    // 255 - transparency in wrapping arithmetic: the quad takes its alpha mod
    // 256, which the wrap leaves unchanged, and no transparency overflows it.
    auto alpha = static_cast<int32_t>(255u - static_cast<uint32_t>(point->transparency));
    QuadDraw(quad, static_cast<int32_t>(left), static_cast<int32_t>(top), alpha);
  }
  QuadPassEnd();
  return 0;
}
