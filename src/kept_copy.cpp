/*
 * Turns a table's catalog description and rows into a restore script, and counts what an upgrade
 * would lose with those rows. KeptColumnsSelect, KeptIdentitySelect and KeptColumnOf describe the
 * columns. KeptScript is then used in order: Begin once, Row or AppendRow for each row, and End
 * once. Its row counter decides where a GO goes after every 500 rows and whether End must close a
 * last batch. Each value goes through AppendLiteral, which picks N'...' text (carried over lines
 * by Continued), a date literal or bare digits by the column's xtype. LossCount reads the upgrade
 * steps once, at construction, to choose how Add counts each later row, and Lines reports the
 * totals.
 */
#include "kept_copy.h"

#include <cstdio>

#include "halfdone.h"
#include "people.h"
#include "sqltext.h"

namespace upgrade {

namespace {

// AppendRow adds a GO after every 500th row, and End adds one only when the count is not a
// multiple of 500. So 1000 rows end on the GO of row 1000, and 1001 rows get one more GO from End.
constexpr std::size_t kRowsPerBatch = 500;
// At most this many values are named in the Seeded loss line. With 13 found, 10 are listed and the
// line ends by noting 3 more.
constexpr std::size_t kNamesShown = 10;

// Each ']' inside is doubled so it cannot close the quote early: a]b becomes [a]]b].
std::string Bracketed(const std::string& name) {
  std::string out = "[";
  for (const char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// Character data in a code page (char, varchar, text), which a COLLATE clause gives its code page.
bool IsCodePageText(int xtype) { return xtype == 175 || xtype == 167 || xtype == 35; }
// These are the types AppendLiteral writes as N'...' literals: the three code-page types plus the
// xtypes KeptType spells nchar, nvarchar and ntext.
bool IsText(int xtype) {
  return IsCodePageText(xtype) || xtype == 239 || xtype == 231 || xtype == 99;
}
// These are the xtypes KeptType spells datetime and smalldatetime; their values go out through
// DateLiteral.
bool IsDate(int xtype) { return xtype == 61 || xtype == 58; }

// Converts storage bytes to characters for a type's length, and writes a negative byte count as
// "max". An nvarchar of 40 bytes, with 2 bytes per character, gives 20.
std::string Length(int bytes, int per_character) {
  return bytes < 0 ? "max" : std::to_string(bytes / per_character);
}

// A literal's body that the client tools and the server read back as it is, written on as many
// lines as it has. They take a backslash right before a line break for a line continuation and
// remove both, so such a backslash is followed by one more backslash and line break for them to
// remove; and a line of the value that reads as "GO" would end the batch, so it is cut in two by
// a continuation after its "g".
std::string Continued(std::string body) {
  if (body.find('\n') == std::string::npos) return body;  // one line: nothing to continue
  std::string out;
  out.reserve(body.size());
  std::size_t line_start = 0;
  // The loop runs one index past the end, so the last line, which has no break after it, is
  // handled when i equals body.size().
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] != '\n') continue;
    std::string line = body.substr(line_start, i - line_start);
    // The first line is exempt: it starts right after the opening quote on the same script line,
    // so it can never stand alone as GO.
    if (line_start > 0 && EndsBatch(line)) {
      const std::size_t g = line.find_first_of("gG");
      // After "g" comes a backslash and a break, which the tools remove again. "go" therefore
      // reaches the server as "go", but no script line reads as GO.
      line.insert(g + 1, "\\\n");
    }
    for (std::size_t k = 0; k < line.size(); ++k) {
      out += line[k];
      // A backslash needs doubling when it ends the line, or when only a carriage return follows
      // it, and only if a line break really follows (i < size). The inserted continuation after
      // "g" is not at the end of its line, so it is left single.
      const bool before_break = (k + 1 == line.size() && i < body.size()) ||
                                (k + 2 == line.size() && line[k + 1] == '\r' && i < body.size());
      if (line[k] == '\\' && before_break) out += "\\\n";
    }
    if (i < body.size()) out += '\n';
    line_start = i + 1;
  }
  return out;
}

// As snprintf's "'%04d-%02d-%02dT%02d:%02d:%02d.%03d'" writes it, without its cost for the fields
// in range: a kept table of persons has a date in every row.
std::string DateLiteral(const platform::TDateTime& d) {
  // Each field comes with its digit width and the character written after it; the last one, a
  // quote, closes the literal.
  const int fields[7][3] = {{d.Year, 4, '-'},        {d.Month, 2, '-'},  {d.Day, 2, 'T'},
                            {d.Hour, 2, ':'},        {d.Minute, 2, ':'}, {d.Second, 2, '.'},
                            {d.Millisecond, 3, '\''}};
  std::string out = "'";
  for (const auto& [value, width, after] : fields) {
    // A negative field, or one too wide for its width (such as a five-digit year), sends the whole
    // date through snprintf, so the output still matches snprintf exactly.
    if (value < 0 || value >= (width == 4 ? 10000 : width == 3 ? 1000 : 100)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "'%04d-%02d-%02dT%02d:%02d:%02d.%03d'", d.Year, d.Month, d.Day,
                    d.Hour, d.Minute, d.Second, d.Millisecond);
      return buf;
    }
    char digits[4];
    // Digits are filled right to left, and zeros pad the width: month 3 with width 2 gives "03".
    for (int i = width - 1, v = value; i >= 0; --i, v /= 10)
      digits[i] = static_cast<char>('0' + v % 10);
    out.append(digits, static_cast<std::size_t>(width));
    out += static_cast<char>(after);
  }
  return out;
}

