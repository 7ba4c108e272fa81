// A progress bar on stderr for long work: a bar, the units done of the
// total, units per second and the time left, redrawn in place a few times a
// second; for work of a length not known beforehand only the units done and
// per second. It draws nothing unless stderr is a terminal.
#pragma once
#include <cstdint>

struct ProgressBar {
  bool shown;         // stderr is a terminal
  int64_t total;      // 0: not known
  const char* unit;   // "frames"
  double startTime;   // seconds on the steady clock
  double drawnTime;   // when the bar was last drawn
};

void ProgressBarStart(ProgressBar* bar, int64_t total, const char* unit);  // begin; draws the empty bar
void ProgressBarUpdate(ProgressBar* bar, int64_t done);                    // redraw when a tenth of a second has passed
void ProgressBarEnd(ProgressBar* bar, int64_t done);                       // draw the last state and end the line
