/*
 * Breaks a text into lines, then fits them to a box or adds up their size. BreakLines splits at
 * '\n' and wraps, and LineHeight measures one line; LayOutText and MeasureText both work from
 * these two, so a measured size rests on the same breaks as the drawn lines. Each line carries the
 * offset where it ends in the whole text, from which LayOutText finds what a low box leaves out.
 * No state is kept between calls.
 */
#include "toolkit/soui/STextLayout.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace SOUI {

bool IsHiddenFormatChar(char32_t c) {
  return QChar::category(c) == QChar::Other_Format && c != 0x200C && c != 0x200D;
}

// Copying starts at the first dropped character: "a", U+202E, "b" sets out to "a" and then appends
// "b". A text with nothing to drop is returned as it came.
QString DisplayText(const QString& text) {
  QString out;
  bool dropped = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    // Tags lie above U+FFFF, so a surrogate pair has to be judged as one code point. A lone
    // surrogate is judged by itself and stays.
    const bool pair = ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t c = pair ? QChar::surrogateToUcs4(ch, text[i + 1]) : ch.unicode();
    if (IsHiddenFormatChar(c)) {
      if (!dropped) out = text.left(i);
      dropped = true;
    } else if (dropped) {
      out.append(ch);
      if (pair) out.append(text[i + 1]);
    }
    if (pair) ++i;
  }
  return dropped ? out : text;
}

int QtAlignment(UINT dt) {
  int f = 0;
  if (dt & DT_CENTER) f |= Qt::AlignHCenter;
  else if (dt & DT_RIGHT) f |= Qt::AlignRight;
  else f |= Qt::AlignLeft;
  if (dt & DT_VCENTER) f |= Qt::AlignVCenter;
  else if (dt & DT_BOTTOM) f |= Qt::AlignBottom;
  else f |= Qt::AlignTop;
  return f;
}

namespace {

struct Line {
  QString text;
  qsizetype end = 0;  // where the line ends in the whole text
};

QString Chomp(QString s) {
  while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
  return s;
}

// The lines of `text`: its paragraphs, each wrapped at `width` when width is above 0.
std::vector<Line> BreakLines(const QString& text, const QFont& font, int width, bool singleLine) {
  std::vector<Line> lines;
  if (singleLine) {
    QString one = text;
    one.replace(QLatin1Char('\n'), QLatin1Char(' '));
    one.remove(QLatin1Char('\r'));
    // The end is the whole text's size, not that of `one`, which is shorter when a '\r' was
    // removed.
    lines.push_back({one, text.size()});
    return lines;
  }
  qsizetype start = 0;
  // With <= a text ending in '\n' gets its last, empty line: "a\n" gives "a" and "". It also means
  // that at least one line comes back, which LayOutText needs for lines[0].
  while (start <= text.size()) {
    qsizetype stop = text.indexOf(QLatin1Char('\n'), start);
    if (stop < 0) stop = text.size();
    QString para = text.mid(start, stop - start);
    if (para.endsWith(QLatin1Char('\r'))) para.chop(1);
    if (width <= 0 || para.isEmpty()) {
      lines.push_back({para, stop});
    } else {
      QTextLayout layout(para, font);
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(width);
        // textStart() counts from the paragraph, so `start` is added: in "ab\ncd ef" the line "ef"
        // ends at 3 + 3 + 2 = 8. Blanks that Chomp removes still count as part of the line.
        lines.push_back({Chomp(para.mid(l.textStart(), l.textLength())), start + l.textStart() + l.textLength()});
      }
      layout.endLayout();
    }
    start = stop + 1;
  }
  return lines;
}

// A line's height as the painter lays it out: rounded up from the font's real metrics, and
// taller where a fallback font (Thai, emoji …) needs more room.
int LineHeight(const QFontMetrics& fm, const QString& line) {
  constexpr int kFar = 1 << 20;
  // An empty line is measured as one blank, so that it keeps its height.
  return fm.boundingRect(QRect(0, 0, kFar, kFar), Qt::AlignLeft | Qt::AlignTop,
                         line.isEmpty() ? QStringLiteral(" ") : line).height();
}

}  // namespace

TextLayout LayOutText(const QRect& box, const QString& text, const QFont& font, UINT dt) {
  TextLayout out;
  if (text.isEmpty()) return out;
  const QFontMetrics fm(font);
  const bool single = (dt & DT_SINGLELINE) != 0;
  const bool wrap = (dt & DT_WORDBREAK) && !single;
  // At least 1, because BreakLines takes a width of 0 as no wrapping.
  const int width = std::max(box.width(), 1);
  std::vector<Line> lines = BreakLines(text, font, wrap ? width : 0, single);

  // As many lines as the box is high, and always one.
  size_t fit = 1;
  // In a box 50 high with lines of 20, two lines make 40 and a third would make 60, so fit stays
  // at 2.
  for (int used = LineHeight(fm, lines[0].text); fit < lines.size(); ++fit) {
    used += LineHeight(fm, lines[fit].text);
    if (used > box.height()) break;
  }
  if (lines.size() > fit) {
    const qsizetype cut = lines[fit - 1].end;
    lines.resize(fit);
    // The last line shown runs on into what was left out, so that eliding it ends in "…".
    QString rest = text.mid(cut);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Line& last = lines.back();
    QString ended = fm.elidedText(last.text + rest, Qt::ElideRight, width);
    // The joined text can also fit whole when a short paragraph was left out: "ab" and "cd" join
    // to "ab cd", without a mark. Then only "ab" is kept and marked.
    if (!ended.endsWith(QChar(0x2026))) {
      // What was left out is only blanks: mark the cut all the same.
      ended = last.text + QChar(0x2026);
      while (ended.size() > 1 && fm.horizontalAdvance(ended) > width) {
        // The character before the "…" goes first, and both halves of a surrogate pair go
        // together, so no half is left behind. The loop ends at the latest with the "…" alone.
        const qsizetype at = ended.size() - 2;
        const bool pair = at > 0 && ended[at].isLowSurrogate();
        ended.remove(pair ? at - 1 : at, pair ? 2 : 1);
      }
    }
    last.text = ended;
    out.elided = true;
  }
  QStringList shown;
  for (Line& l : lines) {
    if (fm.horizontalAdvance(l.text) > width) {
      l.text = fm.elidedText(l.text, Qt::ElideRight, width);
      out.elided = true;
    }
    shown << l.text;
  }
  out.shown = shown.join(QLatin1Char('\n'));
  out.lines = static_cast<int>(lines.size());
  out.bounds = fm.boundingRect(box, QtAlignment(dt), out.shown);
  return out;
}

QSize MeasureText(const QString& text, const QFont& font, int wrapWidth, bool singleLine) {
  if (text.isEmpty()) return {0, 0};
  const QFontMetrics fm(font);
  const std::vector<Line> lines = BreakLines(text, font, singleLine ? 0 : std::max(wrapWidth, 0), singleLine);
  int w = 0;
  for (const Line& l : lines) w = std::max(w, fm.horizontalAdvance(l.text));
  int h = 0;
  for (const Line& l : lines) h += LineHeight(fm, l.text);
  return {w, h};
}

}  // namespace SOUI