// Appends the value as a literal the server reads back as it was.
void AppendLiteral(std::string& out, const KeptColumn& column, const platform::Variant& v) {
  if (v.IsNull()) {
    out += "NULL";
    return;
  }
  if (IsText(column.xtype)) {
    const std::string text = v.AsString();
    out += "N'";
    if (text.find('\n') == std::string::npos) {  // one line: quoted where it stands
      AppendQuoteBody(out, text);
    } else {
      // A value of several lines is quoted whole first, then passed to Continued, so that its
      // backslashes before breaks and any GO lines survive the client tools.
      out += Continued(QuoteBody(text));
    }
    out += '\'';
    return;
  }
  if (IsDate(column.xtype)) {
    out += DateLiteral(v.AsDateTime());
    return;
  }
  const std::string digits = v.AsString();
  // Only a sign, a point and digits are accepted, so an empty text or a form such as 1e5 throws
  // instead of being written as it stands.
  const bool number =
      !digits.empty() && digits.find_first_not_of("-.0123456789") == std::string::npos;
  if (!number)
    throw EKeptCopyError("列 " + column.name + " 的值“" + digits + "”不是数字，无法原样保存");
  out += digits;
}

// The first column of an insert's column list and the first quoted value of its VALUES:
// "insert into T(a,b) values ('x',..." gives a and x.
bool SeedOf(const std::string& insert, std::string* column, std::string* value) {
  const std::string lower = Lower(insert);
  const std::size_t values = lower.find("values");
  const std::size_t open = insert.find('(');
  // The column list's parenthesis must come before VALUES. Otherwise the first parenthesis opens
  // the values, and there is no column to take.
  if (values == std::string::npos || open == std::string::npos || open > values) return false;
  const std::size_t end = insert.find_first_of(",)", open);
  *column = Lower(TrimBlanks(insert.substr(open + 1, end - open - 1)));
  const std::size_t quote = insert.find('\'', values);
  if (quote == std::string::npos) return false;
  value->clear();
  // Reads the quoted value, taking a doubled quote as one quote and stopping at the first single
  // one: 'O''Neil' gives O'Neil. An unclosed quote returns false.
  for (std::size_t i = quote + 1; i < insert.size(); ++i) {
    if (insert[i] != '\'') {
      *value += insert[i];
    } else if (i + 1 < insert.size() && insert[i + 1] == '\'') {
      *value += '\'';
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

// After trimming and lower-casing, the line must start with go and have only digits and blanks
// after it, with a blank right after go when anything follows. "GO" and "go 5" match; "gopher" and
// "go5" do not.
bool EndsBatch(const std::string& line) {
  const std::string t = Lower(TrimBlanks(line));
  return t.rfind("go", 0) == 0 && t.find_first_not_of("0123456789 \t", 2) == std::string::npos &&
         (t.size() == 2 || t[2] == ' ' || t[2] == '\t');
}

// Ordering by colid keeps the columns, and so the order of the values Row expects, in the table's
// own column order.
Lines KeptColumnsSelect(const std::string& table) {
  return {
      "select name, xtype, length, prec, scale, isnullable, status from syscolumns where id in "
      "(select id from sysobjects where name = '" +
      table + "' and xtype = 'U') order by colid"};
}

Lines KeptIdentitySelect(const std::string& table) {
  return {"select ident_seed('" + table + "'), ident_incr('" + table + "')"};
}

// prec and scale may be NULL and then count as 0. seed and increment keep their defaults of "1"
// here.
KeptColumn KeptColumnOf(const platform::TQuery& row) {
  KeptColumn c;
  c.name = row.FieldByName("name").AsString();
  c.xtype = row.FieldByName("xtype").AsInteger();
  c.length = row.FieldByName("length").AsInteger();
  const platform::TField prec = row.FieldByName("prec"), scale = row.FieldByName("scale");
  c.prec = prec.IsNull() ? 0 : prec.AsInteger();
  c.scale = scale.IsNull() ? 0 : scale.AsInteger();
  c.nullable = row.FieldByName("isnullable").AsInteger() != 0;
  c.identity = (row.FieldByName("status").AsInteger() & 0x80) != 0;
  return c;
}

// Any xtype not listed throws. The KeptScript constructor calls this for every column, so an
// unsupported type stops that table before Begin writes anything.
std::string KeptType(const KeptColumn& c) {
  switch (c.xtype) {
    case 175:
      return "char(" + Length(c.length, 1) + ")";
    case 167:
      return "varchar(" + Length(c.length, 1) + ")";
    case 239:
      return "nchar(" + Length(c.length, 2) + ")";
    case 231:
      return "nvarchar(" + Length(c.length, 2) + ")";
    case 35:
      return "text";
    case 99:
      return "ntext";
    case 56:
      return "int";
    case 52:
      return "smallint";
    case 48:
      return "tinyint";
    case 127:
      return "bigint";
    case 104:
      return "bit";
    case 108:
      return "numeric(" + std::to_string(c.prec) + "," + std::to_string(c.scale) + ")";
    case 106:
      return "decimal(" + std::to_string(c.prec) + "," + std::to_string(c.scale) + ")";
    case 60:
      return "money";
    case 122:
      return "smallmoney";
    case 61:
      return "datetime";
    case 58:
      return "smalldatetime";
  }
  throw EKeptCopyError("列 " + c.name + " 的类型（xtype " + std::to_string(c.xtype) +
                       "）的值无法原样保存");
}

std::string KeptScriptHead(const std::string& started) {
  return "\xEF\xBB\xBF"
         "-- UpVrek 在删除数据之前保存的副本：升级（" +
         started +
         " 开始）删除下列各表之前的全部行。\n"
         "-- 本文件含有人员数据（包括口令），请像保管数据库备份一样保管，不要交给无关的人。\n"
         "-- 恢复：在任何数据库中执行本脚本（例如 sqlcmd -i 本文件，或在 SQL Server Management "
         "Studio 中打开后执行）。\n"
         "-- 它新建名称以升级开始时间结尾的表并写入这些行，不改动任何已有的表。\n\n";
}

// Computes the types and the insert prefix once, so AppendRow only has to append values. A column
// of an unsupported type makes this throw.
KeptScript::KeptScript(std::string table, std::string side_name, std::vector<KeptColumn> columns)
    : table_(std::move(table)), side_(std::move(side_name)), columns_(std::move(columns)) {
  std::string list;
  for (const KeptColumn& c : columns_) {
    types_.push_back(KeptType(c));
    list += (list.empty() ? "" : ", ") + Bracketed(c.name);
  }
  insert_head_ = "insert into " + Bracketed(side_) + " (" + list + ") values (";
}

std::string KeptScript::Begin() const {
  std::string out = "-- " + table_ + " 删除之前的全部行\ncreate table " + Bracketed(side_) + " (\n";
  bool identity = false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const KeptColumn& c = columns_[i];
    // Appended piece by piece: a literal + a temporary string makes GCC 12 warn, optimising, of
    // an overlapping copy that cannot happen (-Wrestrict; as in googletest's issue 4108).
    out += '\t';
    out += Bracketed(c.name);
    out += ' ';
    out += types_[i];
    // Only char, varchar and text get a collation, which fixes the code page their text is stored
    // in whatever the target database's default. The n-types store Unicode and need none.
    if (IsCodePageText(c.xtype)) out += " COLLATE Chinese_PRC_CI_AS";
    // The seed and increment are written exactly as the column holds them, as decimal digits.
    if (c.identity) out += " IDENTITY (" + c.seed + ", " + c.increment + ")";
    identity = identity || c.identity;
    out += c.nullable ? " NULL" : " NOT NULL";
    out += i + 1 < columns_.size() ? ",\n" : "\n";
  }
  out += ")\nGO\n";
  // A single identity column is enough to need IDENTITY_INSERT on, because the inserts give the
  // identity values explicitly.
  if (identity) out += "set identity_insert " + Bracketed(side_) + " on\nGO\n";
  return out;
}

void KeptScript::AppendRow(const std::vector<platform::Variant>& values, std::string& out) {
  out += insert_head_;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i) out += ", ";
    // values.at throws std::out_of_range when the row has fewer values than there are columns;
    // extra values are ignored.
    AppendLiteral(out, columns_[i], values.at(i));
  }
  out += ")\n";
  // rows_ counts across all calls, so the 500-row batches continue from one call to the next.
  if (++rows_ % kRowsPerBatch == 0) out += "GO\n";
}

