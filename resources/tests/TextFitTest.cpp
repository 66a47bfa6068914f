// Every window and page drawn with the sample catalog's texts and with long texts: no text's
// lines leave its box or are cut by the window that holds it, no two texts touch, and a text
// of the layouts themselves always shows whole.
#include "resources/tests/LayoutSamples.h"
#include "resources/tests/ResourceFixture.h"

#include "toolkit/soui/STextLayout.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <set>
#include <sstream>

namespace tessaly::resources_test {
namespace {

// One text as drawn: its box and where its lines landed, in the host's pixels.
struct DrawnText {
  // Kept as the caller passed it, before DisplayText changes anything, because Check looks up this
  // same string in catalogTexts_.
  QString text;
  QRect box;
  // The bounds the text layout computes for the lines, not a scan of painted pixels.
  QRect ink;
  QRect clip;  // what the window tree let it draw in; a scrolled list's view does not count
  bool elided = false;
};

// Draws through the real target and notes every text on the way.
class RecordingTarget final : public SOUI::TObjRefImpl<SOUI::IRenderTarget> {
 public:
  // Takes over the caller's reference to the inner target without an AddRef, and the destructor
  // releases it. The list is only borrowed and must outlive the target.
  RecordingTarget(SOUI::IRenderTarget* inner, std::vector<DrawnText>* out) : inner_(inner), out_(out) {}
  ~RecordingTarget() override { inner_->Release(); }
  void FillRect(const QRect& r, const QColor& c) override { inner_->FillRect(r, c); }
  void DrawRectangle(const QRect& r, const QColor& c, int w) override { inner_->DrawRectangle(r, c, w); }
  void DrawLine(QPoint a, QPoint b, const QColor& c, int w, Qt::PenStyle s) override { inner_->DrawLine(a, b, c, w, s); }
  void DrawBitmap(const QRect& d, SOUI::IBitmap* b, const QRect& s, int a) override { inner_->DrawBitmap(d, b, s, a); }
  void DrawBitmap9Patch(const QRect& d, SOUI::IBitmap* b, const QRect& s, const QMargins& m, int a) override {
    inner_->DrawBitmap9Patch(d, b, s, m, a);
  }
  QSize MeasureText(const QString& t, const QFont& f, int w) override { return inner_->MeasureText(t, f, w); }
  void DrawText(const QRect& r, const QString& text, const QFont& font, const QColor& c, UINT dt) override {
    inner_->DrawText(r, text, font, c, dt);
    // The layout is computed a second time from the same box, font and flags, since the inner
    // DrawText reports nothing back. Only this second result is checked.
    const SOUI::TextLayout laid = SOUI::LayOutText(r, SOUI::DisplayText(text), font, dt);
    // A text that shows nothing has no lines to place, so empty labels never enter the overlap
    // checks.
    if (laid.shown.isEmpty()) return;
    // Stands for no clip at all: a square of 200000 pixels around the origin, far larger than the
    // windows drawn here.
    QRect clip(-100000, -100000, 200000, 200000);
    // Inside a move only the clips pushed since that move count. With two clips open when a row's
    // move begins, clipDepth is 2, so a third clip pushed by the row is the only one intersected.
    const size_t from = frames_.empty() ? 0 : frames_.back().clipDepth;
    for (size_t i = from; i < clips_.size(); ++i) clip &= clips_[i];
    out_->push_back({text, r.translated(offset_), laid.bounds.translated(offset_), clip, laid.elided});
  }
  void PushClipRect(const QRect& r) override {
    // Stored in host pixels under the offset of this moment, so clips pushed under different
    // offsets can be intersected with each other and with the translated boxes.
    clips_.push_back(r.translated(offset_));
    inner_->PushClipRect(r);
  }
  void PopClip() override {
    if (!clips_.empty()) clips_.pop_back();
    inner_->PopClip();
  }
  QRect GetClipBox() const override { return inner_->GetClipBox(); }
  // A list moves to each row and back: the clips around the rows are its view, which may cut
  // a row scrolled half out; inside a row every clip counts.
  void Translate(int dx, int dy) override {
    // A move that lands on the offset saved by the innermost frame is taken as the way back. From
    // (0,0), Translate(0,40) saves (0,0) with the current clip count; Translate(0,-40) then
    // returns to (0,0) and drops that frame. Moves must therefore be undone in reverse order.
    const QPoint next = offset_ + QPoint(dx, dy);
    if (!frames_.empty() && frames_.back().offset == next) frames_.pop_back();
    else frames_.push_back({offset_, clips_.size()});
    offset_ = next;
    inner_->Translate(dx, dy);
  }

