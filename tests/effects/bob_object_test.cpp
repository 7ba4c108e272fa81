// Vector-bob object text: line splitting, the "Data" test, the number reader
// and the embedded DNA object.
#include <string>

#include "demo/assets.h"
#include "tests/effects/engine_fixture.h"

namespace {

struct PointValues {
  int32_t x, y, z, image, size, transparency;
};

int32_t TextLoad(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return BobObjectLoad(bytes, bytes + text.size());
}

void ExpectPoint(const BobPoint& point, const PointValues& v) {
  EXPECT_EQ(point.x, static_cast<float>(v.x));
  EXPECT_EQ(point.y, static_cast<float>(v.y));
  EXPECT_EQ(point.z, static_cast<float>(v.z));
  EXPECT_EQ(point.image, v.image);
  EXPECT_EQ(point.size, v.size);
  EXPECT_EQ(point.transparency, v.transparency);
  EXPECT_EQ(point.depth, 0.0f);
  EXPECT_EQ(point.x1, 0.0f);
}

TEST_F(EngineTest, EmbeddedDnaObjectLoadsAsNinetyNinePoints) {
  ASSERT_EQ(BobObjectTextSize, 3019u);
  EXPECT_EQ(BobObjectLoad(BobObjectText, BobObjectText + BobObjectTextSize), 99);
  const auto& points = Engine.bobPointList.records;
  ASSERT_EQ(points.size(), 99u);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].number, int32_t(i));
  ExpectPoint(points[0], {0, -304, 150, 0, 32, 0});
  ExpectPoint(points[72], {-121, -80, -88, 6, 32, 0});
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 72) continue;
    EXPECT_EQ(points[i].image, 0) << i;
    EXPECT_EQ(points[i].size, 32) << i;
    EXPECT_EQ(points[i].transparency, 0) << i;
    // every point lies on the helix of radius 150 about the y axis
    float radius2 = points[i].x * points[i].x + points[i].z * points[i].z;
    EXPECT_NEAR(radius2, 22500.0f, 300.0f) << i;
  }
}

TEST_F(EngineTest, DataLinesAreFoundAndReadLikeTheFormatSays) {
  struct Case {
    const char* text;
    int32_t count;
    PointValues first;  // checked when count > 0
  };
  const Case cases[] = {
      {"data1,2,3", 1, {1, 2, 3, 0, 0, 0}},                       // lower case, no spaces
      {"   Data 4, 5, 6, 7, 8, 9   ", 1, {4, 5, 6, 7, 8, 9}},       // indented with spaces
      {"\tData 4, 5, 6, 7, 8, 9", 0, {}},                          // a tab is not removed
      {"Data 1.5, -2, +3", 1, {1, -2, 3, 0, 0, 0}},                 // the number stops at the point
      {"Data", 1, {0, 0, 0, 0, 0, 0}},                              // nothing after the word
      {"Dat", 0, {}},                                               // too short for the word
      {"DaTa 1, 2, 3, 4, 5, 6, 7, 8", 1, {1, 2, 3, 4, 5, 6}},       // fields after the sixth ignored
      {"Data 1, 2, 3, 4, 5, 6\r\n", 1, {1, 2, 3, 4, 5, 6}},         // the CR ends the last number
      {"Data x, , -, 7y, 2147483648, 4294967297", 1, {0, 0, 0, 7, INT32_MIN, 1}},  // no digits read 0; 32-bit wrap
      {"Data   -  5, --3, +-2", 1, {0, 0, 0, 0, 0, 0}},             // the sign must be followed by digits
      {"Name = DNA\nFX   = 3DBobs\n\n  data 9\r\nnot data\n", 1, {9, 0, 0, 0, 0, 0}},  // any header, or none
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextLoad(c.text), c.count);
    ASSERT_EQ(Engine.bobPointList.records.size(), static_cast<size_t>(c.count));
    if (c.count > 0) ExpectPoint(Engine.bobPointList.records[0], c.first);
  }
}

TEST_F(EngineTest, LoadingAnotherObjectReplacesTheFirstAndRenumbers) {
  TextLoad("Data 1, 1, 1\nData 2, 2, 2\nData 3, 3, 3\n");
  Engine.bobPointList.records[0].depth = 55.0f;
  EXPECT_EQ(TextLoad("\nData 7, 7, 7\r\n\r\ndata 8, 8, 8\r\n"), 2);
  const auto& points = Engine.bobPointList.records;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].number, 0);
  EXPECT_EQ(points[1].number, 1);
  ExpectPoint(points[0], {7, 7, 7, 0, 0, 0});
  ExpectPoint(points[1], {8, 8, 8, 0, 0, 0});
  // a text without data lines leaves the list empty
  EXPECT_EQ(TextLoad("FX   = 3DBobs\r\nName = none\r\n"), 0);
  EXPECT_TRUE(points.empty());
}

}  // namespace