std::string KeptScript::Row(const std::vector<platform::Variant>& values) {
  std::string out;
  AppendRow(values, out);
  return out;
}

std::string KeptScript::End() const {
  // Closes the open batch unless the last row already did. With 0 rows, 0 % 500 is 0, so nothing
  // follows the GO that Begin wrote.
  std::string out = rows_ % kRowsPerBatch ? "GO\n" : "";
  for (const KeptColumn& c : columns_)
    if (c.identity) out += "set identity_insert " + Bracketed(side_) + " off\nGO\n";
  return out + "-- " + table_ + "：共 " + std::to_string(rows_) + " 行，在表 " + side_ + " 中\n\n";
}

std::string SideTableName(const std::string& table, const std::string& stamp,
                          const std::function<bool(const std::string&)>& taken) {
  const std::string base = table + "_" + stamp;
  std::string name = base;
  // Tries table_stamp, then table_stamp_2, table_stamp_3 and so on while taken says the name is in
  // use. An empty taken returns the base name without checking.
  for (int n = 2; taken && taken(name); ++n) name = base + "_" + std::to_string(n);
  return name;
}

// Searches the steps for the first block that drops this table without keeping its rows elsewhere,
// and sets the mode from the statements after the drop. The return after that block means no later
// block is looked at.
LossCount::LossCount(const std::string& table, const std::vector<KeptColumn>& columns)
    : table_(table), columns_(columns) {
  auto same = [&table](const std::string& t) { return Lower(t) == Lower(table); };
  for (const Step* step : Steps()) {
    for (const Block& block : step->blocks) {
      const auto& st = block.statements;
      // drop stays at st.size() when no statement in the block drops the table that way, and the
      // block is then skipped.
      std::size_t drop = st.size();
      for (std::size_t i = 0; i < st.size() && drop == st.size(); ++i)
        for (const Change& c : st[i].changes)
          if (c.kind == Change::Kind::DropTable && !c.rows_elsewhere && same(c.table)) drop = i;
      if (drop == st.size()) continue;
      bool copied = false;
      // A read of the rows for copying people before the drop means the rows are carried into the
      // recreated table.
      for (std::size_t i = 0; i < drop; ++i)
        copied = copied || (st[i].kind == Statement::Kind::Read && st[i].use == RowUse::CopyPeople);
      for (std::size_t i = drop + 1; i < st.size(); ++i) {
        for (const Change& c : st[i].changes) {
          if (!same(c.table)) continue;
          if (copied && c.kind == Change::Kind::CreateTable) {
            mode_ = Mode::Carried;
            const std::vector<ColumnDef> kept = CreatedColumns(st[i]);
            for (const KeptColumn& col : columns_) {
              bool in_new = false;
              // A column survives when its lower-cased name equals a column name of the new
              // table's create statement.
              for (const ColumnDef& k : kept) in_new = in_new || k.name == Lower(col.name);
              bool date = false;
              for (const PersonField& f : kPersonFields)
                date = date ||
                       (f.kind == PersonField::Kind::Date && Lower(f.column) == Lower(col.name));
              dropped_.push_back(!in_new);
              // A column flagged date_only has to be kept, so no column is both dropped and
              // date-only.
              date_only_.push_back(in_new && date);
            }
            counts_.assign(columns_.size(), 0);
          } else if (!copied && c.kind == Change::Kind::InsertRows) {
            std::string column, value;
            if (!SeedOf(BatchText(st[i].lines), &column, &value)) continue;
            for (std::size_t k = 0; k < columns_.size(); ++k)
              if (Lower(columns_[k].name) == column) seed_column_ = static_cast<int>(k);
            seeds_.push_back(value);
            mode_ = Mode::Seeded;
          }
        }
      }
      // If no column of this table matched the seed column, rows cannot be compared with the
      // seeds, so every row counts as lost.
      if (mode_ == Mode::Seeded && seed_column_ < 0) mode_ = Mode::Rows;
      return;
    }
  }
}

