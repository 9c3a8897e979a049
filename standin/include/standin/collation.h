// The collations the stand-in's database can have: the code page of its non-Unicode text, how
// it compares text and names, and how it is described on the wire and by COLLATIONPROPERTY.
// A database has one default collation (`sqlstandin --collation`, Database::SetCollation); its
// char columns take it unless a COLLATE clause names another of these. docs/standin-versions.md
// gives the source of every value.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace standin {

struct Collation {
  // How text compares: without regard to letter case (CI), with it (CS: lower case sorts before
  // upper case of the same letter), or by the bytes of the code page (BIN).
  enum class Rule { CaseInsensitive, CaseSensitive, Binary };

  std::string_view name;  // as SQL Server spells it
  uint16_t code_page = 0;
  Rule rule = Rule::CaseInsensitive;
  uint32_t lcid = 0;
  // The Windows comparison style (ignore case 1, ignore accent 2, ignore kana 0x10000, ignore
  // width 0x20000): COLLATIONPROPERTY's ComparisonStyle; 0 for a binary collation.
  uint32_t comparison_style = 0;
  uint8_t sort_id = 0;  // a SQL collation's sort order; 0 for a Windows collation

  // The 5 bytes of a TDS collation (COLMETADATA, ENVCHANGE 7): the LCID in the low 20 bits, then
  // the flags ignore-case, ignore-accent, ignore-kana, ignore-width, binary, binary2, utf8 and a
  // reserved bit, the version in 4 bits (little-endian 32 bits in all), then the sort id.
  std::array<uint8_t, 5> TdsBytes() const;
  bool CaseInsensitive() const { return rule == Rule::CaseInsensitive; }
};

// The collation of that name, whatever its letter case; nullptr for one the stand-in lacks.
const Collation* FindCollation(std::string_view name);
// Every collation FindCollation knows, the default first.
std::vector<std::string_view> CollationNames();
// Chinese_PRC_CI_AS, which the stand-in's database always had.
const Collation& DefaultCollation();

}  // namespace standin
