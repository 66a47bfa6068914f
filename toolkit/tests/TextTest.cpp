// Texts on screen: laid out with the font's metrics, elided when they do not fit, growing
// where they must show whole, free of invisible format controls, drawn in every script.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGlyphRun>
#include <QLineEdit>
#include <QRawFont>
#include <QTextLayout>

#include "toolkit/soui/STextLayout.h"
#include "toolkit/tests/TestEnv.h"

using namespace SOUI;
using soui_test::Rgb;

namespace {

// The layout puts this character at the end of a text it has cut short, so the tests look for it
// as the last one shown.
const QChar kEllipsis(0x2026);

// The pixel size is set after parsing, so the sizes the tests measure do not hang on the size of
// the application's default font.
QFont Font(int px) {
  QFont f = *ParseFont("face:微软雅黑", SApplication::getSingleton().GetDefaultFont());
  f.setPixelSize(px);
  return f;
}

// Runs LayOutText over a table of boxes and modes and measures the result again with QFontMetrics,
// so the layout's own claims (elided, lines, bounds) are checked against the text it says it
// shows.
TEST(TextLayoutTest, FitsItsBoxOrEndsInAnEllipsis) {
  const QString longCjk = QString::fromUtf8("一个很长很长的软件名字，长得放不进它的格子里，还有更多的字在后面");
  const QString longWord = QStringLiteral("averyveryverylongwordwithoutanyplacetobreakit");
  struct Case {
    const char* what;
    QRect box;
    QString text;
    UINT dt;
    bool elided;
    int lines;
  };
  // A line count of -1 stands for "more than one": how many lines these texts wrap into depends on
  // the font's widths, so only the wrapping itself is checked.
  const Case cases[] = {
      {"short, one line", {0, 0, 200, 30}, QString::fromUtf8("示例播放器"), DT_SINGLELINE | DT_VCENTER, false, 1},
      {"long, one line", {0, 0, 120, 30}, longCjk, DT_SINGLELINE | DT_VCENTER, true, 1},
      {"breaks ignored on one line", {0, 0, 300, 30}, QStringLiteral("a\nb"), DT_SINGLELINE, false, 1},
      {"long, wrapped in two lines", {0, 0, 150, 40}, longCjk, DT_WORDBREAK, true, 2},
      {"wrapped, fits", {0, 0, 150, 200}, longCjk, DT_WORDBREAK, false, -1},
      {"a word longer than the box", {0, 0, 80, 400}, longWord, DT_WORDBREAK, false, -1},
      {"broken at newlines only", {0, 0, 300, 100}, QStringLiteral("one\ntwo"), 0, false, 2},
  };
  for (const Case& c : cases) {
    const QFont font = Font(13);
    const TextLayout t = LayOutText(c.box, c.text, font, c.dt);
    EXPECT_EQ(t.elided, c.elided) << c.what << ": " << t.shown.toStdString();
    EXPECT_EQ(t.shown.endsWith(kEllipsis), c.elided) << c.what;
    if (c.lines > 0) {
      EXPECT_EQ(t.lines, c.lines) << c.what;
    } else {
      EXPECT_GT(t.lines, 1) << c.what;
    }
    EXPECT_TRUE(c.box.contains(t.bounds)) << c.what;
    const QFontMetrics fm(font);
    // The lines are measured one by one as well, because a bounds rectangle that was merely
    // clipped to the box would pass the check above while a line still stuck out.
    for (const QString& line : t.shown.split(QLatin1Char('\n'))) EXPECT_LE(fm.horizontalAdvance(line), c.box.width()) << c.what;
    // A text that fits must lose nothing. Wrapping adds newlines, so they are taken out on both
    // sides: "one\ntwo" compares as "onetwo". In single-line mode a newline of the source is shown
    // as a space, so "a\nb" must come out as "a b".
    if (!c.elided) {
      QString joined = t.shown;
      joined.remove(QLatin1Char('\n'));
      QString whole = c.text;
      if (c.dt & DT_SINGLELINE) whole.replace(QLatin1Char('\n'), QLatin1Char(' '));
      whole.remove(QLatin1Char('\n'));
      EXPECT_EQ(joined, whole) << c.what;
    }
  }
}

// MeasureText and LayOutText have to agree: the measured size becomes the box, and had the
// measuring wrapped differently or come out a pixel short, the layout would elide the text.
TEST(TextLayoutTest, MeasuredSizeHoldsTheTextWhole) {
  const QString text = QString::fromUtf8("这里是软件的详细介绍：支持常见的音视频格式，界面简洁，启动迅速，占用资源少。");
  const QFont font = Font(13);
  const QSize s = MeasureText(text, font, 160);
  const TextLayout t = LayOutText(QRect(QPoint(0, 0), s), text, font, DT_WORDBREAK);
  EXPECT_FALSE(t.elided);
  EXPECT_LE(s.width(), 160);
  EXPECT_GT(t.lines, 1);
}

// Hidden is Unicode's format category without the two joiners, over the whole code space: a
// character the category gains or loses shows here, not only the ones someone thought of.
TEST(DisplayTextTest, DropsEveryFormatCharacterButTheJoiners) {
  // The tested character stands between two texts, so dropping it must leave both neighbours whole
  // and in order.
  const QString before = QStringLiteral("evil.exe"), after = QString::fromUtf8(" 反转");
  const QString kept = before + after;
  int wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogate values are halves of a UTF-16 pair and no characters of their own; a lone one is
    // tested separately below.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool hidden = QChar::category(c) == QChar::Other_Format && c != 0x200C && c != 0x200D;
    const QString text = before + QString::fromUcs4(&c, 1) + after;
    const QString shown = DisplayText(text);
    // A hidden character must leave exactly the two joined texts, any other must leave the input
    // untouched, so both a missed and a wrongly dropped character fail.
    if (hidden ? shown != kept : shown != text) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << (hidden ? " shows" : " is dropped");
      if (++wrong == 20) return;  // enough to see the pattern
    }
  }
  // The ones a text is most likely to hide behind, outside the BMP too.
  for (char32_t c : {0x202Eu, 0x2066u, 0x200Bu, 0xFEFFu, 0xFFF9u, 0xFFFAu, 0xFFFBu, 0xE0001u, 0xE0041u, 0x1D173u}) {
    // These are named outright and do not ask QChar::category, so they would still fail if the
    // loop above and DisplayText shared the same wrong category.
    EXPECT_EQ(DisplayText(before + QString::fromUcs4(&c, 1) + after), kept) << std::hex << static_cast<unsigned>(c);
  }
  // Joiners shape emoji sequences and Indic scripts; ordinary texts, and a lone surrogate, pass
  // unchanged.
  const QString family = QString::fromUtf8("👨\u200D👩\u200D👧 क्\u200Cष");
  EXPECT_EQ(DisplayText(family), family);
  EXPECT_EQ(DisplayText(QString::fromUtf8("示例 abc 😀")), QString::fromUtf8("示例 abc 😀"));
  // 0xDB40 is the high half of U+E0001 and U+E0041 in UTF-16. Code that judged this half without
  // looking for its partner would drop it here.
  const QString lone = QStringLiteral("a") + QChar(0xDB40) + QStringLiteral("b");
  EXPECT_EQ(DisplayText(lone), lone);
}

