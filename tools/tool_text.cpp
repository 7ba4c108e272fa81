/*
 * Builds display strings and keeps no state between calls. Names are scanned byte by byte, so
 * ordinary UTF-8 text passes through unchanged; seconds, and sizes from 1000 bytes up, are rounded
 * to one decimal.
 */
#include "tools/tool_text.h"

#include <cstdio>

// ---- Static helpers --------------------------------------------------------------
static void HexAppend(std::string* out, const char* prefix, unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
  *out += text;
}

// ---- Operations --------------------------------------------------------------------
std::string ToolNameShown(const std::string& name) {
  std::string shown;
  for (size_t i = 0; i < name.size(); i++) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Past the last byte next is 0, which matches no escape letter, so a trailing backslash stays
    // single.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if (c == '\r') shown += "\\r";
    else if (c < 0x20 || c == 0x7F) HexAppend(&shown, "\\x", c, 2);
    else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 ... U+009F in UTF-8
      HexAppend(&shown, "\\u", next, 4);
      i++;
    } else if (c == '\\' && (next == 'n' || next == 't' || next == 'r' || next == 'x' || next == 'u' || next == '\\'))
      shown += "\\\\";
    else shown += static_cast<char>(c);
  }
  return shown;
}

std::string ToolSizeText(uint64_t bytes) {
  static const char* const Units[] = {"kB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // Moves up a unit where %.1f would print 1000.0: 999950 bytes give 1.0 MB. TB is the last unit,
  // so its number just grows.
  while (value >= 999.95 && unit + 1 < sizeof Units / sizeof Units[0]) {
    value /= 1000;
    unit++;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
  return text;
}

std::string ToolSecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}