void LossCount::Add(const std::vector<platform::Variant>& row) {
  // rows_ counts every row in every mode; only Rows mode reports it.
  ++rows_;
  switch (mode_) {
    case Mode::Rows:
      return;
    case Mode::Seeded: {
      const platform::Variant& v = row.at(static_cast<std::size_t>(seed_column_));
      // Compared as the dictionary's column compares: letter case and trailing blanks aside.
      const std::string text = TrimRight(v.AsString());
      for (const std::string& seed : seeds_)
        if (!v.IsNull() && Lower(text) == Lower(seed)) return;
      others_.push_back(v.IsNull() ? "（空）" : TrimBlanks(text));
      return;
    }
    case Mode::Carried:
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        const platform::Variant& v = row.at(i);
        if (v.IsNull()) continue;
        // A dropped column counts a row when it holds a value. For text, a value of only blanks
        // counts as empty, so "   " is not counted.
        if (dropped_[i] && !(IsText(columns_[i].xtype) && TrimBlanks(v.AsString()).empty()))
          ++counts_[i];
        if (date_only_[i]) {
          const platform::TDateTime d = v.AsDateTime();
          // A kept date loses only its time of day: midnight is not counted, and 08:30 is.
          if (d.Hour || d.Minute || d.Second || d.Millisecond) ++counts_[i];
        }
      }
      return;
  }
}

