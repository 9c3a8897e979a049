// DumpScript and the script splitting of LoadScript.
#include <algorithm>
#include <cctype>

#include "collate.h"
#include "database.h"
#include "lexer.h"
#include "text.h"

namespace standin {
namespace {

constexpr std::size_t kRowsPerInsert = 1000;  // the server's limit for one VALUES list

std::string Ident(const std::string& name) {
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
               !IsReservedKeyword(FoldName(name));
  for (unsigned char c : name) plain = plain && (std::isalnum(c) || c == '_');
  return plain ? name : "[" + name + "]";
}

// `unicode`: text that a '...' literal in the database's code page would not carry whole.
std::string SqlLiteral(const Value& v, bool unicode) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "NULL";
    case Value::Kind::Int:
    case Value::Kind::Numeric:
      return v.Text();
    case Value::Kind::DateTime:
      return "'" + DatetimeText(v.dt, 'T') + "'";
    case Value::Kind::String: {
      const std::string text = v.Text();
      const bool ascii = std::all_of(text.begin(), text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      std::string out = unicode && !ascii ? "N'" : "'";
      for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'";
    }
  }
  return "NULL";
}

// A table of dbo as it always was written; another owner's with that owner, which the loading
// database must know (Database::DefineLogin).
std::string TableIdent(const Table& t) {
  return t.owner == "dbo" ? Ident(t.name) : Ident(t.owner) + "." + Ident(t.name);
}

std::string ColumnList(const Table& t, const std::vector<int>& cols) {
  std::string out;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ", ";
    out += Ident(t.columns[static_cast<std::size_t>(cols[i])].column.name);
  }
  return out;
}

// Whether a column's text needs N'...' to load back into a database of `collation`.
bool UnicodeColumn(const TypeSpec& type, const Collation& collation) {
  return type.national || CollationOf(type, collation).code_page != collation.code_page;
}

void DumpCreate(const Table& t, const Collation& collation, std::string& out) {
  out += "create table " + TableIdent(t) + " (\n";
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn& c = t.columns[i];
    out += "\t" + Ident(c.column.name) + " " + c.column.type.Sql();
    if (IsStringType(c.column.type.type) && &CollationOf(c.column.type, collation) != &collation)
      out += " COLLATE " + std::string(c.column.type.collation->name);
    if (c.identity)
      out += " IDENTITY (" + std::to_string(c.seed) + ", " + std::to_string(c.increment) + ")";
    out += c.column.nullable ? " NULL" : " NOT NULL";
    if (c.default_constraint) {
      out += " constraint " + Ident(c.default_constraint->name) + " default " +
             c.default_constraint->text;
    }
    out += i + 1 < t.columns.size() ? ",\n" : "\n";
  }
  out += ")\nGO\n";
}

