// Builds the sample catalog's files from apps.json:
//   sample-gen packages APPS TEMPLATE OUTDIR   unsigned installer scripts, padded
//   sample-gen art APPS FONT OUTDIR            icons and screenshots with the names drawn in
//   sample-gen catalog APPS OUTDIR             catalog.json with the packages' true sizes
#include <ft2build.h>
#include FT_FREETYPE_H
#include <json/json.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One catalog entry as read from apps.json. paddingKiB is the size a package is filled up to, not
// an amount added, and `source` keeps the whole JSON object for the fields that Catalog copies.
struct App {
  std::string id, name, info, version;
  int shots = 0;
  int paddingKiB = 0;
  Json::Value source;
};

bool Fail(const std::string& message) {
  std::cerr << "sample-gen: " << message << "\n";
  return false;
}

// Ids and versions go into file names and shell text, so they stay plain.
bool IsPlain(const std::string& s) {
  return !s.empty() && s.size() <= 40 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_';
  });
}

bool LoadApps(const fs::path& path, Json::Value& root, std::vector<App>& apps) {
  std::ifstream in(path, std::ios::binary);
  Json::CharReaderBuilder builder;
  std::string error;
  if (!Json::parseFromStream(builder, in, &root, &error)) return Fail(path.string() + ": " + error);
  for (const Json::Value& a : root["apps"]) {
    // A missing key reads as an empty string or 0. Counts out of range are clamped instead of
    // refused: shots = 5 becomes 3, and paddingKiB stops at 65536, which is 64 MiB.
    App app{a["id"].asString(), a["name"].asString(), a["info"].asString(), a["version"].asString(),
            std::clamp(a["shots"].asInt(), 0, 3), std::clamp(a["paddingKiB"].asInt(), 0, 64 * 1024), a};
    if (!IsPlain(app.id) || !IsPlain(app.version)) return Fail("id or version not plain: " + app.id);
    apps.push_back(std::move(app));
  }
  return !apps.empty() || Fail("no apps in " + path.string());
}

