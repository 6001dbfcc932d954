// Substring search over bytes or UTF-16 code units, forward or backward.
//
// Short needles use a plain scan driven by memchr; longer ones start naive and escalate to
// Boyer-Moore-Horspool and then full Boyer-Moore once the cheaper method has done too much
// work, so short needles never pay for table set-up. Backward search runs the same code over a
// reversed view of both strings.
#ifndef SRC_BUFFER_STRING_SEARCH_H_
#define SRC_BUFFER_STRING_SEARCH_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/util.h"

namespace zelk {
namespace stringsearch {

// A view of a string in search order: element i of a backward view is the i-th element from
// the end.
template <typename T>
class Vector {
 public:
  Vector(T* data, size_t length, bool forward) : start_(data), length_(length), forward_(forward) {
    CHECK(length > 0 && data != nullptr);
  }

  size_t length() const { return length_; }
  bool forward() const { return forward_; }
  T* start() const { return start_; }
  T& operator[](size_t i) const { return start_[forward_ ? i : length_ - 1 - i]; }

 private:
  T* start_;
  size_t length_;
  bool forward_;
};

template <typename Char>
class StringSearch {
 public:
  using Pattern = Vector<const Char>;
  using Subject = Vector<const Char>;

  explicit StringSearch(Pattern pattern)
      : pattern_(pattern), start_(std::max<int>(0, int(pattern.length()) - kBMMaxShift)) {
    const size_t m = pattern_.length();
    if (m == 1) {
      strategy_ = &StringSearch::SingleCharSearch;
    } else if (m < kBMMinPatternLength) {
      strategy_ = &StringSearch::LinearSearch;
    } else {
      strategy_ = &StringSearch::InitialSearch;
    }
  }

  size_t Search(Subject subject, size_t index) { return (this->*strategy_)(subject, index); }

  static constexpr int kUC16AlphabetSize = 256;
  // Only the last kBMMaxShift characters of a pattern are preprocessed.
  static constexpr int kBMMaxShift = 250;
  static constexpr size_t kBMMinPatternLength = 8;

 private:
  using Strategy = size_t (StringSearch::*)(Subject, size_t);

  static int Bucket(Char c) { return static_cast<int>(c) & (kUC16AlphabetSize - 1); }

  // The first position p >= index (in view order, p <= n - m) holding the pattern's first
  // character, or the subject length.
  static size_t FindFirstCharacter(Pattern pattern, Subject subject, size_t index);

  size_t SingleCharSearch(Subject subject, size_t index);
  size_t LinearSearch(Subject subject, size_t index);
  size_t InitialSearch(Subject subject, size_t index);
  size_t BoyerMooreHorspoolSearch(Subject subject, size_t index);
  size_t BoyerMooreSearch(Subject subject, size_t index);
  void PopulateBoyerMooreHorspoolTable();
  void PopulateBoyerMooreTable();

  int CharOccurrence(Char c) const { return bad_char_table_[Bucket(c)]; }

