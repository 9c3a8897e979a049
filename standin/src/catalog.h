// Tables, their rows and indexes, and the object catalog behind sysobjects / syscolumns /
// sysindexes. Names are kept as written at creation and compared under the database's collation
// (case-insensitively unless it is case-sensitive or binary).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.h"
#include "principals.h"
#include "standin/collation.h"
#include "standin/engine.h"

namespace standin {

using Row = std::vector<Value>;

struct DefaultConstraint {
  std::string name;
  int32_t object_id = 0;
  DateTime created;
  std::string text;  // the expression as written, e.g. "('')" or "(getdate())"
  std::shared_ptr<Expr> expr;
};

struct TableColumn {
  Column column;
  bool identity = false;
  int64_t seed = 1, increment = 1;
  std::optional<DefaultConstraint> default_constraint;
};

struct Index {
  std::string name;
  int32_t constraint_id = 0;  // the PRIMARY KEY constraint's object id; 0 for a plain index
  DateTime created;
  int indid = 0;
  bool unique = false, clustered = false, primary_key = false, pad_index = false;
  int fillfactor = 0;
  std::vector<int> columns;
  std::unordered_map<std::string, int> keys;  // key -> number of rows holding it
};

// A FOREIGN KEY constraint of the table that holds it: its columns refer to the primary key or
// unique index of the referenced table, which may be the same table.
struct ForeignKey {
  std::string name;
  int32_t object_id = 0;
  DateTime created;
  std::vector<int> columns;  // of the table that holds it
  int32_t referenced = 0;    // the referenced table's object id
  std::vector<int> referenced_columns;
  bool column_level = false;  // declared with its column
};

// A trigger of a table, kept with the text that created it; it never fires.
struct Trigger {
  std::string name;
  int32_t object_id = 0;
  DateTime created;
  std::string text;  // UTF-8, the batch that created it
  bool on_insert = false, on_update = false, on_delete = false;
};

// A permission on a table granted to a user or to public.
struct Grant {
  std::string grantee;  // as the user is named, or "public"
  Right right = Right::Select;
  bool grant_option = false;
};

struct Table {
  std::string name;           // without its owner
  std::string owner = "dbo";  // its schema (from 2005 on) or user (2000), as defined
  int32_t uid = 1;            // the owner's id, as sysobjects.uid shows it
  int32_t id = 0;
  DateTime created;
  std::vector<TableColumn> columns;
  std::vector<Row> rows;
  std::vector<Index> indexes;
  bool identity_used =
      false;  // a value has been taken since creation (or reseed on an empty table)
  int64_t identity_current = 0;
  // What goes with the table when it is dropped.
  std::vector<ForeignKey> foreign_keys;
  std::vector<Trigger> triggers;
  std::vector<Grant> grants;
  const Collation* names = &DefaultCollation();  // the database's, for its column names

  std::string QualifiedName() const { return owner + "." + name; }
  int FindColumn(std::string_view name) const;  // -1 when absent
  int IdentityColumn() const;                   // -1 when none
  const Index* PrimaryKey() const;
  std::string KeyOf(const Index& index, const Row& row) const;
  std::string KeyText(const Index& index, const Row& row) const;
  // Recomputes every index from the rows; returns the first index with a duplicate in a unique
  // index (and the duplicate row), or nullptr.
  const Index* RebuildIndexes(const Row** duplicate);
  std::vector<Column> ResultColumns() const;
};

// A view or an inline table-valued function, with the text that created it and the columns of
// tables its SELECT reads (what sysdepends lists).
struct Module {
  CreateModule::Kind kind = CreateModule::Kind::View;
  std::string name;
  std::string owner = "dbo";
  int32_t uid = 1;
  int32_t object_id = 0;
  DateTime created;
  std::string text;  // UTF-8, the batch that created it
  bool schemabinding = false;
  struct Reference {
    int32_t table = 0;  // the table's object id
    int column = 0;     // its colid
  };
  std::vector<Reference> reads;
};

// A name as a statement writes it, split at its owner: "clerk.t" is owner clerk, name t.
struct ObjectName {
  std::string owner;  // empty when not written
  std::string name;
};
ObjectName SplitOwner(std::string_view written);

struct ServerVersion;

struct Catalog {
  // The database's default collation: its names compare under it, and its text takes it unless a
  // column says otherwise.
  const Collation* collation = &DefaultCollation();
  // The version played, for the messages that differ (set for each batch); nullptr: the default.
  const ServerVersion* server = nullptr;

