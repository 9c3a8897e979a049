/*
 * Defines the eight person fields and converts and checks person rows the way the re-keying
 * carries them. PersonColumns looks up the fields' column indexes once, and PersonValueText turns
 * one field's value into its text. UnconvertiblePeople walks the query to its end and checks every
 * field of every row: a value that fails to convert, exceeds its width, has characters the code
 * page lacks, or repeats an earlier person number. UnconvertiblePeopleMessage turns the lines it
 * collects into the message that stops the upgrade.
 */
#include "people.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "sqltext.h"
#include "text/text.h"

using platform::EVariantError;
using platform::TQuery;

// The widths are checked only for Number and Text fields with a width above 0, so pe_bdate and
// pe_dept go unchecked. pe_no's 9 counts decimal characters.
const PersonField kPersonFields[8] = {
    {"pe_no", PersonField::Kind::Number, 9, "人员编号"},
    {"pe_sign", PersonField::Kind::Text, 1, "标志"},
    {"pe_name", PersonField::Kind::Text, 8, "姓名"},
    {"pe_sex", PersonField::Kind::Text, 2, "性别"},
    {"pe_bdate", PersonField::Kind::Date, 0, "出生日期"},
    {"pe_pass", PersonField::Kind::Text, 9, "密码"},
    {"pe_card", PersonField::Kind::Text, 20, "卡号"},
    {"pe_dept", PersonField::Kind::Number, 0, "部门"},
};

namespace {

// yyyymmdd, as snprintf's "%04d%02d%02d" writes it, without its cost: the copy formats a date for
// every person, twice.
std::string DateDigits(const platform::TDateTime& d) {
  // A negative part, or one too wide, falls back to snprintf; for parts in range the fast path
  // gives the same text.
  if (d.Year < 0 || d.Year > 9999 || d.Month < 0 || d.Month > 99 || d.Day < 0 || d.Day > 99) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.Year, d.Month, d.Day);
    return buf;
  }
  std::string out(8, '0');
  const int parts[3][2] = {{d.Year, 4}, {d.Month, 2}, {d.Day, 2}};
  size_t end = 0;
  for (const auto& [value, width] : parts) {
    end += static_cast<size_t>(width);
    int v = value;
    // Each part's digits are written right to left, ending at that part's end offset, over a
    // string already full of zeros. Month 7 leaves "07", and a value of 0 writes nothing over
    // "00".
    for (size_t i = end; v > 0; v /= 10) out[--i] = static_cast<char>('0' + v % 10);
  }
  return out;
}

// How the new char(9) primary key compares numbers: letter case and trailing blanks ignored.
std::string KeyOf(const std::string& number) {
  std::string key = number;
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

std::string PersonValueText(const TQuery& query, const PersonField& field) {
  return PersonValueText(query.GetFieldValue(field.column), field);
}

std::string PersonValueText(platform::Variant v, const PersonField& field) {
  switch (field.kind) {
    case PersonField::Kind::Number:
      return std::to_string(v.AsInteger());
    case PersonField::Kind::Text:
      return TrimBlanks(std::move(v).AsString());
    case PersonField::Kind::Date:
      return DateDigits(v.AsDateTime());
  }
  return "";
}

std::array<int, 8> PersonColumns(const TQuery& query) {
  std::array<int, 8> columns{};
  if (query.Eof()) return columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i] = query.FieldIndex(kPersonFields[i].column);
    if (columns[i] < 0) (void)query.FieldByName(kPersonFields[i].column);  // throws its error
  }
  return columns;
}

std::vector<std::string> UnconvertiblePeople(TQuery& query) {
  std::vector<std::string> problems;
  std::map<std::string, std::string> numbers_seen;  // key -> number as first seen
  const std::array<int, 8> columns = PersonColumns(query);
  for (; !query.Eof(); query.Next()) {
    std::string reasons;
    auto add = [&reasons](const std::string& r) { reasons += (reasons.empty() ? "" : "，") + r; };
    for (const PersonField& f : kPersonFields) {
      // The pointer difference gives f's index in kPersonFields, which picks the matching column
      // index from PersonColumns.
      const int column = columns[static_cast<std::size_t>(&f - kPersonFields)];
      std::string text;
      try {
        text = PersonValueText(query.Fields(column), f);
      } catch (const EVariantError&) {
        // A failed conversion is recorded as "为空" for NULL, or "无法转换" otherwise. The field then
        // skips the width and duplicate checks, so such a number never enters numbers_seen.
        add(std::string(f.label) + (query.Fields(column).IsNull() ? "为空" : "无法转换"));
        continue;
      }
      // A Number's width is checked in characters of its decimal text: 1234567890 has 10 and
      // exceeds 9, and a minus sign counts too.
      if (f.kind == PersonField::Kind::Number && f.width > 0 &&
          text.size() > static_cast<size_t>(f.width)) {
        add(std::string(f.label) + "超过" + std::to_string(f.width) + "位");
      } else if (f.kind == PersonField::Kind::Text) {
        try {
          // Text is measured in bytes after strict conversion to code page 936. A character the
          // code page lacks throws and is reported instead of a length.
          if (text::Utf8ToGbk(text, text::Mode::kStrict).size() > static_cast<size_t>(f.width))
            add(std::string(f.label) + "超过" + std::to_string(f.width) + "个字节");
        } catch (const text::ETextConversionError&) {
          add(std::string(f.label) + "含有无法保存的字符");
        }
      }
      // The first field is the person number. Its key ignores case and trailing blanks, so "a1"
      // followed by "A1" reports the second as a duplicate of "a1".
      if (&f == &kPersonFields[0]) {
        auto [it, fresh] = numbers_seen.emplace(KeyOf(text), text);
        if (!fresh) add("人员编号与" + it->second + "重复");
      }
    }
    if (!reasons.empty()) {
      // The person is named from pe_no read again, so a number that failed conversion is still
      // shown by its text, or as （空） when it is NULL.
      platform::Variant no = query.GetFieldValue("pe_no");
      problems.push_back("人员编号 " +
                         (no.IsNull() ? std::string("（空）") : TrimBlanks(no.AsString())) + "：" +
                         reasons);
    }
  }
  return problems;
}

std::string UnconvertiblePeopleMessage(const std::vector<std::string>& problems) {
  constexpr size_t kShown = 20;
  std::string text =
      "人员数据无法转换为新的人员编号格式，升级已停止，人员数据未作任何改动。"
      "请修正以下人员后重新升级：";
  // Lists the first 20 problems, then one line counting the rest: 25 problems give 20 lines and
  // "另有5名".
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) text += "\n" + problems[i];
  if (problems.size() > kShown)
    text += "\n……另有" + std::to_string(problems.size() - kShown) + "名人员无法转换";
  return text;
}