 private:
  struct Frame {
    // The offset before the move, which the matching move back has to reach.
    QPoint offset;
    // How many clips were open when the move began; DrawText skips that many.
    size_t clipDepth;
  };
  SOUI::IRenderTarget* inner_;
  std::vector<DrawnText>* out_;
  QPoint offset_;
  std::vector<QRect> clips_;
  std::vector<Frame> frames_;
};

// Puts a RecordingTarget around each target the real factory creates, so both ways of creating one
// feed the same list. Everything else is passed through, and bitmaps stay the real factory's own.
class RecordingFactory final : public SOUI::TObjRefImpl<SOUI::IRenderFactory> {
 public:
  // Holds its own reference to the real factory until the destructor, so the fixture may release
  // its reference independently.
  RecordingFactory(SOUI::IRenderFactory* real, std::vector<DrawnText>* out) : real_(real), out_(out) { real_->AddRef(); }
  ~RecordingFactory() override { real_->Release(); }
  void SetImgDecoderFactory(SOUI::IImgDecoderFactory* d) override { real_->SetImgDecoderFactory(d); }
  SOUI::IImgDecoderFactory* GetImgDecoderFactory() override { return real_->GetImgDecoderFactory(); }
  bool CreateRenderTarget(QImage* image, SOUI::IRenderTarget** out) override {
    SOUI::IRenderTarget* inner = nullptr;
    // On failure nothing is wrapped and the caller's pointer stays untouched. On success the
    // reference in inner passes to the wrapper.
    if (!real_->CreateRenderTarget(image, &inner)) return false;
    *out = new RecordingTarget(inner, out_);
    return true;
  }
  bool CreateDeviceRenderTarget(QPaintDevice* device, const QRect& bounds, SOUI::IRenderTarget** out) override {
    SOUI::IRenderTarget* inner = nullptr;
    if (!real_->CreateDeviceRenderTarget(device, bounds, &inner)) return false;
    *out = new RecordingTarget(inner, out_);
    return true;
  }
  bool CreateBitmap(const QImage& image, SOUI::IBitmap** out) override { return real_->CreateBitmap(image, out); }
  SOUI::RenderStats GetRenderStats() const override { return real_->GetRenderStats(); }

