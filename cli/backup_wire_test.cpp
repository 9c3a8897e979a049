// upvrek-cli backup as an administrator takes it: the program, its settings and data source,
// unixODBC and FreeTDS, and sqlstandin writing the file as a server's service account would. A
// backup before the upgrade, restored over ODBC, is the register before the upgrade, whole; a
// second backup to the same file leaves the first; a login that may back up but not verify stops
// the run before it changes anything.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "backup_report.h"
#include "files.h"
#include "listener_log.h"
#include "platform/odbc_driver.h"
#include "process.h"
#include "server_facts.h"
#include "settings.h"
#include "standin/engine.h"

namespace {

using vrektest::DigitCoded;
using vrektest::ProgramRun;
using namespace std::chrono_literals;

class BackupWire : public testing::Test {
 protected:
  // Serves the old register playing `year`, saving the database when stopped; a data source for
  // the program and for this process, which restores. It is named after the listener's port: the
  // driver manager answers a data source's settings from what it read of that name during the
  // last 20 seconds (unixODBC, odbcinst/SQLGetPrivateProfileString.c, _save_ini_cache), so a
  // second case in this process under the same name would reach the first case's listener.
  void Start(const std::string& year, const std::vector<std::string>& more = {}) {
    std::vector<std::string> options = {"--sql-server", year,
                                        "--load",       vrektest::FixturePath("old_register.sql"),
                                        "--log",        Path("log.jsonl"),
                                        "--save",       Path("saved.sql")};
    options.insert(options.end(), more.begin(), more.end());
    server_ = std::make_unique<vrektest::Standin>(options);
    ASSERT_TRUE(server_->Started()) << server_->FirstLine();
    source_ = "VrekODBC" + server_->PortText();
    vrektest::UseDataSources(
        dir_.Path(), vrektest::FreeTdsSource(source_, VREK_TDS_ODBC_DRIVER, server_->PortText()));
    Settings("sa");
  }

  void Settings(const std::string& user) {
    dir_.Write("vrek.reg", vrektest::SettingsText(source_, DigitCoded(user), DigitCoded("")));
  }

  std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }

  ProgramRun Program(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VREK_UPVREK_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    vrektest::RunOptions options;
    options.env = {"ODBCINI=" + Path("odbc.ini"), "ODBCSYSINI=" + dir_.Path(),
                   "VREK_REGISTRY=" + Path("vrek.reg")};
    options.limit = 60s;
    ProgramRun r = vrektest::RunProgram(argv, options);
    r.err = std::regex_replace(r.err, std::regex("用时 [0-9]+ 秒"), "用时 N 秒");
    return r;
  }

  std::vector<std::string> Log() { return vrektest::ReadLoggedBatches(Path("log.jsonl")); }

  // Restores set `position` over the register through ODBC as sa, from master. A program that
  // has just ended may still be in the database for a moment: 3101 is tried again, for up to 5 s.
  void Restore(int position) {
    platform::OdbcDriver driver;
    std::unique_ptr<platform::Connection> c = driver.Connect(source_, "sa", "");
    c->Execute("USE master");
    const std::string restore =
        "RESTORE DATABASE [vrek] FROM DISK = " + vrekcli::QuotedFile(File()) +
        " WITH FILE = " + std::to_string(position) + ", REPLACE";
    for (int attempt = 0;; ++attempt) {
      try {
        c->Execute(restore);
        return;
      } catch (const platform::EDatabaseError& e) {
        ASSERT_TRUE(e.Number() == 3101 && attempt < 50) << e.what();
        std::this_thread::sleep_for(100ms);
      }
    }
  }

  std::string File() const { return Path("vrek.bak"); }

  vrektest::TempDir dir_;
  std::unique_ptr<vrektest::Standin> server_;
  std::string source_;  // the data source's name
};

std::vector<std::string> Batches(int major, const std::string& file, int position) {
  const vrekcli::BackupStatements s =
      vrekcli::BackupBatches(major, "vrek", file, std::to_string(position));
  return {"select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))", "select DB_NAME()",
          s.backup, s.header, s.verify};
}

using vrektest::BackupEcho;
using vrektest::BackupProgress;
using vrektest::BackupProgressUntilVerification;
using vrektest::BackupVerified;

// A backup, the upgrade, a second backup to the same file; set 1 restored is the register as it
// was before the upgrade, compared whole with the same fixture loaded here.
struct Version {
  const char* year;
  int major;
};

class BackupWireVersions : public BackupWire, public testing::WithParamInterface<Version> {};

