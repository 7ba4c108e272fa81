// Starfield: stars in a cube of side 10000 fly along their x axis toward the
// viewer, the field is turned by three angles, projected with a simple
// perspective and drawn into the back buffer as grey dots, 2 x 2 squares or
// small circles that grow and brighten as they come nearer.
#include <algorithm>
#include <bit>
#include <cmath>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t StarSpread = 10000;         // coordinates are RandomInt(10000) - 5000
constexpr float StarFarEdge = -5000.0f;       // a star passing it restarts at the near edge
constexpr float StarNearEdge = 5000.0f;
constexpr uint32_t StarTurnYBits = 0x40933333;  // 4.6 radians: the flight axis points at the viewer
constexpr uint32_t TwoPiBits = 0x40C90FDB;      // 2 pi as a float; an angle reaching it restarts at 0
constexpr float SpinDivisor = 100.0f;          // StarfieldSetSpin takes hundredths of a radian
constexpr float NearnessOffset = 1000.0f;      // nearness = 255 - round(depth + 1000) / 22
constexpr int32_t NearnessDivisor = 22;
constexpr float PerspectiveOffset = 278.0f;    // divisor = round(depth + 278)
constexpr float PerspectiveScale = 256.0f;
constexpr int32_t GreyBase = 50;               // grey = nearness + 50, at most 255

// ---- Static helpers ----------------------------------------------------------------
static float TurnAdvance(float angle, float speed) {
  angle += speed;
  return angle >= std::bit_cast<float>(TwoPiBits) ? 0.0f : angle;
}

// Radius by nearness: 0 ... 50 a dot, 51 ... 150 a 2 x 2 square, then circles.
static int32_t StarRadius(int32_t nearness) {
  if (nearness <= 50) return 0;
  if (nearness <= 150) return 1;
  if (nearness <= 250) return 2;
  return 3;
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
  Engine.starfield.starSpinSpeed = speed / SpinDivisor;
  return 0;
}

int32_t StarfieldDraw() {
  StarfieldState& field = Engine.starfield;
  DrawBegin(ScreenDrawTarget());
  field.starTurnX = TurnAdvance(field.starTurnX, 0.0f);
  field.starTurnY = TurnAdvance(field.starTurnY, 0.0f);
  field.starSpin = TurnAdvance(field.starSpin, field.starSpinSpeed);

  const float cosA = std::cos(field.starTurnX), sinA = std::sin(field.starTurnX);
  const float cosB = std::cos(field.starTurnY), sinB = std::sin(field.starTurnY);
  const float cosC = std::cos(field.starSpin), sinC = std::sin(field.starSpin);
  const auto originX = static_cast<float>(field.viewLeft), centreX = static_cast<float>(field.viewCentreX);
  const auto originY = static_cast<float>(field.viewTop), centreY = static_cast<float>(field.viewCentreY);

  ListReset(Engine.starList);
  while (Star* star = ListNext(Engine.starList)) {
    star->x -= field.starStep;
    if (star->x < StarFarEdge) star->x = StarNearEdge;

    star->y1 = cosA * star->y - sinA * star->z;
    star->z1 = sinA * star->y + cosA * star->z;
    star->x1 = cosB * star->x + sinB * star->z1;
    float depth = -sinB * star->x + cosB * star->z1;
    float sx = cosC * star->x1 - sinC * star->y1;
    float sy = sinC * star->x1 + cosC * star->y1;

    auto q = static_cast<int32_t>(std::lrintf(depth + NearnessOffset));
    int32_t nearness = std::clamp(255 - q / NearnessDivisor, 0, 255);
    int32_t radius = StarRadius(nearness);

    // A divisor of 0 means the star is level with or behind the viewer.
    auto divisor = static_cast<int32_t>(std::lrintf(depth + PerspectiveOffset));
    if (divisor <= 0) continue;
    const auto d = static_cast<float>(divisor);
    auto px = static_cast<int32_t>(std::lrintf(sx * PerspectiveScale / d + originX + centreX));
    auto py = static_cast<int32_t>(std::lrintf(sy * PerspectiveScale / d + originY + centreY));
    if (px < field.viewLeft || px >= field.viewRight || py < field.viewTop || py >= field.viewBottom) continue;

    auto grey = static_cast<Rgb>(std::min(nearness + GreyBase, 255));
    Rgb colour = grey | grey << 8 | grey << 16;
    if (radius == 0)
      DrawPlot(px, py, colour);
    else
      DrawCircle(px, py, radius, colour);
  }
  DrawEnd();
  return 0;
}
