// What depends on the tables the upgrade drops and creates anew, on SQL Server 2000 and 2022: a
// foreign key or a schema-bound view or function that would make the server refuse a drop stops
// the run before any change (the error box, the start button left disabled, the database as it
// was); the grants and a trigger a drop takes are named, kept in the second file beside the kept
// script, and back as they were once that file is run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dump_compare.h"
#include "files.h"
#include "platform/private_file.h"
#include "standin/server_version.h"
#include "upgrade_fixture.h"

namespace {

const char kRefusalHead[] =
    "升级无法执行，已在改动数据库之前停止，数据库没有任何改动：其他对象依赖于升级要删除并重建的表，"
    "SQL Server 会拒绝删除它们，升级将在那里中断：";
const char kRefusalAdvice[] =
    "\n请先删除这些外键、视图或函数（升级完成后可按新表重新建立，见管理员手册），然后重新升级。";

// Everything a select gives, rendered whole.
std::string Rendered(standin::Database& db, const std::string& select,
                     const std::string& login = "sa") {
  standin::SessionInfo who;
  who.login = login;
  standin::Session session(db, who);
  return standin::Render(session.Execute(select));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void PlayServer(Upgrade& up, const char* version) {
  const standin::ServerVersion* server = standin::FindServerVersion(version);
  ASSERT_NE(server, nullptr) << version;
  up.db.PlayServer(*server);
}

struct Blocker {
  const char* name;
  const char* version;
  std::vector<std::string> create;  // batches that make it
  std::string line;                 // its line in the refusal
  Transcript probe;                 // the guard probe of the block whose drop it blocks
  std::string remove;               // the batch that takes it away again
};

void PrintTo(const Blocker& b, std::ostream* os) { *os << b.name; }

class Blocked : public testing::TestWithParam<Blocker> {};

// The refusal comes after the reads of the start: what the server is, the lock, the check, what
// depends on the dropped tables and the probe of the one block whose drop is refused; nothing else
// reaches the server. Once the blocker is gone, the next run completes.
TEST_P(Blocked, TheRunStopsBeforeAnyChangeNamingTheObjectAndTheStatement) {
  const Blocker& b = GetParam();
  Upgrade up(ReadFixture("old_register.sql"));
  PlayServer(up, b.version);
  for (const std::string& batch : b.create) up.Exec(batch);
  const std::string before = vrektest::Normalized(up.db.DumpScript());

  const RunResult refused = up.Run();
  EXPECT_EQ(refused.shown, std::vector<platform::ShownMessageBox>{
                               ErrorBox(kRefusalHead + ("\n  " + b.line) + kRefusalAdvice)});
  EXPECT_FALSE(refused.start_enabled);
  const Transcript start =
      std::string(b.version) == "2000" ? ServerReadsOf2000() + Lock() : RunStart();
  EXPECT_EQ(refused.sent, start + CheckOnOldRegister() + Dependents() + b.probe);
  EXPECT_EQ(vrektest::Normalized(up.db.DumpScript()), before);
  EXPECT_EQ(refused.kept_file, "");
  EXPECT_EQ(refused.losses, std::vector<std::string>{});

  up.Exec(b.remove);
  const RunResult next = up.Run();
  EXPECT_EQ(next.shown, std::vector<platform::ShownMessageBox>{kDoneBox});
}

INSTANTIATE_TEST_SUITE_P(
    Registers, Blocked,
    testing::Values(
        Blocker{"a_key_to_the_persons_2022",
                "2022",
                {"create table lib_duty (du_id int, du_pe_no int constraint FK_duty_people "
                 "references lib_people)"},
                "“drop table lib_people”：表 lib_duty 的外键 FK_duty_people 引用 lib_people（错误 "
                "3726）",
                UpgradedSlice(3, 4),
                "alter table lib_duty drop constraint FK_duty_people"},
        Blocker{"a_key_to_the_persons_2000",
                "2000",
                {"create table lib_duty (du_id int, du_pe_no int)",
                 "alter table lib_duty add constraint FK_duty_people foreign key (du_pe_no) "
                 "references lib_people (pe_no)"},
                "“drop table lib_people”：表 lib_duty 的外键 FK_duty_people 引用 lib_people（错误 "
                "3726）",
                UpgradedSlice(3, 4),
                "drop table lib_duty"},
        Blocker{
            "a_bound_view_of_the_units_2000",
            "2000",
            {"create view v_unit with schemabinding as select un_id, un_unit from dbo.lib_unit"},
            "“drop table lib_unit”：视图 v_unit 以 WITH SCHEMABINDING 绑定 lib_unit（错误 3729）",
            UpgradedSlice(2, 3),
            "drop view v_unit"},
        Blocker{
            "a_bound_view_of_the_units_2022",
            "2022",
            {"create view v_unit with schemabinding as select un_id, un_unit from dbo.lib_unit"},
            "“drop table lib_unit”：视图 v_unit 以 WITH SCHEMABINDING 绑定 lib_unit（错误 3729）",
            UpgradedSlice(2, 3),
            "drop view v_unit"},
        Blocker{"a_bound_function_of_the_orders_2022",
                "2022",
                {"create function f_orders() returns table with schemabinding as return (select "
                 "lp_useno from dbo.lib_lsoutorder)"},
                "“drop table lib_lsoutorder”：函数 f_orders 以 WITH SCHEMABINDING 绑定 "
                "lib_lsoutorder（错误 3729）",
                UpgradedSlice(3, 4),
                "drop function f_orders"}),
    [](const testing::TestParamInfo<Blocker>& info) { return std::string(info.param.name); });

// A view without SCHEMABINDING and a key of a table to itself do not keep the server from the
// drop: the run goes on, and the view reads the new table.
TEST(Dependents, WhatTheServerDropsAnywayStopsNothing) {
  Upgrade up(ReadFixture("old_register.sql"));
  PlayServer(up, "2022");
  up.Exec("create view v_people as select pe_no, pe_name from lib_people");
  up.Exec("alter table lib_people add pe_boss int constraint FK_people_boss references lib_people");
  const RunResult run = up.Run();
  EXPECT_EQ(run.shown, std::vector<platform::ShownMessageBox>{kDoneBox});
  EXPECT_NE(std::find(run.sent.begin(), run.sent.end(), "drop table lib_people"), run.sent.end());
  EXPECT_EQ(Rendered(up.db,
                     "select name, xtype from sysobjects where name in ('v_people', "
                     "'FK_people_boss')"),
            "columns name varchar(128) not null, xtype char(2) not null\nrow 'v_people', 'V '\n"
            "done count 1\n");
}

// An upgraded register whose new lib_people a site has since given a key of another table to:
// the run drops nothing, so the key stops nothing; the only read more is the probe that tells the
// re-keying will not run.
TEST(Dependents, AKeyToTheUpgradedPersonsStopsNoLaterRun) {
  Upgrade up(ReadFixture("old_register.sql"));
  PlayServer(up, "2022");
  ASSERT_EQ(up.Run().shown, std::vector<platform::ShownMessageBox>{kDoneBox});
  up.Exec(
      "create table lib_duty (du_id int, du_pe_no char(9) constraint FK_duty_people "
      "references lib_people)");
  const std::string before = vrektest::Normalized(up.db.DumpScript());
  const RunResult again = up.Run();
  EXPECT_EQ(again.shown, std::vector<platform::ShownMessageBox>{kDoneBox});
  EXPECT_EQ(again.sent, RunStart() + CheckOnUpgraded() + Dependents() + UpgradedSlice(3, 4) +
                            UpgradedRun() + CheckOnUpgraded());
  EXPECT_EQ(vrektest::Normalized(up.db.DumpScript()), before);
}

// A run broken inside the copy of the persons leaves the old lib_people, which only the repair
// drops; a key to it refuses that repair when it is accepted, before the repair sends anything,
// and is no obstacle when it is declined.
TEST(Dependents, ARepairThatWouldDropAReferencedTableIsRefusedWhenAccepted) {
  Upgrade up(ReadFixture("old_register.sql"));
  PlayServer(up, "2022");
  up.db.FailWhen(
      [n = 0](std::size_t, std::string_view text) mutable {
        return text.rfind("insert into lib_peopletmp values(", 0) == 0 && ++n == 5;
      },
      50000, "Injected fault.");
  up.Run();
  up.db.ClearFaults();
  up.Exec(
      "create table lib_duty (du_id int, du_pe_no int constraint FK_duty_people references "
      "lib_people)");
  const std::string broken = vrektest::Normalized(up.db.DumpScript());

  const RunResult accepted = up.Run();  // the offer's default answer is Yes
  ASSERT_EQ(accepted.shown.size(), 2u);
  EXPECT_EQ(accepted.shown[0].icon, platform::MsgIcon::Question);
  EXPECT_EQ(accepted.shown[1],
            ErrorBox(kRefusalHead +
                     std::string("\n  “drop table lib_people”：表 lib_duty 的外键 FK_duty_people "
                                 "引用 lib_people（错误 3726）") +
                     kRefusalAdvice));
  EXPECT_FALSE(accepted.start_enabled);
  EXPECT_EQ(vrektest::Normalized(up.db.DumpScript()), broken);
  for (const std::string& batch : accepted.sent)
    EXPECT_TRUE(ChangesNothing(batch)) << "sent " << batch;

  up.answer = DeclineRepair;
  const RunResult declined = up.Run();
  ASSERT_FALSE(declined.shown.empty());
  EXPECT_EQ(declined.shown.back().text.rfind("升级未完成：\n", 0), 0u) << declined.shown.back();
}

// The grants and the trigger of the unit dictionary, as the catalog holds them.
std::string Grants(standin::Database& db) {
  return Rendered(db,
                  "select OBJECT_NAME(id), USER_NAME(uid), action, protecttype, grantor from "
                  "sysprotects order by 1, 2, 3");
}
std::string Triggers(standin::Database& db) {
  return Rendered(db,
                  "select name, xtype, OBJECT_NAME(parent_obj), OBJECTPROPERTY(id, 'IsTrigger') "
                  "from sysobjects where xtype = 'TR'") +
         Rendered(db, "select OBJECT_NAME(id), colid, text from syscomments order by 1, 2");
}

class Kept : public testing::TestWithParam<const char*> {};

// A grant to a clerk who is only public, one to public and an audit trigger on lib_unit: the run
// completes, names each as a loss, and keeps them in the second file (owner-only, beside the kept
// script, which holds none of them). The upgraded table has neither, and the clerk gets 229; the
// second file run by hand gives both back as they were.
TEST_P(Kept, GrantsAndATriggerAreNamedKeptAndBackOnceTheSecondFileIsRun) {
  Upgrade up(ReadFixture("old_register.sql"));
  PlayServer(up, GetParam());
  standin::LoginRights clerk;
  clerk.roles = {standin::Role::Public};
  up.db.DefineLogin("clerk", clerk);
  up.Exec("grant select on lib_unit to clerk");
  up.Exec("grant insert on lib_unit to public");
  up.Exec("create table lib_unit_audit (au_id int, au_when datetime)");
  const std::string trigger =
      "create trigger tr_unit_audit on lib_unit for insert, update, delete as\n"
      "-- 记录计量单位的每次改动\n"
      "insert into lib_unit_audit select un_id, getdate() from inserted\n";
  up.Exec(trigger);
  const std::string grants = Grants(up.db), triggers = Triggers(up.db);
  const std::string clerk_reads = Rendered(up.db, "select count(*) from lib_unit", "clerk");
  ASSERT_EQ(clerk_reads, "columns  int null\nrow 9\ndone count 1\n");

  const RunResult run = up.Run();
  EXPECT_EQ(run.shown, std::vector<platform::ShownMessageBox>{kDoneBox});
  EXPECT_EQ(run.losses, (std::vector<std::string>{
                            "将丢失：lib_unit 中 3 个自定义单位：件、令、辆",
                            "将丢失：lib_unit 上授予 public 的 INSERT 权限",
                            "将丢失：lib_unit 上授予 clerk 的 SELECT 权限",
                            "将丢失：lib_unit 的触发器 tr_unit_audit",
                            "将丢失：lib_lsoutorder 的 3 行",
                            "将丢失：lib_people 的列 pe_memo（7 行有值）",
                            "将丢失：lib_people.pe_bdate 中 7 个时间（只保留日期）",
                        }));
  const std::string kept = up.keep_dir.Path() + "/UpVrek_kept_" + kRunStamp + ".sql";
  EXPECT_EQ(run.kept_file, kept);
  EXPECT_EQ(run.kept_extras,
            up.keep_dir.Path() + "/UpVrek_kept_" + kRunStamp + "_权限与触发器.sql");
  EXPECT_EQ(ModeOf(run.kept_extras), 0600u);
  EXPECT_EQ(
      vrektest::ReadFile(run.kept_extras),
      "\xEF\xBB\xBF"
      "-- UpVrek 保存的权限与触发器：升级（2026-12-13 09:00:00 开始）删除并重建下列各表时，"
      "随表一起删除的权限和触发器，按数据库中原有的定义。\n"
      "-- 升级不会执行本文件。升级完成之后，请先确认它们对新表仍然合适（新表的列可能与旧表不同），"
      "然后在同一数据库中以执行升级的登录名执行本文件（例如 sqlcmd -d 数据库 -i 本文件，"
      "或在 SQL Server Management Studio 中打开后执行），即可恢复它们。\n"
      "-- 若原来只授予了部分列的权限，这里写的是整个表的权限，请执行之前改回列的权限。\n"
      "\n-- lib_unit 上的权限\n"
      "GRANT INSERT ON [lib_unit] TO public\nGO\n"
      "GRANT SELECT ON [lib_unit] TO [clerk]\nGO\n"
      "\n-- lib_unit 的触发器 tr_unit_audit\nGO\n" +
          trigger + "GO\n");
  // The kept script restores the side tables alone, whole, on a fresh server.
  const std::string script = vrektest::ReadFile(kept);
  EXPECT_EQ(script.find("GRANT"), std::string::npos);
  EXPECT_EQ(script.find("trigger"), std::string::npos);
  standin::Database fresh;
  EXPECT_NO_THROW(fresh.LoadScript(script));

  const std::string none =
      "columns  nvarchar(128) null,  nvarchar(128) null, action smallint null, protecttype "
      "smallint null, grantor smallint null\ndone count 0\n";
  EXPECT_EQ(Grants(up.db), none);
  EXPECT_EQ(Rendered(up.db, "select count(*) from lib_unit", "clerk").rfind("error 229/14/5: ", 0),
            0u);

  up.db.LoadScript(vrektest::ReadFile(run.kept_extras));
  EXPECT_EQ(Grants(up.db), grants);
  EXPECT_EQ(Triggers(up.db), triggers);
  EXPECT_EQ(Rendered(up.db, "select count(*) from lib_unit", "clerk"),
            "columns  int null\nrow 27\ndone count 1\n");
}

INSTANTIATE_TEST_SUITE_P(Versions, Kept, testing::Values("2000", "2022"),
                         [](const auto& info) { return std::string("SqlServer") + info.param; });

// Writes of the second file fail as on a full disk; the kept script is written as usual.
class FullExtras : public platform::PrivateFile {
 public:
  explicit FullExtras(std::unique_ptr<platform::PrivateFile> inner) : inner_(std::move(inner)) {}
  const std::string& Path() const override { return inner_->Path(); }
  void Write(std::string_view) override { throw platform::EFileError(Path(), "磁盘空间不足"); }
  void Sync() override { inner_->Sync(); }

 private:
  std::unique_ptr<platform::PrivateFile> inner_;
};

// The grants of a table that cannot be kept keep the table: the run stops before its drop, the
// grant still in place; once the disk has room, the next run completes.
TEST(Dependents, GrantsThatCannotBeKeptStopTheRunBeforeTheDrop) {
  Upgrade up(ReadFixture("old_register.sql"));
  PlayServer(up, "2022");
  up.Exec("grant select on lib_unit to public");
  up.create_kept_file = [](const std::string& path) -> std::unique_ptr<platform::PrivateFile> {
    auto file = platform::CreatePrivateFile(path);
    if (path.find("_权限与触发器.sql") == std::string::npos) return file;
    return std::make_unique<FullExtras>(std::move(file));
  };
  const RunResult stopped = up.Run();
  const std::string extras = up.keep_dir.Path() + "/UpVrek_kept_" + kRunStamp + "_权限与触发器.sql";
  EXPECT_EQ(
      stopped.shown,
      std::vector<platform::ShownMessageBox>{ErrorBox(
          "表 lib_unit 的权限与触发器无法写入文件 " + extras +
          "：磁盘空间不足。升级已在删除 lib_unit 之前停止，lib_unit 没有被删除。排除原因后再次"
          "升级（upvrek-cli repair，或再次开始升级并选择立即修复）即可完成。")});
  ASSERT_FALSE(stopped.sent.empty());
  EXPECT_EQ(stopped.sent.back(), "select * from lib_unit");
  EXPECT_EQ(Rendered(up.db, "select OBJECT_NAME(id), USER_NAME(uid) from sysprotects"),
            "columns  nvarchar(128) null,  nvarchar(128) null\nrow 'lib_unit', 'public'\n"
            "done count 1\n");

  up.create_kept_file = nullptr;
  const RunResult next = up.Run();
  ASSERT_FALSE(next.shown.empty());
  EXPECT_EQ(next.shown.back(), kDoneBox);
  ASSERT_GE(next.losses.size(), 2u);
  EXPECT_EQ(next.losses[1], "将丢失：lib_unit 上授予 public 的 SELECT 权限");
  // The stopped run left no second file; the next one left its own beside its kept script.
  EXPECT_FALSE(std::filesystem::exists(extras));
  EXPECT_EQ(next.kept_extras,
            up.keep_dir.Path() + "/UpVrek_kept_" + kRunStamp + "_2_权限与触发器.sql");
}

}  // namespace
