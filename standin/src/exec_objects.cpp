// Foreign keys, grants, triggers, views and inline functions: the objects that depend on tables,
// kept true in the catalog and enforced where SQL Server enforces them. Each rule's source, and
// each guess, is in docs/standin-versions.md ("Objects that depend on a table").
#include <algorithm>
#include <cstdio>
#include <set>

#include "exec.h"
#include "text.h"
#include "text/text.h"
#include "values.h"

namespace standin {
namespace {

using err::BatchError;
using err::StatementError;

const ServerVersion& Played(const ExecContext& x) {
  return x.version ? *x.version : DefaultServerVersion();
}

std::string Q(std::string_view s) { return "'" + std::string(s) + "'"; }

Message ConstraintFailed() {
  return Message{1750, 16, 0, "Could not create constraint or index. See previous errors."};
}

// One message followed by 1750, for a constraint that could not be made.
SqlError ConstraintError(int number, int state, std::string text) {
  return SqlError{{Message{number, 16, state, std::move(text)}, ConstraintFailed()},
                  Reach::Statement};
}

std::string Hex8(int32_t id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(id));
  return hex;
}

// A table as the server names it in messages: owner-qualified from 2005 on, bare on 2000.
std::string Named(const Table& t, const ServerVersion& server) {
  return server.HasSchemas() ? t.QualifiedName() : t.name;
}

const Table* TableById(const Catalog& catalog, int32_t id) {
  for (const auto& [key, t] : catalog.tables)
    if (t->id == id) return t.get();
  return nullptr;
}

// The key a row gives to the columns, or nullopt when one of them is NULL (a foreign key does
// not check such a row).
std::optional<std::string> RowKey(const Row& row, const std::vector<int>& columns) {
  std::string key;
  for (int c : columns) {
    const Value& v = row[static_cast<std::size_t>(c)];
    if (v.IsNull()) return std::nullopt;
    const std::string part = ValueKey(v);
    key += std::to_string(part.size()) + ":" + part;
  }
  return key;
}

// 547 for a row that refers to nothing (`referencing`, the FOREIGN KEY's side) or for removing a
// row others refer to (REFERENCE): the statement, the constraint, and the table and first column
// of the side the server names.
SqlError Conflict(const char* statement, bool referencing, const ForeignKey& fk, const Table& named,
                  int column, const ExecContext& x) {
  const ServerVersion& server = Played(x);
  const std::string col = named.columns[static_cast<std::size_t>(column)].column.name;
  std::string text;
  if (server.HasSchemas()) {
    text = std::string("The ") + statement + " statement conflicted with the " +
           (referencing ? "FOREIGN KEY" : "REFERENCE") + " constraint \"" + fk.name +
           "\". The conflict occurred in database \"" + x.database_name + "\", table \"" +
           named.QualifiedName() + "\", column " + Q(col) + ".";
  } else {
    text = std::string(statement) + " statement conflicted with " +
           (fk.column_level ? "COLUMN " : "TABLE ") + (referencing ? "FOREIGN KEY" : "REFERENCE") +
           " constraint " + Q(fk.name) + ". The conflict occurred in database " +
           Q(x.database_name) + ", table " + Q(named.name) + ", column " + Q(col) + ".";
  }
  SqlError e{{Message{547, 16, server.HasSchemas() ? 0 : 1, text}}, Reach::Statement};
  if (std::string_view(statement) != "ALTER TABLE")
    e.messages.push_back(err::StatementTerminated());
  return e;
}

// The keys the referenced columns hold in the rows of `t`, leaving out `skip`.
std::set<std::string> KeysOf(const Table& t, const std::vector<int>& columns,
                             const std::vector<const Row*>& skip = {}) {
  std::set<std::string> keys;
  for (const Row& r : t.rows) {
    if (std::find(skip.begin(), skip.end(), &r) != skip.end()) continue;
    if (auto k = RowKey(r, columns)) keys.insert(std::move(*k));
  }
  return keys;
}

std::vector<int> ColumnsOf(const Table& t, const std::vector<std::string>& names,
                           const std::string& fk, const std::string& referencing_table,
                           bool referenced) {
  std::vector<int> out;
  for (const std::string& n : names) {
    const int c = t.FindColumn(n);
    if (c < 0)
      throw ConstraintError(referenced ? 1770 : 1769, 0,
                            "Foreign key " + Q(fk) + " references invalid column " + Q(n) + " in " +
                                (referenced ? "referenced" : "referencing") + " table " +
                                Q(referenced ? t.name : referencing_table) + ".");
    out.push_back(c);
  }
  return out;
}

// Builds a foreign key of `t` from its definition; `referenced` is the table it refers to.
ForeignKey MakeForeignKey(Catalog& catalog, const Table& t, const ForeignKeyDef& d,
                          const std::vector<std::string>& columns, const Table& referenced,
                          DateTime now) {
  ForeignKey fk;
  fk.object_id = catalog.AllocateId();
  fk.name = d.name.empty() ? "FK__" + Utf8Prefix(t.name, 8) + "__" + Utf8Prefix(columns[0], 8) +
                                 "__" + Hex8(fk.object_id)
                           : d.name;
  fk.created = now;
  fk.column_level = d.column_level;
  fk.referenced = referenced.id;
  fk.columns = ColumnsOf(t, columns, fk.name, t.name, false);
  if (d.referenced_columns.empty()) {
    const Index* pk = referenced.PrimaryKey();
    if (!pk)
      throw ConstraintError(1773, 0,
                            "Foreign key " + Q(fk.name) + " has implicit reference to object " +
                                Q(referenced.name) +
                                " which does not have a primary key defined on it.");
    if (pk->columns.size() != fk.columns.size())
      throw ConstraintError(
          1774, 0,
          "The number of columns in the referencing column list for foreign key " + Q(fk.name) +
              " does not match those of the primary key in the "
              "referenced table " +
              Q(referenced.name) + ".");
    fk.referenced_columns = pk->columns;
  } else {
    fk.referenced_columns = ColumnsOf(referenced, d.referenced_columns, fk.name, t.name, true);
    if (fk.referenced_columns.size() != fk.columns.size())
      throw ConstraintError(8139, 0,
                            "Number of referencing columns in foreign key differs from number of "
                            "referenced columns, table " +
                                Q(t.name) + ".");
    std::vector<int> wanted = fk.referenced_columns;
    std::sort(wanted.begin(), wanted.end());
    bool candidate = false;
    for (const Index& ix : referenced.indexes) {
      if (!ix.unique) continue;
      std::vector<int> have = ix.columns;
      std::sort(have.begin(), have.end());
      candidate = candidate || have == wanted;
    }
    if (!candidate)
      throw ConstraintError(
          1776, 0,
          "There are no primary or candidate keys in the referenced table " + Q(referenced.name) +
              " that match the referencing column list in the foreign key " + Q(fk.name) + ".");
  }
  for (std::size_t i = 0; i < fk.columns.size(); ++i) {
    const Column& mine = t.columns[static_cast<std::size_t>(fk.columns[i])].column;
    const Column& theirs =
        referenced.columns[static_cast<std::size_t>(fk.referenced_columns[i])].column;
    if (mine.type.type != theirs.type.type)
      throw ConstraintError(1778, 0,
                            "Column '" + referenced.name + "." + theirs.name +
                                "' is not the same data type as referencing column '" + t.name +
                                "." + mine.name + "' in foreign key " + Q(fk.name) + ".");
  }
  if (!d.name.empty() && catalog.NameTaken(t.owner, d.name)) throw err::ConstraintExists(d.name);
  return fk;
}

// Every row of `t` refers to a row that is there; throws 547 as `statement` would.
void CheckRows(const Table& t, const ForeignKey& fk, const std::vector<const Row*>& rows,
               const char* statement, const ExecContext& x) {
  const Table* referenced = fk.referenced == t.id ? &t : TableById(x.catalog, fk.referenced);
  if (!referenced) return;
  const std::set<std::string> keys = KeysOf(*referenced, fk.referenced_columns);
  for (const Row* r : rows) {
    const auto key = RowKey(*r, fk.columns);
    if (key && !keys.count(*key))
      throw Conflict(statement, true, fk, *referenced, fk.referenced_columns[0], x);
  }
}

void Register(Catalog& catalog, const std::string& owner, const std::string& name, int32_t id) {
  catalog.objects[catalog.Key(owner, name)] = id;
}

// "'CREATE VIEW' permission denied in database 'vrek'." and its 2000 wording (guess).
SqlError CreateDenied(const char* what, const ExecContext& x, const std::string& owner) {
  if (Played(x).HasSchemas())
    return StatementError(
        262, 14, 1,
        std::string(what) + " permission denied in database " + Q(x.database_name) + ".");
  return StatementError(262, 14, 1,
                        std::string(what) + " permission denied, database " + Q(x.database_name) +
                            ", owner " + Q(owner) + ".");
}

// The table a trigger is created on; 8197 from 2005 on, 208 on 2000, when it is missing or the
// user may not change it (guess: one error for both, as for the other statements).
Table& TriggerTable(const std::string& written, ExecContext& x) {
  Table* t = x.catalog.Find(written);
  if (t && HoldsOn(x.session.principal, Right::AlterTable, *t, Played(x))) return *t;
  if (!Played(x).HasSchemas()) {
    if (!t) throw err::InvalidObject(written);
    throw StatementError(
        3704, 16, 1,
        "User does not have permission to perform this operation on table " + Q(written) + ".");
  }
  throw StatementError(8197, 16, 4,
                       "The object " + Q(written) +
                           " does not exist or is invalid for this "
                           "operation.");
}

// The column positions an expression reads.
void ColumnsRead(const Expr& e, std::set<int>& out) {
  if (e.kind == Expr::Kind::Column && e.column >= 0) out.insert(e.column);
  for (const auto& a : e.args) ColumnsRead(*a, out);
}

Right RightOf(const std::string& upper) {
  if (upper == "INSERT") return Right::Insert;
  if (upper == "UPDATE") return Right::Update;
  if (upper == "DELETE") return Right::Delete;
  return Right::Select;
}

}  // namespace

