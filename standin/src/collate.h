// How the engine holds, converts and compares text under a collation (standin/collation.h).
//
// A string Value carries the code page of its bytes (Value::code_page): char and varchar data in
// its collation's code page (936 or 1252), Unicode data (nchar, nvarchar, N'...') as UTF-8
// (kUnicode). Conversions recode through Unicode, and what a code page lacks becomes '?', as the
// server does. Comparisons compute a key from the text whatever its code page, so that two values
// the collation counts as equal have the same key and keys order as the collation orders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "standin/collation.h"
#include "standin/engine.h"

namespace standin {

struct Catalog;
struct Expr;

// The code page number of Unicode text held as UTF-8.
inline constexpr uint16_t kUnicode = 65001;

// The text of `bytes` (in `code_page`) in `to`; what `to` lacks becomes '?'.
std::string Recode(std::string_view bytes, uint16_t code_page, uint16_t to);
// A string value of that text in `code_page`.
Value MakeText(std::string bytes, uint16_t code_page);

// How many units a value of type char(n) / nchar(n) counts: bytes of a code page, UTF-16 units
// of Unicode text.
std::size_t TextUnits(std::string_view bytes, uint16_t code_page);
// The longest prefix of at most n units that does not split a character.
std::string CutText(std::string_view bytes, uint16_t code_page, std::size_t n);
// Characters, as LEN counts them (a surrogate pair counts two, as in UTF-16).
std::size_t TextCharacters(std::string_view bytes, uint16_t code_page);

// The key under which `collation` compares, groups and orders a string value (trailing blanks
// ignored): equal keys for equal texts, and bytewise key order for the collation's order.
// Chinese_PRC orders by the code page 936 bytes (a fair approximation of pinyin order for
// first-level characters, Latin letters and digits before Chinese); SQL_Latin1_General by code
// point. CI folds letter case; CS puts the lower case of a letter before its upper case; BIN
// orders by the code page's bytes.
std::string TextKey(const Collation& collation, const Value& v);

// Names of objects, columns and schemas in the database, and variables: equal under the
// collation's case rule (CI folds ASCII letters; CS and BIN compare exactly).
std::string NameKey(const Collation& collation, std::string_view name);
bool SameName(const Collation& collation, std::string_view a, std::string_view b);

// The collation a text operand has; `fallback` (the database's) for one the engine typed without.
const Collation& CollationOf(const TypeSpec& type, const Collation& fallback);

// The collation a comparison of two text operands follows, by SQL Server's collation precedence:
// a column's (implicit) wins over a literal's, variable's or CAST's (the database default); two
// columns of different collations conflict, a compile error: 468 (446 on SQL Server 2000).
// `operation` names the operator as the message does ("equal to"). Throws SqlError.
const Collation* ComparisonCollation(const Expr& a, const Expr& b, const Catalog& catalog,
                                     std::string_view operation);

}  // namespace standin