 private:
  SOUI::IRenderFactory* real_;
  std::vector<DrawnText>* out_;
};

// The strings as the windows show them, so size is already formatted with its unit.
struct Listing {
  std::wstring name, info, des, version, updated, size;
};

std::wstring W(const QString& s) { return s.toStdWString(); }

// Gives an empty list when the file cannot be opened or holds no apps; the caller has to check,
// because the row fillers divide by the list's size.
std::vector<Listing> SampleCatalog() {
  QFile file(QStringLiteral(TESSALY_SAMPLE_CATALOG));
  std::vector<Listing> apps;
  if (!file.open(QIODevice::ReadOnly)) return apps;
  for (const QJsonValue v : QJsonDocument::fromJson(file.readAll()).object().value("apps").toArray()) {
    const QJsonObject o = v.toObject();
    // Kibibytes to mebibytes, later shown with one decimal: 1536 becomes 1.5 and is shown as
    // 1.5Mb. A missing value reads as 0 and gives 0.0Mb.
    const double mb = o.value("paddingKiB").toDouble() / 1024.0;
    apps.push_back({W(o.value("name").toString()), W(o.value("info").toString()), W(o.value("des").toString()),
                    W(o.value("version").toString()), W(o.value("updated_at").toString()),
                    W(QString::number(mb, 'f', 1) + QStringLiteral("Mb"))});
  }
  return apps;
}

// Two listings that strain the layout differently: a Chinese name, which may break between
// characters, and a Latin name with no blank to break at. Both share the same description.
std::vector<Listing> LongTexts() {
  const std::wstring sentence = L"这是一段特别长的介绍文字，用来检查每个格子在文字放不下的时候会不会越界、重叠或者被截断。";
  std::wstring des;
  // Twelve repeats make the description long enough to need scrolling on the detail page; the tail
  // added below mixes in a direction override, an emoji, Thai and Hindi.
  for (int i = 0; i < 12; ++i) des += sentence;
  Listing a{L"一个名字特别特别特别特别长的软件专业版旗舰版2026",
        sentence + sentence,
        des + L"evil.exe\u202E 反转 😀 ภาษาไทย हिन्दी",
        L"10.20.300.4000-beta",
        L"2026-12-31",
        L"1023.9Mb"};
  Listing b = a;
  b.name = L"AVeryLongApplicationNameWithoutAnyBlankInItAtAll";
  b.info = L"Words in a Latin description that run on and on without an end in sight";
  return {a, b};
}

class TextFit : public ToolkitFixture {
 protected:
  // The factory keeps the address of drawn_, so the list is cleared between drawings and never
  // replaced by another object.
  SOUI::IRenderFactory* RenderFactoryFor(SOUI::IRenderFactory* real) override {
    return new RecordingFactory(real, &drawn_);
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT; a failed Create is
  // reported and the host is returned all the same.
  std::unique_ptr<SOUI::SHostWnd> Open(const wchar_t* layout) {
    auto host = std::make_unique<SOUI::SHostWnd>(layout);
    EXPECT_NE(host->Create(), nullptr);
    return host;
  }

  // Draws the host and checks what its texts did; catalog texts may be elided, the layouts'
  // own never.
  void Check(SOUI::SHostWnd& host, const std::string& what) {
    // Has to come first, since the image takes its size from the root's rectangle.
    host.EnsureLayout();
    const SOUI::CRect r = host.GetRoot()->GetWindowRect();
    QImage image(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
    // Without this, texts of the page drawn before would be compared with those of this one.
    drawn_.clear();
    host.RenderTo(&image);
    // Saving the picture is only for looking at it; the checks below do not depend on it.
    if (const char* dir = std::getenv("TESSALY_PREVIEW_DIR")) {
      image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromStdString("fit_" + what + ".png")));
    }
    const auto text = [](const DrawnText& d) {
      std::ostringstream s;
      s << '"' << d.text.toStdString() << "\" box " << d.box.x() << "," << d.box.y() << " " << d.box.width() << "x"
        << d.box.height() << " lines " << d.ink.x() << "," << d.ink.y() << " " << d.ink.width() << "x"
        << d.ink.height();
      return s.str();
    };
    for (size_t i = 0; i < drawn_.size(); ++i) {
      const DrawnText& d = drawn_[i];
      EXPECT_TRUE(d.box.contains(d.ink)) << what << ": leaves its box: " << text(d);
      // A text wholly outside its clip passes, as it is hidden rather than cut. With a clip
      // covering rows 0 to 99, lines at 90 to 109 fail while lines at 120 to 139 pass.
      EXPECT_TRUE(d.clip.contains(d.ink) || !d.clip.intersects(d.ink)) << what << ": cut by its window: " << text(d);
      // Only strings given to Remember may be elided, and the match is on the exact text.
      if (d.elided) {
        EXPECT_TRUE(catalogTexts_.count(d.text)) << what << ": a label that does not show whole: " << text(d);
      }
      // Starting at i + 1 compares each pair once. Growing one side by a pixel is enough: lines
      // covering columns 10 to 19 grow to 9 to 20, so a neighbour starting at column 20 fails and
      // one starting at 21 passes.
      for (size_t j = i + 1; j < drawn_.size(); ++j) {
        // Touching counts: two texts need a pixel between them.
        EXPECT_FALSE(d.ink.adjusted(-1, -1, 1, 1).intersects(drawn_[j].ink))
            << what << ": " << text(d) << " touches " << text(drawn_[j]);
      }
    }
  }

  // An entry stays for the rest of the test, so the permission to be elided holds in every window
  // checked afterwards.
  void Remember(const std::wstring& s) { catalogTexts_.insert(QString::fromStdWString(s)); }

  // The way to give a panel a catalog text: setting it directly would make Check treat it as a
  // label that must show whole. A panel without a child of that name is left as it is.
  void SetText(SOUI::SWindow* panel, const wchar_t* name, const std::wstring& text) {
    Remember(text);
    if (SOUI::SWindow* w = panel->FindChildByName(name)) w->SetWindowText(text.c_str());
  }

  // The catalog's texts are set after the sample filler has run, so they are the ones that stay.
  // Listings repeat down the list: with two of them, row 5 shows number 1. The list must not be
  // empty.
  void FillRow(const std::vector<Listing>& apps, int position, SOUI::SWindow* panel) {
    FillSampleRow(App(), position, panel);
    const Listing& a = apps[static_cast<size_t>(position) % apps.size()];
    SetText(panel, L"app_install_name_top", a.name);
    SetText(panel, L"app_install_name_bottom", a.info);
    SetText(panel, L"app_install_size", a.size);
  }

