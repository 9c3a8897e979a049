// Name resolution and static typing of expressions and SELECTs.
#include "collate.h"
#include "exec.h"
#include "text.h"

namespace standin {
namespace {

using err::BatchError;

void BindColumn(Expr& e, const Scope& scope, const Collation& names) {
  if (!scope.columns) {
    throw BatchError(128, 15, 1,
                     "The name \"" + e.name +
                         "\" is not permitted in this context. Valid expressions are constants, "
                         "constant expressions, and (in some contexts) variables. Column names "
                         "are not permitted.");
  }
  if (!e.qualifier.empty() && !SameName(names, e.qualifier, scope.table)) {
    throw BatchError(
        4104, 16, 1,
        "The multi-part identifier \"" + e.qualifier + "." + e.name + "\" could not be bound.");
  }
  const auto& cols = *scope.columns;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (SameName(names, cols[i].name, e.name)) {
      e.column = static_cast<int>(i);
      e.type = cols[i].type;
      e.nullable = cols[i].nullable;
      return;
    }
  }
  throw err::InvalidColumn(e.name);
}

bool HasSubquery(const Expr& e) {
  if (e.kind == Expr::Kind::InSelect) return true;
  for (const auto& a : e.args)
    if (HasSubquery(*a)) return true;
  return false;
}

// The text a function makes of its argument: the argument's own kind of text, or varchar(30) in
// the database's collation for a number or date.
TypeSpec StringResult(const Expr& arg, const Catalog& catalog) {
  TypeSpec t{Type::VarChar, 30, 0, 0};
  t.collation = catalog.collation;
  if (IsStringType(arg.type.type)) {
    t.length = arg.type.length;
    t.national = arg.type.national;
    t.collation = &CollationOf(arg.type, *catalog.collation);
  }
  return t;
}

void BindFunction(Expr& e, const Catalog& catalog) {
  const std::string& f = e.name;
  if (f == "binary_checksum") {
    e.type = TypeSpec{Type::Int, 0, 10, 0};
    e.nullable = false;  // NULL arguments are hashed like values
    return;
  }
  if (f == "getdate") {
    e.type = TypeSpec{Type::DateTime, 0, 0, 0};
    e.nullable = false;
    return;
  }
  if (f == "@@spid" || f == "applock_test") {
    e.type = TypeSpec{Type::SmallInt, 0, 5, 0};
    e.nullable = f == "applock_test";
    return;
  }
  if (f == "user_name" || f == "schema_name" || f == "db_name" || f == "object_name") {
    e.type = TypeSpec{Type::VarChar, 128, 0, 0, true};  // sysname
    e.type.collation = catalog.collation;
    e.nullable = true;
    return;
  }
  if (f == "is_member" || f == "is_srvrolemember" || f == "has_perms_by_name" ||
      f == "permissions" || f == "object_id" || f == "objectproperty") {
    e.type = TypeSpec{Type::Int, 0, 10, 0};
    e.nullable = true;
    return;
  }
  if (f == "db_id") {
    e.type = TypeSpec{Type::SmallInt, 0, 5, 0};
    e.nullable = true;
    return;
  }
  if (f == "databasepropertyex" || f == "collationproperty") {
    e.nullable = true;  // the parser gave the property's base type
    return;
  }
  if (f == "ident_seed" || f == "ident_incr") {
    e.type = TypeSpec{Type::Numeric, 0, 38, 0};
    e.nullable = true;
    return;
  }
  const Expr& a = *e.args[0];
  e.nullable = a.nullable;
  if (f == "rtrim" || f == "ltrim") {
    e.type = StringResult(a, catalog);
  } else if (f == "upper" || f == "lower") {
    e.type = IsStringType(a.type.type) ? a.type : StringResult(a, catalog);
  } else if (f == "len" || f == "datalength") {
    e.type = TypeSpec{Type::Int, 0, 10, 0};
  } else if (f == "isnull") {
    e.type = a.type;
    e.nullable = a.nullable && e.args[1]->nullable;
  }
}

}  // namespace

bool IsCondition(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Compare:
    case Expr::Kind::And:
    case Expr::Kind::Or:
    case Expr::Kind::Not:
    case Expr::Kind::IsNull:
    case Expr::Kind::InList:
    case Expr::Kind::InSelect:
      return true;
    default:
      return false;
  }
}

