// Vector-bob object text: a line-oriented format whose "Data" lines each give
// one point as six integers (x, y, z, image, size, transparency). Every other
// line (the "FX" header, the name, empty lines) is ignored. Loading an object
// replaces the points in BobPointList.
#include <string>
#include <string_view>

#include "effects/engine.h"

// ---- Constants -----------------------------------------------------------------
constexpr std::string_view DataKeyword = "DATA";  // compared case-insensitively
constexpr int32_t DataFields = 6;                 // x, y, z, image, size, transparency

// ---- Static helpers ----------------------------------------------------------------
static std::string SpacesTrimmed(std::string_view line) {
  size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = line.find_last_not_of(' ');
  return std::string(line.substr(first, last - first + 1));
}

static char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

static bool IsDataLine(std::string_view line) {
  if (line.size() < DataKeyword.size()) return false;
  for (size_t i = 0; i < DataKeyword.size(); ++i)
    if (UpperCase(line[i]) != DataKeyword[i]) return false;
  return true;
}

// Optional spaces, an optional sign, then the longest run of digits; anything
// else ends the number (so "1.9" reads 1 and a field without digits reads 0).
// The value wraps around in 32 bits.
static int32_t NumberRead(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  uint32_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(field[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// Parses entries 0 ... lastLine of the object's line table into BobPointList,
// empties the table and returns the number of points.
static int32_t BobObjectParseLines(int32_t lastLine) {
  std::vector<std::string>& lines = Engine.objectLineTable;
  ListClear(Engine.bobPointList);
  int32_t count = 0;
  for (int32_t i = 0; i <= lastLine && static_cast<size_t>(i) < lines.size(); ++i) {
    std::string_view line = lines[static_cast<size_t>(i)];
    if (!IsDataLine(line)) continue;
    std::string_view rest = line.substr(DataKeyword.size());

    int32_t values[DataFields] = {};
    for (int32_t k = 0; k < DataFields; ++k) {
      size_t comma = rest.find(',');
      values[k] = NumberRead(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;  // the remaining fields are empty
      rest.remove_prefix(comma + 1);
    }

    BobPoint* point = ListAppend(Engine.bobPointList);
    point->number = count++;
    point->x = static_cast<float>(values[0]);
    point->y = static_cast<float>(values[1]);
    point->z = static_cast<float>(values[2]);
    point->image = values[3];
    point->size = values[4];
    point->transparency = values[5];
  }
  lines.clear();
  lines.shrink_to_fit();
  return count;
}

// ---- Operations ----------------------------------------------------------------------
int32_t BobObjectLoad(const uint8_t* start, const uint8_t* end) {
  if (start == nullptr || end < start) end = start;  // an empty text
  std::string_view text(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));

  // Split at LF, without leading and trailing spaces; the CR of CR LF lines
  // stays at the end of each line.
  std::vector<std::string>& lines = Engine.objectLineTable;
  lines.clear();
  int32_t lastLine = 0;
  for (size_t from = 0;; ++lastLine) {
    size_t lineFeed = text.find('\n', from);
    lines.push_back(SpacesTrimmed(text.substr(from, lineFeed - from)));  // npos: to the end
    if (lineFeed == std::string_view::npos) break;
    from = lineFeed + 1;
  }
  return BobObjectParseLines(lastLine);
}