  int bad_char_table_[kUC16AlphabetSize];
  // Indexed by pattern position minus start_ (0 .. kBMMaxShift).
  int good_suffix_shift_table_[kBMMaxShift + 1];
  int suffix_table_[kBMMaxShift + 1];
  Pattern pattern_;
  Strategy strategy_;
  int start_;
};

// Scans raw memory for `byte` between positions [from, to] of a view (inclusive), in view
// order; returns the view position or -1. Forward views use memchr, backward ones a downward
// loop (there is no portable reverse memchr).
template <typename Char>
inline ptrdiff_t FindByteInView(Vector<const Char> v, uint8_t byte, size_t from, size_t to,
                                size_t* raw_hit) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(v.start());
  const size_t w = sizeof(Char);
  if (v.forward()) {
    const uint8_t* lo = base + from * w;
    const uint8_t* hi = base + (to + 1) * w;
    const void* hit = memchr(lo, byte, hi - lo);
    if (hit == nullptr) return -1;
    *raw_hit = static_cast<const uint8_t*>(hit) - base;
    return (*raw_hit / w);
  }
  // View position p lives at raw index length - 1 - p: scan raw positions downward.
  const size_t raw_hi_unit = v.length() - 1 - from;
  const size_t raw_lo_unit = v.length() - 1 - to;
  for (size_t b = (raw_hi_unit + 1) * w; b-- > raw_lo_unit * w;) {
    if (base[b] == byte) {
      *raw_hit = b;
      return v.length() - 1 - b / w;
    }
  }
  return -1;
}

template <typename Char>
size_t StringSearch<Char>::FindFirstCharacter(Pattern pattern, Subject subject, size_t index) {
  const Char first = pattern[0];
  const size_t n = subject.length();
  const size_t max_pos = n - pattern.length();
  if (sizeof(Char) == 1) {
    if (index > max_pos) return n;
    size_t raw;
    ptrdiff_t p = FindByteInView(subject, static_cast<uint8_t>(first), index, max_pos, &raw);
    return p < 0 ? n : static_cast<size_t>(p);
  }
  // UTF-16: look for the more distinctive (larger) byte of the code unit, then confirm the
  // whole unit; a hit in the other half of a unit is skipped.
  const uint8_t lo = static_cast<uint8_t>(first & 0xff);
  const uint8_t hi = static_cast<uint8_t>(first >> 8);
  const uint8_t search_byte = std::max(lo, hi);
  size_t pos = index;
  while (pos <= max_pos) {
    size_t raw;
    ptrdiff_t p = FindByteInView(subject, search_byte, pos, max_pos, &raw);
    if (p < 0) return n;
    if (subject[p] == first) return static_cast<size_t>(p);
    pos = static_cast<size_t>(p) + 1;
  }
  return n;
}

template <typename Char>
size_t StringSearch<Char>::SingleCharSearch(Subject subject, size_t index) {
  return FindFirstCharacter(pattern_, subject, index);
}

template <typename Char>
size_t StringSearch<Char>::LinearSearch(Subject subject, size_t index) {
  const size_t m = pattern_.length();
  const size_t n = subject.length();
  for (size_t i = index; i + m <= n; i++) {
    i = FindFirstCharacter(pattern_, subject, i);
    if (i == n) return n;
    size_t j = 1;
    while (j < m && pattern_[j] == subject[i + j]) j++;
    if (j == m) return i;
  }
  return n;
}

template <typename Char>
size_t StringSearch<Char>::InitialSearch(Subject subject, size_t index) {
  const size_t m = pattern_.length();
  const size_t n = subject.length();
  // Allow about 4m + 10 units of naive work before preprocessing pays off.
  long badness = -10 - 4 * static_cast<long>(m);
  for (size_t i = index; i + m <= n; i++) {
    if (badness >= 0) {
      PopulateBoyerMooreHorspoolTable();
      strategy_ = &StringSearch::BoyerMooreHorspoolSearch;
      return BoyerMooreHorspoolSearch(subject, i);
    }
    i = FindFirstCharacter(pattern_, subject, i);
    if (i == n) return n;
    size_t j = 1;
    while (j < m && pattern_[j] == subject[i + j]) j++;
    if (j == m) return i;
    badness += static_cast<long>(j) + 1;
  }
  return n;
}

template <typename Char>
void StringSearch<Char>::PopulateBoyerMooreHorspoolTable() {
  const int m = static_cast<int>(pattern_.length());
  const int fill = start_ > 0 ? start_ - 1 : -1;
  for (int i = 0; i < kUC16AlphabetSize; i++) bad_char_table_[i] = fill;
  for (int i = start_; i < m - 1; i++) bad_char_table_[Bucket(pattern_[i])] = i;
}

template <typename Char>
size_t StringSearch<Char>::BoyerMooreHorspoolSearch(Subject subject, size_t start_index) {
  const long m = static_cast<long>(pattern_.length());
  const long n = static_cast<long>(subject.length());
  const Char last = pattern_[m - 1];
  const long last_shift = m - 1 - CharOccurrence(last);
  long badness = -m;
  long index = static_cast<long>(start_index);
  while (index <= n - m) {
    Char c;
    while ((c = subject[index + m - 1]) != last) {
      const long shift = m - 1 - CharOccurrence(c);
      index += shift;
      badness += 1 - shift;
      if (index > n - m) return subject.length();
    }
    long j = m - 2;
    while (j >= 0 && pattern_[j] == subject[index + j]) j--;
    if (j < 0) return static_cast<size_t>(index);
    index += last_shift;
    badness += (m - j) - last_shift;
    if (badness > 0) {
      PopulateBoyerMooreTable();
      strategy_ = &StringSearch::BoyerMooreSearch;
      return BoyerMooreSearch(subject, static_cast<size_t>(index));
    }
  }
  return subject.length();
}

template <typename Char>
void StringSearch<Char>::PopulateBoyerMooreTable() {
  const int m = static_cast<int>(pattern_.length());
  const int start = start_;
  const int length = m - start;
  // Both tables are indexed by pattern position minus `start`.
  int* shift = good_suffix_shift_table_ - start;
  int* suffix = suffix_table_ - start;
  for (int i = start; i < m; i++) shift[i] = length;
  shift[m] = 1;
  suffix[m] = m + 1;

  // Right to left: suffix[i] is where the widest border of pattern[i..m) begins. Each time a
  // border cannot be extended, the position it ends at learns the distance to the suffix's
  // next occurrence.
  int i = m;
  int border = m + 1;
  while (i > start) {
    const Char c = pattern_[i - 1];
    while (border <= m && c != pattern_[border - 1]) {
      if (shift[border] == length) shift[border] = border - i;
      border = suffix[border];
    }
    suffix[--i] = --border;
  }
  // Positions with no inner occurrence shift so that the longest prefix of the preprocessed
  // part that is also a suffix lines up.
  border = suffix[start];
  for (int k = start; k <= m; k++) {
    if (shift[k] == length) shift[k] = border - start;
    if (k == border) border = suffix[border];
  }
}

template <typename Char>
size_t StringSearch<Char>::BoyerMooreSearch(Subject subject, size_t start_index) {
  const long m = static_cast<long>(pattern_.length());
  const long n = static_cast<long>(subject.length());
  const Char last = pattern_[m - 1];
  const int* shift = good_suffix_shift_table_ - start_;
  const long start = start_;
  long index = static_cast<long>(start_index);
  while (index <= n - m) {
    long j = m - 1;
    Char c;
    while (last != (c = subject[index + j])) {
      index += j - CharOccurrence(c);
      if (index > n - m) return subject.length();
    }
    while (j >= 0 && pattern_[j] == (c = subject[index + j])) j--;
    if (j < 0) return static_cast<size_t>(index);
    if (j < start) {
      // The mismatch lies in the unpreprocessed head of the pattern.
      index += m - 1 - CharOccurrence(last);
    } else {
      const long gs_shift = shift[j + 1];
      const long bc_occ = CharOccurrence(c);
      const long bc_shift = j - bc_occ;
      index += std::max(gs_shift, bc_shift);
    }
  }
  return subject.length();
}

// Searches a view; returns the subject length when there is no match.
template <typename Char>
size_t SearchString(Vector<const Char> subject, Vector<const Char> pattern, size_t start_index) {
  StringSearch<Char> search(pattern);
  return search.Search(subject, start_index);
}

}  // namespace stringsearch

// The first match at or after `start_index` (forward) or the last one starting at or before it
// (backward), in Char units from the haystack's start; `haystack_length` when none.
template <typename Char>
size_t SearchString(const Char* haystack, size_t haystack_length, const Char* needle,
                    size_t needle_length, size_t start_index, bool is_forward) {
  if (haystack_length < needle_length) return haystack_length;
  stringsearch::Vector<const Char> subject(haystack, haystack_length, is_forward);
  stringsearch::Vector<const Char> pattern(needle, needle_length, is_forward);
  const size_t diff = haystack_length - needle_length;
  size_t relative_start = start_index;
  if (!is_forward) relative_start = diff < start_index ? 0 : diff - start_index;
  const size_t pos = stringsearch::SearchString(subject, pattern, relative_start);
  if (pos == haystack_length) return pos;
  return is_forward ? pos : diff - pos;
}

}  // namespace zelk

#endif  // SRC_BUFFER_STRING_SEARCH_H_