bool HoldsOn(const Principal& p, Right right, const Table& t, const ServerVersion& server) {
  if (Holds(p, right, t.owner, server)) return true;
  for (const Grant& g : t.grants)
    if (g.right == right && (SameName(g.grantee, "public") || SameName(g.grantee, p.user)))
      return true;
  return false;
}

Catalog::Object Catalog::ById(int32_t id) const {
  Object o;
  for (const auto& [key, t] : tables) {
    if (t->id == id) o.table = t.get();
    for (const ForeignKey& fk : t->foreign_keys)
      if (fk.object_id == id) o = Object{t.get(), &fk, nullptr, nullptr};
    for (const Trigger& tr : t->triggers)
      if (tr.object_id == id) o = Object{t.get(), nullptr, &tr, nullptr};
  }
  for (const Module& m : modules)
    if (m.object_id == id) o.module = &m;
  return o;
}

void AddForeignKeys(Table& t, const CreateTable& s, ExecContext& x) {
  std::vector<ForeignKeyDef> defs = s.foreign_keys;
  for (const ColumnDef& c : s.columns) {
    if (!c.foreign_key) continue;
    ForeignKeyDef d = *c.foreign_key;
    d.columns = {c.name};
    defs.push_back(std::move(d));
  }
  std::vector<ForeignKey> made;
  for (const ForeignKeyDef& d : defs) {
    const ObjectName ref = SplitOwner(d.referenced);
    const Table* referenced = x.catalog.Find(d.referenced);
    if (SameName(ref.name, t.name) && (ref.owner.empty() || SameName(ref.owner, t.owner)))
      referenced = &t;
    if (!referenced) {
      const std::string name = d.name.empty() ? "FK__" + Utf8Prefix(t.name, 8) + "__" +
                                                    Utf8Prefix(d.columns[0], 8) + "__" +
                                                    Hex8(x.catalog.next_id)
                                              : d.name;
      throw ConstraintError(
          1767, 0, "Foreign key " + Q(name) + " references invalid table " + Q(d.referenced) + ".");
    }
    for (const ForeignKey& other : made)
      if (!d.name.empty() && SameName(other.name, d.name)) throw err::ConstraintExists(d.name);
    made.push_back(MakeForeignKey(x.catalog, t, d, d.columns, *referenced, x.now));
  }
  for (ForeignKey& fk : made) {
    Register(x.catalog, t.owner, fk.name, fk.object_id);
    t.foreign_keys.push_back(std::move(fk));
  }
}

