// Vector bobs: the loaded point cloud is turned about X, Y and Z, swung
// sideways and in depth along sine curves, projected with a simple
// perspective and drawn far to near as scaled, alpha-blended quads of the bob
// images. The depth order is that of the previous frame.
#include "effects/engine_math.h"

// ---- Constants -----------------------------------------------------------------
constexpr float SwingDepthCentre = 200.0f;    // the depth swing moves about this depth
constexpr int32_t NearnessDivisor = 8;        // nearness = 255 - round(depth + 1000) / 8
constexpr float SizeDivisor = 145.0f;         // drawn size = round(nearness x size / 145)
constexpr float PerspectiveOffset = 485.0f;   // divisor = round(depth + 485)
constexpr int32_t DrawnImageSlots = 100;      // only images 0 ... 99 are drawn

// ---- Types -----------------------------------------------------------------------
// What every point of a frame is drawn with.
struct BobFrame {
  Rotation rotation;
  float shiftX, shiftZ;          // the swing offsets
  float centreX, centreY;        // the screen's centre, exact halves
};

// ---- Static helpers ----------------------------------------------------------------
// round(sin(phase x pi / 360) x amplitude + centre), the sum held as a float.
static int64_t SwingOffset(float phase, float amplitude, float centre) {
  return RoundWide(PhaseOffset(phase, amplitude) + centre);
}

// The spins advance first; the swing offsets come from the phases before
// they advance. A swing that does not move has no offset at all, not even
// the depth centre.
static BobFrame BobMotionAdvance(BobMotion& motion) {
  motion.spinAngleX = SpinAdvance(motion.spinAngleX, motion.spinSpeedX);
  motion.spinAngleY = SpinAdvance(motion.spinAngleY, motion.spinSpeedY);
  motion.spinAngleZ = SpinAdvance(motion.spinAngleZ, motion.spinSpeedZ);
  int64_t offX = SwingOffset(motion.swingPhaseX, motion.swingAmplitudeX, 0.0f);
  int64_t offZ = SwingOffset(motion.swingPhaseZ, motion.swingAmplitudeZ, SwingDepthCentre);
  motion.swingPhaseX += motion.swingSpeedX;
  motion.swingPhaseZ += motion.swingSpeedZ;
  if (motion.swingSpeedX == 0.0f) offX = 0;
  if (motion.swingSpeedZ == 0.0f) offZ = 0;

  BobFrame frame;
  frame.rotation = RotationOf(motion.spinAngleX, motion.spinAngleY, motion.spinAngleZ);
  frame.shiftX = static_cast<float>(offX);
  frame.shiftZ = static_cast<float>(offZ);
  frame.centreX = static_cast<float>(Engine.displayWidth) / 2.0f;
  frame.centreY = static_cast<float>(Engine.displayHeight) / 2.0f;
  return frame;
}

// One point: turned, swung, its depth kept for the next frame's sort, and
// its bob drawn where it has a screen position, a size above 1 and a picture.
static void BobPointDraw(BobPoint& point, const BobFrame& frame) {
  TurnedPoint turned = PointTurn(point, frame.rotation);
  float depth = turned.depth + frame.shiftZ;
  float sx = turned.sx + frame.shiftX;
  point.depth = depth;

  // The drawn size shrinks linearly with depth, not with the perspective.
  int32_t nearness = Nearness(depth, NearnessDivisor);
  float sizeFactor = static_cast<float>(point.size) / SizeDivisor;
  int64_t size = RoundWide(static_cast<float>(nearness) * sizeFactor);

  // A divisor of 0 leaves the point without a screen position: not drawn.
  // Nor is a bob too large for a quad's size.
  int64_t divisor = PerspectiveDivisor(depth, PerspectiveOffset);
  if (divisor <= 0 || size <= 1 || size > std::numeric_limits<int32_t>::max()) return;
  const std::vector<QuadHandle>& quads = Engine.bobQuadTable;
  if (point.image < 0 || point.image >= DrawnImageSlots || !SlotInTable(quads, point.image)) return;

  // The sideways offset acts twice: inside sx, scaled, and unscaled on screen.
  int64_t px = RoundWide(Projected(sx, divisor) + frame.centreX + frame.shiftX);
  int64_t py = RoundWide(Projected(turned.sy, divisor) + frame.centreY);
  // A corner beyond the int32 range lies far off every target.
  int64_t left = px - size / 2, top = py - size / 2;
  if (left != static_cast<int32_t>(left) || top != static_cast<int32_t>(top)) return;
  QuadHandle quad = quads[static_cast<size_t>(point.image)];
  QuadZoom(quad, static_cast<int32_t>(size), static_cast<int32_t>(size));
  // 255 - transparency in wrapping arithmetic: the quad takes its alpha mod
  // 256, which the wrap leaves unchanged, and no transparency overflows it.
  auto alpha = static_cast<int32_t>(static_cast<uint32_t>(AlphaOpaque) - static_cast<uint32_t>(point.transparency));
  QuadDraw(quad, static_cast<int32_t>(left), static_cast<int32_t>(top), alpha);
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
  Engine.bobMotion.spinSpeedX = SpinSpeed(speed);
  return 0;
}

int32_t BobSetSpinY(float speed) {
  Engine.bobMotion.spinSpeedY = SpinSpeed(speed);
  return 0;
}

int32_t BobSetSpinZ(float speed) {
  Engine.bobMotion.spinSpeedZ = SpinSpeed(speed);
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

// The motion advances, the points are sorted far to near by the depths of
// the previous frame, then each is turned and drawn.
int32_t BobDraw() {
  const BobFrame frame = BobMotionAdvance(Engine.bobMotion);
  ListSort(Engine.bobPointList);
  QuadPassBegin();
  ListReset(Engine.bobPointList);
  while (BobPoint* point = ListNext(Engine.bobPointList)) BobPointDraw(*point, frame);
  QuadPassEnd();
  return 0;
}
