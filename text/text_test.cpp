// One table for every direction of the text module: valid text, each kind of invalid input, and
// characters that code pages 936 and 1252 lack. Each case gives what the lossy mode returns and
// what the strict mode throws (valid input: the strict mode returns the same as the lossy one).
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "cp936.h"

namespace text {
namespace {

enum class Form { kUtf8, kUtf16, kUtf16Le, kGbk, kCp1252 };

// Text in one form: bytes for UTF-8, UTF-16LE and the code pages; units for UTF-16.
struct Text {
  Form form;
  std::string bytes;
  std::u16string units;
  bool operator==(const Text&) const = default;
};

Text U8(std::string_view s) { return {Form::kUtf8, std::string(s), {}}; }
Text U16(std::u16string s) { return {Form::kUtf16, {}, std::move(s)}; }
Text Le(std::string_view s) { return {Form::kUtf16Le, std::string(s), {}}; }
Text Gbk(std::string_view s) { return {Form::kGbk, std::string(s), {}}; }
Text Cp1252(std::string_view s) { return {Form::kCp1252, std::string(s), {}}; }

void PrintTo(const Text& t, std::ostream* os) {
  // gtest finds this overload by argument-dependent lookup and uses it to print a Text in failure
  // messages. The form name comes from kForms, so that array must follow the order of Form.
  static const char* const kForms[] = {"UTF-8", "UTF-16", "UTF-16LE", "GBK", "CP1252"};
  *os << kForms[static_cast<int>(t.form)];
  // Eight chars are enough for the longest piece, " %04X": five characters plus the terminating
  // NUL.
  char hex[8];
  // Bytes print as two hex digits each and UTF-16 units as four, so "a" as UTF-8 prints "UTF-8
  // 61".
  for (unsigned char c : t.bytes) std::snprintf(hex, sizeof hex, " %02X", c), *os << hex;
  for (char16_t u : t.units) std::snprintf(hex, sizeof hex, " %04X", unsigned{u}), *os << hex;
}

// Looks up the module function for the pair of source form and target form, and tags its result
// with the target form. Only the pairs listed below exist. Any other pair, such as UTF-16LE to
// GBK, falls through to the throw, and the test then fails with that exception.
Text Convert(const Text& in, Form to, Mode mode) {
  switch (in.form) {
    case Form::kUtf8:
      if (to == Form::kUtf16) return U16(Utf8ToUtf16(in.bytes, mode));
      if (to == Form::kUtf16Le) return Le(Utf8ToUtf16Le(in.bytes, mode));
      if (to == Form::kGbk) return Gbk(Utf8ToGbk(in.bytes, mode));
      if (to == Form::kCp1252) return Cp1252(Utf8ToCp1252(in.bytes, mode));
      break;
    case Form::kUtf16:
      if (to == Form::kUtf8) return U8(Utf16ToUtf8(in.units, mode));
      if (to == Form::kGbk) return Gbk(Utf16ToGbk(in.units, mode));
      break;
    case Form::kUtf16Le:
      if (to == Form::kUtf8) return U8(Utf16LeToUtf8(in.bytes, mode));
      break;
    case Form::kGbk:
      if (to == Form::kUtf8) return U8(GbkToUtf8(in.bytes, mode));
      if (to == Form::kUtf16) return U16(GbkToUtf16(in.bytes, mode));
      break;
    case Form::kCp1252:
      // Cp1252ToUtf8 takes no mode, so lossy and strict calls give the same result. Every case
      // from code page 1252 therefore has an empty error.
      if (to == Form::kUtf8) return U8(Cp1252ToUtf8(in.bytes));
      break;
  }
  // A logic_error is not an ETextConversionError, so the catch in the test never swallows a case
  // that names an unlisted direction.
  throw std::logic_error("no such direction");
}

// One row of the table. The target form is not stored separately: it is read from lossy.form.
struct Case {
  const char* name;
  Text in;
  Text lossy;              // what the lossy mode returns
  // A non-empty error must end with " <offset>", because the test compares the text after its last
  // space with Offset().
  std::string error = {};  // what the strict mode throws; empty: it returns lossy too
};

// Prints only the name, so a failing case is reported by its row name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TextCases : public testing::TestWithParam<Case> {};

TEST_P(TextCases, LossyReplacesStrictThrows) {
  const Case& c = GetParam();
  // The lossy mode is checked for every case, valid or not, and must never throw.
  EXPECT_EQ(Convert(c.in, c.lossy.form, Mode::kLossy), c.lossy);
  if (c.error.empty()) {
    EXPECT_EQ(Convert(c.in, c.lossy.form, Mode::kStrict), c.lossy);
  } else {
    try {
      // If the strict mode returns a value instead of throwing, the value is printed in the
      // failure. An exception of any other type is not caught, so it fails the test as well.
      const Text out = Convert(c.in, c.lossy.form, Mode::kStrict);
      ADD_FAILURE() << "strict mode returned " << testing::PrintToString(out);
    } catch (const ETextConversionError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      // Checks the message against the offset. For kNotUtf8 + "7", the text after the last space
      // is "7", and it must equal std::to_string(e.Offset()).
      EXPECT_EQ(c.error.substr(c.error.rfind(' ') + 1), std::to_string(e.Offset()));
    }
  }
  // Only cases from UTF-8 to UTF-16 also check IsValidUtf8 and the overload that writes into a
  // caller's buffer. Cases with other targets skip this block.
  if (c.in.form == Form::kUtf8 && c.lossy.form == Form::kUtf16) {
    // IsValidUtf8 must be true exactly when the strict mode does not throw for this case.
    EXPECT_EQ(IsValidUtf8(c.in.bytes), c.error.empty());
    // Converted into a buffer that held other text: the same result, or the same error.
    std::u16string into = u"an earlier batch, longer than the text of any case";
    // The buffer is longer than any case's result. If the call appended to the old text or left
    // part of it behind, the comparison on the next line would fail.
    Utf8ToUtf16(c.in.bytes, Mode::kLossy, into);
    EXPECT_EQ(U16(into), c.lossy);
    if (c.error.empty()) {
      Utf8ToUtf16(c.in.bytes, Mode::kStrict, into);
      EXPECT_EQ(U16(into), c.lossy);
    } else {
      // Checks only that the call throws. Neither the message nor what is left in the buffer is
      // checked here.
      EXPECT_THROW(Utf8ToUtf16(c.in.bytes, Mode::kStrict, into), ETextConversionError);
    }
  }
  // The same check of a reused buffer, for the opposite direction from UTF-16 to UTF-8.
  if (c.in.form == Form::kUtf16 && c.lossy.form == Form::kUtf8) {
    // Converted into a buffer that held other text: the same result, or the same error.
    std::string into = "an earlier field, longer than the text of any case";
    Utf16ToUtf8(c.in.units, Mode::kLossy, into);
    EXPECT_EQ(U8(into), c.lossy);
    if (c.error.empty()) {
      Utf16ToUtf8(c.in.units, Mode::kStrict, into);
      EXPECT_EQ(U8(into), c.lossy);
    } else {
      EXPECT_THROW(Utf16ToUtf8(c.in.units, Mode::kStrict, into), ETextConversionError);
    }
  }
}

// The replacement character. The lossy UTF-16 results use it once for each invalid subpart.
constexpr char16_t kFffd = 0xFFFD;
// Each message prefix ends with "at byte ". A case appends the offset, for example kNotUtf8 + "2"
// for the lead byte in "ab\xC3".
const std::string kNotUtf8 = "text is not valid UTF-8 at byte ";
const std::string kNotUtf16 = "text is not valid UTF-16 at byte ";
const std::string kNotGbk = "text is not valid code page 936 at byte ";

// The last argument names each instance after its case name. gtest requires those names to be
// unique and made only of letters, digits and underscores. Every offset is the first byte at
// fault. In gbk_credentials, a, b, NUL, \x80 and the pair \xD7\xCA take bytes 0 to 5, so \xFF is
// at 6. In utf8_to_gbk_first_failure_counts, the lacking character at 0 is reported, not the
// invalid byte at 4.
INSTANTIATE_TEST_SUITE_P(
    Table, TextCases,
    testing::Values(
        // Valid text.
        Case{"utf8_to_utf16_every_length", U8("a\xC3\xA9\xE8\xB5\x84\xF0\x9F\x98\x80"),
             U16({u'a', 0x00E9, 0x8D44, 0xD83D, 0xDE00})},
        Case{"utf8_to_utf16_nul", U8(std::string_view("x\0y", 3)), U16({u'x', 0, u'y'})},
        Case{"utf8_to_utf16_empty", U8(""), U16(u"")},
        Case{"utf16_to_utf8_every_length", U16({u'a', 0x00E9, 0x8D44, 0xD83D, 0xDE00}),
             U8("a\xC3\xA9\xE8\xB5\x84\xF0\x9F\x98\x80")},
        Case{"utf16le_to_utf8", Le(std::string("a\0\x2D\x4E\x3D\xD8\x00\xDE", 8)),
             U8("a中\xF0\x9F\x98\x80")},
        Case{"utf8_to_utf16le", U8("a中\xF0\x9F\x98\x80"),
             Le(std::string("a\0\x2D\x4E\x3D\xD8\x00\xDE", 8))},
        Case{"utf8_to_gbk", U8("男"), Gbk("\xC4\xD0")},
        Case{"utf8_to_gbk_with_blanks", U8("A张三 "), Gbk("A\xD5\xC5\xC8\xFD ")},
        Case{"utf8_to_gbk_mixed", U8("张三男 A1"), Gbk("\xD5\xC5\xC8\xFD\xC4\xD0 A1")},
        // ASCII is recognised eight bytes at a time: a lone byte that ends a word of eight.
        Case{"gbk_euro_last_of_a_word", Gbk("1234567\x80"), U8("1234567€")},
        Case{"gbk_euro_last_of_the_second_word", Gbk("insert 12345678\x80"),
             U8("insert 12345678€")},
        Case{"utf8_truncated_last_of_a_word", U8("1234567\xC3"), U16(u"1234567\uFFFD"),
             kNotUtf8 + "7"},
        Case{"utf8_to_gbk_euro", U8("\xE2\x82\xAC"), Gbk("\x80")},
        Case{"utf8_to_gbk_nul", U8(std::string_view("a\0b", 3)), Gbk(std::string_view("a\0b", 3))},
        Case{"utf8_to_gbk_empty", U8(""), Gbk("")},
        Case{"gbk_to_utf8", Gbk("A\xD5\xC5\xC8\xFD "), U8("A张三 ")},
        Case{"gbk_to_utf8_mixed", Gbk("\xD5\xC5\xC8\xFD\xC4\xD0 A1"), U8("张三男 A1")},
        Case{"gbk_to_utf8_c0_80_is_a_character", Gbk("\xC0\x80"), U8("纮")},
        Case{"gbk_to_utf8_empty", Gbk(""), U8("")},
        Case{"gbk_to_utf16_nul_and_euro", Gbk(std::string_view("\xD7\xCA\xB2\xFA\0\x80z", 7)),
             U16({0x8D44, 0x4EA7, 0, 0x20AC, u'z'})},
        Case{"gbk_to_utf16_empty", Gbk(""), U16(u"")},
        Case{"utf16_to_gbk", U16(u"资产€"), Gbk("\xD7\xCA\xB2\xFA\x80")},

        // Invalid UTF-8: each maximal invalid subpart is one replacement.
        Case{"utf8_truncated_at_end", U8("ab\xC3"), U16({u'a', u'b', kFffd}), kNotUtf8 + "2"},
        Case{"utf8_truncated_four_bytes", U8("ab\xF0\x9F\x98"), U16({u'a', u'b', kFffd}),
             kNotUtf8 + "2"},
        Case{"utf8_truncated_before_ascii", U8("\xE8\xB5z"), U16({kFffd, u'z'}), kNotUtf8 + "0"},
        Case{"utf8_overlong_c0_80_is_not_nul",
             U8("a\xC0\x80"
                "b"),
             U16({u'a', kFffd, kFffd, u'b'}), kNotUtf8 + "1"},
        Case{"utf8_overlong_two_bytes", U8("ab\xC0\xAF"), U16({u'a', u'b', kFffd, kFffd}),
             kNotUtf8 + "2"},
        Case{"utf8_overlong_three_bytes", U8("ab\xE0\x80\x80"),
             U16({u'a', u'b', kFffd, kFffd, kFffd}), kNotUtf8 + "2"},
        Case{"utf8_overlong_four_bytes", U8("\xF0\x80\x80\x80"), U16({kFffd, kFffd, kFffd, kFffd}),
             kNotUtf8 + "0"},
        Case{"utf8_encoded_surrogate", U8("ab\xED\xA0\x80"), U16({u'a', u'b', kFffd, kFffd, kFffd}),
             kNotUtf8 + "2"},
        Case{"utf8_above_10ffff", U8("ab\xF4\x90\x80\x80"),
             U16({u'a', u'b', kFffd, kFffd, kFffd, kFffd}), kNotUtf8 + "2"},
        Case{"utf8_lone_continuation", U8("ab\x80"), U16({u'a', u'b', kFffd}), kNotUtf8 + "2"},
        Case{"utf8_bytes_never_used",
             U8("a\xFF\xF5"
                "b"),
             U16({u'a', kFffd, kFffd, u'b'}), kNotUtf8 + "1"},
        Case{"utf8_to_utf16le_c0_80", U8("\xC0\x80"), Le("\xFD\xFF\xFD\xFF"), kNotUtf8 + "0"},

        // Invalid UTF-16: an unpaired surrogate, or half a unit.
        Case{"utf16_lone_surrogates", U16({0xDE00, u'a', 0xD83D}),
             U8("\xEF\xBF\xBD"
                "a\xEF\xBF\xBD"),
             kNotUtf16 + "0"},
        Case{"utf16le_high_surrogate_alone",
             Le(std::string("a\0\x3D\xD8"
                            "b\0",
                            6)),
             U8("a\xEF\xBF\xBD"
                "b"),
             kNotUtf16 + "2"},
        Case{"utf16le_low_surrogate_alone", Le(std::string("\x00\xDE", 2)), U8("\xEF\xBF\xBD"),
             kNotUtf16 + "0"},
        Case{"utf16le_odd_trailing_byte", Le(std::string("a\0b", 3)), U8("a\xEF\xBF\xBD"),
             kNotUtf16 + "2"},

        // Invalid code page 936: one byte at a time, the next byte read afresh.
        Case{"gbk_lead_byte_at_end", Gbk(std::string_view("\xD7\xCA\xB2\xFA\0\x80z\x81", 8)),
             U16({0x8D44, 0x4EA7, 0, 0x20AC, u'z', kFffd}), kNotGbk + "7"},
        Case{"gbk_ff",
             Gbk("a\xFF"
                 "b"),
             U16({u'a', kFffd, u'b'}), kNotGbk + "1"},
        Case{"gbk_lead_byte_without_its_trail", Gbk("\x81\x7F"), U16({kFffd, 0x7F}), kNotGbk + "0"},
        Case{"gbk_invalid_before_a_pair", Gbk("\xFF\x81\x40"), U16({kFffd, 0x4E02}), kNotGbk + "0"},
        Case{"gbk_credentials", Gbk(std::string_view("ab\0\x80\xD7\xCA\xFF\x81\x30", 9)),
             U16({u'a', u'b', 0, 0x20AC, 0x8D44, kFffd, kFffd, u'0'}), kNotGbk + "6"},
        Case{"gbk_to_utf8_lead_byte_alone", Gbk("\xD5"), U8("\xEF\xBF\xBD"), kNotGbk + "0"},
        Case{"gbk_to_utf8_ff_ff", Gbk("\xFF\xFF"), U8("\xEF\xBF\xBD\xEF\xBF\xBD"), kNotGbk + "0"},

        // To code page 936: invalid input and characters it lacks both become '?'.
        Case{"utf8_to_gbk_lacking_a_pair",
             U8("a\xF0\x9F\x98\x80"
                "b"),
             Gbk("a?b"), "text has no code page 936 form for U+1F600 at byte 1"},
        Case{"utf8_to_gbk_lacking_thai", U8("aก张"), Gbk("a?\xD5\xC5"),
             "text has no code page 936 form for U+0E01 at byte 1"},
        Case{"utf8_to_gbk_c0_80", U8("a\xC0\x80"), Gbk("a??"), kNotUtf8 + "1"},
        Case{"utf8_to_gbk_truncated", U8("\xC4"), Gbk("?"), kNotUtf8 + "0"},
        Case{"utf8_to_gbk_ff", U8("\xFF"), Gbk("?"), kNotUtf8 + "0"},
        Case{"utf8_to_gbk_first_failure_counts", U8("\xF0\x9F\x98\x80\xFF"), Gbk("??"),
             "text has no code page 936 form for U+1F600 at byte 0"},
        Case{"utf16_to_gbk_lone_surrogate", U16({u'a', 0xDC00, u'b'}), Gbk("a?b"), kNotUtf16 + "2"},
        Case{"utf16_to_gbk_lacking_a_pair", U16({u'x', 0xD83D, 0xDE00}), Gbk("x?"),
             "text has no code page 936 form for U+1F600 at byte 2"},

        // Code page 1252: every byte is a character; what it lacks becomes '?'.
        Case{"cp1252_to_utf8_every_range", Cp1252(std::string_view("a\0\x80\x9F\xA0\xE9\xFF", 7)),
             U8(std::string_view("a\0\xE2\x82\xAC\xC5\xB8\xC2\xA0\xC3\xA9\xC3\xBF", 13))},
        Case{"cp1252_to_utf8_undefined_bytes_are_c1_controls", Cp1252("\x81\x8D\x8F\x90\x9D"),
             U8("\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D")},
        Case{"cp1252_to_utf8_empty", Cp1252(""), U8("")},
        Case{"utf8_to_cp1252", U8("Caf\xC3\xA9 \xE2\x82\xAC\xC5\x93\xC3\xBF"),
             Cp1252("Caf\xE9 \x80\x9C\xFF")},
        Case{"utf8_to_cp1252_c1_controls_round_trip", U8("\xC2\x81\xC2\x9D"), Cp1252("\x81\x9D")},
        Case{"utf8_to_cp1252_chinese", U8("请选择"), Cp1252("???"),
             "text has no code page 1252 form for U+8BF7 at byte 0"},
        Case{"utf8_to_cp1252_lacking_after_latin", U8("A\xC3\xA9\xE8\xAE\xBE"), Cp1252("A\xE9?"),
             "text has no code page 1252 form for U+8BBE at byte 3"},
        Case{"utf8_to_cp1252_invalid_utf8", U8("a\xC0\x80"), Cp1252("a??"), kNotUtf8 + "1"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The module keeps the table's answer for each character once asked: every character of the
// Basic Multilingual Plane, the first time and again, converts as the table itself converts it,
// and one the table lacks stays lacking, with its offset, however often it is asked.
TEST(Cp936, EveryCharacterConvertsAsTheTableSaysTheFirstTimeAndAfter) {
  // Counts the characters the table has no form for. It is checked against loose bounds at the
  // end.
  int lacking = 0;
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    // Skips the 2,048 surrogates. A lone surrogate is invalid UTF-16, so the strict Utf16ToUtf8
    // below would throw on it. That leaves 65,536 − 2,048 = 63,488 characters to check.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // A leading 'a' makes the lacking character's offset non-zero. That way a reported offset of 0
    // cannot pass the check below.
    const char16_t u[2] = {u'a', static_cast<char16_t>(c)};
    std::string table;
    // The character counts as held when cp936::Encode returns 1 for the one unit. The bytes it
    // writes into table are the form expected from the module.
    const bool held = cp936::Encode(std::u16string_view(u + 1, 1), table) == 1;
    lacking += held ? 0 : 1;
    // The same two characters as UTF-8. Both the UTF-16 path and the UTF-8 path are checked
    // against the table.
    const std::string utf8 = Utf16ToUtf8(std::u16string_view(u, 2), Mode::kStrict);
    // Runs every conversion twice, so the second call follows the first. Both must give the same
    // answer.
    for (int time = 0; time < 2; ++time) {
      // For a held character this is "a" followed by the table's bytes. For a lacking one the
      // lossy mode must give "a?".
      const std::string want = "a" + (held ? table : "?");
      ASSERT_EQ(Utf16ToGbk(std::u16string_view(u, 2), Mode::kLossy), want)
          << "U+" << std::hex << unsigned(c);
      ASSERT_EQ(Utf8ToGbk(utf8, Mode::kLossy), want) << "U+" << std::hex << unsigned(c);
      // The strict mode is checked only for lacking characters, because a held character already
      // gave the same result in both modes.
      if (held) continue;
      for (const bool from_utf8 : {false, true}) {
        try {
          (void)(from_utf8 ? Utf8ToGbk(utf8, Mode::kStrict)
                           : Utf16ToGbk(std::u16string_view(u, 2), Mode::kStrict));
          FAIL() << "U+" << std::hex << unsigned(c) << " converted";
        } catch (const ETextConversionError& e) {
          // The offset is counted in bytes of the input. The 'a' before the character takes one
          // byte in UTF-8 but one two-byte unit in UTF-16, so the offset is 1 or 2.
          EXPECT_EQ(e.Offset(), from_utf8 ? 1u : 2u);
        }
      }
    }
  }
  // GBK holds about 21,900 characters of the plane's 63,488; the rest must be lacking.
  EXPECT_GT(lacking, 30000);
  // Loose bounds. They catch a table that holds almost nothing or almost everything, without
  // depending on an exact count.
  EXPECT_LT(lacking, 50000);
}

}  // namespace
}  // namespace text