void DumpRows(const Table& t, const Collation& collation, std::string& out) {
  if (t.rows.empty()) return;
  std::vector<int> all(t.columns.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  bool identity = t.IdentityColumn() >= 0;
  if (identity) out += "set identity_insert " + TableIdent(t) + " on\nGO\n";
  for (std::size_t start = 0; start < t.rows.size(); start += kRowsPerInsert) {
    out += "insert into " + TableIdent(t) + " (" + ColumnList(t, all) + ") values\n";
    std::size_t end = std::min(t.rows.size(), start + kRowsPerInsert);
    for (std::size_t r = start; r < end; ++r) {
      out += "(";
      for (std::size_t c = 0; c < t.columns.size(); ++c) {
        if (c) out += ", ";
        out += SqlLiteral(t.rows[r][c], UnicodeColumn(t.columns[c].column.type, collation));
      }
      out += r + 1 < end ? "),\n" : ")\n";
    }
    out += "GO\n";
  }
  if (identity) out += "set identity_insert " + TableIdent(t) + " off\nGO\n";
}

// Restores the value the next row will get. After rows were loaded, RESEED n gives the next row
// n + increment; on a table that never had a row it gives n itself.
void DumpIdentity(const Table& t, std::string& out) {
  int c = t.IdentityColumn();
  if (c < 0) return;
  const TableColumn& col = t.columns[static_cast<std::size_t>(c)];
  int64_t next = t.identity_used ? t.identity_current + col.increment : t.identity_current;
  int64_t reseed = t.rows.empty() ? next : next - col.increment;
  if (t.rows.empty() && next == col.seed) return;
  out += "DBCC CHECKIDENT ('" + (t.owner == "dbo" ? t.name : t.QualifiedName()) + "', RESEED, " +
         std::to_string(reseed) + ")\nGO\n";
}

void DumpIndexes(const Table& t, std::string& out) {
  std::vector<const Index*> ixs;
  for (const Index& ix : t.indexes) ixs.push_back(&ix);
  std::sort(ixs.begin(), ixs.end(),
            [](const Index* a, const Index* b) { return a->indid < b->indid; });
  for (const Index* ix : ixs) {
    std::string kind = ix->clustered ? "clustered" : "nonclustered";
    std::string with;
    if (ix->pad_index || ix->fillfactor) {
      with = " with ";
      if (ix->pad_index) with += "pad_index";
      if (ix->pad_index && ix->fillfactor) with += ", ";
      if (ix->fillfactor) with += "fillfactor = " + std::to_string(ix->fillfactor);
    }
    if (ix->primary_key) {
      out += "alter table " + TableIdent(t) + " add constraint " + Ident(ix->name) +
             " primary key " + kind + " (" + ColumnList(t, ix->columns) + ")" + with + "\nGO\n";
    } else {
      out += std::string("create ") + (ix->unique ? "unique " : "") + kind + " index " +
             Ident(ix->name) + " on " + TableIdent(t) + " (" + ColumnList(t, ix->columns) + ")" +
             with + "\nGO\n";
    }
  }
}

// The batch that made a trigger, view or function: its text, which LoadScript gives back whole
// when it ends with a line break (the line before GO keeps its own).
std::string Batch(const std::string& text) {
  return text + (text.empty() || text.back() != '\n' ? "\n" : "") + "GO\n";
}

// What goes with the table: its triggers (each its own batch, as created) and its grants.
void DumpTriggersAndGrants(const Table& t, std::string& out) {
  for (const Trigger& tr : t.triggers) out += Batch(tr.text);
  for (const Grant& g : t.grants)
    out += "grant " + std::string(RightName(g.right)) + " on " + TableIdent(t) + " to " +
           (g.grantee == "public" ? std::string("public") : Ident(g.grantee)) +
           (g.grant_option ? " with grant option" : "") + "\nGO\n";
}

// Foreign keys come after every table, since they may refer to a table created later.
void DumpForeignKeys(const Catalog& catalog, const Table& t, std::string& out) {
  for (const ForeignKey& fk : t.foreign_keys) {
    const Table* referenced = nullptr;
    for (const Table* other : catalog.InCreationOrder())
      if (other->id == fk.referenced) referenced = other;
    if (!referenced) continue;
    out += "alter table " + TableIdent(t) + " add constraint " + Ident(fk.name) + " foreign key (" +
           ColumnList(t, fk.columns) + ") references " + TableIdent(*referenced) + " (" +
           ColumnList(*referenced, fk.referenced_columns) + ")\nGO\n";
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string DumpCatalog(const Catalog& catalog) {
  std::string out;
  for (const Table* t : catalog.InCreationOrder()) {
    DumpCreate(*t, *catalog.collation, out);
    DumpRows(*t, *catalog.collation, out);
    DumpIdentity(*t, out);
    DumpIndexes(*t, out);
    DumpTriggersAndGrants(*t, out);
  }
  for (const Table* t : catalog.InCreationOrder()) DumpForeignKeys(catalog, *t, out);
  for (const Module& m : catalog.modules) out += Batch(m.text);
  return out;
}

std::vector<std::string> SplitScript(std::string_view script) {
  // A byte-order mark before the first line is the file's encoding, not text: the client tools
  // read a UTF-8 script with one so.
  if (script.substr(0, 3) == "\xEF\xBB\xBF") script.remove_prefix(3);
  std::vector<std::string> batches;
  std::string current;
  std::size_t p = 0;
  while (p <= script.size()) {
    std::size_t nl = script.find('\n', p);
    std::size_t end = nl == std::string_view::npos ? script.size() : nl + 1;
    std::string_view line = script.substr(p, end - p);
    if (SameName(Trim(line), "go")) {
      if (!Trim(current).empty()) batches.push_back(current);
      current.clear();
    } else {
      current += line;
    }
    if (nl == std::string_view::npos) break;
    p = end;
  }
  if (!Trim(current).empty()) batches.push_back(current);
  return batches;
}

}  // namespace standin
