#pragma once

// The MQL5 built-ins that the Expert Advisor's shared files use, written in C++ from the language's
// public reference, so that those files build and run here. Strings hold UTF-16 code units as the
// terminal's do, and turn into UTF-8 only where the terminal converts them (CharArrayToString,
// StringToCharArray). An index outside an array stops the program, as it does in the terminal.
// The constructs allowed in the shared files are listed in shared_subset.txt beside this file.

#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

using uchar = unsigned char;
using ushort = unsigned short;
using uint = unsigned int;
// MQL5's long is 64 bits wide, as C++'s is on this platform.
static_assert(sizeof(long) == 8);

#define CP_UTF8 65001

class MqlString {
 public:
  MqlString() = default;
  MqlString(const char* utf8) : units_(from_utf8(utf8)) {}
  explicit MqlString(std::u16string units) : units_(std::move(units)) {}

  static MqlString utf8(std::string_view text) { return MqlString(from_utf8(text)); }
  std::string to_utf8() const;
  const std::u16string& units() const { return units_; }

  MqlString& operator+=(const MqlString& other) {
    units_ += other.units_;
    return *this;
  }
  friend MqlString operator+(const MqlString& a, const MqlString& b) { return MqlString(a.units_ + b.units_); }
  friend bool operator==(const MqlString& a, const MqlString& b) { return a.units_ == b.units_; }
  friend bool operator!=(const MqlString& a, const MqlString& b) { return a.units_ != b.units_; }

 private:
  static std::u16string from_utf8(std::string_view text);
  std::u16string units_;
};

using string = MqlString;

inline std::u16string MqlString::from_utf8(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

inline std::string MqlString::to_utf8() const {
  std::string out;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    char32_t cp = units_[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 && units_[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units_[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A dynamic array: `T name[]` in MQL5.
template <class T>
class MqlArray {
 public:
  T& operator[](long i) {
    if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) std::abort();  // "array out of range"
    return items_[static_cast<std::size_t>(i)];
  }
  const T& operator[](long i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) std::abort();
    return items_[static_cast<std::size_t>(i)];
  }
  // bool gets a container whose elements are real bools, as the terminal's are.
  std::conditional_t<std::is_same_v<T, bool>, std::deque<bool>, std::vector<T>> items_;
};

#define ARRAY(T, name) MqlArray<T> name
#define ARRAY_REF(T, name) MqlArray<T>& name

template <class T>
int ArrayResize(MqlArray<T>& a, int size) {
  if (size < 0) return -1;
  a.items_.resize(static_cast<std::size_t>(size));
  return size;
}

template <class T>
int ArraySize(const MqlArray<T>& a) {
  return static_cast<int>(a.items_.size());
}

inline int StringLen(const MqlString& s) { return static_cast<int>(s.units().size()); }

inline MqlString StringSubstr(const MqlString& s, int start, int length = -1) {
  const auto& u = s.units();
  if (start < 0 || static_cast<std::size_t>(start) >= u.size()) return MqlString();
  return MqlString(u.substr(static_cast<std::size_t>(start), length < 0 ? std::u16string::npos : static_cast<std::size_t>(length)));
}

inline ushort StringGetCharacter(const MqlString& s, int pos) {
  const auto& u = s.units();
  if (pos < 0 || static_cast<std::size_t>(pos) >= u.size()) return 0;
  return u[static_cast<std::size_t>(pos)];
}

inline int StringFind(const MqlString& s, const MqlString& what, int start = 0) {
  if (start < 0) start = 0;
  const auto at = s.units().find(what.units(), static_cast<std::size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

inline MqlString ShortToString(ushort unit) { return MqlString(std::u16string(1, static_cast<char16_t>(unit))); }

inline MqlString IntegerToString(long value) { return MqlString::utf8(std::to_string(value)); }

inline MqlString DoubleToString(double value, int digits = 8) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return MqlString::utf8(buf);
}

inline double StringToDouble(const MqlString& s) { return std::strtod(s.to_utf8().c_str(), nullptr); }

inline bool MathIsValidNumber(double v) { return std::isfinite(v); }
inline double MathPow(double base, double exponent) { return std::pow(base, exponent); }

// Bytes of `count` from `start` (all when -1) read in the code page: only UTF-8 is used.
inline MqlString CharArrayToString(const MqlArray<uchar>& bytes, int start = 0, int count = -1, uint codepage = CP_UTF8) {
  assert(codepage == CP_UTF8);
  const int size = ArraySize(bytes);
  if (start < 0 || start > size) return MqlString();
  if (count < 0 || start + count > size) count = size - start;
  std::string text(reinterpret_cast<const char*>(bytes.items_.data()) + start, static_cast<std::size_t>(count));
  // The conversion stops at a NUL, as the terminal's does.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return MqlString::utf8(text);
}