void ExecAlterAddForeignKey(AlterAddForeignKey& s, ExecContext& x) {
  Table* t = x.catalog.Find(s.table);
  if (!t) throw err::AlterMissingTable(s.table);
  const Table* referenced = x.catalog.Find(s.key.referenced);
  if (!referenced) {
    const std::string name = s.key.name.empty() ? "FK__" + Utf8Prefix(t->name, 8) + "__" +
                                                      Utf8Prefix(s.key.columns[0], 8) + "__" +
                                                      Hex8(x.catalog.next_id)
                                                : s.key.name;
    throw ConstraintError(
        1767, 0,
        "Foreign key " + Q(name) + " references invalid table " + Q(s.key.referenced) + ".");
  }
  ForeignKey fk = MakeForeignKey(x.catalog, *t, s.key, s.key.columns, *referenced, x.now);
  std::vector<const Row*> rows;
  for (const Row& r : t->rows) rows.push_back(&r);
  CheckRows(*t, fk, rows, "ALTER TABLE", x);
  Register(x.catalog, t->owner, fk.name, fk.object_id);
  t->foreign_keys.push_back(std::move(fk));
}

void ExecAlterDropConstraint(AlterDropConstraint& s, ExecContext& x) {
  Table* t = x.catalog.Find(s.table);
  if (!t) throw err::AlterMissingTable(s.table);
  auto dropped = [&] { x.catalog.objects.erase(x.catalog.Key(t->owner, s.name)); };
  for (auto fk = t->foreign_keys.begin(); fk != t->foreign_keys.end(); ++fk) {
    if (!SameName(fk->name, s.name)) continue;
    t->foreign_keys.erase(fk);
    dropped();
    return;
  }
  for (TableColumn& c : t->columns) {
    if (!c.default_constraint || !SameName(c.default_constraint->name, s.name)) continue;
    c.default_constraint.reset();
    dropped();
    return;
  }
  for (auto ix = t->indexes.begin(); ix != t->indexes.end(); ++ix) {
    if (!ix->primary_key || !SameName(ix->name, s.name)) continue;
    for (const auto& [key, other] : x.catalog.tables)
      for (const ForeignKey& fk : other->foreign_keys)
        if (fk.referenced == t->id && fk.referenced_columns == ix->columns)
          throw SqlError{
              {Message{3725, 16, 0,
                       "The constraint " + Q(ix->name) + " is being referenced by table " +
                           Q(other->name) + ", foreign key constraint " + Q(fk.name) + "."},
               Message{3727, 16, 0, "Could not drop constraint. See previous errors."}},
              Reach::Statement};
    t->indexes.erase(ix);
    dropped();
    return;
  }
  throw SqlError{{Message{3728, 16, 1, Q(s.name) + " is not a constraint."},
                  Message{3727, 16, 0, "Could not drop constraint. See previous errors."}},
                 Reach::Statement};
}

