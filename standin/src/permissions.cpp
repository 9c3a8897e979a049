// The permission check each statement passes before it runs, from the rules of principals.h.
// A statement on a table that does not exist is left to its executor, whose 208 (or 4902, 1088,
// 3701) comes first, as the server resolves names before it checks rights.
#include <algorithm>

#include "exec.h"

namespace standin {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

const ServerVersion& Played(const ExecContext& x) {
  return x.version ? *x.version : DefaultServerVersion();
}

bool ReadsColumns(const Expr& e) {
  if (e.kind == Expr::Kind::Column || e.subquery) return true;
  for (const auto& a : e.args)
    if (ReadsColumns(*a)) return true;
  return false;
}

// The object permissions a statement lacks, each reported once, in the order found.
class Denials {
 public:
  explicit Denials(const ExecContext& x) : x_(x) {}

  void Require(Right right, const std::string& written) {
    const Table* t = x_.catalog.Find(written);
    if (!t || HoldsOn(x_.session.principal, right, *t, Played(x_))) return;
    const SqlError e =
        err::ObjectDenied(RightName(right), t->name, x_.database_name, t->owner, Played(x_));
    for (const Message& m : e.messages)
      if (std::find_if(error_.messages.begin(), error_.messages.end(),
                       [&](const Message& o) { return o.text == m.text; }) == error_.messages.end())
        error_.messages.push_back(m);
  }

  // The tables the subqueries of an expression read need SELECT too.
  void RequireSubqueries(const Expr& e) {
    if (e.subquery) RequireSelect(*e.subquery);
    for (const auto& a : e.args) RequireSubqueries(*a);
  }

  void RequireSelect(const SelectStmt& s) {
    if (s.has_from) Require(Right::Select, s.table);
    for (const SelectItem& item : s.items)
      if (item.expr) RequireSubqueries(*item.expr);
    if (s.where) RequireSubqueries(*s.where);
  }

  // Throws every denial at once: the server names each permission missing, one 229 each.
  void Check() const {
    if (!error_.messages.empty()) throw error_;
  }

 private:
  const ExecContext& x_;
  SqlError error_;
};

void RequireAlter(const ExecContext& x, const std::string& written, bool index) {
  const Table* t = x.catalog.Find(written);
  if (t && !Holds(x.session.principal, Right::AlterTable, t->owner, Played(x)))
    throw index ? err::IndexDenied(written, Played(x)) : err::AlterDenied(written, Played(x));
}

}  // namespace

bool MayDrop(const ExecContext& x, const Table& t) {
  return Holds(x.session.principal, Right::AlterTable, t.owner, Played(x));
}

void CheckPermissions(Statement& st, const ExecContext& x) {
  const Principal& p = x.session.principal;
  const ServerVersion& server = Played(x);
  std::visit(Overload{
                 [&](const CreateTable& s) {
                   const ObjectName n = SplitOwner(s.table);
                   const std::string owner = x.catalog.CreationOwner(n);
                   if (!Holds(p, Right::CreateTable, owner, server))
                     throw err::CreateTableDenied(x.database_name, owner, server);
                   if (!x.catalog.FindOwner(owner) || !MayCreateIn(p, owner, server))
                     throw err::OwnerDenied(owner, server);
                 },
                 [&](const AlterAddColumn& s) { RequireAlter(x, s.table, false); },
                 [&](const AlterAddKey& s) { RequireAlter(x, s.table, false); },
                 [&](const CreateIndex& s) { RequireAlter(x, s.table, true); },
                 [&](const AlterAddForeignKey& s) { RequireAlter(x, s.table, false); },
                 [&](const AlterDropConstraint& s) { RequireAlter(x, s.table, false); },
                 // What a statement reads is named before what it changes, as the server
                 // names SELECT before UPDATE when both are missing.
                 [&](const Insert& s) {
                   Denials d(x);
                   if (s.select) d.RequireSelect(*s.select);
                   for (const auto& row : s.rows)
                     for (const auto& v : row) d.RequireSubqueries(*v);
                   d.Require(Right::Insert, s.table);
                   d.Check();
                 },
                 [&](const Update& s) {
                   Denials d(x);
                   // Reading the table's columns (WHERE, or a value computed from them) needs
                   // SELECT beside UPDATE.
                   bool reads = s.where != nullptr;
                   for (const Assignment& a : s.sets) reads = reads || ReadsColumns(*a.value);
                   if (reads) d.Require(Right::Select, s.table);
                   for (const Assignment& a : s.sets) d.RequireSubqueries(*a.value);
                   if (s.where) d.RequireSubqueries(*s.where);
                   d.Require(Right::Update, s.table);
                   d.Check();
                 },
                 [&](const Delete& s) {
                   Denials d(x);
                   if (s.where) {
                     d.Require(Right::Select, s.table);
                     d.RequireSubqueries(*s.where);
                   }
                   d.Require(Right::Delete, s.table);
                   d.Check();
                 },
                 [&](const SelectStmt& s) {
                   Denials d(x);
                   d.RequireSelect(s);
                   d.Check();
                 },
                 [](const auto&) {},
             },
             st.body);
}

}  // namespace standin
