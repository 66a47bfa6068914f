/*
 * Finds byte sequences in the joined texts and keeps the table of text starts in step with them.
 * Append and Replace change bytes_ and starts_ together, because ForEachMatch maps a position back
 * to its entry through starts_. Find uses memchr for a one-byte keyword, otherwise a vector scan
 * on x86-64 and memmem elsewhere. The position it returns may belong to a match running across a
 * separator, which ForEachMatch then rejects. Texts are stored as given, so folding them and the
 * keyword alike is up to the caller.
 */
#include "catalog/SearchIndex.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TESSALY_SEARCH_X86 1
#endif

namespace tessaly {
namespace {

constexpr std::size_t kNone = std::string::npos;

// Needs from <= size, or the unsigned difference wraps. The result counts from the start of bytes,
// not from `from`.
std::size_t ByteSearch(const char* bytes, std::size_t size, std::size_t from, std::string_view keyword) {
  const void* hit = memmem(bytes + from, size - from, keyword.data(), keyword.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) : kNone;
}

#if TESSALY_SEARCH_X86
// A position is compared in full only where the keyword's first and last bytes both sit; in
// this catalog's texts that leaves a few hundred positions in a megabyte. Both scans test 64
// positions a step, which halves the time of a step of one vector, and leave the last stretch,
// shorter than a step, to memmem.
constexpr std::size_t kStep = 64;

// Bit i of mask stands for position at + i. Clearing the lowest set bit each round tries
// candidates in ascending order, so the first success is the earliest match. hit is also written
// for failed candidates and means something only when true is returned.
bool Compare(const char* bytes, std::size_t at, std::uint64_t mask, std::string_view keyword, std::size_t& hit) {
  for (; mask != 0; mask &= mask - 1) {
    hit = at + static_cast<std::size_t>(__builtin_ctzll(mask));
    // The first and last bytes already match, so only the middle is compared. The keyword must
    // have at least two bytes, or size() - 2 wraps; with exactly two, nothing is left to compare.
    if (std::memcmp(bytes + hit + 1, keyword.data() + 1, keyword.size() - 2) == 0) return true;
  }
  return false;
}

std::size_t FindSse2(const char* bytes, std::size_t size, std::size_t from, std::string_view keyword) {
  const std::size_t last = keyword.size() - 1;
  const __m128i head = _mm_set1_epi8(keyword.front());
  const __m128i tail = _mm_set1_epi8(keyword.back());
  std::size_t at = from;
  // The second load of a step reaches last bytes further than the first, so both must fit: a
  // 5-byte keyword needs 68 bytes from at.
  for (; at + last + kStep <= size; at += kStep) {
    __m128i pairs[4];
    for (std::size_t v = 0; v < 4; ++v) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16 * v));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16 * v + last));
      pairs[v] = _mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail));
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(pairs[0], pairs[1]), _mm_or_si128(pairs[2], pairs[3]));
    if (_mm_movemask_epi8(any) == 0) continue;
    std::uint64_t mask = 0;
    for (std::size_t v = 0; v < 4; ++v)
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(pairs[v]))) << (16 * v);
    // A step whose candidates all fail falls through to the next one.
    if (std::size_t hit = 0; Compare(bytes, at, mask, keyword, hit)) return hit;
  }
  // Matches starting before at are ruled out by now, so memmem resumes there, even for one that
  // began near the end of the scanned part.
  return ByteSearch(bytes, size, at, keyword);
}