fs::path AppDir(const fs::path& out, const App& app) { return out / "files" / "apps" / app.id; }
std::string PackageName(const App& app) { return "setup-" + app.id + ".sh"; }

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, as it would match at every position.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool Packages(const std::vector<App>& apps, const fs::path& templatePath, const fs::path& out) {
  std::ifstream in(templatePath, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string script = buffer.str();
  if (script.empty()) return Fail("empty template " + templatePath.string());
  for (const App& app : apps) {
    std::string name = app.name;
    std::replace(name.begin(), name.end(), '\n', ' ');
    // The name goes in last, so text in it that looks like @ID@ or @VERSION@ stays as it is.
    std::string text = Replace(Replace(Replace(script, "@ID@", app.id), "@VERSION@", app.version), "@NAME@", name);
    // Padding after the exit: comment lines of varied text, so each package is its own bytes.
    std::uint64_t state = std::hash<std::string>{}(app.id) | 1;
    const std::size_t target = static_cast<std::size_t>(app.paddingKiB) * 1024;
    text.reserve(target + 80);
    // Each line adds 65 bytes, and a padded text ends 1 to 65 bytes short of the target. With a
    // 1000-byte script and paddingKiB = 2 the target is 2048: 16 lines are added, the last one at
    // 1975, and the text ends at 2040. A script already near or above its target gets none.
    while (text.size() + 66 <= target) {
      char line[67];
      // An xorshift step maps only zero to zero, and `| 1` in the seed rules zero out, so the text
      // keeps varying.
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      // The mask holds the last number to 14 digits; a longer one would make snprintf cut off the
      // newline.
      std::snprintf(line, sizeof line, "# %016llx%016llx%016llx%014llx\n", static_cast<unsigned long long>(state),
                    static_cast<unsigned long long>(state * 3), static_cast<unsigned long long>(state * 7),
                    static_cast<unsigned long long>((state * 11) & 0xffffffffffffffULL));
      text += line;
    }
    fs::create_directories(AppDir(out, app));
    const fs::path path = AppDir(out, app) / PackageName(app);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) return Fail("cannot write " + path.string());
    file.close();
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  return true;
}

// Needs the packages on disk, because each size is read from the file itself; run `packages`
// first. An app without its package stops the whole catalog before anything is written.
bool Catalog(const Json::Value& root, const std::vector<App>& apps, const fs::path& out) {
  Json::Value catalog(Json::objectValue);
  catalog["msg"] = root["msg"];
  catalog["token"] = root["token"];
  catalog["data"] = Json::Value(Json::arrayValue);
  for (const App& app : apps) {
    const std::string base = "files/apps/" + app.id + "/";
    std::error_code ec;
    const auto size = fs::file_size(AppDir(out, app) / PackageName(app), ec);
    if (ec) return Fail("no package for " + app.id);
    Json::Value entry(Json::objectValue);
    for (const char* key : {"id", "name", "info", "des", "version", "updated_at", "args", "path"}) {
      // asString turns numbers into text and a missing key into an empty string, so these eight
      // fields are strings in every entry.
      entry[key] = app.source[key].asString();
    }
    entry["url"] = base + PackageName(app);
    entry["icon"] = base + "icon.png";
    entry["size"] = std::to_string(size);
    entry["silent"] = 1;
    entry["imgs"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= app.shots; ++i) entry["imgs"].append(base + "shot-" + std::to_string(i) + ".png");
    entry["type"] = app.source["type"];
    catalog["data"].append(entry);
  }
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  writer["indentation"] = " ";
  std::ofstream file(out / "catalog.json", std::ios::binary | std::ios::trunc);
  file << Json::writeString(writer, catalog) << "\n";
  return static_cast<bool>(file) || Fail("cannot write catalog.json");
}

// ---- drawing -------------------------------------------------------------------------------

struct Rgb {
  double r, g, b;
};

// Expects h from 0 up to but not including 360, s and v from 0 to 1, and returns channels from 0
// to 255. For h = 30, s = 0.5, v = 0.8: c = 0.4, x = 0.2 and m = 0.4, so p is (0.4, 0.2, 0) and
// the result (204, 153, 102).
Rgb Hsv(double h, double s, double v) {
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60.0, 2) - 1)), m = v - c;
  Rgb p{0, 0, 0};
  if (h < 60) p = {c, x, 0};
  else if (h < 120) p = {x, c, 0};
  else if (h < 180) p = {0, c, x};
  else if (h < 240) p = {0, x, c};
  else if (h < 300) p = {x, 0, c};
  else p = {c, 0, x};
  return {(p.r + m) * 255, (p.g + m) * 255, (p.b + m) * 255};
}

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w * h) * 4, 0) {}

  // Lays c over the pixel; colours are stored without alpha multiplied in, hence the division by
  // the new alpha. White at 0.5 on an empty pixel gives colour 255 and alpha 127; on opaque black
  // it gives 127 and alpha 255. Points outside the canvas are dropped, so shapes and glyphs may
  // cross its edge.
  void Blend(int x, int y, Rgb c, double alpha) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || alpha <= 0) return;
    unsigned char* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
    alpha = std::min(alpha, 1.0);
    const double a0 = p[3] / 255.0, a = alpha + a0 * (1 - alpha);
    auto mix = [&](unsigned char& dst, double src) {
      dst = static_cast<unsigned char>(a > 0 ? (src * alpha + dst * a0 * (1 - alpha)) / a : 0);
    };
    mix(p[0], c.r), mix(p[1], c.g), mix(p[2], c.b);
    p[3] = static_cast<unsigned char>(a * 255);
  }
  // A rectangle with rounded corners, edges smoothed over one pixel.
  void RoundRect(double x0, double y0, double x1, double y1, double radius, Rgb c, double alpha = 1) {
    for (int y = static_cast<int>(y0); y < static_cast<int>(std::ceil(y1)); ++y) {
      for (int x = static_cast<int>(x0); x < static_cast<int>(std::ceil(x1)); ++x) {
        // (cx, cy) is the nearest point of the rectangle shrunk by the radius, and d the distance
        // to the rounded outline, negative inside. For the icon's plate, 2 to 62 with radius 12,
        // pixel (2, 32) has d = -0.5 and is fully covered; the corner pixel (2, 2) has d of about
        // 4.3 and is left alone. Each side must be at least twice the radius, or the clamp bounds
        // cross.
        const double cx = std::clamp(x + 0.5, x0 + radius, x1 - radius);
        const double cy = std::clamp(y + 0.5, y0 + radius, y1 - radius);
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
        Blend(x, y, c, alpha * std::clamp(0.5 - d, 0.0, 1.0));
      }
    }
  }
  void VerticalGradient(Rgb top, Rgb bottom) {
    for (int y = 0; y < h_; ++y) {
      // Dividing by h_ - 1 gives the last row exactly the bottom colour; the height must be at
      // least 2.
      const double t = static_cast<double>(y) / (h_ - 1);
      const Rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
      for (int x = 0; x < w_; ++x) Blend(x, y, c, 1);
    }
  }
  int width() const { return w_; }
  int height() const { return h_; }

  bool WritePng(const fs::path& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return Fail("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so one branch cleans up both after a
    // failed creation and after a later write error.
    if (!info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      return Fail("png error for " + path.string());
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w_), static_cast<png_uint_32>(h_), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h_; ++y) png_write_row(png, &px_[static_cast<std::size_t>(y) * w_ * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
  }

 private:
  int w_, h_;
  std::vector<unsigned char> px_;
};

std::vector<char32_t> Codepoints(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length; the text must be valid UTF-8. For E5 9B BE: E5 >> 4 is 14,
    // so n = 3 and cp starts at 5, becomes 0x15B with 9B and 0x56FE with BE. At a cut-off end the
    // loop stops with the bytes there are.
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The first n characters of a UTF-8 text.
std::string FirstCharacters(const std::string& utf8, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < utf8.size() && count < n; ++count) {
    ++end;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  }
  return utf8.substr(0, end);
}

class Font {
 public:
  ~Font() {
    // The face goes first, since FT_Done_FreeType destroys the faces still open.
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  // Picks the Simplified Chinese face of a collection, or its first face.
  bool Open(const fs::path& path) {
    if (FT_Init_FreeType(&lib_) != 0) return Fail("freetype");
    FT_Face probe = nullptr;
    if (FT_New_Face(lib_, path.c_str(), -1, &probe) != 0) return Fail("cannot open font " + path.string());
    const FT_Long faces = probe->num_faces;
    FT_Done_Face(probe);
    FT_Long chosen = 0;
    for (FT_Long i = 0; i < faces; ++i) {
      FT_Face f = nullptr;
      if (FT_New_Face(lib_, path.c_str(), i, &f) != 0) continue;
      const std::string family = f->family_name ? f->family_name : "";
      FT_Done_Face(f);
      if (family.find("SC") != std::string::npos) {
        chosen = i;
        break;
      }
    }
    return FT_New_Face(lib_, path.c_str(), chosen, &face_) == 0 || Fail("cannot open font face");
  }

  double Measure(const std::string& text, int px) {
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px));
    double width = 0;
    for (char32_t cp : Codepoints(text)) {
      // FreeType gives advances in 1/64 pixel: 832 is 13 pixels. A character that cannot be loaded
      // adds nothing, just as Draw skips it, so measured and drawn widths agree.
      if (FT_Load_Char(face_, cp, FT_LOAD_DEFAULT) == 0) width += face_->glyph->advance.x / 64.0;
    }
    return width;
  }
  // Draws text with its baseline at y, starting at x.
  void Draw(Canvas& canvas, const std::string& text, double x, double y, int px, Rgb color) {
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px));
    for (char32_t cp : Codepoints(text)) {
      if (FT_Load_Char(face_, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const unsigned char cover = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          // bitmap_top counts upwards from the baseline while y grows downwards, hence the
          // subtraction.
          canvas.Blend(static_cast<int>(x) + g->bitmap_left + static_cast<int>(col),
                       static_cast<int>(y) - g->bitmap_top + static_cast<int>(row), color, cover / 255.0);
        }
      }
      x += g->advance.x / 64.0;
    }
  }
  void DrawCentred(Canvas& canvas, const std::string& text, double cx, double y, int px, Rgb color) {
    Draw(canvas, text, cx - Measure(text, px) / 2, y, px, color);
  }
  // The largest size up to `px` at which text fits `width`.
  int Fit(const std::string& text, int px, double width) {
    while (px > 8 && Measure(text, px) > width) --px;
    // 8 is the floor: text still too wide at that size is drawn wider than asked.
    return px;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Lies within 0 to 359, as Hsv expects; the icon and the screenshots of one app start from the
// same hue.
double HueOf(const std::string& id) { return static_cast<double>(std::hash<std::string>{}(id) % 360); }

bool Icon(Font& font, const App& app, const fs::path& path) {
  Canvas c(64, 64);
  const double hue = HueOf(app.id);
  c.RoundRect(2, 2, 62, 62, 12, Hsv(hue, 0.65, 0.80));
  c.RoundRect(2, 2, 62, 30, 12, Hsv(hue, 0.45, 0.92), 0.35);
  const std::string mark = FirstCharacters(app.name, 2);
  const int px = font.Fit(mark, 24, 52);
  // y is the baseline, so it lies below the middle: px = 24 gives 41.12, drawn at 41.
  font.DrawCentred(c, mark, 32, 32 + px * 0.38, px, {255, 255, 255});
  return c.WritePng(path);
}

bool Screenshot(Font& font, const App& app, int n, int of, const fs::path& path) {
  Canvas c(480, 300);
  // Each further screenshot turns the hue by 40 degrees; fmod brings it back into range, as 340 +
  // 40 = 380 becomes 20.
  const double hue = std::fmod(HueOf(app.id) + n * 40, 360);
  c.VerticalGradient(Hsv(hue, 0.35, 0.97), Hsv(hue, 0.55, 0.78));
  c.RoundRect(24, 20, 456, 280, 10, {255, 255, 255}, 0.92);
  c.RoundRect(24, 20, 456, 52, 10, Hsv(hue, 0.6, 0.75));
  font.Draw(c, app.name + "  " + app.version, 38, 43, 16, {255, 255, 255});
  for (int i = 0; i < 3; ++i) c.RoundRect(44, 72 + i * 46, 184, 108 + i * 46, 6, Hsv(hue, 0.25 + i * 0.15, 0.9));
  // Centred at 320, a width of 240 spans 200 to 440, clear of the boxes that end at 184 and of the
  // card's edge at 456.
  const int nameSize = font.Fit(app.name, 40, 240);
  font.DrawCentred(c, app.name, 320, 150, nameSize, Hsv(hue, 0.7, 0.45));
  const int infoSize = font.Fit(app.info, 14, 250);
  font.DrawCentred(c, app.info, 320, 190, infoSize, {90, 90, 90});
  font.DrawCentred(c, "截图 " + std::to_string(n) + " / " + std::to_string(of), 320, 250, 14, {130, 130, 130});
  return c.WritePng(path);
}

bool Art(const std::vector<App>& apps, const fs::path& fontPath, const fs::path& out) {
  Font font;
  if (!font.Open(fontPath)) return false;
  for (const App& app : apps) {
    fs::create_directories(AppDir(out, app));
    if (!Icon(font, app, AppDir(out, app) / "icon.png")) return false;
    for (int i = 1; i <= app.shots; ++i) {
      if (!Screenshot(font, app, i, app.shots, AppDir(out, app) / ("shot-" + std::to_string(i) + ".png"))) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Json::Value root;
  std::vector<App> apps;
  // The size test comes first because args[1] is read next. Too few arguments or an unusable apps
  // file end with 2; a failed or unknown command ends with 1.
  if (args.size() < 3 || !LoadApps(args[1], root, apps)) {
    std::cerr << "usage: sample-gen packages|art|catalog APPS ...\n";
    return 2;
  }
  bool ok = false;
  if (args[0] == "packages" && args.size() == 4) ok = Packages(apps, args[2], args[3]);
  else if (args[0] == "art" && args.size() == 4) ok = Art(apps, args[2], args[3]);
  else if (args[0] == "catalog" && args.size() == 3) ok = Catalog(root, apps, args[2]);
  else std::cerr << "sample-gen: bad arguments\n";
  return ok ? 0 : 1;
}
