// What a batch can ask about collations: SERVERPROPERTY's collation properties,
// DATABASEPROPERTYEX and COLLATIONPROPERTY. All three return sql_variant, which the engine has no
// type for: like SERVERPROPERTY, they are read only as the argument of CAST or CONVERT, their
// property named by a string literal, and carry the property's base type (nvarchar(128) or int)
// into the conversion. A property the stand-in does not model answers NULL, as an unknown one
// does. Sources: docs/standin-versions.md, "Collations".
#include "collate.h"
#include "exec.h"
#include "parser_impl.h"
#include "text.h"

namespace standin {
namespace {

TypeSpec IntType() { return TypeSpec{Type::Int, 0, 10, 0}; }

TypeSpec NameType(const Collation& collation) {
  return TypeSpec{Type::VarChar, 128, 0, 0, true, &collation};
}

// The base type of a property that answers a number; nvarchar(128) for every other.
bool NumberProperty(std::string_view function, std::string_view property) {
  if (function == "collationproperty")
    return property == "codepage" || property == "lcid" || property == "comparisonstyle" ||
           property == "version";
  return property == "lcid" || property == "comparisonstyle" || property == "sqlsortorder";
}

Value Number(int64_t v) { return MakeInt(v); }
Value Name(std::string_view utf8) { return MakeText(std::string(utf8), kUnicode); }

// The value of a property of `c` that SERVERPROPERTY and DATABASEPROPERTYEX share.
Value CollationProperty(const Collation& c, std::string_view property) {
  if (property == "collation") return Name(c.name);
  if (property == "lcid") return Number(c.lcid);
  if (property == "comparisonstyle") return Number(c.comparison_style);
  if (property == "sqlsortorder") return Number(c.sort_id);
  return Value{};
}

std::string Trimmed(const Value& v) {
  const std::string utf8 = v.Text();
  return utf8.substr(0, TrimmedSize(utf8));
}

}  // namespace

ExprPtr Parser::ParseCollationProperty() {
  const Token& f = Peek();
  const bool server = f.Is("serverproperty");
  if (!(server || f.Is("databasepropertyex") || f.Is("collationproperty")) ||
      !Peek(1).IsSymbol("("))
    return nullptr;
  if (server) {
    // SERVERPROPERTY's other properties are the version's (ParseServerPropertyOrValue).
    const Token& p = Peek(2);
    const std::string name = FoldName(p.text);
    if (p.kind != Token::Kind::String || (name != "collation" && name != "lcid" &&
                                          name != "comparisonstyle" && name != "sqlsortorder"))
      return nullptr;
    Next();
    Next();
    Next();
    ExpectSymbol(")");
    // The server's collation is the one its databases take when created without COLLATE: the
    // stand-in's database has it.
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::Literal;
    e->literal = CollationProperty(collation_, name);
    e->type = NumberProperty("serverproperty", name) ? IntType() : NameType(collation_);
    e->nullable = true;  // a sql_variant the server describes as nullable
    return e;
  }
  auto e = std::make_unique<Expr>();
  e->kind = Expr::Kind::Function;
  e->name = FoldName(Next().text);
  ExpectSymbol("(");
  e->args.push_back(ParseValue());
  ExpectSymbol(",");
  const Token& p = Peek();
  if (p.kind != Token::Kind::String) Fail();
  Next();
  auto property = std::make_unique<Expr>();
  property->kind = Expr::Kind::Literal;
  property->literal = MakeText(FoldName(p.text), kUnicode);
  property->type = TypeSpec{Type::VarChar, 128, 0, 0, true, &collation_};
  property->nullable = false;
  e->args.push_back(std::move(property));
  ExpectSymbol(")");
  e->type = NumberProperty(e->name, FoldName(p.text)) ? IntType() : NameType(collation_);
  e->nullable = true;
  return e;
}

std::optional<Value> CollationFunction(Expr& e, ExecContext& x) {
  if (e.kind != Expr::Kind::Function ||
      (e.name != "databasepropertyex" && e.name != "collationproperty"))
    return std::nullopt;
  EvalContext ctx{x.session.dateformat, x.now, nullptr, {}};
  const Value subject = Eval(*e.args[0], nullptr, ctx);
  const std::string property = e.args[1]->literal.s;  // folded by the parser
  if (subject.IsNull()) return Value{};
  const Collation& database = *x.catalog.collation;
  if (e.name == "databasepropertyex") {
    // A database's name is compared as the server compares names of its databases: under the
    // server's collation, which the stand-in's database shares.
    if (!SameName(database, Trimmed(subject), x.database_name)) return Value{};
    return CollationProperty(database, property);
  }
  const Collation* c = FindCollation(Trimmed(subject));
  if (!c) return Value{};
  if (property == "codepage") return Number(c->code_page);
  if (property == "lcid") return Number(c->lcid);
  if (property == "comparisonstyle") return Number(c->comparison_style);
  // Version came with SQL Server 2005, which brought the first collations of another version.
  if (property == "version") return x.version && x.version->major < 9 ? Value{} : Number(0);
  return Value{};
}

}  // namespace standin
