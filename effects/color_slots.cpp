// Colour gradient slots: linear gradients between two colours written into
// ColorSlotTable, the engine's palette and the plasma band's colour cycle.
#include "effects/engine_math.h"

// ---- Operations ----------------------------------------------------------------------
int32_t ColorSlotGradient(int32_t first, int32_t last, Rgb start, Rgb end) {
  if (last < first) return 0;
  std::vector<Rgb>& table = Engine.colorSlotTable;
  if (!SlotInTable(table, first) || !SlotInTable(table, last)) return 0;
  int32_t steps = last - first;
  float value[3], step[3];
  for (int32_t c = 0; c < 3; ++c) {
    float a = ChannelOf(start, c);
    float b = ChannelOf(end, c);
    value[c] = a;
    step[c] = 0.0f;
    if (a != b && steps > 0) {
      step[c] = std::fabs(b - a) / static_cast<float>(steps);
      if (b < a) step[c] = -step[c];
    }
  }
  for (int32_t slot = first; slot <= last; ++slot) {
    table[static_cast<size_t>(slot)] = ChannelsRounded(value);
    for (int32_t c = 0; c < 3; ++c) value[c] += step[c];
  }
  return 0;
}
