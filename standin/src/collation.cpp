// The four collations and the engine's text rules under them (collate.h). The values of the table
// and the sources of each rule are in docs/standin-versions.md, "Collations".
#include <array>

#include "ast.h"
#include "catalog.h"
#include "collate.h"
#include "errors.h"
#include "standin/server_version.h"
#include "text.h"
#include "text/text.h"
#include "values.h"

namespace standin {
namespace {

// Windows comparison styles (DATABASEPROPERTYEX's ComparisonStyle bits).
constexpr uint32_t kIgnoreCase = 1;
constexpr uint32_t kIgnoreKana = 0x10000;
constexpr uint32_t kIgnoreWidth = 0x20000;

constexpr uint32_t kChinesePrc = 0x0804;  // Chinese (PRC), 2052
constexpr uint32_t kEnglishUs = 0x0409;   // English (United States), 1033

// The default first. Chinese_PRC is a Windows collation of version 0 (COLLATIONPROPERTY's
// Version: collations older than SQL Server 2005's "_90" ones), sort id 0;
// SQL_Latin1_General_CP1_CI_AS is the SQL collation of sort order 52.
const std::array<Collation, 4> kCollations = {{
    {"Chinese_PRC_CI_AS", 936, Collation::Rule::CaseInsensitive, kChinesePrc,
     kIgnoreCase | kIgnoreKana | kIgnoreWidth, 0},
    {"Chinese_PRC_CS_AS", 936, Collation::Rule::CaseSensitive, kChinesePrc,
     kIgnoreKana | kIgnoreWidth, 0},
    {"Chinese_PRC_BIN", 936, Collation::Rule::Binary, kChinesePrc, 0, 0},
    {"SQL_Latin1_General_CP1_CI_AS", 1252, Collation::Rule::CaseInsensitive, kEnglishUs,
     kIgnoreCase | kIgnoreKana | kIgnoreWidth, 52},
}};

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ToUtf8(std::string_view bytes, uint16_t code_page) {
  if (code_page == kUnicode || IsAscii(bytes)) return std::string(bytes);
  if (code_page == 1252) return text::Cp1252ToUtf8(bytes);
  return text::GbkToUtf8(bytes, text::Mode::kLossy);
}

std::string FromUtf8(std::string_view utf8, uint16_t code_page) {
  if (code_page == kUnicode || IsAscii(utf8)) return std::string(utf8);
  if (code_page == 1252) return text::Utf8ToCp1252(utf8, text::Mode::kLossy);
  return text::Utf8ToGbk(utf8, text::Mode::kLossy);
}

// UTF-8 lead bytes and the UTF-16 units of the character each begins.
bool IsLead(unsigned char b) { return (b & 0xC0) != 0x80; }
std::size_t Utf16Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// Code page 936 bytes for a key: the text's own where the code page has the character, and a
// byte the code page never uses (FF) followed by the UTF-8 of a character it lacks, so that two
// different texts never share a key.
std::string GbkKeyBytes(const Value& v) {
  if (v.code_page == 936 || IsAscii(v.s)) return v.s;
  const std::string utf8 = ToUtf8(v.s, v.code_page);
  try {
    return text::Utf8ToGbk(utf8, text::Mode::kStrict);
  } catch (const text::ETextConversionError&) {
  }
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t end = i + 1;
    while (end < utf8.size() && !IsLead(static_cast<unsigned char>(utf8[end]))) ++end;
    const std::string_view c(utf8.data() + i, end - i);
    try {
      out += text::Utf8ToGbk(c, text::Mode::kStrict);
    } catch (const text::ETextConversionError&) {
      out += '\xFF';
      out += c;
    }
    i = end;
  }
  return out;
}

// Latin-1's letters and code page 1252's others, folded to lower case.
char16_t FoldLatin(char16_t u) {
  if ((u >= u'A' && u <= u'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return u + 0x20;
  if (u == 0x0160 || u == 0x0152 || u == 0x017D) return u + 1;  // Š Œ Ž
  if (u == 0x0178) return 0xFF;                                 // Ÿ
  return u;
}

void PutUnit(std::string& out, char16_t u) {
  out += static_cast<char>(u >> 8);
  out += static_cast<char>(u & 0xFF);
}

// SQL_Latin1_General: UTF-16 units, big-endian so that bytes order as code points do.
std::string LatinKey(const Collation& c, const Value& v) {
  std::u16string u = text::Utf8ToUtf16(ToUtf8(v.s, v.code_page), text::Mode::kLossy);
  while (!u.empty() && u.back() == u' ') u.pop_back();
  std::string key;
  key.reserve(2 * u.size());
  for (char16_t x : u) PutUnit(key, c.rule == Collation::Rule::Binary ? x : FoldLatin(x));
  if (c.rule == Collation::Rule::CaseSensitive) {
    PutUnit(key, 0);  // below every unit, so that the letters decide first
    for (char16_t x : u) key += FoldLatin(x) != x ? '\1' : '\0';
  }
  return key;
}

std::string ChineseKey(const Collation& c, const Value& v) {
  std::string bytes = GbkKeyBytes(v);
  bytes.resize(TrimmedSize(bytes));
  if (c.rule == Collation::Rule::Binary) return bytes;
  const std::string folded = CollationKey(bytes);
  if (c.rule != Collation::Rule::CaseSensitive) return folded;
  // The case of each letter decides only between texts whose letters are the same.
  std::string key = folded + '\0';
  for (std::size_t i = 0; i < bytes.size(); ++i) key += bytes[i] != folded[i] ? '1' : '0';
  return key;
}

}  // namespace

std::array<uint8_t, 5> Collation::TdsBytes() const {
  // [MS-TDS] 2.2.5.1.2: ColFlags in least significant bit order after the 20 bits of the LCID.
  uint32_t flags = 0;
  if (comparison_style & kIgnoreCase) flags |= 0x01;
  if (comparison_style & 2) flags |= 0x02;  // ignore accent
  if (comparison_style & kIgnoreKana) flags |= 0x04;
  if (comparison_style & kIgnoreWidth) flags |= 0x08;
  if (rule == Rule::Binary) flags |= 0x10;
  const uint32_t v = (lcid & 0xFFFFF) | flags << 20;  // version 0
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24), sort_id};
}

