// The narrow name, info and des of every entry of one store list laid end to end, so a search
// scans the list in one pass instead of calling a byte search per text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Latin capitals (ASCII, Latin-1, Latin Extended-A, full-width) as small letters: the index
// holds its texts folded and a search folds its keyword, so "qq" finds "QQ". Folded on wide
// text, since in a double-byte code page an ASCII-looking byte may be half of a character.
std::wstring FoldLatinCase(std::wstring_view text);

// Each text is followed by a NUL. Texts may hold NULs themselves (a catalog text may carry
// \u0000) and so may a keyword, so the separator alone proves nothing: a hit counts only when it
// lies wholly inside one text.
class CSearchIndex {
 public:
  using Texts = std::array<std::string, 3>;  // name, info, des

  CSearchIndex() : starts_{0} {}

  void Append(const Texts& texts);
  // Puts new texts in place of those of `entry` (0-based, < Size()).
  void Replace(std::size_t entry, const Texts& texts);
  // Drops the spare room appending left.
  void Shrink();
  std::size_t Size() const { return (starts_.size() - 1) / kTexts; }

  // Calls found(entry) once for every entry one of whose texts holds `keyword` as a contiguous
  // byte sequence, in entry order; the empty keyword is in every entry.
  template <typename Found>
  void ForEachMatch(std::string_view keyword, Found&& found) const {
    if (keyword.empty()) {
      for (std::size_t entry = 0; entry < Size(); ++entry) found(entry);
      return;
    }
    std::size_t from = 0;
    std::size_t text = 0;  // no hit lies before this text's start
    std::size_t at = Find(from, keyword);
    while (at != kNone) {
      text = static_cast<std::size_t>(std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(text),
                                                       starts_.end(), at) - starts_.begin()) - 1;
      // The text ends one byte before the next text's start, at its separator.
      if (at + keyword.size() < starts_[text + 1]) {
        const std::size_t entry = text / kTexts;
        found(entry);
        text = (entry + 1) * kTexts;  // each entry once: go on with the next one
        from = starts_[text];
      } else {
        from = at + 1;
      }
      at = Find(from, keyword);
    }
  }

 private:
  static constexpr std::size_t kTexts = 3;
  static constexpr std::size_t kNone = std::string::npos;

  // First position at or after `from` where `keyword` (not empty) occurs in bytes_, or kNone.
  std::size_t Find(std::size_t from, std::string_view keyword) const;

  std::string bytes_;
  // Where each text begins, three per entry, then bytes_.size().
  std::vector<std::size_t> starts_;
};

}  // namespace tessaly