void CheckReferences(const Table& t, const std::vector<const Row*>& rows, const char* statement,
                     const ExecContext& x) {
  for (const ForeignKey& fk : t.foreign_keys) CheckRows(t, fk, rows, statement, x);
}

void CheckReferenced(const Table& t, const std::vector<const Row*>& removed,
                     const std::vector<const Row*>& kept, const char* statement,
                     const ExecContext& x) {
  if (removed.empty()) return;
  for (const auto& [key, other] : x.catalog.tables) {
    for (const ForeignKey& fk : other->foreign_keys) {
      if (fk.referenced != t.id) continue;
      std::set<std::string> gone;
      for (const Row* r : removed)
        if (auto k = RowKey(*r, fk.referenced_columns)) gone.insert(std::move(*k));
      // Keys the table still holds (another row with the same key, or the changed rows' new
      // values) are not gone.
      for (const Row& r : t.rows) {
        if (std::find(removed.begin(), removed.end(), &r) != removed.end()) continue;
        if (auto k = RowKey(r, fk.referenced_columns)) gone.erase(*k);
      }
      for (const Row* r : kept)
        if (auto k = RowKey(*r, fk.referenced_columns)) gone.erase(*k);
      if (gone.empty()) continue;
      for (const Row& r : other->rows) {
        if (other.get() == &t && std::find(removed.begin(), removed.end(), &r) != removed.end())
          continue;
        const auto k = RowKey(r, fk.columns);
        if (k && gone.count(*k)) throw Conflict(statement, false, fk, *other, fk.columns[0], x);
      }
    }
  }
}

