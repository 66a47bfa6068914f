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

const QChar kEllipsis(0x2026);

// The size is set in pixels, the unit of the boxes in these tests, so text widths and boxes can be
// compared directly.
QFont Font(int px) {
  QFont f = *ParseFont("face:微软雅黑", SApplication::getSingleton().GetDefaultFont());
  f.setPixelSize(px);
  return f;
}

TEST(TextLayoutTest, FitsItsBoxOrEndsInAnEllipsis) {
  const QString longCjk = QString::fromUtf8("一个很长很长的软件名字，长得放不进它的格子里，还有更多的字在后面");
  const QString longWord = QStringLiteral("averyveryverylongwordwithoutanyplacetobreakit");
  struct Case {
    const char* what;
    QRect box;
    QString text;
    UINT dt;
    bool elided;
    // A value of -1 means "more than one line", for cases where the exact number depends on the
    // font's metrics.
    int lines;
  };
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
    // The shown text carries its line breaks as newlines, so every piece is measured against the
    // box width by itself.
    for (const QString& line : t.shown.split(QLatin1Char('\n'))) EXPECT_LE(fm.horizontalAdvance(line), c.box.width()) << c.what;
    if (!c.elided) {
      // Wrapping adds newlines that cannot be told from those of the text, so both sides are
      // compared without any. On a single line a newline becomes a space instead: "a\nb" must show
      // as "a b", while the unwrapped "one\ntwo" compares as "onetwo". A character lost at a wrap
      // would still make the two differ.
      QString joined = t.shown;
      joined.remove(QLatin1Char('\n'));
      QString whole = c.text;
      if (c.dt & DT_SINGLELINE) whole.replace(QLatin1Char('\n'), QLatin1Char(' '));
      whole.remove(QLatin1Char('\n'));
      EXPECT_EQ(joined, whole) << c.what;
    }
  }
}

TEST(TextLayoutTest, MeasuredSizeHoldsTheTextWhole) {
  const QString text = QString::fromUtf8("这里是软件的详细介绍：支持常见的音视频格式，界面简洁，启动迅速，占用资源少。");
  const QFont font = Font(13);
  // The measured size is fed back as the box. 160 limits the width only, so the height has to be
  // enough for the wrapped text to come out without an ellipsis.
  const QSize s = MeasureText(text, font, 160);
  const TextLayout t = LayOutText(QRect(QPoint(0, 0), s), text, font, DT_WORDBREAK);
  EXPECT_FALSE(t.elided);
  EXPECT_LE(s.width(), 160);
  EXPECT_GT(t.lines, 1);
}

TEST(DisplayTextTest, DropsInvisibleFormatControlsOnly) {
  const char32_t dropped[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200B,
                              0x200E, 0x200F, 0x061C, 0xFEFF, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0x206A,
                              0x206F, 0x180E};
  for (char32_t c : dropped) {
    // The control sits between the name and a space, so it has to vanish without leaving a gap or
    // taking a neighbour with it.
    const QString text = QStringLiteral("evil.exe") + QString::fromUcs4(&c, 1) + QString::fromUtf8(" 反转");
    EXPECT_EQ(DisplayText(text), QString::fromUtf8("evil.exe 反转")) << std::hex << static_cast<unsigned>(c);
  }
  // Joiners shape emoji sequences and Indic scripts; ordinary texts pass unchanged.
  const QString family = QString::fromUtf8("👨\u200D👩\u200D👧 क्\u200Cष");
  EXPECT_EQ(DisplayText(family), family);
  EXPECT_EQ(DisplayText(QString::fromUtf8("示例 abc 😀")), QString::fromUtf8("示例 abc 😀"));
}

// Faces map to families that fall back to a glyph for every script the catalog may hold.
TEST(FontTest, EveryScriptDrawsAsGlyphs) {
  const QString text = QString::fromUtf8("示例 😀 ภาษาไทย हिन्दी Ünïcødé");
  for (const char* face : {"face:微软雅黑", "face:宋体", "face:Calibri", "face:黑体"}) {
    QFont font = *ParseFont(face, SApplication::getSingleton().GetDefaultFont());
    QTextLayout layout(text, font);
    // Glyph runs are there only for lines that have been laid out; a single line without a width
    // limit takes the whole text.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool emoji = false;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      // Glyph index 0 is a font's missing-glyph shape, so finding it in a run means that no family
      // in the fallback chain had the character.
      for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << face << " in " << run.rawFont().familyName().toStdString();
      // A nonzero glyph is not enough for the emoji: another family could supply a plain symbol,
      // so the colour font itself must appear among the runs.
      if (run.rawFont().familyName() == QStringLiteral("Noto Color Emoji")) emoji = true;
    }
    EXPECT_TRUE(emoji) << face;
  }
}

