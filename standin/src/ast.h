// The statements of the T-SQL subset, as the parser produces them. Expressions carry slots that
// the binder fills (column positions, static types) before a statement runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "standin/engine.h"

namespace standin {

struct SelectStmt;

struct Expr {
  enum class Kind {
    Literal,
    Column,
    Function,
    Convert,
    Compare,
    And,
    Or,
    Not,
    IsNull,
    InList,
    InSelect,
    CountStar,
    Aggregate,  // an aggregate function of one argument: name says which (checksum_agg)
    Variable    // @name; its type is the declared one, set by the parser
  };
  Kind kind = Kind::Literal;
  std::string name;       // Column: column name; Function: lower-case name (@@spid too);
                          // Compare: operator; Variable: folded name
  std::string qualifier;  // Column: the table qualifier, if written
  Value literal;          // Literal
  TypeSpec target;        // Convert
  int style = -1;         // Convert: the style argument, -1 when absent
  bool negated = false;   // IsNull (is not null), InList/InSelect (not in)
  bool star = false;      // Function: written with * (binary_checksum(*)) until bound
  std::vector<std::unique_ptr<Expr>> args;
  std::shared_ptr<SelectStmt> subquery;  // InSelect

  // Filled by the binder.
  int column = -1;
  TypeSpec type;
  bool nullable = true;
  // Compare, InList, InSelect of text: the collation the comparison follows.
  const Collation* collation = nullptr;
};
using ExprPtr = std::unique_ptr<Expr>;

struct KeyDef {
  std::string name;               // empty: the server names it
  std::optional<bool> clustered;  // unset: clustered unless the table has a clustered index
  std::vector<std::string> columns;
  int fillfactor = 0;
};

// FOREIGN KEY (columns) REFERENCES table [(columns)]: declared after a column (REFERENCES alone,
// the column's own) or among the table's constraints, or added by ALTER TABLE.
struct ForeignKeyDef {
  std::string name;                             // empty: the server names it
  std::vector<std::string> columns;             // empty after a column: that column
  std::string referenced;                       // the table as written
  std::vector<std::string> referenced_columns;  // empty: the referenced table's primary key
  bool column_level = false;
};

struct ColumnDef {
  std::string name;
  TypeSpec type;
  std::string collation;         // as written after COLLATE; empty: the database's
  std::optional<bool> nullable;  // unset: the server's default (nullable)
  bool identity = false;
  int64_t seed = 1, increment = 1;
  bool has_default = false;
  std::string default_name;  // empty: system-generated
  std::string default_text;  // the default expression as written
  ExprPtr default_expr;
  std::optional<KeyDef> primary_key;         // a column-level primary key
  std::optional<ForeignKeyDef> foreign_key;  // a column-level REFERENCES
};

struct CreateTable {
  std::string table;
  std::vector<ColumnDef> columns;
  std::vector<KeyDef> primary_keys;         // table-level; more than one is an error at run time
  std::vector<ForeignKeyDef> foreign_keys;  // table-level
};

struct AlterAddColumn {
  std::string table;
  ColumnDef column;
};

struct AlterAddKey {
  std::string table;
  KeyDef key;
};

struct AlterAddForeignKey {
  std::string table;
  ForeignKeyDef key;
};

// ALTER TABLE t DROP CONSTRAINT name
struct AlterDropConstraint {
  std::string table, name;
};

struct CreateIndex {
  std::string name, table;
  bool unique = false, clustered = false;
  std::vector<std::string> columns;
  int fillfactor = 0;
  bool pad_index = false;
};

struct DropTable {
  std::vector<std::string> tables;
};

struct SelectItem {
  bool star = false;
  ExprPtr expr;
  std::string alias;  // the result column's name given by [AS] alias; empty when none
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
  int item = -1;  // filled by the binder: the select-list position it names (ORDER BY 2)
};

struct SelectStmt {
  std::vector<SelectItem> items;
  bool has_from = false;
  std::string table;
  std::string alias;  // the table's [AS] alias; empty when none
  ExprPtr where;
  std::vector<ExprPtr> group_by;
  std::vector<OrderItem> order_by;
};

struct Insert {
  std::string table;
  bool has_columns = false;
  std::vector<std::string> columns;
  std::vector<std::vector<ExprPtr>> rows;  // VALUES
  std::shared_ptr<SelectStmt> select;      // INSERT ... SELECT
};

struct Assignment {
  std::string column;
  ExprPtr value;
};

struct Update {
  std::string table;
  std::vector<Assignment> sets;
  ExprPtr where;
};

struct Delete {
  std::string table;
  ExprPtr where;
};

struct SetOption {
  enum class Kind { NoCount, DateFormat, IdentityInsert, Language, Other };
  Kind kind = Kind::Other;
  bool on = false;
  std::string value;  // DATEFORMAT's format, LANGUAGE's name, IDENTITY_INSERT's table
};

struct CheckIdent {
  std::string table;
  bool reseed = false;
  bool has_value = false;
  int64_t value = 0;
};

struct Declare {
  std::vector<std::pair<std::string, TypeSpec>> variables;  // folded names
};

// EXEC [@var =] procedure [[@param =] value, ...]
struct ExecProc {
  std::string return_variable;  // folded; empty when the return code is not kept
  std::string procedure;        // as written, without schema
  struct Argument {
    std::string parameter;  // as written, with its @; empty when given by position
    ExprPtr value;
  };
  std::vector<Argument> arguments;
};

// GRANT rights ON table TO grantees [WITH GRANT OPTION], or REVOKE [GRANT OPTION FOR] rights ON
// table FROM grantees [CASCADE].
struct GrantStmt {
  bool revoke = false;
  bool grant_option = false;          // WITH GRANT OPTION, or REVOKE GRANT OPTION FOR
  std::vector<std::string> rights;    // upper case: SELECT, INSERT, UPDATE, DELETE
  std::string table;                  // as written
  std::vector<std::string> grantees;  // as written; "public" for PUBLIC
};

// CREATE TRIGGER name ON table {FOR | AFTER} INSERT[, UPDATE][, DELETE] AS statements: the
// statements are the rest of the batch, checked for syntax and kept as text, never run.
struct CreateTrigger {
  std::string name, table;
  bool on_insert = false, on_update = false, on_delete = false;
  std::string text;  // the whole batch, as sent (UTF-8)
};

// CREATE VIEW name [WITH SCHEMABINDING] AS select, or CREATE FUNCTION name () RETURNS TABLE
// [WITH SCHEMABINDING] AS RETURN [(] select [)].
struct CreateModule {
  enum class Kind { View, Function };
  Kind kind = Kind::View;
  std::string name;
  bool schemabinding = false;
  std::shared_ptr<SelectStmt> select;
  std::string text;  // the whole batch, as sent (UTF-8)
};

// DROP VIEW, DROP FUNCTION or DROP TRIGGER of one or more names.
struct DropObjects {
  enum class Kind { View, Function, Trigger };
  Kind kind = Kind::View;
  std::vector<std::string> names;
};

// USE database
struct UseDatabase {
  std::string database;  // as written
};

// BACKUP DATABASE name TO DISK = 'file' [WITH ...], the options the stand-in models.
struct Backup {
  std::string database;  // as written
  std::string disk;      // the file, UTF-8
  bool init = false, format = false, copy_only = false, checksum = false;
  int stats = 0;  // STATS [= n]: report every n percent; 0 when not asked
  std::optional<std::string> name, description;
};

// RESTORE DATABASE name | HEADERONLY | VERIFYONLY FROM DISK = 'file' [WITH ...].
struct Restore {
  enum class Kind { Database, HeaderOnly, VerifyOnly };
  Kind kind = Kind::Database;
  std::string database;  // Database: as written
  std::string disk;
  std::optional<int> file;  // FILE = n; unset: the first set (HEADERONLY: every set)
  bool replace = false;
  bool checksum = false, no_checksum = false;
  int stats = 0;
};

using StatementBody =
    std::variant<CreateTable, AlterAddColumn, AlterAddKey, CreateIndex, DropTable, Insert, Update,
                 Delete, SelectStmt, SetOption, CheckIdent, Declare, ExecProc, AlterAddForeignKey,
                 AlterDropConstraint, GrantStmt, CreateTrigger, CreateModule, DropObjects,
                 UseDatabase, Backup, Restore>;

struct Statement {
  StatementBody body;
  std::size_t begin = 0, end = 0;  // byte range in the batch
};

}  // namespace standin