std::optional<SqlError> DropBlocked(const Table& t, const ExecContext& x) {
  const ServerVersion& server = Played(x);
  for (const auto& [key, other] : x.catalog.tables) {
    if (other.get() == &t) continue;
    for (const ForeignKey& fk : other->foreign_keys)
      if (fk.referenced == t.id)
        return StatementError(3726, 16, 1,
                              "Could not drop object " + Q(Named(t, server)) +
                                  " because it is referenced by a FOREIGN KEY constraint.");
  }
  for (const Module& m : x.catalog.modules) {
    if (!m.schemabinding) continue;
    for (const Module::Reference& r : m.reads)
      if (r.table == t.id)
        return StatementError(3729, 16, 1,
                              "Cannot DROP TABLE " + Q(Named(t, server)) +
                                  " because it is being referenced by object " + Q(m.name) + ".");
  }
  return std::nullopt;
}

void ForgetDependents(Catalog& catalog, const Table& t) {
  for (const ForeignKey& fk : t.foreign_keys) catalog.objects.erase(catalog.Key(t.owner, fk.name));
  for (const Trigger& tr : t.triggers) catalog.objects.erase(catalog.Key(t.owner, tr.name));
  for (Module& m : catalog.modules)
    std::erase_if(m.reads, [&t](const Module::Reference& r) { return r.table == t.id; });
}

void ExecGrant(GrantStmt& s, ExecContext& x) {
  const ServerVersion& server = Played(x);
  const Principal& p = x.session.principal;
  Table* t = x.catalog.Find(s.table);
  if (!t) {
    if (!server.HasSchemas()) throw err::InvalidObject(s.table);
    throw StatementError(15151, 16, 1,
                         "Cannot find the object " + Q(s.table) +
                             ", because it does not exist or you do not have permission.");
  }
  // The owner, db_owner and sysadmin may grant; so may a holder of the grant option.
  bool may = p.MemberOf(Role::SysAdmin) || p.MemberOf(Role::DbOwner) || p.Owns(t->owner, server);
  for (const std::string& r : s.rights)
    for (const Grant& g : t->grants)
      if (g.right == RightOf(r) && g.grant_option && SameName(g.grantee, p.user)) may = true;
  if (!may) throw StatementError(4613, 16, 1, "Grantor does not have GRANT permission.");
  std::vector<std::string> grantees;
  for (const std::string& who : s.grantees) {
    if (SameName(who, "public")) {
      grantees.push_back("public");
      continue;
    }
    if (SameName(who, "dbo") || SameName(who, p.user))
      throw StatementError(4624, 16, 1,
                           "Cannot grant, deny, or revoke permissions to sa, dbo, entity owner, "
                           "information_schema, sys, or yourself.");
    std::string user;
    for (const Catalog::Owner& u : x.catalog.users)
      if (SameName(u.name, who)) user = u.name;
    if (user.empty()) {
      if (server.HasSchemas())
        throw StatementError(15151, 16, 1,
                             "Cannot find the user " + Q(who) +
                                 ", because it does not exist or you do not have permission.");
      throw StatementError(4604, 16, 1, "There is no such user or group " + Q(who) + ".");
    }
    grantees.push_back(user);
  }
  for (const std::string& who : grantees) {
    for (const std::string& r : s.rights) {
      const Right right = RightOf(r);
      auto same = [&](const Grant& g) { return g.right == right && SameName(g.grantee, who); };
      auto g = std::find_if(t->grants.begin(), t->grants.end(), same);
      if (!s.revoke) {
        if (g == t->grants.end())
          t->grants.push_back(Grant{who, right, s.grant_option});
        else
          g->grant_option = g->grant_option || s.grant_option;
      } else if (g != t->grants.end()) {
        if (s.grant_option)
          g->grant_option = false;
        else
          t->grants.erase(g);
      }
    }
  }
}