class TextTest : public ::testing::Test {
 protected:
  // The warnings are kept by the application that all tests share. Without clearing them, one left
  // by an earlier test would fail the check for an empty list at the end of
  // RowsTakeTheirContentsHeight.
  void SetUp() override { SApplication::getSingleton().ClearLayoutWarnings(); }
  static QImage Render(SHostWnd& host) {
    // Layout has to come first, because the root's rectangle decides the size of the image.
    host.EnsureLayout();
    const CRect r = host.GetRoot()->GetWindowRect();
    QImage img(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
    host.RenderTo(&img);
    return img;
  }
};

TEST_F(TextTest, FormatControlsNeverReachTheScreen) {
  SHostWnd host(L"LAYOUT:XML_TEXT");
  ASSERT_NE(host.Create(), nullptr);
  SWindow* plain = host.FindChildByName(L"plain");
  plain->SetWindowText(L"evil.exe 反转");
  const QImage clean = Render(host);
  plain->SetWindowText(L"evil.exe\u202E 反转");
  // The whole images are compared, so a box drawn for the control, a shifted glyph or a reordered
  // tail would each show up.
  EXPECT_EQ(Render(host), clean);
  EXPECT_EQ(plain->GetWindowText(), L"evil.exe\u202E 反转");  // the control keeps what it was given

  auto* edit = host.FindChildByName2<SEdit>(L"ed");
  edit->SetWindowText(L"evil.exe\u202E\u2066 反转");
  host.EnsureLayout();
  ASSERT_NE(edit->NativeEdit(), nullptr);
  // The native edit holds the cleaned text while the control still returns the original, so the
  // two are meant to differ until something changes the native text.
  EXPECT_EQ(edit->NativeEdit()->text(), QString::fromUtf8("evil.exe 反转"));
  EXPECT_EQ(edit->GetWindowText(), L"evil.exe\u202E\u2066 反转");
  // A change made in the native edit replaces the kept original; otherwise GetWindowText would go
  // on returning the old text with its controls.
  edit->NativeEdit()->setText(QStringLiteral("typed"));
  EXPECT_EQ(edit->GetWindowText(), L"typed");
}

TEST_F(TextTest, AParagraphGrowsAndMovesWhatFollows) {
  SHostWnd host(L"LAYOUT:XML_TEXT");
  ASSERT_NE(host.Create(), nullptr);
  SWindow* para = host.FindChildByName(L"para");
  SWindow* after = host.FindChildByName(L"after");
  SWindow* beside = host.FindChildByName(L"beside");
  para->SetWindowText(L"短");
  // The short text gives the baseline: one line, 20 high, with the following control at 70.
  EXPECT_EQ(para->GetWindowRect().Height(), 20);
  EXPECT_EQ(after->GetWindowRect().top, 70);

  para->SetWindowText(L"这里是软件的详细介绍：支持常见的音视频格式，界面简洁，启动迅速，占用资源少。");
  host.EnsureLayout();
  const CRect p = para->GetWindowRect();
  // Only the height beyond the baseline may push the next control down: a paragraph 60 high gives
  // a growth of 40 and moves "after" from 70 to 110.
  const int grow = p.Height() - 20;
  ASSERT_GT(grow, 0);
  EXPECT_EQ(p.top, 40);
  EXPECT_EQ(after->GetWindowRect().top, 70 + grow);
  // A control next to the paragraph, not below it, must stay where it was.
  EXPECT_EQ(beside->GetWindowRect().top, 40);
  // Laying the same text out again in the rectangle the control received, with the control's own
  // font and mode, tells whether the growth was enough to show it whole.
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
  bmp->Release();
  const QImage img = Render(host);
  // The box is 60 × 60 at (220,100): the picture fills its middle band, 20 high.
  EXPECT_EQ(Rgb(img, 250, 130), "#ff0000");
  // The 20 high picture is centred in the 60 high box, so it starts at 100 + (60 - 20) / 2 = 120
  // and ends at 140. The point (221,121) is just inside its top left corner, while 105 and 155 lie
  // in the white above and below; a stretched picture would turn those two red.
  EXPECT_EQ(Rgb(img, 221, 121), "#ff0000");
  EXPECT_EQ(Rgb(img, 250, 105), "#ffffff");
  EXPECT_EQ(Rgb(img, 250, 155), "#ffffff");
}

// Two rows that show the same text. Changing body alone does not refresh rows already built;
// notifyDataSetChanged has to follow.
class BodyAdapter : public SAdapterBase {
 public:
  std::wstring body;
  int getCount() override { return 2; }
  void getView(int, SWindow* item, pugi::xml_node tpl) override {
    // An item may come back with its children already in place. Building the template only into an
    // empty item avoids a second set of controls, while the text is set every time.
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
  // Gives up the creator's reference; the later uses of the pointer rely on the list holding its
  // own.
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
  // The row has no fixed height here: it ends where its last control ends after the growing body
  // has pushed that control down.
  EXPECT_EQ(list->GetItemLocator()->GetItemHeight(0), tail.bottom);
  // The second row starts 5 below the end of the first, so a tail ending at 135 puts the two tops
  // 140 apart.
  EXPECT_EQ(list->PanelRect(1).top - list->PanelRect(0).top, tail.bottom + 5);

  // Rows must shrink as well: a height remembered from the long text would keep the first row
  // above 75.
  adapter->body = L"短";
  adapter->notifyDataSetChanged();
  host.EnsureLayout();
  EXPECT_EQ(list->GetItemLocator()->GetItemHeight(0), 75);
  EXPECT_TRUE(SApplication::getSingleton().LayoutWarnings().empty());
}

}  // namespace
