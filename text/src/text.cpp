// The module's own UTF-8 and UTF-16 code, and the one rule for what cannot be converted (see
// text.h), applied around the platform's code page 936 table (cp936.h).
#include "text/text.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cp936.h"

namespace text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Eight bytes at a time: every batch and every field read passes through here.
bool IsAscii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

[[noreturn]] void ThrowInvalid(const char* form, std::size_t offset) {
  throw ETextConversionError(
      std::string("text is not valid ") + form + " at byte " + std::to_string(offset), offset);
}

[[noreturn]] void ThrowLacking(char32_t c, std::size_t offset, const char* code_page = "936") {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  throw ETextConversionError(std::string("text has no code page ") + code_page + " form for " +
                                 code + " at byte " + std::to_string(offset),
                             offset);
}

// Code page 1252 from 0x80 to 0x9F (unicode.org's CP1252.TXT; the five bytes it leaves undefined
// are the C1 controls, as in Windows' table); every other byte is the Latin-1 character of the
// same number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Cp1252Char(unsigned char b) { return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b; }

// The byte of a character in code page 1252; -1 when the code page lacks it.
int Cp1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

// One character read from the input, or one maximal invalid subpart; offset is where it begins.
struct Step {
  bool valid;
  char32_t c;
  std::size_t offset;
};

class Utf8Source {
 public:
  static constexpr const char* kForm = "UTF-8";
  explicit Utf8Source(std::string_view s) : s_(s) {}
  bool Done() const { return i_ >= s_.size(); }

  // The well-formed sequences of the Unicode standard: the second byte's range depends on the
  // lead (which excludes overlong forms, surrogates and values above U+10FFFF); every other
  // following byte is 80..BF.
  Step Next() {
    const std::size_t start = i_;
    const auto lead = Byte(i_++);
    if (lead < 0x80) return {true, lead, start};
    int following;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      following = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      following = 2, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      following = 3, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return {false, 0, start};
    }
    for (int k = 0; k < following; ++k) {
      if (Done() || Byte(i_) < low || Byte(i_) > high) return {false, 0, start};
      c = (c << 6) | (Byte(i_++) & 0x3F);
      low = 0x80, high = 0xBF;
    }
    return {true, c, start};
  }

 private:
  unsigned char Byte(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }
  std::string_view s_;
  std::size_t i_ = 0;
};

// UTF-16 units from a u16string_view (Units) or from little-endian bytes (LeBytes).
struct Units {
  std::u16string_view s;
  std::size_t size() const { return s.size(); }
  char32_t operator[](std::size_t i) const { return s[i]; }
  bool OddByte() const { return false; }
};
struct LeBytes {
  std::string_view s;
  std::size_t size() const { return s.size() / 2; }
  char32_t operator[](std::size_t i) const {
    return static_cast<unsigned char>(s[2 * i]) | static_cast<unsigned char>(s[2 * i + 1]) << 8;
  }
  bool OddByte() const { return s.size() % 2 != 0; }
};

template <class In>
class Utf16Source {
 public:
  static constexpr const char* kForm = "UTF-16";
  explicit Utf16Source(In in) : in_(in) {}
  bool Done() const { return i_ >= in_.size() && !(in_.OddByte() && !odd_done_); }

  Step Next() {
    const std::size_t start = 2 * i_;
    if (i_ >= in_.size()) {  // a trailing byte that is half a unit
      odd_done_ = true;
      return {false, 0, start};
    }
    const char32_t u = in_[i_++];
    if (IsHighSurrogate(u) && i_ < in_.size() && IsLowSurrogate(in_[i_]))
      return {true, 0x10000 + ((u - 0xD800) << 10) + (in_[i_++] - 0xDC00), start};
    if (IsHighSurrogate(u) || IsLowSurrogate(u)) return {false, 0, start};
    return {true, u, start};
  }

 private:
  In in_;
  std::size_t i_ = 0;
  bool odd_done_ = false;
};

