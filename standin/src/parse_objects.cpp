// The statements of the objects that depend on tables: foreign keys, GRANT and REVOKE, triggers,
// views and inline functions, and their DROP. docs/standin-versions.md ("Objects that depend on
// a table") gives the source of each rule and what the stand-in leaves out; what it leaves out is
// refused as syntax (102 or 156 at the first token it does not model).
#include "errors.h"
#include "parser_impl.h"
#include "text.h"

namespace standin {

// At FOREIGN: FOREIGN KEY (columns) REFERENCES table [(columns)].
ForeignKeyDef Parser::ParseForeignKey(std::string name) {
  ExpectWord("foreign");
  ExpectWord("key");
  ForeignKeyDef k;
  k.name = std::move(name);
  k.columns = ParseColumnList();
  ParseReferences(k);
  return k;
}

// At REFERENCES: REFERENCES table [(columns)] [ON DELETE NO ACTION] [ON UPDATE NO ACTION]. The
// cascading actions are outside the subset.
void Parser::ParseReferences(ForeignKeyDef& k) {
  ExpectWord("references");
  k.referenced = ParseName();
  if (Peek().IsSymbol("(")) k.referenced_columns = ParseColumnList();
  while (Peek().Is("on") && (Peek(1).Is("delete") || Peek(1).Is("update"))) {
    Next();
    Next();
    ExpectWord("no");
    ExpectWord("action");
  }
}

// GRANT {ALL [PRIVILEGES] | right [, ...]} ON [OBJECT::]table TO grantee [, ...]
//   [WITH GRANT OPTION]
// REVOKE [GRANT OPTION FOR] {ALL [PRIVILEGES] | right [, ...]} ON [OBJECT::]table
//   {FROM | TO} grantee [, ...] [CASCADE]
// OBJECT:: came with SQL Server 2005; columns lists are outside the subset.
StatementBody Parser::ParseGrant() {
  GrantStmt g;
  g.revoke = Next().Is("revoke");
  if (g.revoke && Peek().Is("grant")) {
    Next();
    ExpectWord("option");
    ExpectWord("for");
    g.grant_option = true;
  }
  if (AcceptWord("all")) {
    AcceptWord("privileges");
    g.rights = {"SELECT", "INSERT", "UPDATE", "DELETE"};
  } else {
    do {
      const Token& t = Peek();
      if (!t.Is("select") && !t.Is("insert") && !t.Is("update") && !t.Is("delete")) Fail();
      std::string right = FoldName(Next().text);
      for (char& c : right) c = static_cast<char>(c - 'a' + 'A');
      g.rights.push_back(right);
    } while (AcceptSymbol(","));
  }
  ExpectWord("on");
  if (Peek().Is("object") && Peek(1).IsSymbol(":") && Peek(2).IsSymbol(":") &&
      server_.HasSchemas()) {
    Next();
    Next();
    Next();
  }
  g.table = ParseName();
  if (g.revoke) {
    if (!AcceptWord("from")) ExpectWord("to");
  } else {
    ExpectWord("to");
  }
  do {
    if (AcceptWord("public"))
      g.grantees.push_back("public");
    else
      g.grantees.push_back(ParseSimpleName());
  } while (AcceptSymbol(","));
  if (!g.revoke && Peek().Is("with")) {
    Next();
    ExpectWord("grant");
    ExpectWord("option");
    g.grant_option = true;
  }
  if (g.revoke) AcceptWord("cascade");
  return g;
}

// After CREATE: TRIGGER name ON table {FOR | AFTER} event [, event ...] AS statements. The
// statements run to the end of the batch; they are parsed, so that a syntax error refuses the
// batch as the server's compilation does, and never run.
StatementBody Parser::ParseCreateTrigger() {
  ExpectWord("trigger");
  CreateTrigger t;
  t.name = ParseName();
  ExpectWord("on");
  t.table = ParseName();
  if (!AcceptWord("for")) {
    if (!Peek().Is("after")) Fail();
    Next();
  }
  do {
    if (AcceptWord("insert"))
      t.on_insert = true;
    else if (AcceptWord("update"))
      t.on_update = true;
    else if (AcceptWord("delete"))
      t.on_delete = true;
    else
      Fail();
  } while (AcceptSymbol(","));
  ExpectWord("as");
  if (Peek().kind == Token::Kind::End) Fail();
  while (true) {
    while (AcceptSymbol(";")) {
    }
    if (Peek().kind == Token::Kind::End) break;
    ParseBodyStatement();
  }
  t.text = std::string(text_);
  return t;
}

// One statement of a trigger's body, followed by a statement boundary: BEGIN ... END, IF
// condition statement [ELSE statement], RETURN, or a statement of the subset.
void Parser::ParseBodyStatement() {
  if (AcceptWord("begin")) {
    while (!AcceptWord("end")) {
      if (Peek().kind == Token::Kind::End) Fail();
      if (!AcceptSymbol(";")) ParseBodyStatement();
    }
  } else if (AcceptWord("if")) {
    ParseBodyCondition();
    ParseBodyStatement();
    if (AcceptWord("else")) ParseBodyStatement();
    return;
  } else if (!AcceptWord("return")) {
    ParseStatement();
  }
  const Token& next = Peek();
  if (next.kind != Token::Kind::End && !next.IsSymbol(";") &&
      !(next.kind == Token::Kind::Word && next.reserved))
    Fail();
}

// IF's condition in a trigger: terms joined by AND or OR, each [NOT] UPDATE(column), [NOT]
// EXISTS (select) or a condition of the subset.
void Parser::ParseBodyCondition() {
  do {
    const bool negated = Peek().Is("not") && (Peek(1).Is("update") || Peek(1).Is("exists"));
    if (negated) Next();
    if (Peek().Is("update") && Peek(1).IsSymbol("(")) {
      Next();
      Next();
      ParseSimpleName();
      ExpectSymbol(")");
    } else if (Peek().Is("exists") && Peek(1).IsSymbol("(")) {
      Next();
      Next();
      ExpectWord("select");
      ParseSelectBody();
      ExpectSymbol(")");
    } else {
      if (negated) Fail();
      ParseConjunctionTerm();
    }
  } while (AcceptWord("and") || AcceptWord("or"));
}

// After CREATE: VIEW name [WITH SCHEMABINDING] AS select, or FUNCTION name () RETURNS TABLE
// [WITH SCHEMABINDING] [AS] RETURN [(] select [)]. A column list, parameters and every other
// option are outside the subset.
StatementBody Parser::ParseCreateModule(CreateModule::Kind kind) {
  Next();  // VIEW or FUNCTION
  CreateModule m;
  m.kind = kind;
  m.name = ParseName();
  if (kind == CreateModule::Kind::Function) {
    ExpectSymbol("(");
    ExpectSymbol(")");
    if (!Peek().Is("returns")) Fail();
    Next();
    ExpectWord("table");
  }
  if (AcceptWord("with")) {
    if (!Peek().Is("schemabinding")) Fail();
    Next();
    m.schemabinding = true;
  }
  bool parenthesized = false;
  if (kind == CreateModule::Kind::View) {
    ExpectWord("as");
  } else {
    AcceptWord("as");
    ExpectWord("return");
    parenthesized = AcceptSymbol("(");
  }
  ExpectWord("select");
  m.select = ParseSelectBody();
  if (parenthesized) ExpectSymbol(")");
  m.text = std::string(text_);
  return m;
}

// After DROP: {VIEW | FUNCTION | TRIGGER} name [, name ...].
StatementBody Parser::ParseDropObjects() {
  DropObjects d;
  const Token& kind = Next();
  d.kind = kind.Is("view")       ? DropObjects::Kind::View
           : kind.Is("function") ? DropObjects::Kind::Function
                                 : DropObjects::Kind::Trigger;
  do {
    d.names.push_back(ParseName());
  } while (AcceptSymbol(","));
  return d;
}

}  // namespace standin