bool HasAggregate(const Expr& e) {
  if (e.kind == Expr::Kind::CountStar || e.kind == Expr::Kind::Aggregate) return true;
  for (const auto& a : e.args)
    if (HasAggregate(*a)) return true;
  return false;
}

namespace {

// The catalog views' and sysprocesses' text is in the database's collation.
void InDatabaseCollation(Relation& r, const Catalog& catalog) {
  for (Column& c : r.columns)
    if (IsStringType(c.type.type) && !c.type.collation) c.type.collation = catalog.collation;
}

// The operator as the collation conflict message names it.
std::string_view OperationName(const Expr& e) {
  if (e.kind != Expr::Kind::Compare) return "equal to";
  const std::string& op = e.name;
  if (op == "<>" || op == "!=") return "not equal to";
  if (op == "<") return "less than";
  if (op == ">") return "greater than";
  if (op == "<=" || op == "!>") return "less than or equal to";
  if (op == ">=" || op == "!<") return "greater than or equal to";
  return "equal to";
}

// The collation a comparison of text follows; nullptr when an operand is not text.
const Collation* TextComparison(const Expr& e, const Expr& a, const Expr& b,
                                const Catalog& catalog) {
  if (!IsStringType(a.type.type) || !IsStringType(b.type.type)) return nullptr;
  return ComparisonCollation(a, b, catalog, OperationName(e));
}

}  // namespace

Relation OpenRelation(const Catalog& catalog, const std::string& name, bool compile,
                      bool with_rows) {
  Relation r;
  // In a case-sensitive or binary database the system views' names are case-sensitive too: they
  // are spelt in lower case.
  const bool spelt = catalog.collation->CaseInsensitive() || name == FoldName(name);
  if (IsSessionsView(name) && spelt) {
    r.name = name;
    r.columns = SessionsColumns();
    InDatabaseCollation(r, catalog);
    return r;  // its rows come from the server (RunSelect)
  }
  if (IsSystemView(name) && spelt) {
    r.name = name;
    r.columns = SystemViewColumns(name);
    InDatabaseCollation(r, catalog);
    if (with_rows) r.owned = SystemViewRows(name, catalog);
    return r;
  }
  const Table* t = catalog.Find(name);
  if (!t) {
    if (compile) throw Deferred{};
    throw err::InvalidObject(name);
  }
  r.name = t->name;
  r.columns = t->ResultColumns();
  r.rows = &t->rows;
  return r;
}

// binary_checksum(*): every column of the table, in the table's order.
void ExpandStar(Expr& e, const Scope& scope) {
  if (!scope.columns) throw BatchError(263, 16, 1, "Must specify table to select from.");
  for (std::size_t i = 0; i < scope.columns->size(); ++i) {
    auto c = std::make_unique<Expr>();
    c->kind = Expr::Kind::Column;
    c->name = (*scope.columns)[i].name;
    e.args.push_back(std::move(c));
  }
  e.star = false;
}