void ExecCreateTrigger(CreateTrigger& s, ExecContext& x) {
  Table& t = TriggerTable(s.table, x);
  const ObjectName n = SplitOwner(s.name);
  if (x.catalog.NameTaken(t.owner, n.name)) throw err::ObjectExists(n.name);
  Trigger tr;
  tr.name = n.name;
  tr.object_id = x.catalog.AllocateId();
  tr.created = x.now;
  tr.text = s.text;
  tr.on_insert = s.on_insert;
  tr.on_update = s.on_update;
  tr.on_delete = s.on_delete;
  Register(x.catalog, t.owner, tr.name, tr.object_id);
  t.triggers.push_back(std::move(tr));
}

void ExecCreateModule(CreateModule& s, ExecContext& x) {
  const bool view = s.kind == CreateModule::Kind::View;
  const char* what = view ? "view" : "function";
  const ObjectName n = SplitOwner(s.name);
  const std::string owner = x.catalog.CreationOwner(n);
  const Principal& p = x.session.principal;
  if (!Holds(p, Right::CreateTable, owner, Played(x)))
    throw CreateDenied(view ? "CREATE VIEW" : "CREATE FUNCTION", x, owner);
  if (!x.catalog.FindOwner(owner) || !MayCreateIn(p, owner, Played(x)))
    throw err::OwnerDenied(owner, Played(x));
  SelectStmt& q = *s.select;
  if (s.schemabinding) {
    for (const SelectItem& item : q.items)
      if (item.star)
        throw BatchError(1054, 15, 6, "Syntax '*' is not allowed in schema-bound objects.");
    if (q.has_from && SplitOwner(q.table).owner.empty())
      throw StatementError(4512, 16, 3,
                           std::string("Cannot schema bind ") + what + " " + Q(s.name) +
                               " because name " + Q(q.table) +
                               " is invalid for schema binding. Names must be in two-part format "
                               "and an object cannot reference itself.");
  }
  // Each column of the result needs a name: an alias, a column read as it is, or the table's
  // with *.
  for (std::size_t i = 0; i < q.items.size(); ++i)
    if (!q.items[i].star && q.items[i].expr->kind != Expr::Kind::Column && q.items[i].alias.empty())
      throw StatementError(view ? 4511 : 4514, 16, 1,
                           std::string(view ? "Create View or Function" : "CREATE FUNCTION") +
                               " failed because no column name was specified for column " +
                               std::to_string(i + 1) + ".");
  BindSelect(q, x.catalog, false);
  if (x.catalog.NameTaken(owner, n.name)) throw err::ObjectExists(n.name);
  Module m;
  m.kind = s.kind;
  m.name = n.name;
  m.owner = owner;
  m.uid = x.catalog.FindOwner(owner)->id;
  m.object_id = x.catalog.AllocateId();
  m.created = x.now;
  m.text = s.text;
  m.schemabinding = s.schemabinding;
  if (q.has_from) {
    if (const Table* t = x.catalog.Find(q.table)) {
      std::set<int> read;
      for (const SelectItem& item : q.items) {
        if (!item.star) ColumnsRead(*item.expr, read);
        if (item.star)
          for (std::size_t c = 0; c < t->columns.size(); ++c) read.insert(static_cast<int>(c));
      }
      if (q.where) ColumnsRead(*q.where, read);
      for (const OrderItem& o : q.order_by)
        if (o.item < 0) ColumnsRead(*o.expr, read);
      for (int c : read) m.reads.push_back(Module::Reference{t->id, c + 1});
    }
  }
  Register(x.catalog, owner, m.name, m.object_id);
  x.catalog.modules.push_back(std::move(m));
}

