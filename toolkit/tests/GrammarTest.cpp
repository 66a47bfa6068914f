// The value grammars of the layouts and the UI definition.
#include <gtest/gtest.h>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;

namespace {

// One row of the position table: the pos text, an optional offset text (null when there is none),
// the window's natural size, used on an axis that pos gives no size for, and the resulting
// rectangle.
struct PosCase {
  const char* pos;
  const char* offset;
  CSize natural;
  CRect expected;
};

// Parent client rectangle (10,20)-(210,120): 200 x 100.
TEST(PosGrammar, PlacesByEdgesSizesCentreAndOffset) {
  // The parent starts away from zero, so a result that forgets its origin shows up. For
  // "5,3,-5,-7" the edges are 10 + 5, 20 + 3, 210 - 5 and 120 - 7. "-0" differs from "0": it means
  // the far edge, 210 across.
  const CRect parent(10, 20, 210, 120);
  const PosCase cases[] = {
      {"0,0,-0,-0", nullptr, {}, {10, 20, 210, 120}},
      {"5,3,-5,-7", nullptr, {}, {15, 23, 205, 113}},
      {"1,40,-5,-5", nullptr, {}, {11, 60, 205, 115}},
      {"21,2,@50,@50", nullptr, {}, {31, 22, 81, 72}},
      {"-35,15", nullptr, {20, 10}, {175, 35, 195, 45}},
      {"-0,-0", nullptr, {4, 4}, {210, 120, 214, 124}},
      {"|0,|0,@20,@10", nullptr, {}, {110, 70, 130, 80}},
      {"|-10,|-5,@20,@10", nullptr, {}, {100, 65, 120, 75}},
      {"6,|0", "0,-0.5", {30, 10}, {16, 65, 46, 75}},
      {"20,35", "0,-0", {16, 16}, {30, 55, 46, 71}},
      {"148,48,-0,-0", nullptr, {}, {158, 68, 210, 120}},
      {"0,-70,-0,-0", nullptr, {}, {10, 50, 210, 120}},
      {"300,0,100,50", nullptr, {}, {310, 20, 310, 70}},  // right before left collapses
  };
  for (const auto& c : cases) {
    SwndLayout l;
    ASSERT_TRUE(l.ParsePos(c.pos)) << c.pos;
    if (c.offset) {
      ASSERT_TRUE(l.ParseOffset(c.offset)) << c.offset;
    }
    // The offset is a share of the window's own size. For "6,|0" with "0,-0.5" and a height of 10,
    // the top is the centre 70 less 5, so 65.
    const CRect r = l.Compute(parent, c.natural);
    EXPECT_EQ(r, c.expected) << c.pos << " -> " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(PosGrammar, RefusesWhatIsNotInTheGrammar) {
  for (const char* bad : {"", "1", "1,2,3", "1,2,3,4,5", "a,b", "@5,0", "1,2,@-3,4", "1,,3,4", "--1,0"}) {
    SwndLayout l;
    EXPECT_FALSE(l.ParsePos(bad)) << bad;
    // A refused text leaves nothing behind, not even the good values before the bad one, as in
    // "1,2,@-3,4".
    EXPECT_EQ(l.count, 0) << bad;
  }
}

TEST(ValueGrammar, ColoursFontsAndMargins) {
  EXPECT_EQ(ParseColor("#666666"), QColor(0x66, 0x66, 0x66, 0xff));
  // With eight digits the alpha comes last, so this colour is fully transparent.
  EXPECT_EQ(ParseColor("#2f5cf600"), QColor(0x2f, 0x5c, 0xf6, 0x00));
  EXPECT_EQ(ParseColor("#E4F0FC"), QColor(0xe4, 0xf0, 0xfc));
  for (const char* bad : {"666666", "#66666", "#6666666", "#gg0000", "red", ""}) EXPECT_FALSE(ParseColor(bad)) << bad;

  QFont base(QStringLiteral("Base"));
  base.setPixelSize(15);
  auto f = ParseFont("face:黑体,weight:2,size:12", base);
  ASSERT_TRUE(f);
  // Faces named in layouts are mapped to substitutes. family() gives the requested name, so the
  // check does not need the font installed.
  EXPECT_EQ(f->family(), QStringLiteral("Noto Sans CJK SC"));
  EXPECT_EQ(f->pixelSize(), 12);
  EXPECT_EQ(f->weight(), QFont::ExtraLight);
  // What the text leaves out comes from the base font: the family stays, the size changes.
  auto only = ParseFont("size:11", base);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->family(), QStringLiteral("Base"));
  EXPECT_EQ(only->pixelSize(), 11);
  EXPECT_EQ(ParseFont("face:宋体", base)->family(), QStringLiteral("Noto Serif CJK SC"));
  EXPECT_EQ(ParseFont("face:Calibri,size:15", base)->family(), QStringLiteral("Carlito"));
  EXPECT_EQ(ParseFont("face:微软雅黑", base)->family(), QStringLiteral("Noto Sans CJK SC"));
  for (const char* bad : {"size:0", "size:x", "colour:red", "face"}) EXPECT_FALSE(ParseFont(bad, base)) << bad;

  EXPECT_EQ(ParseMargins("5,3,5,7"), QMargins(5, 3, 5, 7));
  EXPECT_EQ(ParseMargins("2"), QMargins(2, 2, 2, 2));
  // Two values are left and top, repeated for right and bottom; three are refused.
  EXPECT_EQ(ParseMargins("1,4"), QMargins(1, 4, 1, 4));
  EXPECT_FALSE(ParseMargins("1,2,3"));
  EXPECT_EQ(ParseInt("0x19"), 25);
  EXPECT_FALSE(ParseInt("25px"));
}

TEST(SkinStates, SliceForEachStateAndSliceCount) {
  // A pressed control is also under the mouse, so P carries both bits.
  const DWORD N = WndState_Normal, H = WndState_Hover, P = WndState_Hover | WndState_PushDown,
              D = WndState_Disable, C = WndState_Check;
  struct Row {
    DWORD state;
    int states;
    bool checkable;
    int slice;
  };
  // Disabled wins over hover and takes slice 3, but falls back to 0 when there are fewer than four
  // slices. Pressed falls back to the last slice of two. A checkable skin with eight slices keeps
  // its checked states in the second half, so checked and pressed is 4 + 2 = 6.
  const Row rows[] = {
      {N, 4, false, 0}, {H, 4, false, 1}, {P, 4, false, 2}, {D, 4, false, 3}, {D | H, 4, false, 3},
      {N, 1, false, 0}, {P, 1, false, 0},
      {N, 2, false, 0}, {H, 2, false, 1}, {P, 2, false, 1}, {D, 2, false, 0},
      {D, 3, false, 0}, {P, 3, false, 2},
      {N, 8, true, 0}, {C, 8, true, 4}, {C | H, 8, true, 5}, {C | P, 8, true, 6}, {C | D, 8, true, 7},
      {H, 8, true, 1}, {C, 4, true, 0}, {C | H, 4, true, 1}, {C, 8, false, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(SkinStateIndex(r.state, r.states, r.checkable), r.slice)
        << "state " << r.state << " of " << r.states << (r.checkable ? " checkable" : "");
}

}  // namespace
