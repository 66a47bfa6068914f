// How a text is put into its box: what shows on screen, on which lines, and what is left out.
// The render component draws with it and the controls measure with it, so both agree.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include "toolkit/soui/Win32Types.h"

namespace SOUI {

// The text as the screen shows it: every format character (Unicode's Cf: bidirectional
// embeddings, overrides and isolates, tags, annotation marks …) is dropped, so that no text can
// reorder or hide what follows it. The joiners (U+200C, U+200D) stay: emoji sequences and
// Indic scripts need them.
QString DisplayText(const QString& text);
bool IsHiddenFormatChar(char32_t c);

// Qt's alignment for DT_ flags (no wrapping: LayOutText breaks the lines itself).
int QtAlignment(UINT dt);

struct TextLayout {
  QString shown;         // the lines drawn, joined by '\n'
  QRect bounds;          // where the drawn lines land, at their full line height
  int lines = 0;
  bool elided = false;   // something did not fit and the last line ends in "…"
};

// Lays `text` (already a display text) out in `box`: wrapped with DT_WORDBREAK (a word longer
// than the box breaks anywhere), one line with DT_SINGLELINE, else broken at '\n' only. Lines
// below the box are left out (one line always shows); a line too wide, or the last one shown
// when lines were left out, ends in "…".
TextLayout LayOutText(const QRect& box, const QString& text, const QFont& font, UINT dt);

// The size a display text needs (0 x 0 for an empty one): one line (breaking at '\n' unless `singleLine`), or wrapped
// at `wrapWidth` when that is above 0.
QSize MeasureText(const QString& text, const QFont& font, int wrapWidth, bool singleLine = false);

}  // namespace SOUI
