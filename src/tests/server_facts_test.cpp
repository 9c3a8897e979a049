// What the programs learn of the server before anything else, read from the stand-in engine as
// each version and each kind of login answers, and the refusals that follow, compared whole.
#include "server_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "platform/standin_driver.h"
#include "standin/engine.h"
#include "standin/server_version.h"

namespace {

using upgrade::NeededRight;

// A connection of `login` to a stand-in playing `version` ("" for the default), and the facts
// read over it with the batches that read them.
struct Read {
  upgrade::ServerFacts facts;
  std::vector<std::string> sent;
};

Read ReadFrom(const std::string& version, const std::string& login, standin::LoginRights rights) {
  standin::Database db;
  if (!version.empty()) db.PlayServer(*standin::FindServerVersion(version));
  if (login != "sa") db.DefineLogin(login, rights);
  platform::StandinDriver driver(db);
  platform::TDatabase vrek(driver);
  vrek.DatabaseName = "VrekDB";
  vrek.Params.Add("USER NAME=" + login);
  vrek.SetConnected(true);
  platform::TQuery query;
  query.DatabaseName = "VrekDB";
  Read r{upgrade::ReadServerFacts(query), {}};
  for (const auto& e : db.Log()) r.sent.push_back(e.text);
  EXPECT_FALSE(query.Active());
  return r;
}

const std::vector<std::string> kReads2005 = {
    "select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))",
    "select USER_NAME(), SCHEMA_NAME(), HAS_PERMS_BY_NAME(DB_NAME(), 'DATABASE', 'CREATE TABLE'), "
    "HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'ALTER'), HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'SELECT'), "
    "HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'INSERT'), HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'UPDATE'), "
    "HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')"};
const std::vector<std::string> kReads2000 = {
    "select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))",
    "select USER_NAME(), PERMISSIONS(), IS_MEMBER('db_owner'), IS_MEMBER('db_ddladmin'), "
    "IS_MEMBER('db_datareader'), IS_MEMBER('db_datawriter')"};

const std::string kFix2005 =
    "解决办法：请用 db_owner 角色的成员、默认架构为 dbo 的登录升级（例如 sa），或由管理员把用户 ";
const std::string kFix2000 =
    "解决办法：在 SQL Server 2000 上请用 sa、sysadmin 角色的成员或数据库的所有者（dbo）登录升级。";
const std::string kClientUsesDbo =
    "，而客户端只使用 dbo 的表，会找不到新建的计量单位字典和人员。\n";

TEST(ServerFacts, EachVersionIsNamedFromWhatItAnswers) {
  const std::vector<std::string> names = {
      "SQL Server 2000（8.00.2039）",    "SQL Server 2005（9.00.5000.00）",
      "SQL Server 2008（10.0.6000.29）", "SQL Server 2008 R2（10.50.6000.34）",
      "SQL Server 2012（11.0.3128.0）",  "SQL Server 2014（12.0.6024.0）",
      "SQL Server 2016（13.0.6300.2）",  "SQL Server 2017（14.0.1000.169）",
      "SQL Server 2019（15.0.2000.5）",  "SQL Server 2022（16.0.1000.6）"};
  const std::vector<std::string_view> versions = standin::ServerVersionNames();
  ASSERT_EQ(versions.size(), names.size());
  for (std::size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(std::string(versions[i]));
    const Read r = ReadFrom(std::string(versions[i]), "sa", {});
    EXPECT_EQ(r.facts.Name(), names[i]);
    EXPECT_EQ(r.sent, versions[i] == "2000" ? kReads2000 : kReads2005);
    EXPECT_EQ(r.facts.Summary(), names[i] + "；登录在数据库中是用户 dbo，新建的表属于 dbo");
    EXPECT_TRUE(r.facts.lacking.empty());
    EXPECT_TRUE(r.facts.sees_other_sessions);
    EXPECT_EQ(upgrade::Refusals(r.facts), std::vector<std::string>{});
  }
  upgrade::ServerFacts later;
  later.product_version = "17.0.100.1";
  later.major = 17;
  EXPECT_EQ(later.Name(), "SQL Server（17.0.100.1）");
}

// Each kind of login, on the newest and the oldest version: what it may do, where its names go,
// whether it sees the other sessions, and what stops the upgrade.
TEST(ServerFacts, EachLoginIsJudgedByItsRightsAndWhereItsNamesGo) {
  using R = standin::Role;
  struct Case {
    const char* name;
    const char* version;
    const char* login;
    standin::LoginRights rights;
    std::string user, names_owner;
    std::vector<NeededRight> lacking;
    bool sees_others;
    std::vector<std::string> refusals;
  };
  const std::string rd_lacks =
      "数据库用户 rd 缺少升级所需的权限：CREATE TABLE（在数据库中建表）、架构 dbo 上的 "
      "ALTER（修改、删除 dbo 的表并为它们建索引）、INSERT（向 dbo 的表写入行）、UPDATE（修改 dbo "
      "的表中的行）。\n";
  const std::vector<Case> cases = {
      {"2022, a sysadmin", "2022", "boss", {{R::SysAdmin}, ""}, "dbo", "dbo", {}, true, {}},
      {"2022, db_datareader alone",
       "2022",
       "rd",
       {{R::DbDataReader}, ""},
       "rd",
       "dbo",
       {NeededRight::CreateTable, NeededRight::Alter, NeededRight::Insert, NeededRight::Update},
       false,
       {rd_lacks + kFix2005 + "rd 加入 db_owner：EXEC sp_addrolemember 'db_owner', N'rd'。"}},
      {"2022, db_datawriter and db_datareader",
       "2022",
       "rw",
       {{R::DbDataWriter, R::DbDataReader}, ""},
       "rw",
       "dbo",
       {NeededRight::CreateTable, NeededRight::Alter},
       false,
       {"数据库用户 rw 缺少升级所需的权限：CREATE TABLE（在数据库中建表）、架构 dbo 上的 "
        "ALTER（修改、删除 dbo 的表并为它们建索引）。\n" +
        kFix2005 + "rw 加入 db_owner：EXEC sp_addrolemember 'db_owner', N'rw'。"}},
      {"2022, db_ddladmin, db_datawriter and db_datareader: everything the upgrade needs",
       "2022",
       "dd",
       {{R::DbDdlAdmin, R::DbDataWriter, R::DbDataReader}, ""},
       "dd",
       "dbo",
       {},
       false,
       {}},
      {"2022, a db_owner whose default schema is clerk",
       "2022",
       "clerk",
       {{R::DbOwner}, "clerk"},
       "clerk",
       "clerk",
       {},
       false,
       {"数据库用户 clerk 的默认架构是 clerk，不是 dbo：升级新建的表会建在架构 clerk 中" +
        kClientUsesDbo +
        "解决办法：用数据库的所有者登录升级（例如 sa），或由管理员执行 ALTER USER [clerk] WITH "
        "DEFAULT_SCHEMA = dbo。"}},
      {"2000, db_datareader alone",
       "2000",
       "rd",
       {{R::DbDataReader}, ""},
       "rd",
       "rd",
       {NeededRight::CreateTable, NeededRight::Alter, NeededRight::Insert, NeededRight::Update},
       true,
       {rd_lacks + kFix2000,
        "登录在数据库中是用户 rd，不是数据库的所有者 dbo：在 SQL Server 2000 "
        "上，升级新建的表将属于 "
        "rd" +
            kClientUsesDbo + kFix2000}},
      {"2000, db_ddladmin, db_datawriter and db_datareader: its names are its own",
       "2000",
       "dd",
       {{R::DbDdlAdmin, R::DbDataWriter, R::DbDataReader}, ""},
       "dd",
       "dd",
       {},
       true,
       {"登录在数据库中是用户 dd，不是数据库的所有者 dbo：在 SQL Server 2000 "
        "上，升级新建的表将属于 "
        "dd" +
        kClientUsesDbo + kFix2000}},
      {"2000, a db_owner member that is not dbo",
       "2000",
       "clerk",
       {{R::DbOwner}, ""},
       "clerk",
       "clerk",
       {},
       true,
       {"登录在数据库中是用户 clerk，不是数据库的所有者 dbo：在 SQL Server 2000 "
        "上，升级新建的表将属于 clerk" +
        kClientUsesDbo + kFix2000}},
      {"2000, a sysadmin is dbo", "2000", "boss", {{R::SysAdmin}, ""}, "dbo", "dbo", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadFrom(c.version, c.login, c.rights);
    EXPECT_EQ(r.sent, std::string(c.version) == "2000" ? kReads2000 : kReads2005);
    EXPECT_EQ(r.facts.user, c.user);
    EXPECT_EQ(r.facts.names_owner, c.names_owner);
    EXPECT_EQ(r.facts.lacking, c.lacking);
    EXPECT_EQ(r.facts.sees_other_sessions, c.sees_others);
    EXPECT_EQ(upgrade::Refusals(r.facts), c.refusals);
  }
}

// Servers that are not SQL Server 2000 or later, as a driver answers for them: a server that does
// not know SERVERPROPERTY (195) and one whose @@VERSION names another product are refused with
// what they say of themselves; any other refusal of the version read is the server's error.
TEST(ServerFacts, AServerOlderThan2000OrNoSqlServerIsRefusedAndNamed) {
  struct Case {
    const char* name;
    int number;
    std::string banner;  // empty: @@VERSION fails too
    std::vector<std::string> refusals;
    const char* thrown;  // when the read throws instead
  };
  const std::string head =
      "服务器不是 SQL Server 2000 或更新的版本：它不认识读取版本号的 "
      "SERVERPROPERTY('ProductVersion')";
  const std::string fix =
      "。\n解决办法：UpVrek 支持 SQL Server 2000 到 2022，请先把数据库迁移到其中一个版本，再升级。";
  const std::vector<Case> cases = {
      {"SQL Server 7.0",
       195,
       "Microsoft SQL Server  7.00 - 7.00.1063 (Intel X86) \n\tApr  9 2002 14:18:16 ",
       {head + "。它报告的版本是：Microsoft SQL Server  7.00 - 7.00.1063 (Intel X86)" + fix},
       nullptr},
      {"no @@VERSION either", 195, "", {head + fix}, nullptr},
      {"another product",
       14216,
       "Adaptive Server Enterprise/15.7/EBF 22779",
       {head + "。它报告的版本是：Adaptive Server Enterprise/15.7/EBF 22779" + fix},
       nullptr},
      {"SQL Server failing the read",
       50000,
       "Microsoft SQL Server 2012 - 11.0.3128.0",
       {},
       "injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    driver.before = [&c](const std::string& batch) {
      if (batch == upgrade::VersionSelect()) throw platform::EDatabaseError("injected", c.number);
      if (batch == upgrade::BannerSelect() && c.banner.empty())
        throw platform::EDatabaseError("no", 137);
    };
    driver.answer = [&c](const std::string&) {
      return platform::ResultSet({""}, {{platform::Variant::Text(c.banner)}});
    };
    platform::TDatabase vrek(driver);
    vrek.DatabaseName = "VrekDB";
    vrek.SetConnected(true);
    platform::TQuery query;
    query.DatabaseName = "VrekDB";
    if (c.thrown) {
      try {
        upgrade::ReadServerFacts(query);
        ADD_FAILURE() << "no error";
      } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), c.thrown);
      }
    } else {
      const upgrade::ServerFacts f = upgrade::ReadServerFacts(query);
      EXPECT_FALSE(f.Supported());
      EXPECT_EQ(upgrade::Refusals(f), c.refusals);
    }
    EXPECT_EQ(driver.batches,
              (std::vector<std::string>{upgrade::VersionSelect(), upgrade::BannerSelect()}));
  }
}

// A lost connection or a stop of the program is no answer of the server's: it is thrown as it
// came, without asking anything more.
TEST(ServerFacts, ALostConnectionIsNoAnswer) {
  for (const char* state : {"08S01", "HYT00"}) {
    SCOPED_TRACE(state);
    FakeDriver driver;
    driver.before = [state](const std::string&) {
      throw platform::EDatabaseError("gone", 20047, state);
    };
    platform::TDatabase vrek(driver);
    vrek.DatabaseName = "VrekDB";
    vrek.SetConnected(true);
    platform::TQuery query;
    query.DatabaseName = "VrekDB";
    EXPECT_THROW(upgrade::ReadServerFacts(query), platform::EDatabaseError);
    EXPECT_EQ(driver.batches, std::vector<std::string>{upgrade::VersionSelect()});
  }
}

}  // namespace