  void FillDetail(const Listing& a, SOUI::SWindow* panel) {
    FillSampleDetail(App(), panel);
    SetText(panel, L"app_table_des_name", a.name);
    // The prefix is remembered together with the value, because Check compares the complete
    // string.
    SetText(panel, L"app_table_des_time", L"发布时间: " + a.updated);
    SetText(panel, L"app_table_des_size", L"大小: " + a.size);
    SetText(panel, L"app_table_des_version", L"版本:" + a.version);
    SetText(panel, L"app_table_des_installed_version", L"已安装版本:" + a.version + L"，可更新");
    SetText(panel, L"app_table_des_name_full", a.des);
    SetText(panel, L"app_table_des_name_info", a.info);
  }

  // The row fillers capture the listings by reference, which holds because the host is local and
  // goes before the caller's list does.
  void CheckMainWindow(const std::vector<Listing>& apps, const std::string& what) {
    auto host = Open(L"LAYOUT:XML_MAINWND");
    BindSamples(*host, L"lv_test_fix", 17, [](int p, SOUI::SWindow* panel) { FillSampleCategory(p, panel); });
    for (int page = 0; page <= 17; ++page) {
      // The lists' names skip number 11: page 10 gives 10, page 11 gives 12 and page 17 gives 18.
      const int n = page <= 10 ? page : page + 1;
      BindSamples(*host, (L"lv_app_install_table_" + std::to_wstring(n)).c_str(), 8,
           [this, &apps](int p, SOUI::SWindow* panel) { FillRow(apps, p, panel); });
    }
    // The detail page with the longest description, then scrolled to its end.
    size_t longest = 0;
    // The strict comparison keeps the first of equal lengths, so for LongTexts, where both
    // descriptions are the same, longest stays 0.
    for (size_t i = 0; i < apps.size(); ++i)
      if (apps[i].des.size() > apps[longest].des.size()) longest = i;
    BindSamples(*host, L"lv_app_install_table_des", 1,
         [this, &apps, longest](int, SOUI::SWindow* panel) { FillDetail(apps[longest], panel); });
    // The installed page: catalog names and versions, an update offered, a long history.
    BindSamples(*host, L"lv_my_software", 3, [this, &apps](int p, SOUI::SWindow* panel) {
      FillSampleInstalled(p, panel);
      const Listing& a = apps[static_cast<size_t>(p) % apps.size()];
      SetText(panel, L"my_software_name", a.name);
      // Of the three rows only the middle one offers an update, so both forms of the version text
      // are drawn.
      SetText(panel, L"my_software_version", L"版本:" + a.version + (p == 1 ? L"，可更新至 " + a.version : L""));
    });
    BindSamples(*host, L"lv_my_history", 12, [this, &apps](int p, SOUI::SWindow* panel) {
      FillSampleHistory(p, panel);
      const Listing& a = apps[static_cast<size_t>(p) % apps.size()];
      SetText(panel, L"my_history_name", a.name);
      SetText(panel, L"my_history_version", a.version);
    });
    auto* tab = host->FindChildByName2<SOUI::STabCtrl>(L"tab_main_op");
    // A failed ASSERT leaves only this helper; the test that called it goes on with the dialogs.
    ASSERT_NE(tab, nullptr);
    std::set<QString> whole;
    // Sees the texts of the latest Check only, as each Check clears drawn_, so call it before the
    // next one.
    const auto noteWhole = [&] {
      for (const DrawnText& d : drawn_)
        if (!d.elided) whole.insert(d.text);
    };
    for (int page = 0; page <= 21; ++page) {
      ASSERT_TRUE(tab->SetCurSel(page));
      Check(*host, what + "_page_" + std::to_string(page));
    }
    noteWhole();
    // A category list scrolled to its end shows the failed and waiting rows whole.
    ASSERT_TRUE(tab->SetCurSel(1));
    host->FindChildByName2<SOUI::SListView>(L"lv_app_install_table_1")->SetScrollPos(100000);
    Check(*host, what + "_page_1_end");
    ASSERT_TRUE(tab->SetCurSel(20));
    auto* detail = host->FindChildByName2<SOUI::SListView>(L"lv_app_install_table_des");
    ASSERT_NE(detail, nullptr);
    detail->SetScrollPos(100000);
    Check(*host, what + "_page_20_end");
    noteWhole();
    // The detail page's failed, installing and update pages.
    detail->SetScrollPos(0);
    // The layout has to follow the new scroll position before the row's panel is fetched.
    host->EnsureLayout();
    SOUI::SItemPanel* item = detail->GetPanel(0);
    ASSERT_NE(item, nullptr);
    auto* state = item->FindChildByName2<SOUI::STabCtrl>(L"tab_app_install_item");
    ASSERT_NE(state, nullptr);
    // These go through SetText like catalog texts, so Check accepts them elided. They are set
    // once, before the loop turns through the three states.
    SetText(item, L"app_install_item_text_info_download_error", L"安装失败");
    SetText(item, L"app_install_item_text_reason", L"无法写入下载文件夹");
    SetText(item, L"app_install_item_text_info_installing", L"正在安装");
    for (int page : {5, 6, 7}) {
      ASSERT_TRUE(state->SetCurSel(page));
      Check(*host, what + "_page_20_state_" + std::to_string(page));
    }
    // The detail page's paragraphs show whole, scrolled into view.
    EXPECT_TRUE(whole.count(QString::fromStdWString(apps[longest].des))) << what;
    EXPECT_TRUE(whole.count(QString::fromStdWString(apps[longest].info))) << what;
  }

