// The busy-voices module: 32 channels that all play at once, all the time, as
// a dense tracker tune does. Four looped 16-bit instruments (two forward, two
// ping-pong); every channel starts a note every 16 rows at its own pitch and
// pan, and in between runs vibrato in the effect column and volume slides
// (down, then up again) in the volume column, so pitches change on every tick
// and gains ramp after every tick.
#include "bench/bench_modules.h"

#include <cmath>

#include "tests/player/xm_builder.h"

// ---- Constants -----------------------------------------------------------------
constexpr int32_t Channels = 32;
constexpr int32_t Rows = 64;
constexpr int32_t NoteEvery = 16;            // rows between the notes of a channel
constexpr int32_t Instruments = 4;
constexpr int32_t SampleFrames = 6000;
constexpr uint8_t LoopForwardType = 1;       // sample type bits 0-1
constexpr uint8_t LoopPingPongType = 2;
constexpr uint8_t EffectVibrato = 0x4;
constexpr uint8_t EffectPanning = 0x8;
constexpr uint8_t SetVolume = 0x10;          // volume column 0x10 ... 0x50: volume 0 ... 64
constexpr uint8_t SlideDown = 0x60;          // volume column: volume down by the low digit per tick
constexpr uint8_t SlideUp = 0x70;            // volume column: volume up by the low digit per tick

// ---- Static helpers ----------------------------------------------------------------
// A looped instrument of SampleFrames 16-bit values: a sum of two partials
// whose mix differs per instrument.
static XmInstrumentLayout BusyInstrument(int32_t k) {
  std::vector<int16_t> values(SampleFrames);
  for (size_t i = 0; i < values.size(); i++) {
    double phase = 2.0 * 3.141592653589793 * static_cast<double>(i) / 100.0;
    values[i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(phase) + 3000.0 * std::sin((k + 2) * phase)));
  }
  XmSampleLayout sample = XmSample16(values);
  sample.type = static_cast<uint8_t>(sample.type | (k % 2 ? LoopPingPongType : LoopForwardType));
  sample.loopStart = 2 * 1000;  // bytes
  sample.loopLength = 2 * (SampleFrames - 1000);
  XmInstrumentLayout instrument;
  instrument.samples.push_back(sample);
  return instrument;
}

// ---- Operations ----------------------------------------------------------------------
std::vector<uint8_t> BusyVoicesModule() {
  XmModuleLayout layout;
  layout.channels = Channels;
  layout.name = "busy voices";
  XmPatternLayout pattern;
  pattern.rows = Rows;
  pattern.cells.assign(size_t{Rows} * Channels, XmCell{});
  for (int32_t row = 0; row < Rows; row++) {
    for (int32_t c = 0; c < Channels; c++) {
      XmCell& cell = pattern.cells[static_cast<size_t>(row * Channels + c)];
      int32_t beat = row % NoteEvery;
      if (beat == 0) {
        cell.note = static_cast<uint8_t>(25 + (c * 7 + row / NoteEvery * 5) % 48);
        cell.instrument = static_cast<uint8_t>(1 + (c + row / NoteEvery) % Instruments);
        cell.volume = static_cast<uint8_t>(SetVolume + 40 + c % 8);
        cell.effect = EffectPanning;
        cell.param = static_cast<uint8_t>(c * 8 + 4);
        continue;
      }
      cell.volume = static_cast<uint8_t>((beat < NoteEvery / 2 ? SlideDown : SlideUp) | (1 + c % 3));
      cell.effect = EffectVibrato;
      cell.param = static_cast<uint8_t>((4 + c % 5) << 4 | (2 + c % 6));
    }
  }
  layout.patterns.push_back(pattern);
  for (int32_t k = 0; k < Instruments; k++) layout.instruments.push_back(BusyInstrument(k));
  return XmBuild(layout);
}
