// The functions that tell a batch who it runs as and what it may do: USER_NAME, SCHEMA_NAME,
// IS_MEMBER, IS_SRVROLEMEMBER, HAS_PERMS_BY_NAME, PERMISSIONS and OBJECT_ID, answered from the
// rules of principals.h. Sources and the choices where the documentation is silent:
// docs/standin-versions.md ("Permissions and owners").
#include <array>
#include <utility>

#include "collate.h"
#include "exec.h"
#include "text.h"
#include "text/text.h"
#include "values.h"

namespace standin {
namespace {

const ServerVersion& Played(const ExecContext& x) {
  return x.version ? *x.version : DefaultServerVersion();
}

// The argument's text, or nullopt for NULL.
std::optional<std::string> Text(const Expr& e, ExecContext& x) {
  EvalContext ctx{x.session.dateformat, x.now, nullptr, {}};
  Value v = Eval(e, nullptr, ctx);
  if (v.IsNull()) return std::nullopt;
  if (v.kind != Value::Kind::String)
    v = ConvertValue(v, e.type, TypeSpec{Type::VarChar, 255, 0, 0}, true, x.session.dateformat);
  std::string s = Recode(v.s, v.code_page, kUnicode);
  s.resize(TrimmedSize(s));
  return s;
}

std::optional<int64_t> Number(const Expr& e, ExecContext& x) {
  EvalContext ctx{x.session.dateformat, x.now, nullptr, {}};
  Value v = Eval(e, nullptr, ctx);
  if (v.IsNull()) return std::nullopt;
  if (v.kind != Value::Kind::Int)
    v = ConvertValue(v, e.type, TypeSpec{Type::Int, 0, 10, 0}, true, x.session.dateformat);
  return v.i;
}

Value Name(std::string_view utf8) { return MakeString(text::Utf8ToGbk(utf8, text::Mode::kLossy)); }
Value Bit(bool b) { return MakeInt(b ? 1 : 0); }

// Ids 2 to 4 are the server's own principals and schemas in every database.
std::string_view Builtin(int64_t id, const ServerVersion& server) {
  switch (id) {
    case 2:
      return "guest";
    case 3:
      return "INFORMATION_SCHEMA";
    case 4:
      return server.HasSchemas() ? "sys" : "system_function_schema";
  }
  return {};
}

Value NameOf(const std::vector<Catalog::Owner>& list, int64_t id, const ServerVersion& server) {
  for (const Catalog::Owner& o : list)
    if (o.id == id) return Name(o.name);
  std::string_view b = Builtin(id, server);
  return b.empty() ? Value{} : Name(b);
}

// IS_MEMBER knows the database's roles; the server roles are IS_SRVROLEMEMBER's.
std::optional<Role> DatabaseRole(std::string_view name) {
  const auto r = FindRole(name);
  if (!r || *r == Role::SysAdmin || *r == Role::DbCreator) return std::nullopt;
  return r;
}

// The server roles SQL Server has; the stand-in's logins can hold the first two only.
constexpr std::array<std::string_view, 8> kServerRoles = {
    "sysadmin",      "dbcreator",    "serveradmin", "setupadmin",
    "securityadmin", "processadmin", "diskadmin",   "bulkadmin"};

Value IsSrvRoleMember(const std::string& role, const Principal& p, const ServerVersion& server) {
  // public is a server role every login is a member of; it is named among them from SQL Server
  // 2012 on.
  if (server.major >= 11 && SameName(role, "public")) return Bit(true);
  for (std::string_view r : kServerRoles) {
    if (!SameName(r, role)) continue;
    const auto known = FindRole(role);
    return Bit(known && p.MemberOf(*known));
  }
  return Value{};
}

// The principal of another login the server knows (sa always), or nullopt. From SQL Server 2012
// on, a login sees another's role membership only with the right to view it, which among the
// stand-in's roles sysadmin holds; before, any login saw it.
std::optional<Principal> OtherLogin(const std::string& login, const ExecContext& x) {
  const ServerVersion& server = Played(x);
  if (server.major >= 11 && !x.session.principal.MemberOf(Role::SysAdmin)) return std::nullopt;
  if (x.logins)
    for (const auto& [name, rights] : *x.logins)
      if (SameName(name, login)) return MakePrincipal(name, rights);
  if (SameName(login, "sa")) return MakePrincipal("sa", LoginRights{});
  return std::nullopt;
}

std::optional<Right> ObjectRight(std::string_view name) {
  for (Right r : {Right::Select, Right::Insert, Right::Update, Right::Delete})
    if (SameName(RightName(r), name)) return r;
  if (SameName(name, "ALTER")) return Right::AlterTable;
  return std::nullopt;
}

// HAS_PERMS_BY_NAME(securable, class, permission) for the classes and permissions the stand-in
// models; NULL for the others, as the server answers a class or permission it does not know.
Value HasPermsByName(Expr& e, ExecContext& x) {
  const Principal& p = x.session.principal;
  const ServerVersion& server = Played(x);
  const auto securable = Text(*e.args[0], x);
  const auto cls = Text(*e.args[1], x);
  const auto permission = Text(*e.args[2], x);
  if (!permission) return Value{};
  // The server is named by a NULL securable and class (or the class SERVER).
  if (!cls ? !securable : SameName(*cls, "SERVER")) {
    if (SameName(*permission, "VIEW SERVER STATE"))
      return Bit(Holds(p, Right::ViewServerState, "", server));
    if (SameName(*permission, "CREATE ANY DATABASE"))
      return Bit(p.MemberOf(Role::SysAdmin) || p.MemberOf(Role::DbCreator));
    return Value{};
  }
  if (!cls) return Value{};
  if (SameName(*cls, "DATABASE")) {
    if (!securable || !SameName(*securable, x.database_name)) return Value{};
    if (SameName(*permission, "CREATE TABLE")) return Bit(Holds(p, Right::CreateTable, "", server));
    if (SameName(*permission, "BACKUP DATABASE"))
      return Bit(p.MemberOf(Role::SysAdmin) || p.MemberOf(Role::DbOwner) ||
                 p.MemberOf(Role::DbBackupOperator));
    return Value{};
  }
  if (SameName(*cls, "SCHEMA")) {
    if (!securable || !x.catalog.FindOwner(*securable)) return Value{};
    if (SameName(*permission, "ALTER")) return Bit(MayCreateIn(p, *securable, server));
    // A right on the schema is one on every table in it: what the database's SELECT, INSERT,
    // UPDATE and DELETE of db_datareader and db_datawriter grant covers the schemas below it.
    const auto right = ObjectRight(*permission);
    if (right && *right != Right::AlterTable) return Bit(Holds(p, *right, *securable, server));
    return Value{};
  }
  if (SameName(*cls, "OBJECT")) {
    const Table* t = securable ? x.catalog.Find(*securable) : nullptr;
    const auto right = ObjectRight(*permission);
    if (!t || !right) return Value{};
    return Bit(HoldsOn(p, *right, *t, server));
  }
  return Value{};
}

// PERMISSIONS(): the statement bits (CREATE TABLE 0x2, CREATE PROCEDURE 0x4, CREATE VIEW 0x8,
// CREATE RULE 0x10, CREATE DEFAULT 0x20, BACKUP DATABASE 0x40, BACKUP LOG 0x80), and shifted
// left by 16 those the user may grant. PERMISSIONS(id): SELECT ALL 0x1, UPDATE ALL 0x2, INSERT
// 0x8, DELETE 0x10, SELECT ANY 0x1000, UPDATE ANY 0x2000 on the table; NULL for another id.
Value Permissions(Expr& e, ExecContext& x) {
  const Principal& p = x.session.principal;
  const ServerVersion& server = Played(x);
  const bool owner = p.MemberOf(Role::SysAdmin) || p.MemberOf(Role::DbOwner);
  if (e.args.empty()) {
    int64_t bits = 0;
    if (owner || p.MemberOf(Role::DbDdlAdmin)) bits |= 0x2 | 0x4 | 0x8 | 0x10 | 0x20;
    if (owner || p.MemberOf(Role::DbBackupOperator)) bits |= 0x40 | 0x80;
    if (owner) bits |= bits << 16;
    return MakeInt(bits);
  }
  const auto id = Number(*e.args[0], x);
  if (!id) return Value{};
  const Table* table = nullptr;
  for (const Table* t : x.catalog.InCreationOrder())
    if (t->id == *id) table = t;
  if (!table) return Value{};
  int64_t bits = 0;
  if (HoldsOn(p, Right::Select, *table, server)) bits |= 0x1 | 0x1000;
  if (HoldsOn(p, Right::Update, *table, server)) bits |= 0x2 | 0x2000;
  if (HoldsOn(p, Right::Insert, *table, server)) bits |= 0x8;
  if (HoldsOn(p, Right::Delete, *table, server)) bits |= 0x10;
  return MakeInt(bits);
}

}  // namespace

std::optional<Value> SecurityFunction(Expr& e, ExecContext& x) {
  const Principal& p = x.session.principal;
  const ServerVersion& server = Played(x);
  const std::string& f = e.name;
  if (f == "user_name") {
    if (e.args.empty()) return Name(p.user);
    const auto id = Number(*e.args[0], x);
    if (id && *id == 0) return Name("public");  // the role every user is a member of
    return id ? NameOf(x.catalog.users, *id, server) : Value{};
  }
  if (f == "schema_name") {
    if (e.args.empty()) return Name(p.default_schema);
    const auto id = Number(*e.args[0], x);
    return id ? NameOf(x.catalog.owners, *id, server) : Value{};
  }
  if (f == "is_member") {
    const auto name = Text(*e.args[0], x);
    const auto role = name ? DatabaseRole(*name) : std::nullopt;
    return role ? Bit(p.MemberOf(*role)) : Value{};
  }
  if (f == "is_srvrolemember") {
    const auto name = Text(*e.args[0], x);
    if (!name) return Value{};
    if (e.args.size() > 1) {
      // A login that does not exist, or one whose membership the session may not see: NULL.
      const auto login = Text(*e.args[1], x);
      if (!login) return Value{};
      if (!SameName(*login, p.login)) {
        const auto other = OtherLogin(*login, x);
        return other ? IsSrvRoleMember(*name, *other, server) : Value{};
      }
    }
    return IsSrvRoleMember(*name, p, server);
  }
  if (f == "has_perms_by_name") return HasPermsByName(e, x);
  if (f == "permissions") return Permissions(e, x);
  if (f == "object_id") {
    const auto name = Text(*e.args[0], x);
    const Table* t = name ? x.catalog.Find(*name) : nullptr;
    if (t || !name) return t ? MakeInt(t->id) : Value{};
    // Any other object (a view, a function, a trigger, a constraint) along the same path.
    const ObjectName n = SplitOwner(*name);
    for (const std::string& owner :
         n.owner.empty() ? x.catalog.search : std::vector<std::string>{n.owner}) {
      const auto it = x.catalog.objects.find(x.catalog.Key(owner, n.name));
      if (it != x.catalog.objects.end()) return MakeInt(it->second);
    }
    return Value{};
  }
  return std::nullopt;
}

}  // namespace standin