  void CheckDialogs(const Listing& a, const std::string& what) {
    auto settings = Open(L"LAYOUT:XML_POPWND_SET");
    settings->FindChildByName2<SOUI::SCheckBox>(L"radio_popwnd_set_delete")->SetCheck(TRUE);
    Check(*settings, what + "_popwnd_set");
    auto survey = Open(L"LAYOUT:XML_POPWND_INVESTIGATE");
    Check(*survey, what + "_popwnd_investigate");
    auto box = Open(L"LAYOUT:XML_MSGBOX");
    // The same box is drawn with a short question and then with the catalog's text, so it also has
    // to fit a message that changes after it was opened.
    for (const std::wstring& message : {std::wstring(L"有下载任务在运行，确定关闭吗？"), a.info}) {
      Remember(message);
      box->FindChildByName(L"msgtext")->SetWindowText(message.c_str());
      // Set without Remember on purpose of the check: the button's label fails if it is elided.
      box->FindChildByName(L"button1st")->SetWindowText(L"确定");
      Check(*box, what + "_msgbox");
    }
  }

  // The search box's drop-down with one suggestion per catalog name, at the box's width.
  void CheckSuggestions(const std::vector<Listing>& apps, const std::string& what) {
    SampleDropDownOwner owner;
    SOUI::SDropDownWnd* dropDown = nullptr;
    // A fatal failure inside the helper would return only from the helper; this wrapper ends the
    // check here, before the pointer is used.
    ASSERT_NO_FATAL_FAILURE(OpenSearchDropDown(App(), owner, dropDown));
    dropDown->SetWindowPos(nullptr, 0, 0, 358, 200, 0);
    // One row for each listing, so the position indexes the list directly with no wrapping.
    BindSamples(*dropDown, L"lv_dropdown_1", static_cast<int>(apps.size()), [this, &apps](int p, SOUI::SWindow* panel) {
      SetText(panel, L"device_name_item", apps[static_cast<size_t>(p)].name);
    });
    Check(*dropDown, what + "_suggestions");
    // The window is destroyed before its object is deleted, and both happen while owner, declared
    // earlier, still exists.
    dropDown->DestroyWindow();
    delete dropDown;
  }

  // Filled by the recording targets during RenderTo and read by Check and noteWhole.
  std::vector<DrawnText> drawn_;
  // Starts empty in each test, since the framework builds a new fixture object for every one.
  std::set<QString> catalogTexts_;
};

TEST_F(TextFit, SampleCatalog) {
  const std::vector<Listing> apps = SampleCatalog();
  // Stops the test before an empty list reaches the division in the row fillers or the call to
  // front.
  ASSERT_FALSE(apps.empty());
  CheckMainWindow(apps, "sample");
  CheckDialogs(apps.front(), "sample");
  CheckSuggestions(apps, "sample");
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(TextFit, LongTexts) {
  const std::vector<Listing> apps = LongTexts();
  CheckMainWindow(apps, "long");
  CheckDialogs(apps.front(), "long");
  CheckSuggestions(apps, "long");
  // Comes last so that it covers every layout loaded by the checks above; a single unknown
  // element, attribute, skin or resource fails the test.
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaly::resources_test