// The target attribute lets this one function use AVX2 in a build that doesn't enable it, so it
// may run only after HasAvx2 has returned true.
__attribute__((target("avx2"))) std::size_t FindAvx2(const char* bytes, std::size_t size, std::size_t from,
                                                     std::string_view keyword) {
  const std::size_t last = keyword.size() - 1;
  const __m256i head = _mm256_set1_epi8(keyword.front());
  const __m256i tail = _mm256_set1_epi8(keyword.back());
  std::size_t at = from;
  for (; at + last + kStep <= size; at += kStep) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + last));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32 + last));
    const __m256i pairs0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, head), _mm256_cmpeq_epi8(b0, tail));
    const __m256i pairs1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, head), _mm256_cmpeq_epi8(b1, tail));
    const __m256i any = _mm256_or_si256(pairs0, pairs1);
    if (_mm256_testz_si256(any, any)) continue;
    // Bit 31 of a movemask makes the int negative; without the cast to unsigned, widening would
    // set all the upper 32 bits and invent candidates.
    const std::uint64_t mask = static_cast<unsigned>(_mm256_movemask_epi8(pairs0)) |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(pairs1))) << 32;
    if (std::size_t hit = 0; Compare(bytes, at, mask, keyword, hit)) return hit;
  }
  return ByteSearch(bytes, size, at, keyword);
}

bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// Maps one character to one character, so the length never changes. 0xD7 is the multiplication
// sign, not a letter, and 0x130, 0x131, 0x138 and 0x149 lie outside the paired runs and stay as
// they are.
wchar_t FoldLatin(wchar_t c) {
  if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0xFF21 && c <= 0xFF3A))
    return static_cast<wchar_t>(c + 0x20);
  // Latin Extended-A pairs its letters capital first, on even code points save two runs.
  const bool evenCapital = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((evenCapital && c % 2 == 0) || (oddCapital && c % 2 == 1)) return static_cast<wchar_t>(c + 1);
  // The small form of this capital lies back in Latin-1, not on the next code point.
  if (c == 0x178) return 0xFF;
  return c;
}

}  // namespace

std::wstring FoldLatinCase(std::wstring_view text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = FoldLatin(c);
  return folded;
}

void CSearchIndex::Append(const Texts& texts) {
  for (const std::string& text : texts) {
    bytes_ += text;
    bytes_ += '\0';
    // The end of this text is the start of the next, so the last element is always bytes_.size().
    // The texts "ab", "" and "c" in an empty index give starts 0, 3, 4, 6.
    starts_.push_back(bytes_.size());
  }
}

void CSearchIndex::Replace(std::size_t entry, const Texts& texts) {
  const std::size_t first = starts_[entry * kTexts];
  const std::size_t oldLength = starts_[(entry + 1) * kTexts] - first;
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    joined += '\0';
  }
  // first and oldLength were read from starts_ beforehand, since the old table is what describes
  // the range being replaced.
  bytes_.replace(first, oldLength, joined);
  std::size_t* own = &starts_[entry * kTexts];
  // Rewrites the entry's inner starts and the start of the next entry. With "abcd", "" and "c"
  // replacing the texts 0, 3, 4, 6 describe, they become 0, 5, 6, 8, and later starts grow by 2.
  for (std::size_t t = 0; t < kTexts; ++t) own[t + 1] = own[t] + texts[t].size() + 1;
  // The later entries move by the change in length; no start lies below first + oldLength.
  for (std::size_t t = (entry + 1) * kTexts + 1; t < starts_.size(); ++t)
    starts_[t] = starts_[t] + joined.size() - oldLength;
}

void CSearchIndex::Shrink() {
  bytes_.shrink_to_fit();
  starts_.shrink_to_fit();
}

std::size_t CSearchIndex::Find(std::size_t from, std::string_view keyword) const {
  // Ends the search after a match in the last entry, where ForEachMatch continues from
  // bytes_.size(), and covers an empty index.
  if (from >= bytes_.size()) return kNone;
  // Not just a shortcut: the vector scans can't take a one-byte keyword.
  if (keyword.size() == 1) {
    const void* hit = std::memchr(bytes_.data() + from, keyword.front(), bytes_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data()) : kNone;
  }
#if TESSALY_SEARCH_X86
  if (HasAvx2()) return FindAvx2(bytes_.data(), bytes_.size(), from, keyword);
  return FindSse2(bytes_.data(), bytes_.size(), from, keyword);
#else
  return ByteSearch(bytes_.data(), bytes_.size(), from, keyword);
#endif
}

}  // namespace tessaly
