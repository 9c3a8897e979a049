// Objects that depend on a table, as FreeTDS's ODBC driver meets them over the wire on SQL
// Server 2000 and 2022: a grant that lets a public-only login read a table, the refusals of a
// foreign key (547, 3726) and of a schema-bound view (3729) with their numbers, and the catalog
// rows (sysforeignkeys, sysprotects, sysdepends, syscomments) with a trigger's Chinese text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files.h"
#include "fixture.h"
#include "odbc_client.h"
#include "process.h"

namespace standin::tds::testing {
namespace {

const std::string kPrefix = "[FreeTDS][SQL Server]";

struct VersionCase {
  const char* version;
  std::string denied;      // clerk's select before the grant
  std::string conflict;    // the insert a foreign key refuses
  std::string fk_drop;     // dropping the table a foreign key refers to
  std::string bound_drop;  // dropping the table a schema-bound view reads
};

const VersionCase kVersions[] = {
    {"2000",
     "exec SQL_ERROR\ndiag 42000 229 " + kPrefix +
         "SELECT permission denied on object 'lib_unit', database 'vrek', owner 'dbo'.\n",
     "exec SQL_ERROR\ndiag 23000 547 " + kPrefix +
         "INSERT statement conflicted with COLUMN FOREIGN KEY constraint 'FK_pifu_people'. The "
         "conflict occurred in database 'vrek', table 'lib_people', column 'pe_no'.\ndiag 01000 "
         "3621 " +
         kPrefix + "The statement has been terminated.\n",
     "exec SQL_ERROR\ndiag 23000 3726 " + kPrefix +
         "Could not drop object 'lib_people' because it is referenced by a FOREIGN KEY "
         "constraint.\n",
     "exec SQL_ERROR\ndiag 42000 3729 " + kPrefix +
         "Cannot DROP TABLE 'lib_unit' because it is being referenced by object 'v_unit'.\n"},
    {"2022",
     "exec SQL_ERROR\ndiag 42000 229 " + kPrefix +
         "The SELECT permission was denied on the object 'lib_unit', database 'vrek', schema "
         "'dbo'.\n",
     "exec SQL_ERROR\ndiag 23000 547 " + kPrefix +
         "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_pifu_people\". The "
         "conflict occurred in database \"vrek\", table \"dbo.lib_people\", column 'pe_no'.\ndiag "
         "01000 3621 " +
         kPrefix + "The statement has been terminated.\n",
     "exec SQL_ERROR\ndiag 23000 3726 " + kPrefix +
         "Could not drop object 'dbo.lib_people' because it is referenced by a FOREIGN KEY "
         "constraint.\n",
     "exec SQL_ERROR\ndiag 42000 3729 " + kPrefix +
         "Cannot DROP TABLE 'dbo.lib_unit' because it is being referenced by object 'v_unit'.\n"},
};

void PrintTo(const VersionCase& v, std::ostream* os) { *os << v.version; }

std::unique_ptr<OdbcClient> Connect(int port, const std::string& user, const std::string& pw) {
  auto c = std::make_unique<OdbcClient>();
  EXPECT_EQ(c->Connect(ConnectionString(port, user, pw)), "connect SQL_SUCCESS\n") << user;
  return c;
}

class DependentsTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DependentsTest, GrantsKeysTriggersAndViewsAsTheClientSeesThem) {
  const VersionCase& v = GetParam();
  vrektest::TempDir dir;
  vrektest::Standin server(
      {"--sql-server", v.version, "--login", "sa:", "--login", "clerk:c", "--role", "clerk=public"},
      dir.Path() + "/stderr");
  ASSERT_TRUE(server.Started()) << vrektest::ReadFile(dir.Path() + "/stderr");
  auto sa = Connect(server.Port(), "sa", "");
  auto clerk = Connect(server.Port(), "clerk", "c");
  ASSERT_TRUE(sa->Connected() && clerk->Connected());

  // FreeTDS reports a batch of DDL alone as SQL_NO_DATA.
  EXPECT_EQ(sa->Run("create table lib_unit (un_id int not null, un_unit char(10))\n"
                    "create table lib_people (pe_no char(9) not null constraint PK_lib_people "
                    "primary key nonclustered)\n"
                    "create table lib_pifu (pf_snos char(9) constraint FK_pifu_people references "
                    "lib_people)"),
            "exec SQL_NO_DATA\n");
  EXPECT_EQ(clerk->Run("select un_unit from lib_unit"), v.denied);
  EXPECT_EQ(sa->Run("grant select on lib_unit to clerk"), "exec SQL_NO_DATA\n");
  EXPECT_EQ(clerk->Run("select un_unit from lib_unit"), "exec SQL_SUCCESS\ncolumns un_unit\n");
  EXPECT_EQ(sa->Run("insert into lib_pifu values ('7')"), v.conflict);
  EXPECT_EQ(sa->Run("drop table lib_people"), v.fk_drop);

  EXPECT_EQ(sa->Run("create trigger tr_unit_audit on lib_unit for insert as\n"
                    "-- 审计：记录新增的计量单位\n"
                    "select un_id from inserted\n"),
            "exec SQL_NO_DATA\n");
  EXPECT_EQ(sa->Run("create view v_unit with schemabinding as select un_unit from dbo.lib_unit"),
            "exec SQL_NO_DATA\n");
  EXPECT_EQ(sa->Run("drop table lib_unit"), v.bound_drop);
  EXPECT_EQ(sa->Run("select object_name(constid), object_name(fkeyid), object_name(rkeyid), fkey, "
                    "rkey, keyno from sysforeignkeys"),
            "exec SQL_SUCCESS\ncolumns , , , fkey, rkey, keyno\n"
            "row FK_pifu_people|lib_pifu|lib_people|1|1|1\n");
  EXPECT_EQ(sa->Run("select object_name(id), user_name(uid), action, protecttype from sysprotects"),
            "exec SQL_SUCCESS\ncolumns , , action, protecttype\nrow lib_unit|clerk|193|205\n");
  EXPECT_EQ(sa->Run("select object_name(id), object_name(depid), objectproperty(id, "
                    "'IsSchemaBound') from sysdepends"),
            "exec SQL_SUCCESS\ncolumns , , \nrow v_unit|lib_unit|1\n");
  EXPECT_EQ(sa->Run("select object_name(id), colid, text from syscomments order by 1"),
            "exec SQL_SUCCESS\ncolumns , colid, text\n"
            "row tr_unit_audit|1|create trigger tr_unit_audit on lib_unit for insert as\n"
            "-- 审计：记录新增的计量单位\n"
            "select un_id from inserted\n\n"
            "row v_unit|1|create view v_unit with schemabinding as select un_unit from "
            "dbo.lib_unit\n");
}

INSTANTIATE_TEST_SUITE_P(Versions, DependentsTest, ::testing::ValuesIn(kVersions),
                         [](const auto& info) {
                           return std::string("SqlServer") + info.param.version;
                         });

}  // namespace
}  // namespace standin::tds::testing
