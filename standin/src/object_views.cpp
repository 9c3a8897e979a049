// The compatibility views of what depends on tables: sysforeignkeys, sysprotects, sysdepends and
// syscomments, computed from the catalog whenever they are read. From SQL Server 2005 on they
// show only rows of objects the user may see (Catalog::visible, visible_module), as sysobjects
// does. Columns of types the engine has no value for (ctext varbinary, sysprotects.columns) are
// left out; docs/standin-versions.md lists them.
#include <algorithm>
#include <tuple>

#include "catalog.h"
#include "text.h"
#include "text/text.h"
#include "values.h"

namespace standin {
namespace {

// syscomments.text is nvarchar(4000): a longer definition continues in the next row (colid).
constexpr std::size_t kCharactersPerRow = 4000;

Column Col(const char* name, Type t, bool nullable, int length = 0) {
  return Column{name,
                TypeSpec{t, length,
                         t == Type::SmallInt ? 5
                         : t == Type::Int    ? 10
                                             : 0,
                         0},
                nullable};
}

Value I(int64_t v) { return MakeInt(v); }

bool Visible(const Catalog& catalog, const Table& t) {
  return !catalog.visible || catalog.visible(t);
}

bool Visible(const Catalog& catalog, const Module& m) {
  return !catalog.visible_module || catalog.visible_module(m);
}

int32_t UserId(const Catalog& catalog, std::string_view name) {
  for (const Catalog::Owner& u : catalog.users)
    if (SameName(u.name, name)) return u.id;
  return 0;
}

int Action(Right right) {
  switch (right) {
    case Right::Insert:
      return 195;
    case Right::Delete:
      return 196;
    case Right::Update:
      return 197;
    default:
      return 193;
  }
}

std::vector<Row> ForeignKeyRows(const Catalog& catalog) {
  std::vector<Row> rows;
  for (const Table* t : catalog.InCreationOrder()) {
    if (!Visible(catalog, *t)) continue;
    for (const ForeignKey& fk : t->foreign_keys)
      for (std::size_t k = 0; k < fk.columns.size(); ++k)
        rows.push_back(Row{I(fk.object_id), I(t->id), I(fk.referenced), I(fk.columns[k] + 1),
                           I(fk.referenced_columns[k] + 1), I(static_cast<int64_t>(k) + 1)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::make_pair(a[0].i, a[5].i) < std::make_pair(b[0].i, b[5].i);
  });
  return rows;
}

std::vector<Row> ProtectRows(const Catalog& catalog) {
  std::vector<Row> rows;
  for (const Table* t : catalog.InCreationOrder()) {
    if (!Visible(catalog, *t)) continue;
    // The grantor is the table's owner: the stand-in lets no one else grant (guess of what a
    // server records when dbo grants).
    const int32_t grantor = SameName(t->owner, "dbo") ? 1 : UserId(catalog, t->owner);
    for (const Grant& g : t->grants)
      rows.push_back(Row{I(t->id),
                         I(SameName(g.grantee, "public") ? 0 : UserId(catalog, g.grantee)),
                         I(Action(g.right)), I(g.grant_option ? 204 : 205), I(grantor)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::make_tuple(a[0].i, a[1].i, a[2].i) < std::make_tuple(b[0].i, b[1].i, b[2].i);
  });
  return rows;
}

std::vector<Row> DependsRows(const Catalog& catalog) {
  std::vector<Row> rows;
  for (const Module& m : catalog.modules) {
    if (!Visible(catalog, m)) continue;
    for (const Module::Reference& r : m.reads)
      rows.push_back(
          Row{I(m.object_id), I(r.table), I(0), I(r.column), I(1), I(0), I(0), I(0), I(0), I(1)});
  }
  return rows;
}

// The text in rows of at most 4000 characters each.
void CommentRows(int32_t id, const std::string& text, std::vector<Row>& rows) {
  std::size_t at = 0;
  int colid = 1;
  do {
    const std::string piece = Utf8Prefix(std::string_view(text).substr(at), kCharactersPerRow);
    at += piece.size();
    rows.push_back(Row{I(id), I(0), I(colid++), I(0), I(2), I(0), I(0), I(0),
                       MakeString(text::Utf8ToGbk(piece, text::Mode::kLossy))});
  } while (at < text.size());
}

std::vector<Row> CommentRows(const Catalog& catalog) {
  std::vector<Row> rows;
  for (const Table* t : catalog.InCreationOrder()) {
    if (!Visible(catalog, *t)) continue;
    for (const Trigger& tr : t->triggers) CommentRows(tr.object_id, tr.text, rows);
  }
  for (const Module& m : catalog.modules)
    if (Visible(catalog, m)) CommentRows(m.object_id, m.text, rows);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a[0].i < b[0].i; });
  return rows;
}

}  // namespace

bool IsDependentsView(std::string_view name) {
  return SameName(name, "sysforeignkeys") || SameName(name, "sysprotects") ||
         SameName(name, "sysdepends") || SameName(name, "syscomments");
}

std::vector<Column> DependentsViewColumns(std::string_view name) {
  if (SameName(name, "sysforeignkeys"))
    return {Col("constid", Type::Int, false),  Col("fkeyid", Type::Int, false),
            Col("rkeyid", Type::Int, false),   Col("fkey", Type::SmallInt, true),
            Col("rkey", Type::SmallInt, true), Col("keyno", Type::SmallInt, true)};
  if (SameName(name, "sysprotects"))
    return {Col("id", Type::Int, false), Col("uid", Type::SmallInt, true),
            Col("action", Type::SmallInt, true), Col("protecttype", Type::SmallInt, true),
            Col("grantor", Type::SmallInt, true)};
  if (SameName(name, "sysdepends"))
    return {Col("id", Type::Int, false),
            Col("depid", Type::Int, false),
            Col("number", Type::SmallInt, true),
            Col("depnumber", Type::SmallInt, true),
            Col("status", Type::SmallInt, true),
            Col("depdbid", Type::SmallInt, true),
            Col("depsiteid", Type::SmallInt, true),
            Col("selall", Type::SmallInt, true),
            Col("resultobj", Type::SmallInt, true),
            Col("readobj", Type::SmallInt, true)};
  Column text = Col("text", Type::VarChar, true, 4000);
  text.type.national = true;
  return {Col("id", Type::Int, false),
          Col("number", Type::SmallInt, true),
          Col("colid", Type::SmallInt, false),
          Col("status", Type::SmallInt, false),
          Col("texttype", Type::SmallInt, true),
          Col("language", Type::SmallInt, true),
          Col("encrypted", Type::SmallInt, false),
          Col("compressed", Type::SmallInt, false),
          text};
}

std::vector<Row> DependentsViewRows(std::string_view name, const Catalog& catalog) {
  if (SameName(name, "sysforeignkeys")) return ForeignKeyRows(catalog);
  if (SameName(name, "sysprotects")) return ProtectRows(catalog);
  if (SameName(name, "sysdepends")) return DependsRows(catalog);
  return CommentRows(catalog);
}

}  // namespace standin