// Rows mode gives one line, or none for zero rows. Seeded gives one line naming up to 10 values.
// Carried gives the dropped-column lines first, then the date lines.
std::vector<std::string> LossCount::Lines() const {
  std::vector<std::string> lines;
  switch (mode_) {
    case Mode::Rows:
      if (rows_) lines.push_back("将丢失：" + table_ + " 的 " + std::to_string(rows_) + " 行");
      break;
    case Mode::Seeded:
      if (!others_.empty()) {
        std::string line =
            "将丢失：" + table_ + " 中 " + std::to_string(others_.size()) + " 个自定义单位：";
        for (std::size_t i = 0; i < others_.size() && i < kNamesShown; ++i)
          line += (i ? "、" : "") + others_[i];
        if (others_.size() > kNamesShown)
          line += "……另有 " + std::to_string(others_.size() - kNamesShown) + " 个";
        lines.push_back(line);
      }
      break;
    case Mode::Carried:
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (dropped_[i] && counts_[i])
          lines.push_back("将丢失：" + table_ + " 的列 " + columns_[i].name + "（" +
                          std::to_string(counts_[i]) + " 行有值）");
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (date_only_[i] && counts_[i])
          lines.push_back("将丢失：" + table_ + "." + columns_[i].name + " 中 " +
                          std::to_string(counts_[i]) + " 个时间（只保留日期）");
      break;
  }
  return lines;
}

}  // namespace upgrade