void BindExpr(Expr& e, const Scope& scope, const Catalog& catalog, bool compile) {
  if (e.star) ExpandStar(e, scope);
  for (auto& a : e.args) BindExpr(*a, scope, catalog, compile);
  auto value_operand = [](const Expr& a) {
    if (IsCondition(a)) throw err::SyntaxNear("=");  // a condition where a value belongs
  };
  switch (e.kind) {
    case Expr::Kind::Literal:
    case Expr::Kind::Variable:
      break;
    case Expr::Kind::Column:
      BindColumn(e, scope, *catalog.collation);
      break;
    case Expr::Kind::Function:
      for (auto& a : e.args) value_operand(*a);
      BindFunction(e, catalog);
      break;
    case Expr::Kind::Convert:
      value_operand(*e.args[0]);
      e.type = e.target;
      // Text cast to text keeps its collation; anything else cast to text takes the database's.
      if (IsStringType(e.type.type))
        e.type.collation = IsStringType(e.args[0]->type.type)
                               ? &CollationOf(e.args[0]->type, *catalog.collation)
                               : catalog.collation;
      e.target.collation = e.type.collation;
      e.nullable = e.args[0]->nullable;
      break;
    case Expr::Kind::Compare:
      e.collation = TextComparison(e, *e.args[0], *e.args[1], catalog);
      e.type = TypeSpec{Type::Int, 0, 10, 0};
      e.nullable = true;
      break;
    case Expr::Kind::InList:
      e.collation = nullptr;
      for (std::size_t i = 1; i < e.args.size() && !e.collation; ++i)
        e.collation = TextComparison(e, *e.args[0], *e.args[i], catalog);
      e.type = TypeSpec{Type::Int, 0, 10, 0};
      e.nullable = true;
      break;
    case Expr::Kind::CountStar:
      // The server describes aggregate columns as nullable (guess).
      e.type = TypeSpec{Type::Int, 0, 10, 0};
      e.nullable = true;
      break;
    case Expr::Kind::Aggregate: {
      const Expr& a = *e.args[0];
      value_operand(a);
      if (HasAggregate(a) || HasSubquery(a)) {
        throw BatchError(130, 15, 1,
                         "Cannot perform an aggregate function on an expression containing an "
                         "aggregate or a subquery.");
      }
      if (!IsIntegerType(a.type.type)) {
        // The state and the spelling of the operator are guesses.
        throw BatchError(8117, 16, 1,
                         "Operand data type " + TypeName(a.type.type) + " is invalid for " +
                             e.name + " operator.");
      }
      e.type = TypeSpec{Type::Int, 0, 10, 0};
      e.nullable = true;  // NULL over no rows
      break;
    }
    case Expr::Kind::InSelect: {
      BindSelect(*e.subquery, catalog, compile);
      const SelectStmt& q = *e.subquery;
      bool one = q.items.size() == 1 && !q.items[0].star;
      if (q.items.size() == 1 && q.items[0].star) {
        Relation r = OpenRelation(catalog, q.table, compile, false);
        one = r.columns.size() == 1;
      }
      if (!one) {
        throw BatchError(116, 16, 1,
                         "Only one expression can be specified in the select list when the "
                         "subquery is not introduced with EXISTS.");
      }
      Expr column;
      if (q.items[0].star) {
        column.kind = Expr::Kind::Column;
        column.type = OpenRelation(catalog, q.table, compile, false).columns[0].type;
      }
      e.collation =
          TextComparison(e, *e.args[0], q.items[0].star ? column : *q.items[0].expr, catalog);
      [[fallthrough]];
    }
    default:
      e.type = TypeSpec{Type::Int, 0, 10, 0};
      e.nullable = true;
      break;
  }
}

void BindSelect(SelectStmt& s, const Catalog& catalog, bool compile) {
  Relation r;
  Scope scope;
  if (s.has_from) {
    r = OpenRelation(catalog, s.table, compile, false);
    scope.columns = &r.columns;
    // Once aliased, the table is named by its alias alone; else by its name without its owner.
    scope.table = s.alias.empty() ? s.table.substr(s.table.rfind('.') + 1) : s.alias;
  }
  for (SelectItem& item : s.items) {
    if (item.star) {
      if (!s.has_from) throw BatchError(263, 16, 1, "Must specify table to select from.");
      continue;
    }
    BindExpr(*item.expr, scope, catalog, compile);
    if (IsCondition(*item.expr)) throw err::SyntaxNear("=");
  }
  if (s.where) {
    BindExpr(*s.where, scope, catalog, compile);
    if (HasAggregate(*s.where)) {
      throw BatchError(147, 15, 1,
                       "An aggregate may not appear in the WHERE clause unless it is in a "
                       "subquery contained in a HAVING clause or a select list, and the column "
                       "being aggregated is an outer reference.");
    }
    if (!IsCondition(*s.where)) {
      throw BatchError(4145, 15, 1,
                       "An expression of non-boolean type specified in a context where a "
                       "condition is expected, near 'where'.");
    }
  }
  for (auto& g : s.group_by) BindExpr(*g, scope, catalog, compile);
  for (OrderItem& o : s.order_by) {
    o.item = -1;
    Expr& e = *o.expr;
    if (e.kind == Expr::Kind::Literal && e.literal.kind == Value::Kind::Int) {
      auto n = e.literal.i;
      if (n < 1 || n > static_cast<int64_t>(s.items.size()) ||
          s.items[static_cast<std::size_t>(n - 1)].star) {
        throw BatchError(108, 15, 1,
                         "The ORDER BY position number " + std::to_string(n) +
                             " is out of range of the number of items in the select list.");
      }
      o.item = static_cast<int>(n - 1);
      continue;
    }
    BindExpr(e, scope, catalog, compile);
  }
}

}  // namespace standin