// Faces map to families that fall back to a glyph for every script the catalog may hold.
TEST(FontTest, EveryScriptDrawsAsGlyphs) {
  const QString text = QString::fromUtf8("示例 😀 ภาษาไทย हिन्दी Ünïcødé");
  for (const char* face : {"face:微软雅黑", "face:宋体", "face:Calibri", "face:黑体"}) {
    QFont font = *ParseFont(face, SApplication::getSingleton().GetDefaultFont());
    // QTextLayout picks a fallback font for each stretch of text and reports it as glyph runs, so
    // the fonts really used can be read without painting. One line is enough, since its width does
    // not matter here.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool emoji = false;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      // Glyph 0 is a font's "not defined" glyph, drawn when it has nothing for a character.
      for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << face << " in " << run.rawFont().familyName().toStdString();
      // The emoji must come from the colour font: a plain glyph from another font would pass the
      // check for glyph 0 but not this one.
      if (run.rawFont().familyName() == QStringLiteral("Noto Color Emoji")) emoji = true;
    }
    EXPECT_TRUE(emoji) << face;
  }
}

class TextTest : public ::testing::Test {
 protected:
  // The warnings are held by the application, which the whole test process shares, so those of an
  // earlier test would otherwise count in a test that expects none.
  void SetUp() override { SApplication::getSingleton().ClearLayoutWarnings(); }
  // The layout is brought up to date first, because the image takes its size from the root's
  // rectangle.
  static QImage Render(SHostWnd& host) {
    host.EnsureLayout();
    const CRect r = host.GetRoot()->GetWindowRect();
    QImage img(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
    host.RenderTo(&img);
    return img;
  }
};

// Compares whole images of two texts that differ in U+202E, the right-to-left override. If it
// reached the drawing, the characters after it would change their order.
TEST_F(TextTest, FormatControlsNeverReachTheScreen) {
  SHostWnd host(L"LAYOUT:XML_TEXT");
  ASSERT_NE(host.Create(), nullptr);
  SWindow* plain = host.FindChildByName(L"plain");
  plain->SetWindowText(L"evil.exe 反转");
  const QImage clean = Render(host);
  plain->SetWindowText(L"evil.exe\u202E 反转");
  EXPECT_EQ(Render(host), clean);
  EXPECT_EQ(plain->GetWindowText(), L"evil.exe\u202E 反转");  // the control keeps what it was given

  auto* edit = host.FindChildByName2<SEdit>(L"ed");
  edit->SetWindowText(L"evil.exe\u202E\u2066 反转");
  host.EnsureLayout();
  ASSERT_NE(edit->NativeEdit(), nullptr);
  // The Qt line edit gets the cleaned text, while the control goes on returning the text it was
  // given.
  EXPECT_EQ(edit->NativeEdit()->text(), QString::fromUtf8("evil.exe 反转"));
  EXPECT_EQ(edit->GetWindowText(), L"evil.exe\u202E\u2066 反转");
  // Once the text in the line edit changes, that text counts and the original kept with its format
  // characters is gone.
  edit->NativeEdit()->setText(QStringLiteral("typed"));
  EXPECT_EQ(edit->GetWindowText(), L"typed");
}

// A text of nothing but format characters measures as an empty one, never below zero.
TEST_F(TextTest, ATextThatShowsNothingMeasuresAsNone) {
  SHostWnd host(L"LAYOUT:XML_TEXT");
  ASSERT_NE(host.Create(), nullptr);
  SWindow* plain = host.FindChildByName(L"plain");
  plain->SetWindowText(L"");
  // The size of an empty text is the yardstick: the hidden texts must match it exactly, whatever
  // space the control adds around its text.
  const CSize none = plain->GetDesiredSize(200);
  EXPECT_GE(none.cx, 0);
  EXPECT_GE(none.cy, 0);
  for (const wchar_t* hidden : {L"\u202E", L"\u202E\u2066\U000E0001", L"\uFFF9\uFFFB"}) {
    plain->SetWindowText(hidden);
    EXPECT_EQ(plain->GetDesiredSize(200), none);
  }
  EXPECT_EQ(MeasureText(QString(), Font(13), 0), QSize(0, 0));
}

// In the layout "para" starts at 40 and is 20 high with a short text, and "after" starts at 70,
// which leaves a gap of 10. If the long text needed 60, grow would be 40 and "after" would move to
// 110, while "beside" stays at 40.
TEST_F(TextTest, AParagraphGrowsAndMovesWhatFollows) {
  SHostWnd host(L"LAYOUT:XML_TEXT");
  ASSERT_NE(host.Create(), nullptr);
  SWindow* para = host.FindChildByName(L"para");
  SWindow* after = host.FindChildByName(L"after");
  SWindow* beside = host.FindChildByName(L"beside");
  para->SetWindowText(L"短");
  EXPECT_EQ(para->GetWindowRect().Height(), 20);
  EXPECT_EQ(after->GetWindowRect().top, 70);

  para->SetWindowText(L"这里是软件的详细介绍：支持常见的音视频格式，界面简洁，启动迅速，占用资源少。");
  host.EnsureLayout();
  const CRect p = para->GetWindowRect();
  const int grow = p.Height() - 20;
  ASSERT_GT(grow, 0);
  EXPECT_EQ(p.top, 40);
  EXPECT_EQ(after->GetWindowRect().top, 70 + grow);
  EXPECT_EQ(beside->GetWindowRect().top, 40);
  // Lays the text out again in the rectangle the control ended up with, using its own font and
  // mode, to show that the new height really holds the whole text.
  const TextLayout t = LayOutText(QRect(p.left, p.top, p.Width(), p.Height()),
                                  QString::fromStdWString(para->GetWindowText()), para->GetFont(), para->GetTextMode());
  EXPECT_FALSE(t.elided);
  EXPECT_LE(p.bottom, after->GetWindowRect().top);
}

TEST_F(TextTest, APictureKeepsItsShape) {
  SHostWnd host(L"LAYOUT:XML_TEXT");
  ASSERT_NE(host.Create(), nullptr);
  QImage wide(60, 20, QImage::Format_ARGB32_Premultiplied);
  wide.fill(QColor(255, 0, 0));
  IBitmap* bmp = nullptr;
  ASSERT_TRUE(SApplication::getSingleton().GetRenderFactory()->CreateBitmap(wide, &bmp));
  host.FindChildByName2<SImageWnd>(L"pic")->SetImage(bmp);
  // The test gives up its own reference before rendering, so the control must hold one itself for
  // the picture to be drawn.
  bmp->Release();
  const QImage img = Render(host);
  // The box is 60 × 60 at (220,100): the picture fills its middle band, 20 high.
  EXPECT_EQ(Rgb(img, 250, 130), "#ff0000");
  // The band runs from 100 + (60 - 20) / 2 = 120 to 140. This point lies just inside its corner,
  // while 105 and 155 lie in the white above and below.
  EXPECT_EQ(Rgb(img, 221, 121), "#ff0000");
  EXPECT_EQ(Rgb(img, 250, 105), "#ffffff");
  EXPECT_EQ(Rgb(img, 250, 155), "#ffffff");
}

class BodyAdapter : public SAdapterBase {
 public:
  std::wstring body;
  int getCount() override { return 2; }
  void getView(int, SWindow* item, pugi::xml_node tpl) override {
    // Panels are used again for later fills, so the template is read only into an empty one; the
    // text is set every time.
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    item->FindChildByName(L"body")->SetWindowText(body.c_str());
  }
};

TEST_F(TextTest, RowsTakeTheirContentsHeight) {
  SHostWnd host(L"LAYOUT:XML_GROWING_ROWS");
  ASSERT_NE(host.Create(), nullptr);
  auto* list = host.FindChildByName2<SListView>(L"lv");
  auto* adapter = new BodyAdapter();
  adapter->body = L"短";
  list->SetAdapter(adapter);
  // The list keeps the adapter alive from here on, so the pointer stays usable below as long as
  // the list does.
  adapter->Release();
  host.EnsureLayout();
  EXPECT_EQ(list->GetItemLocator()->GetItemHeight(0), 75);  // the last text ends at 55 + 20

  adapter->body = L"一段很长的介绍，放在一行里放不下，要折成好几行才能完整地显示出来，后面的文字跟着往下移。";
  adapter->notifyDataSetChanged();
  host.EnsureLayout();
  SItemPanel* panel = list->GetPanel(0);
  ASSERT_NE(panel, nullptr);
  const CRect body = panel->FindChildByName(L"body")->GetWindowRect();
  const CRect tail = panel->FindChildByName(L"tail")->GetWindowRect();
  EXPECT_GT(body.Height(), 20);
  EXPECT_GE(tail.top, body.bottom);
  EXPECT_EQ(list->GetItemLocator()->GetItemHeight(0), tail.bottom);
  // Rows stand 5 apart: with a row of 75 the next one would start 80 lower.
  EXPECT_EQ(list->PanelRect(1).top - list->PanelRect(0).top, tail.bottom + 5);

  // Going back to the short text shows that a row also shrinks and that the larger height is not
  // kept.
  adapter->body = L"短";
  adapter->notifyDataSetChanged();
  host.EnsureLayout();
  EXPECT_EQ(list->GetItemLocator()->GetItemHeight(0), 75);
  EXPECT_TRUE(SApplication::getSingleton().LayoutWarnings().empty());
}

}  // namespace