void ExecDropObjects(DropObjects& s, ExecContext& x, StatementOutcome& out) {
  const char* what = s.kind == DropObjects::Kind::View       ? "view"
                     : s.kind == DropObjects::Kind::Function ? "function"
                                                             : "trigger";
  const Principal& p = x.session.principal;
  bool failed = false;
  for (const std::string& written : s.names) {
    const ObjectName n = SplitOwner(written);
    bool done = false;
    auto may = [&](const std::string& owner) { return MayCreateIn(p, owner, Played(x)); };
    if (s.kind == DropObjects::Kind::Trigger) {
      for (const Table* t : x.catalog.InCreationOrder()) {
        Table& table = *x.catalog.Find(t->QualifiedName());
        if (!n.owner.empty() && !SameName(n.owner, table.owner)) continue;
        for (auto tr = table.triggers.begin(); tr != table.triggers.end() && !done; ++tr) {
          if (!SameName(tr->name, n.name) || !may(table.owner)) continue;
          x.catalog.objects.erase(x.catalog.Key(table.owner, tr->name));
          table.triggers.erase(tr);
          done = true;
        }
        if (done) break;
      }
    } else {
      const auto kind = s.kind == DropObjects::Kind::View ? CreateModule::Kind::View
                                                          : CreateModule::Kind::Function;
      for (const std::string& owner :
           n.owner.empty() ? x.catalog.search : std::vector<std::string>{n.owner}) {
        auto m = std::find_if(
            x.catalog.modules.begin(), x.catalog.modules.end(), [&](const Module& mod) {
              return mod.kind == kind && SameName(mod.name, n.name) && SameName(mod.owner, owner);
            });
        if (m == x.catalog.modules.end() || !may(m->owner)) continue;
        x.catalog.objects.erase(x.catalog.Key(m->owner, m->name));
        x.catalog.modules.erase(m);
        done = true;
        break;
      }
    }
    if (done) continue;
    out.messages.push_back(Message{3701, 11, 5,
                                   std::string("Cannot drop the ") + what + " " + Q(written) +
                                       ", because it does not exist or you do not have "
                                       "permission."});
    failed = true;
  }
  out.failed = failed;
}

bool IsRowFunction(std::string_view name) {
  return name == "object_name" || name == "objectproperty" || name == "user_name";
}

Value RowFunction(const Expr& call, const std::vector<Value>& args, const ExecContext& x) {
  auto name = [](std::string_view utf8) {
    return MakeString(text::Utf8ToGbk(utf8, text::Mode::kLossy));
  };
  const std::string& f = call.name;
  if (args.empty() || args[0].IsNull()) return Value{};
  const Value id_value =
      args[0].kind == Value::Kind::Int
          ? args[0]
          : ConvertValue(args[0], call.args[0]->type, TypeSpec{Type::Int, 0, 10, 0}, true,
                         x.session.dateformat);
  const auto id = static_cast<int32_t>(id_value.i);
  if (f == "user_name") {
    // 0 is public; 2 to 4 are the server's own (security_functions.cpp names them for constants).
    if (id == 0) return name("public");
    if (id == 2) return name("guest");
    if (id == 3) return name("INFORMATION_SCHEMA");
    if (id == 4) return name(Played(x).HasSchemas() ? "sys" : "system_function_schema");
    for (const Catalog::Owner& u : x.catalog.users)
      if (u.id == id) return name(u.name);
    return Value{};
  }
  const Catalog::Object o = x.catalog.ById(id);
  const bool table_visible = o.table && (!x.catalog.visible || x.catalog.visible(*o.table));
  const bool module_visible =
      o.module && (!x.catalog.visible_module || x.catalog.visible_module(*o.module));
  if (f == "object_name") {
    if (o.module) return module_visible ? name(o.module->name) : Value{};
    if (!table_visible) {
      // A table's primary key and defaults are named by their own ids.
      return Value{};
    }
    if (o.foreign_key) return name(o.foreign_key->name);
    if (o.trigger) return name(o.trigger->name);
    return name(o.table->name);
  }
  // OBJECTPROPERTY(id, property) for the properties the stand-in models; NULL for the others,
  // for an id it does not know and for an object the user may not see.
  if (args.size() < 2 || args[1].IsNull()) return Value{};
  std::string property = text::GbkToUtf8(args[1].s, text::Mode::kLossy);
  property.resize(TrimmedSize(property));
  const bool visible = o.module ? module_visible : table_visible;
  if (!visible) return Value{};
  const bool is_table = o.table && !o.foreign_key && !o.trigger && !o.module;
  if (SameName(property, "IsSchemaBound"))
    return o.module ? MakeInt(o.module->schemabinding ? 1 : 0) : Value{};
  if (SameName(property, "IsView"))
    return MakeInt(o.module && o.module->kind == CreateModule::Kind::View);
  if (SameName(property, "IsTable") || SameName(property, "IsUserTable")) return MakeInt(is_table);
  if (SameName(property, "IsTrigger")) return MakeInt(o.trigger != nullptr);
  if (SameName(property, "IsForeignKey")) return MakeInt(o.foreign_key != nullptr);
  return Value{};
}

}  // namespace standin