  struct Owner {
    std::string name;
    int32_t id = 0;
  };
  // The owners objects can have: schemas from SQL Server 2005 on, users on 2000; dbo is 1.
  std::vector<Owner> owners = {{"dbo", 1}};
  // The database's users, by USER_NAME(id); dbo is 1.
  std::vector<Owner> users = {{"dbo", 1}};
  // Where the running batch's unqualified names are looked up, in order; the first is where
  // they are created. Set for each batch from its session's user.
  std::vector<std::string> search = {"dbo"};
  // Which tables the running batch's user may see in the catalog views; unset: every table.
  std::function<bool(const Table&)> visible;
  // The same for views and functions.
  std::function<bool(const Module&)> visible_module;

  std::map<std::string, std::unique_ptr<Table>> tables;  // by Key(owner, name)
  std::vector<Module> modules;                           // in creation order
  std::unordered_map<std::string, int32_t> objects;      // every object by Key(owner, name)
  int32_t next_id = 0x1D95C1A1;                          // deterministic, 8 hex digits

  // The key of a name in `tables` and `objects`: equal for names the collation counts as equal.
  std::string Key(std::string_view owner, std::string_view name) const;
  // The table a statement names: in its owner when written, else along the search path.
  Table* Find(std::string_view written);
  const Table* Find(std::string_view written) const;
  // Whether an object of that name exists in that owner.
  bool NameTaken(std::string_view owner, std::string_view name) const;
  const Owner* FindOwner(std::string_view name) const;  // nullptr when it does not exist
  // The owner a CREATE gives an object written so: the one written or the search path's first.
  std::string CreationOwner(const ObjectName& n) const;
  int32_t AllocateId();
  std::vector<const Table*> InCreationOrder() const;
  // The tables `visible` lets the catalog views show, in creation order.
  std::vector<const Table*> VisibleInCreationOrder() const;
  // The table, view, function, constraint or trigger with that object id; all nullptr when none.
  struct Object {
    const Table* table = nullptr;  // the table itself, or the table of a constraint or trigger
    const ForeignKey* foreign_key = nullptr;
    const Trigger* trigger = nullptr;
    const Module* module = nullptr;
  };
  Object ById(int32_t id) const;
};

// The catalog compatibility views as relations. Columns of syscolumns: name, id, xtype, length,
// xprec, xscale, colid, colstat, cdefault, prec, scale, isnullable, collation, status (0x08
// nullable, 0x10 varchar added under ANSI_PADDING ON, 0x80 identity). Columns of
// sysindexes: id, status, indid, keycnt, rowcnt, OrigFillFactor, name, rows. sysobjects has all
// 25 columns in the server's order.
bool IsSystemView(std::string_view name);
std::vector<Column> SystemViewColumns(std::string_view name);
std::vector<Row> SystemViewRows(std::string_view name, const Catalog& catalog);

// The views of what depends on tables (object_views.cpp): sysforeignkeys (constid, fkeyid,
// rkeyid, fkey, rkey, keyno), sysprotects (id, uid, action, protecttype, grantor), sysdepends
// (id, depid, number, depnumber, status, depdbid, depsiteid, selall, resultobj, readobj) and
// syscomments (id, number, colid, status, texttype, language, encrypted, compressed, text).
bool IsDependentsView(std::string_view name);
std::vector<Column> DependentsViewColumns(std::string_view name);
std::vector<Row> DependentsViewRows(std::string_view name, const Catalog& catalog);

// System-generated constraint names.
std::string DefaultConstraintName(std::string_view table, std::string_view column, int32_t id);
std::string PrimaryKeyName(std::string_view table, int32_t id);

}  // namespace standin