// The puts write one character at p and return the position after it; the caller has made room
// for the longest form (4 bytes of UTF-8, 2 units of UTF-16, 4 bytes of UTF-16LE).
char* PutUtf8(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

char16_t* PutUtf16(char16_t* p, char32_t c) {
  if (c < 0x10000) {
    *p++ = static_cast<char16_t>(c);
  } else {
    *p++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *p++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return p;
}

char* PutUtf16Le(char* p, char32_t c) {
  char16_t units[2];
  const char16_t* end = PutUtf16(units, c);
  for (const char16_t* u = units; u != end; ++u) {
    *p++ = static_cast<char>(*u & 0xFF);
    *p++ = static_cast<char>(*u >> 8);
  }
  return p;
}

// Between the Unicode forms: each character put, each invalid subpart replaced or thrown. Every
// input unit (a byte of UTF-8, a unit of UTF-16) yields at most most_per_unit output units, and
// an invalid subpart is at least one input unit, so the output is written into a buffer of that
// size and cut to what was written: batches and fields are converted many thousand times in one
// upgrade, and growing a string character by character cost more than the conversion itself.
template <class Out, class Source, class Put>
void TranscodeInto(Out& out, Source in, Mode mode, std::size_t input_units,
                   std::size_t most_per_unit, Put put) {
  out.resize(input_units * most_per_unit + 4);
  typename Out::value_type* p = out.data();
  while (!in.Done()) {
    const Step step = in.Next();
    if (step.valid) {
      p = put(p, step.c);
    } else if (mode == Mode::kStrict) {
      ThrowInvalid(Source::kForm, step.offset);
    } else {
      p = put(p, kReplacement);
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

template <class Out, class Source, class Put>
Out Transcode(Source in, Mode mode, std::size_t input_units, std::size_t most_per_unit, Put put) {
  Out out;
  TranscodeInto(out, in, mode, input_units, most_per_unit, put);
  return out;
}

// The table's answers for the characters of the Basic Multilingual Plane, kept as they are first
// asked. Code page 936 is a double-byte code page without shift states: a character has the same
// bytes wherever it stands, so one character's answer serves every text it appears in; and a
// call into the system's table costs about a thousand instructions, where an upgrade converts a
// name for every person and asset. A cell is 0 until asked, then the character's one byte plus 1
// (1 to 0x100), its two bytes (lead 0x81 to 0xFE), or kLacking. Relaxed atomics: threads that
// ask for the same character at once store the same answer.
class Cp936Answers {
 public:
  // Appends the bytes of the character c (a scalar value, no surrogate); false when the code
  // page lacks it.
  static bool Append(char32_t c, std::string& out) {
    if (c >= 0x10000) {  // not kept: asked of the table as its pair of units
      char16_t units[2];
      PutUtf16(units, c);
      return cp936::Encode(std::u16string_view(units, 2), out) == 2;
    }
    const auto u = static_cast<char16_t>(c);
    std::uint16_t code = codes_[u].load(std::memory_order_relaxed);
    if (code == 0) {
      code = Ask(u);
      if (code == 0) return cp936::Encode(std::u16string_view(&u, 1), out) == 1;
      codes_[u].store(code, std::memory_order_relaxed);
    }
    if (code == kLacking) return false;
    if (code <= 0x100) {
      out += static_cast<char>(code - 1);
    } else {
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
    }
    return true;
  }

 private:
  static constexpr std::uint16_t kLacking = 0xFFFF;  // FF is no trail byte of code page 936

  // The cell for u from the table; 0 when the answer does not fit a cell.
  static std::uint16_t Ask(char16_t u) {
    std::string bytes;
    if (cp936::Encode(std::u16string_view(&u, 1), bytes) == 0) return kLacking;
    const auto b = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() == 1) return static_cast<std::uint16_t>(b(0) + 1);
    if (bytes.size() == 2 && b(0) >= 0x81 && (b(0) << 8 | b(1)) != kLacking)
      return static_cast<std::uint16_t>(b(0) << 8 | b(1));
    return 0;
  }

  static std::atomic<std::uint16_t> codes_[0x10000];
};

std::atomic<std::uint16_t> Cp936Answers::codes_[0x10000] = {};

// To code page 936, a character at a time: the first failure in the input, an invalid subpart or
// a character the code page lacks, is the one reported.
template <class Source>
std::string ToGbk(Source in, Mode mode, std::size_t input_units) {
  std::string out;
  out.reserve(input_units);
  while (!in.Done()) {
    const Step step = in.Next();
    if (step.valid && Cp936Answers::Append(step.c, out)) continue;
    if (mode == Mode::kStrict) {
      if (!step.valid) ThrowInvalid(Source::kForm, step.offset);
      ThrowLacking(step.c, step.offset);
    }
    out += '?';
  }
  return out;
}

}  // namespace

// Most output units per input unit: a UTF-8 byte gives at most one UTF-16 unit (or two bytes of
// UTF-16LE); a UTF-16 unit gives at most three bytes of UTF-8 (a pair gives four for two units,
// a replacement three for one); a trailing odd byte of UTF-16LE gives one replacement.
std::u16string Utf8ToUtf16(std::string_view utf8, Mode mode) {
  return Transcode<std::u16string>(Utf8Source(utf8), mode, utf8.size(), 1,
                                   [](char16_t* p, char32_t c) { return PutUtf16(p, c); });
}

std::string Utf16ToUtf8(std::u16string_view utf16, Mode mode) {
  return Transcode<std::string>(Utf16Source(Units{utf16}), mode, utf16.size(), 3,
                                [](char* p, char32_t c) { return PutUtf8(p, c); });
}

// Text in ASCII alone, as most fields and statements are, is copied unit by unit.
void Utf8ToUtf16(std::string_view utf8, Mode mode, std::u16string& out) {
  if (IsAscii(utf8)) {
    out.assign(utf8.begin(), utf8.end());
    return;
  }
  TranscodeInto(out, Utf8Source(utf8), mode, utf8.size(), 1,
                [](char16_t* p, char32_t c) { return PutUtf16(p, c); });
}

void Utf16ToUtf8(std::u16string_view utf16, Mode mode, std::string& out) {
  out.resize(utf16.size());
  std::size_t i = 0;
  for (; i < utf16.size() && utf16[i] < 0x80; ++i) out[i] = static_cast<char>(utf16[i]);
  if (i == utf16.size()) return;
  TranscodeInto(out, Utf16Source(Units{utf16}), mode, utf16.size(), 3,
                [](char* p, char32_t c) { return PutUtf8(p, c); });
}

std::string Utf16LeToUtf8(std::string_view bytes, Mode mode) {
  return Transcode<std::string>(Utf16Source(LeBytes{bytes}), mode, bytes.size() / 2 + 1, 3,
                                [](char* p, char32_t c) { return PutUtf8(p, c); });
}

std::string Utf8ToUtf16Le(std::string_view utf8, Mode mode) {
  return Transcode<std::string>(Utf8Source(utf8), mode, utf8.size(), 2,
                                [](char* p, char32_t c) { return PutUtf16Le(p, c); });
}

std::string Utf8ToGbk(std::string_view utf8, Mode mode) {
  if (IsAscii(utf8)) return std::string(utf8);
  return ToGbk(Utf8Source(utf8), mode, utf8.size());
}

std::string Utf16ToGbk(std::u16string_view utf16, Mode mode) {
  return ToGbk(Utf16Source(Units{utf16}), mode, utf16.size() * 2);
}

std::u16string GbkToUtf16(std::string_view gbk, Mode mode) {
  std::u16string out;
  out.reserve(gbk.size());
  for (std::size_t i = cp936::Decode(gbk, out); i < gbk.size();
       i += cp936::Decode(gbk.substr(i), out)) {
    if (mode == Mode::kStrict) ThrowInvalid("code page 936", i);
    out += static_cast<char16_t>(kReplacement);
    ++i;
  }
  return out;
}

std::string GbkToUtf8(std::string_view gbk, Mode mode) {
  if (IsAscii(gbk)) return std::string(gbk);
  // The table yields whole characters only, so the UTF-16 is valid.
  return Utf16ToUtf8(GbkToUtf16(gbk, mode), Mode::kStrict);
}

std::string Utf8ToCp1252(std::string_view utf8, Mode mode) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (Utf8Source in(utf8); !in.Done();) {
    const Step step = in.Next();
    const int b = step.valid ? Cp1252Byte(step.c) : -1;
    if (b >= 0) {
      out += static_cast<char>(b);
      continue;
    }
    if (mode == Mode::kStrict) {
      if (!step.valid) ThrowInvalid(Utf8Source::kForm, step.offset);
      ThrowLacking(step.c, step.offset, "1252");
    }
    out += '?';
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view cp1252) {
  if (IsAscii(cp1252)) return std::string(cp1252);
  std::string out(cp1252.size() * 3, '\0');
  char* p = out.data();
  for (char b : cp1252) p = PutUtf8(p, Cp1252Char(static_cast<unsigned char>(b)));
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

bool IsValidUtf8(std::string_view utf8) {
  for (Utf8Source in(utf8); !in.Done();)
    if (!in.Next().valid) return false;
  return true;
}

}  // namespace text
