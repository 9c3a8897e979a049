// Each role against each statement the upgrade sends, on SQL Server 2000 and 2022: a table of
// the rights each role holds and of what each statement answers with and without them, compared
// whole. docs/standin-versions.md ("Permissions and owners") gives the source of every rule and
// names the guesses among the 2000 wordings (262, 229, 3704).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "files.h"
#include "standin/engine.h"
#include "standin/server_version.h"

namespace {

enum Need { kCreate, kAlter, kSelect, kInsert, kUpdate, kDelete };

struct RoleCase {
  const char* roles;  // as --role takes them
  std::set<Need> holds;
};

const std::set<Need> kEverything = {kCreate, kAlter, kSelect, kInsert, kUpdate, kDelete};

const RoleCase kRoles[] = {
    {"sysadmin", kEverything},
    {"db_owner", kEverything},
    {"db_ddladmin", {kCreate, kAlter}},
    {"db_datawriter", {kInsert, kUpdate, kDelete}},
    {"db_datareader", {kSelect}},
    {"db_datareader,db_datawriter", {kSelect, kInsert, kUpdate, kDelete}},
    {"db_backupoperator", {}},
    {"dbcreator", {}},
    {"public", {}},
};

// The refusals, in the wording of each version.
struct Refusals {
  std::string create, alter, index, drop;
  std::string object;  // 229 with %s for the permission
};

Refusals RefusalsOf(const std::string& version) {
  if (version == "2000") {
    const std::string no =
        "error 3704/16/1: User does not have permission to perform this "
        "operation on table 't'.";
    return {"error 262/14/1: CREATE TABLE permission denied, database 'vrek', owner 'u'.", no, no,
            no,
            "error 229/14/5: %s permission denied on object 't', database 'vrek', owner 'dbo'."};
  }
  return {"error 262/14/1: CREATE TABLE permission denied in database 'vrek'.",
          "error 4902/16/1: Cannot find the object \"t\" because it does not exist or you do not "
          "have permissions.",
          "error 1088/16/12: Cannot find the object \"t\" because it does not exist or you do not "
          "have permissions.",
          "error 3701/11/5: Cannot drop the table 't', because it does not exist or you do not "
          "have permission.",
          "error 229/14/5: The %s permission was denied on the object 't', database 'vrek', "
          "schema 'dbo'."};
}

// The 229 of each permission missing, in the order given, then the statement's end.
std::string Object(const Refusals& r, std::initializer_list<const char*> permissions) {
  std::string out;
  for (const char* permission : permissions) {
    std::string s = r.object;
    out += s.replace(s.find("%s"), 2, permission) + "\n";
  }
  return out + "done error";
}

std::string Exec(standin::Session& s, const std::string& sql) {
  std::string r = standin::Render(s.Execute(sql));
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

class RoleTest : public ::testing::TestWithParam<std::tuple<std::string, RoleCase>> {};

TEST_P(RoleTest, EachStatementAsTheRoleAllows) {
  const std::string& version = std::get<0>(GetParam());
  const RoleCase& role = std::get<1>(GetParam());
  const standin::ServerVersion* server = standin::FindServerVersion(version);
  ASSERT_NE(server, nullptr);
  const auto roles = standin::ParseRoleList(role.roles);
  ASSERT_TRUE(roles.has_value());
  standin::Database db("vrek");
  db.PlayServer(*server);
  db.DefineLogin("u", standin::LoginRights{*roles, ""});
  standin::Session sa(db);
  ASSERT_EQ(Exec(sa,
                 "create table t (a int not null, b char(1) null)\n"
                 "insert into t values (1, 'x')"),
            "done\ndone count 1");
  standin::SessionInfo who;
  who.login = "u";
  standin::Session u(db, who);
  const Refusals no = RefusalsOf(version);
  auto has = [&](Need n) { return role.holds.count(n) != 0; };
  std::map<int, char> rows = {{1, 'x'}};
  // A statement that reads and changes t: its outcome, or the 229 of each permission missing.
  auto Missing = [&](bool select, bool change, const char* right, const std::string& done) {
    if (!select && !change) return Object(no, {"SELECT", right});
    if (!select) return Object(no, {"SELECT"});
    if (!change) return Object(no, {right});
    return done;
  };  // what t holds, as the statements allowed change it

  EXPECT_EQ(Exec(u, "create table n (a int)"), has(kCreate) ? "done" : no.create + "\ndone error");
  EXPECT_EQ(Exec(u, "alter table t add c int null"),
            has(kAlter) ? "done" : no.alter + "\ndone error");
  EXPECT_EQ(Exec(u, "alter table t add constraint PK_t primary key nonclustered (a)"),
            has(kAlter) ? "done" : no.alter + "\ndone error");
  EXPECT_EQ(Exec(u, "create index IX_t_b on t (b)"),
            has(kAlter) ? "done" : no.index + "\ndone error");
  EXPECT_EQ(Exec(u, "insert into t (a, b) values (2, 'y')"),
            has(kInsert) ? "done count 1" : Object(no, {"INSERT"}));
  if (has(kInsert)) rows[2] = 'y';
  // An UPDATE without WHERE that reads no column needs UPDATE alone.
  EXPECT_EQ(Exec(u, "update t set b = 'z'"),
            has(kUpdate) ? "done count " + std::to_string(rows.size()) : Object(no, {"UPDATE"}));
  if (has(kUpdate))
    for (auto& [a, b] : rows) b = 'z';
  // With a WHERE it reads the table: SELECT too. Each missing permission is named, SELECT
  // first (a public report of SQL Server shows both 229s in that order).
  EXPECT_EQ(Exec(u, "update t set b = 'w' where a = 1"),
            Missing(has(kSelect), has(kUpdate), "UPDATE", "done count 1"));
  if (has(kUpdate) && has(kSelect)) rows[1] = 'w';
  EXPECT_EQ(
      Exec(u, "delete from t where a = 2"),
      Missing(has(kSelect), has(kDelete), "DELETE", "done count " + std::to_string(rows.count(2))));
  if (has(kDelete) && has(kSelect)) rows.erase(2);
  std::string table = "columns a int not null, b char(1) null\n";
  for (const auto& [a, b] : rows) table += "row " + std::to_string(a) + ", '" + b + "'\n";
  EXPECT_EQ(
      Exec(u, "select a, b from t order by a"),
      has(kSelect) ? table + "done count " + std::to_string(rows.size()) : Object(no, {"SELECT"}));
  // sp_getapplock's @DbPrincipal defaults to public, of which every user is a member.
  EXPECT_EQ(Exec(u,
                 "declare @r int; exec @r = sp_getapplock @Resource = N'UpVrek.upgrade', "
                 "@LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; select @r"),
            "done\ndone\ncolumns  int null\nrow 0\ndone count 1");
  EXPECT_EQ(Exec(u, "drop table t"), has(kAlter) ? "done" : no.drop + "\ndone error");
}

std::string Name(const ::testing::TestParamInfo<RoleTest::ParamType>& info) {
  std::string name = "v" + std::get<0>(info.param) + "_";
  for (const char* c = std::get<1>(info.param).roles; *c; ++c) name += (*c == ',') ? '_' : *c;
  std::string out;
  for (char c : name)
    if (c != '_' || out.empty() || out.back() != '_') out += c;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Roles, RoleTest,
                         ::testing::Combine(::testing::Values("2000", "2022"),
                                            ::testing::ValuesIn(kRoles)),
                         Name);

// Who may back up, read a backup file's headers, verify a set and restore the database: BACKUP
// DATABASE needs sysadmin, db_owner or db_backupoperator; from SQL Server 2008 on RESTORE
// HEADERONLY and VERIFYONLY need CREATE DATABASE (sysadmin, dbcreator), which before 2008 every
// login had; RESTORE DATABASE of the existing database needs sysadmin or dbcreator (db_owner is
// not enough).
struct BackupRoleCase {
  const char* roles;
  bool backup, read, restore;  // read: from SQL Server 2008 on
};

const BackupRoleCase kBackupRoles[] = {
    {"sysadmin", true, true, true},
    {"dbcreator", false, true, true},
    {"db_owner", true, false, false},
    {"db_owner,dbcreator", true, true, true},
    {"db_backupoperator", true, false, false},
    {"db_ddladmin", false, false, false},
    {"db_datawriter", false, false, false},
    {"db_datareader", false, false, false},
    {"public", false, false, false},
};

class BackupRoleTest : public ::testing::TestWithParam<std::tuple<std::string, BackupRoleCase>> {};

TEST_P(BackupRoleTest, EachBackupStatementAsTheRoleAllows) {
  const std::string& version = std::get<0>(GetParam());
  const BackupRoleCase& role = std::get<1>(GetParam());
  const standin::ServerVersion* server = standin::FindServerVersion(version);
  ASSERT_NE(server, nullptr);
  const auto roles = standin::ParseRoleList(role.roles);
  ASSERT_TRUE(roles.has_value());
  vrektest::TempDir dir;
  standin::Database db("vrek");
  db.SetClock([] { return standin::DateTime{41049, 300 * 3600 * 10}; });
  db.PlayServer(*server);
  db.DefineLogin("u", standin::LoginRights{*roles, ""});
  const std::string file = dir.Path() + "/vrek.bak";
  const std::string with = version == "2000" ? "" : " WITH COPY_ONLY, CHECKSUM";
  const std::string backup = "BACKUP DATABASE vrek TO DISK = N'" + file + "'" + with;
  const std::string header = "RESTORE HEADERONLY FROM DISK = N'" + file + "' WITH FILE = 1";
  const std::string verify = "RESTORE VERIFYONLY FROM DISK = N'" + file + "' WITH FILE = 1";
  const std::string restore =
      "RESTORE DATABASE vrek FROM DISK = N'" + file + "' WITH FILE = 1, REPLACE";
  standin::Session sa(db);
  ASSERT_EQ(Exec(sa, "create table t (a int not null)\ninsert into t values (1)"),
            "done\ndone count 1");
  // What each statement answers a login that may: sa's outcome, taken first.
  const std::string backed_up = Exec(sa, backup);
  ASSERT_EQ(backed_up.find("error"), std::string::npos) << backed_up;
  const std::string headers = Exec(sa, header);
  ASSERT_EQ(headers.find("error"), std::string::npos) << headers;
  const std::string verified = Exec(sa, verify);
  ASSERT_EQ(verified, "info 3262/10/1: " +
                          std::string(version == "2000" ? "The backup set is valid."
                                                        : "The backup set on file 1 is valid.") +
                          "\ndone");
  ASSERT_EQ(Exec(sa, "USE master"), "info 5701/0/1: Changed database context to 'master'.\ndone");
  const std::string restored = Exec(sa, restore);
  ASSERT_EQ(restored.find("error"), std::string::npos) << restored;

  standin::SessionInfo who;
  who.login = "u";
  standin::Session u(db, who);
  auto refused = [](const std::string& cause, const std::string& statement) {
    return cause + "\nerror 3013/16/1: " + statement + " is terminating abnormally.\ndone error";
  };
  // The second set of the file, as the first was for sa.
  std::string second = backed_up;
  for (std::size_t at; (at = second.find("on file 1.")) != std::string::npos;)
    second.replace(at, 10, "on file 2.");
  EXPECT_EQ(Exec(u, backup),
            role.backup ? second
                        : refused("error 262/14/1: BACKUP DATABASE permission denied in database "
                                  "'vrek'.",
                                  "BACKUP DATABASE"));
  const bool read = role.read || version == "2000";
  const std::string no_create =
      "error 262/14/1: CREATE DATABASE permission denied in database 'master'.";
  EXPECT_EQ(Exec(u, header), read ? headers : refused(no_create, "RESTORE HEADERONLY"));
  EXPECT_EQ(Exec(u, verify), read ? verified : refused(no_create, "VERIFY DATABASE"));
  // RESTORE DATABASE wants the database to itself: the login's session moves to master too.
  ASSERT_EQ(Exec(u, "USE master"), "info 5701/0/1: Changed database context to 'master'.\ndone");
  EXPECT_EQ(Exec(u, restore),
            role.restore ? restored
                         : refused("error 3110/14/1: User does not have permission to RESTORE "
                                   "database 'vrek'.",
                                   "RESTORE DATABASE"));
  EXPECT_EQ(Exec(sa, "USE vrek\nselect a from t"),
            "info 5701/0/1: Changed database context to 'vrek'.\ndone\n"
            "columns a int not null\nrow 1\ndone count 1");
}

std::string BackupCaseName(const ::testing::TestParamInfo<BackupRoleTest::ParamType>& info) {
  std::string name = "v" + std::get<0>(info.param) + "_";
  for (const char* c = std::get<1>(info.param).roles; *c; ++c) name += (*c == ',') ? '_' : *c;
  std::string out;
  for (char c : name)
    if (c != '_' || out.empty() || out.back() != '_') out += c;
  return out;
}

INSTANTIATE_TEST_SUITE_P(BackupRoles, BackupRoleTest,
                         ::testing::Combine(::testing::Values("2000", "2008", "2022"),
                                            ::testing::ValuesIn(kBackupRoles)),
                         BackupCaseName);

// IS_SRVROLEMEMBER('role', 'login') of another login: 1 or 0 for a login the server has, NULL for
// one it does not; from SQL Server 2012 on also NULL to a login that may not see the membership
// (sysadmin may).
TEST(ServerRoles, IsSrvRoleMemberOfAnotherLogin) {
  const char kAsk[] =
      "select IS_SRVROLEMEMBER('sysadmin', 'sa'), IS_SRVROLEMEMBER('dbcreator', 'clerk'), "
      "IS_SRVROLEMEMBER('sysadmin', 'clerk'), IS_SRVROLEMEMBER('sysadmin', 'nobody'), "
      "IS_SRVROLEMEMBER('dbcreator')";
  const std::string kColumns = "columns  int null,  int null,  int null,  int null,  int null\n";
  struct Case {
    const char* version;
    const char* as;
    const char* row;
  };
  const Case cases[] = {
      {"2000", "clerk", "row 1, 1, 0, NULL, 1"}, {"2000", "sa", "row 1, 1, 0, NULL, 0"},
      {"2008", "clerk", "row 1, 1, 0, NULL, 1"}, {"2022", "clerk", "row NULL, 1, 0, NULL, 1"},
      {"2022", "sa", "row 1, 1, 0, NULL, 0"},    {"2022", "boss", "row 1, 1, 0, NULL, 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " as " + c.as);
    standin::Database db("vrek");
    db.PlayServer(*standin::FindServerVersion(c.version));
    db.DefineLogin("clerk",
                   standin::LoginRights{{standin::Role::DbCreator, standin::Role::DbOwner}, ""});
    db.DefineLogin("boss", standin::LoginRights{});
    standin::SessionInfo who;
    who.login = c.as;
    standin::Session s(db, who);
    EXPECT_EQ(Exec(s, kAsk), kColumns + c.row + "\ndone count 1");
  }
}

}  // namespace
