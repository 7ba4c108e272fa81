// The progress bar: one line, rewritten after a carriage return.
#include "tools/progress_bar.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

// ---- Constants ---------------------------------------------------------------------
constexpr int32_t BarWidth = 30;       // characters between the brackets
constexpr double RedrawSeconds = 0.1;

// ---- Static helpers ----------------------------------------------------------------
static double Now() {
  // A steady clock, so that setting the system time cannot disturb the rate or the redraw
  // interval.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void Draw(ProgressBar* bar, int64_t done, double now) {
  const double elapsed = now - bar->startTime;
  // The first draw passes startTime as now, so elapsed is 0 and must not be divided by.
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  // Without a known total there is only a count to show; returning here also keeps the division
  // below from a zero total.
  if (bar->total <= 0) {
    std::fprintf(stderr, "\r%lld %s, %.0f per second  ", static_cast<long long>(done), bar->unit, rate);
    std::fflush(stderr);
    bar->drawnTime = now;
    return;
  }
  // Multiplied before dividing, as integer division would drop the fraction: 50 of 200 gives 1500
  // / 200 = 7 characters.
  const int32_t filled = static_cast<int32_t>(done * BarWidth / bar->total);
  char line[BarWidth + 1];
  for (int32_t i = 0; i < BarWidth; i++) line[i] = i < filled ? '#' : '.';
  line[BarWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %lld of %lld %s, %.0f per second", line, static_cast<long long>(done),
               static_cast<long long>(bar->total), bar->unit, rate);
  if (rate > 0 && done < bar->total) {
    // The added half rounds to the nearest second: 300 left at 4 per second is 75, shown as 1:15.
    const int64_t left = static_cast<int64_t>(static_cast<double>(bar->total - done) / rate + 0.5);
    std::fprintf(stderr, ", %lld:%02lld left  ", static_cast<long long>(left / 60), static_cast<long long>(left % 60));
  } else {
    // A carriage return erases nothing, so blanks go over the time left from an earlier draw.
    std::fputs("            ", stderr);
  }
  std::fflush(stderr);
  bar->drawnTime = now;
}

// ---- Operations --------------------------------------------------------------------
void ProgressBarStart(ProgressBar* bar, int64_t total, const char* unit) {
  *bar = ProgressBar{isatty(STDERR_FILENO) == 1, total, unit, Now(), 0};
  if (bar->shown) Draw(bar, 0, bar->startTime);
}

void ProgressBarUpdate(ProgressBar* bar, int64_t done) {
  if (!bar->shown) return;
  const double now = Now();
  // Calls that come too soon after the last draw show nothing, so a caller may update on every
  // step.
  if (now - bar->drawnTime >= RedrawSeconds) Draw(bar, done, now);
}

void ProgressBarEnd(ProgressBar* bar, int64_t done) {
  if (!bar->shown) return;
  // Drawn whatever the interval, since the last update may have been skipped.
  Draw(bar, done, Now());
  std::fputc('\n', stderr);
}