TEST_P(BackupWireVersions, TheFirstBackupRestoredIsTheRegisterBeforeTheUpgrade) {
  const Version& c = GetParam();
  {
    Start(c.year);
    const bool y2000 = c.major < 9;
    const ProgramRun first = Program({"backup", File()});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out,
              BackupEcho(Batches(c.major, File(), 1)) + BackupVerified(File(), 1, y2000));
    EXPECT_EQ(first.err, BackupProgress(File(), 1, y2000));
    EXPECT_EQ(Log(), Batches(c.major, File(), 1));
    const ProgramRun run = Program({"run", "--keep", dir_.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    const ProgramRun second = Program({"backup", File()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out,
              BackupEcho(Batches(c.major, File(), 2)) + BackupVerified(File(), 2, y2000));
    Restore(1);
    ASSERT_EQ(server_->Stop(), 0);
    standin::Database before("vrek");
    before.LoadScript(vrektest::ReadFixture("old_register.sql"));
    EXPECT_EQ(vrektest::ReadFile(Path("saved.sql")), before.DumpScript());
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, BackupWireVersions,
                         testing::Values(Version{"2022", 16}, Version{"2000", 8}),
                         [](const testing::TestParamInfo<Version>& info) {
                           return std::string("v") + info.param.year;
                         });

// A db_owner from SQL Server 2008 on may back up but not verify. run --backup refuses it from the
// server's facts before the backup: only the two reads reach the server. `backup` alone writes the
// backup, HEADERONLY is refused, and the right is named. FreeTDS reports the more severe 3013
// before the 262 that caused it: the program looks for 262 among all the batch's errors.
TEST_F(BackupWire, ALoginThatMayBackUpButNotVerifyStopsTheRun) {
  Start("2022", {"--login", "clerk:", "--role", "clerk=db_owner"});
  Settings("clerk");
  const ProgramRun r = Program({"run", "--backup", File()});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> reads = {Batches(16, File(), 1)[0], upgrade::LoginSelect(16)};
  EXPECT_EQ(r.out, BackupEcho(reads));
  EXPECT_EQ(r.err,
            "升级之前检查了服务器和登录，发现以下问题，数据库未作任何改动：\n"
            "登录缺少验证备份所需的权限：CREATE DATABASE（SQL Server 2022（16.0.1000.6） "
            "读取和验证备份文件需要它，SQL Server 2008 起如此）。\n解决办法：请用 sysadmin 或 "
            "dbcreator 角色的成员登录，或由管理员把这个登录加入 dbcreator：EXEC "
            "sp_addsrvrolemember N'登录名', 'dbcreator'。\n"
            "备份未开始。\n");
  EXPECT_EQ(Log(), reads);

  const ProgramRun alone = Program({"backup", File()});
  EXPECT_EQ(alone.status, 1);
  const std::vector<std::string> batches = Batches(16, File(), 1);
  const std::vector<std::string> sent(batches.begin(), batches.begin() + 4);
  EXPECT_EQ(alone.out, BackupEcho(sent));
  const std::string progress = BackupProgressUntilVerification(File());
  EXPECT_EQ(alone.err, progress +
                           "[FreeTDS][SQL Server]RESTORE HEADERONLY is terminating abnormally.\n"
                           "[FreeTDS][SQL Server]CREATE DATABASE permission denied in database "
                           "'master'.\n"
                           "备份已写入服务器上的文件 " +
                           File() +
                           "，但未验证：当前登录没有 CREATE DATABASE 权限，也不是 dbcreator "
                           "角色的成员，SQL Server 2008 起读取和验证备份文件需要它。备份保留在"
                           "文件中，请用有此权限的登录验证它。\n");
  std::vector<std::string> all = reads;
  all.insert(all.end(), sent.begin(), sent.end());
  EXPECT_EQ(Log(), all);
}

// A folder the server does not have: SQL Server's 3201 and 3013, and nothing written.
TEST_F(BackupWire, APathTheServerCannotWrite) {
  Start("2022");
  const std::string file = Path("no/such/vrek.bak");
  const ProgramRun r = Program({"backup", file});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> batches = Batches(16, file, 1);
  EXPECT_EQ(r.out, BackupEcho(std::vector<std::string>(batches.begin(), batches.begin() + 3)));
  EXPECT_EQ(r.err, "正在把数据库 vrek 备份到服务器上的文件 " + file +
                       "（仅复制备份（COPY_ONLY），带校验和（CHECKSUM），追加为新的备份集）……\n"
                       "[FreeTDS][SQL Server]Cannot open backup device '" +
                       file +
                       "'. Operating system error 3(The system cannot find the path specified.).\n"
                       "[FreeTDS][SQL Server]BACKUP DATABASE is terminating abnormally.\n"
                       "备份失败：服务器上的文件 " +
                       file + " 中没有写入新的备份集。\n");
}

}  // namespace