const Collation* FindCollation(std::string_view name) {
  for (const Collation& c : kCollations)
    if (standin::SameName(c.name, name)) return &c;
  return nullptr;
}

std::vector<std::string_view> CollationNames() {
  std::vector<std::string_view> out;
  for (const Collation& c : kCollations) out.push_back(c.name);
  return out;
}

const Collation& DefaultCollation() { return kCollations[0]; }

std::string Recode(std::string_view bytes, uint16_t code_page, uint16_t to) {
  if (code_page == to || IsAscii(bytes)) return std::string(bytes);
  return FromUtf8(ToUtf8(bytes, code_page), to);
}

Value MakeText(std::string bytes, uint16_t code_page) {
  Value v = MakeString(std::move(bytes));
  v.code_page = code_page;
  return v;
}

std::size_t TextUnits(std::string_view bytes, uint16_t code_page) {
  if (code_page != kUnicode) return bytes.size();
  std::size_t n = 0;
  for (char b : bytes)
    if (IsLead(static_cast<unsigned char>(b))) n += Utf16Units(static_cast<unsigned char>(b));
  return n;
}

std::string CutText(std::string_view bytes, uint16_t code_page, std::size_t n) {
  std::size_t i = 0, units = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t width = 1, counts = 1;
    if (code_page == 936 && b >= 0x81 && i + 1 < bytes.size()) {
      width = counts = 2;
    } else if (code_page == kUnicode) {
      while (i + width < bytes.size() && !IsLead(static_cast<unsigned char>(bytes[i + width])))
        ++width;
      counts = Utf16Units(b);
    }
    if (units + counts > n) break;
    units += counts;
    i += width;
  }
  return std::string(bytes.substr(0, i));
}

std::size_t TextCharacters(std::string_view bytes, uint16_t code_page) {
  if (code_page == kUnicode) return TextUnits(bytes, code_page);
  if (code_page != 936) return bytes.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++n)
    i += static_cast<unsigned char>(bytes[i]) >= 0x81 && i + 1 < bytes.size() ? 2 : 1;
  return n;
}

std::string TextKey(const Collation& collation, const Value& v) {
  return collation.code_page == 1252 ? LatinKey(collation, v) : ChineseKey(collation, v);
}

std::string NameKey(const Collation& collation, std::string_view name) {
  return collation.CaseInsensitive() ? FoldName(name) : std::string(name);
}

bool SameName(const Collation& collation, std::string_view a, std::string_view b) {
  return collation.CaseInsensitive() ? standin::SameName(a, b) : a == b;
}

const Collation& CollationOf(const TypeSpec& type, const Collation& fallback) {
  return type.collation ? *type.collation : fallback;
}

namespace {

// A column, and a function or CAST that passes a column's text through, has the column's
// collation by "implicit" derivation; literals, variables and text made of other types have the
// database's by "coercible default".
bool Implicit(const Expr& e) {
  if (e.kind == Expr::Kind::Column) return true;
  if (e.args.empty() || !IsStringType(e.args[0]->type.type)) return false;
  if (e.kind == Expr::Kind::Convert) return Implicit(*e.args[0]);
  if (e.kind == Expr::Kind::Function &&
      (e.name == "rtrim" || e.name == "ltrim" || e.name == "upper" || e.name == "lower" ||
       e.name == "isnull"))
    return Implicit(*e.args[0]);
  return false;
}

}  // namespace

const Collation* ComparisonCollation(const Expr& a, const Expr& b, const Catalog& catalog,
                                     std::string_view operation) {
  const Collation& database = *catalog.collation;
  const Collation& ca = CollationOf(a.type, database);
  const Collation& cb = CollationOf(b.type, database);
  const bool ia = Implicit(a), ib = Implicit(b);
  if (ia && ib && &ca != &cb) {
    // The order of the two names follows public reports of the message (guess).
    if (catalog.server && catalog.server->major < 9)
      throw err::BatchError(
          446, 16, 9,
          "Cannot resolve collation conflict for " + std::string(operation) + " operation.");
    throw err::BatchError(468, 16, 9,
                          "Cannot resolve the collation conflict between \"" +
                              std::string(cb.name) + "\" and \"" + std::string(ca.name) +
                              "\" in the " + std::string(operation) + " operation.");
  }
  if (!ia && ib) return &cb;
  return &ca;
}

}  // namespace standin
