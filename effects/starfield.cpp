// Starfield: stars in a cube of side 10000 fly along their x axis toward the
// viewer, the field is turned by three angles, projected with a simple
// perspective and drawn into the back buffer as grey dots, 2 x 2 squares or
// small circles that grow and brighten as they come nearer.
#include "effects/engine_math.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t StarSpread = 10000;           // coordinates are RandomInt(10000) - 5000
constexpr float StarFarEdge = -5000.0f;         // a star passing it restarts at the near edge
constexpr float StarNearEdge = 5000.0f;
constexpr uint32_t StarTurnYBits = 0x40933333;  // 4.6 radians: the flight axis points at the viewer
constexpr int32_t NearnessDivisor = 22;         // nearness = 255 - round(depth + 1000) / 22
constexpr float PerspectiveOffset = 278.0f;     // divisor = round(depth + 278)
constexpr uint32_t GreyBase = 50;               // grey = nearness + 50, at most 255

// ---- Static helpers ----------------------------------------------------------------
// Radius by nearness: 0 ... 50 a dot, 51 ... 150 a 2 x 2 square, then circles.
static int32_t StarRadius(int32_t nearness) {
  if (nearness <= 50) return 0;
  if (nearness <= 150) return 1;
  if (nearness <= 250) return 2;
  return 3;
}

// One star: its flight, the turns, and its dot, square or circle where it
// lands inside the viewport.
static void StarDraw(Star& star, const StarfieldState& field, const Rotation& rotation) {
  star.x -= field.starStep;
  if (star.x < StarFarEdge) star.x = StarNearEdge;
  TurnedPoint turned = PointTurn(star, rotation);
  int32_t nearness = Nearness(turned.depth, NearnessDivisor);

  // A divisor of 0 means the star is level with or behind the viewer.
  int64_t divisor = PerspectiveDivisor(turned.depth, PerspectiveOffset);
  if (divisor <= 0) return;
  const auto originX = static_cast<float>(field.viewLeft), centreX = static_cast<float>(field.viewCentreX);
  const auto originY = static_cast<float>(field.viewTop), centreY = static_cast<float>(field.viewCentreY);
  int32_t px = RoundClamped(Projected(turned.sx, divisor) + originX + centreX);
  int32_t py = RoundClamped(Projected(turned.sy, divisor) + originY + centreY);
  if (px < field.viewLeft || px >= field.viewRight || py < field.viewTop || py >= field.viewBottom) return;

  uint32_t grey = std::min(static_cast<uint32_t>(nearness) + GreyBase, ChannelMaximum);
  Rgb colour = RgbMake(grey, grey, grey);
  int32_t radius = StarRadius(nearness);
  if (radius == 0)
    DrawPlot(px, py, colour);
  else
    DrawCircle(px, py, radius, colour);
}

// ---- Operations ----------------------------------------------------------------------
int32_t StarfieldCreate(int32_t count, float step) {
  DisplaySizeRefresh();
  StarfieldState& field = Engine.starfield;
  field = StarfieldState{};
  field.starStep = step;
  field.starTurnY = std::bit_cast<float>(StarTurnYBits);
  field.viewRight = Engine.displayWidth;
  field.viewBottom = Engine.displayHeight;
  field.viewCentreX = (field.viewRight - field.viewLeft) / 2;
  field.viewCentreY = (field.viewBottom - field.viewTop) / 2;

  ListClear(Engine.starList);
  for (int32_t i = 0; i < count; ++i) {
    Star* star = ListAppend(Engine.starList);
    star->x = static_cast<float>(RandomInt(StarSpread) - StarSpread / 2);
    star->y = static_cast<float>(RandomInt(StarSpread) - StarSpread / 2);
    star->z = static_cast<float>(RandomInt(StarSpread) - StarSpread / 2);
  }
  return 0;
}

int32_t StarfieldSetSpin(float speed) {
  Engine.starfield.starSpinSpeed = SpinSpeed(speed);
  return 0;
}

// The turns about X and Y stand still but wrap like the spin; the stars are
// drawn in creation order.
int32_t StarfieldDraw() {
  StarfieldState& field = Engine.starfield;
  DrawBegin(ScreenDrawTarget());
  field.starTurnX = SpinAdvance(field.starTurnX, 0.0f);
  field.starTurnY = SpinAdvance(field.starTurnY, 0.0f);
  field.starSpin = SpinAdvance(field.starSpin, field.starSpinSpeed);
  const Rotation rotation = RotationOf(field.starTurnX, field.starTurnY, field.starSpin);
  ListReset(Engine.starList);
  while (Star* star = ListNext(Engine.starList)) StarDraw(*star, field, rotation);
  DrawEnd();
  return 0;
}
