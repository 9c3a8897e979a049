// upvrek-cli backup, run --backup, repair --backup and plan --backup over the in-process stand-in:
// the batches each server version gets, the backup restored against the database before the
// upgrade, a second backup to the same file, a damaged set, a login that may back up but not
// verify, and every batch of the backup broken in turn with nothing of the upgrade sent after it.
#include "backup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup_report.h"
#include "cli.h"
#include "files.h"
#include "json_text.h"
#include "platform/standin_driver.h"
#include "server_facts.h"
#include "settings.h"
#include "standin/engine.h"
#include "standin/server_version.h"

namespace {

using vrektest::DigitCoded;

// The stand-in's driver, with a hook that sees each batch just before it is sent.
class HookedDriver : public platform::Driver {
 public:
  using Hook = std::function<void(std::string_view batch)>;
  HookedDriver(standin::Database& db, Hook hook) : inner_(db), hook_(std::move(hook)) {}
  std::unique_ptr<platform::Connection> Connect(const std::string& alias, const std::string& user,
                                                const std::string& password) override {
    return std::make_unique<Conn>(inner_.Connect(alias, user, password), hook_);
  }
  void SetBatchTimeout(int seconds) override { inner_.SetBatchTimeout(seconds); }
  void SetInfoSink(platform::InfoSink sink) override { inner_.SetInfoSink(std::move(sink)); }

 private:
  class Conn : public platform::Connection {
   public:
    Conn(std::unique_ptr<platform::Connection> inner, const Hook& hook)
        : inner_(std::move(inner)), hook_(hook) {}
    void Execute(std::string_view batch) override {
      if (hook_) hook_(batch);
      inner_->Execute(batch);
    }
    platform::ResultSet Open(std::string_view batch) override {
      if (hook_) hook_(batch);
      return inner_->Open(batch);
    }

   private:
    std::unique_ptr<platform::Connection> inner_;
    const Hook& hook_;
  };
  platform::StandinDriver inner_;
  Hook hook_;
};

struct CliRun {
  int status = -1;
  std::string out, err;
};

class CliBackup : public testing::Test {
 protected:
  void SetUp() override { Login("sa"); }
  void TearDown() override { unsetenv("VREK_REGISTRY"); }

  // The settings name this login (its password is not checked by the stand-in).
  void Login(const std::string& user) {
    setenv("VREK_REGISTRY",
           dir_.Write("vrek.reg",
                      vrektest::SettingsText("VrekTest", DigitCoded(user), DigitCoded("pw")))
               .c_str(),
           1);
  }

  void Play(const char* year) {
    const standin::ServerVersion* v = standin::FindServerVersion(year);
    ASSERT_NE(v, nullptr);
    db_.PlayServer(*v);
  }

  CliRun Invoke(const std::vector<std::string>& args,
                const std::function<int()>& stop_signal = nullptr) {
    std::ostringstream out, err;
    CliRun r;
    r.status = vrekcli::RunCli(
        args, [this] { return std::make_unique<HookedDriver>(db_, hook_); }, out, err, stop_signal);
    r.out = out.str();
    // How long a step took changes from run to run.
    r.err = std::regex_replace(err.str(), std::regex("用时 [0-9]+ 秒"), "用时 N 秒");
    return r;
  }

  std::vector<std::string> Logged() const {
    std::vector<std::string> texts;
    for (const auto& e : db_.Log()) texts.push_back(e.text);
    return texts;
  }

  // The outcome of a batch run as sa, rendered.
  std::string Sql(const std::string& sql) {
    standin::Session s(db_);
    return standin::Render(s.Execute(sql));
  }

  // Restores set `position` of the file over the database, as an administrator would.
  void Restore(int position) {
    standin::Session s(db_);
    const standin::BatchOutcome out =
        s.Execute("USE master\nRESTORE DATABASE vrek FROM DISK = " + vrekcli::QuotedFile(File()) +
                  " WITH FILE = " + std::to_string(position) + ", REPLACE");
    ASSERT_FALSE(out.Failed()) << out.FirstError()->text;
  }

  // How many sets the file holds.
  std::size_t Sets() {
    standin::Session s(db_);
    const standin::BatchOutcome out =
        s.Execute("RESTORE HEADERONLY FROM DISK = " + vrekcli::QuotedFile(File()));
    if (out.Failed() || out.statements.empty()) return 0;
    return out.statements.back().rows.size();
  }

  std::string File() const { return dir_.Path() + "/备份 vrek's.bak"; }

  vrektest::TempDir dir_;
  standin::Database db_{"vrek"};
  HookedDriver::Hook hook_;
};

// The batches of a backup to File() on a server of this major version, set `position`.
std::vector<std::string> BackupBatches(int major, const std::string& file, int position) {
  const vrekcli::BackupStatements s =
      vrekcli::BackupBatches(major, "vrek", file, std::to_string(position));
  return {"select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))", "select DB_NAME()",
          s.backup, s.header, s.verify};
}

// The same before an upgrade (run --backup, repair --backup): the server's facts are read first.
std::vector<std::string> BeforeUpgrade(int major, const std::string& file, int position) {
  std::vector<std::string> batches = BackupBatches(major, file, position);
  batches.insert(batches.begin() + 1, upgrade::LoginSelect(major));
  return batches;
}

using vrektest::BackupEcho;
using vrektest::BackupProgress;
using vrektest::BackupProgressUntilVerification;
using vrektest::BackupVerified;

// On each version the backup sends its five batches, and only them, and changes nothing; SQL
// Server 2000 gets its own forms and is told of the base of differential backups.
TEST_F(CliBackup, EachVersionGetsItsBatches) {
  struct Case {
    const char* year;
    int major;
  };
  for (const Case& c : {Case{"2000", 8}, Case{"2005", 9}, Case{"2008", 10}, Case{"2022", 16}}) {
    SCOPED_TRACE(c.year);
    std::filesystem::remove(File());
    Play(c.year);
    db_.ClearLog();
    const std::string before = db_.DumpScript();
    const CliRun r = Invoke({"backup", File()});
    const std::vector<std::string> batches = BackupBatches(c.major, File(), 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BackupEcho(batches) + BackupVerified(File(), 1, c.major < 9));
    EXPECT_EQ(r.err, BackupProgress(File(), 1, c.major < 9));
    EXPECT_EQ(Logged(), batches);
    EXPECT_EQ(db_.DumpScript(), before);
    EXPECT_EQ(Sets(), 1u);
  }
  // The quoting: ] doubled in the name, ' in the file.
  EXPECT_EQ(vrekcli::BackupBatches(16, "a]b", "C:\\x'y.bak", "3").backup,
            "BACKUP DATABASE [a]]b] TO DISK = N'C:\\x''y.bak' WITH COPY_ONLY, CHECKSUM, NOINIT, "
            "STATS = 10");
}

// A backup before the upgrade, restored, is the database before the upgrade, whole; a second
// backup to the same file is set 2, and set 1 stays as it was.
TEST_F(CliBackup, TheBackupRestoredIsTheDatabaseBeforeTheUpgrade) {
  Play("2022");
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  const std::string before = db_.DumpScript();
  db_.ClearLog();
  const CliRun run = Invoke({"run", "--backup", File(), "--keep", dir_.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> batches = BeforeUpgrade(16, File(), 1);
  const std::string backed_up = BackupEcho(batches) + BackupVerified(File(), 1, false);
  ASSERT_EQ(run.out.substr(0, backed_up.size()), backed_up);
  // The upgrade follows with its own numbering, after the backup's six batches.
  const std::string first = "-- 批 1\n";
  EXPECT_EQ(run.out.substr(backed_up.size(), first.size()), first);
  const std::vector<std::string> log = Logged();
  ASSERT_GT(log.size(), batches.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), batches);
  const std::string upgraded = db_.DumpScript();
  ASSERT_NE(upgraded, before);

  const CliRun second = Invoke({"backup", File()});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            BackupEcho(BackupBatches(16, File(), 2)) + BackupVerified(File(), 2, false));
  EXPECT_EQ(Sets(), 2u);
  Restore(1);
  EXPECT_EQ(db_.DumpScript(), before);
  Restore(2);
  EXPECT_EQ(db_.DumpScript(), upgraded);
}

// The set is damaged between its backup and its verification: the verification fails, the
// backup is not trusted, and nothing of the upgrade is sent.
TEST_F(CliBackup, ADamagedSetFailsVerificationAndTheRunDoesNotBegin) {
  Play("2022");
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  const std::string before = db_.DumpScript();
  db_.ClearLog();
  hook_ = [this](std::string_view batch) {
    if (batch.rfind("RESTORE VERIFYONLY", 0) != 0) return;
    std::string bytes = vrektest::ReadFile(File());
    ASSERT_GT(bytes.size(), 100u);
    bytes[bytes.size() - 50] ^= 0x01;
    std::ofstream(File(), std::ios::binary) << bytes;
  };
  const CliRun r = Invoke({"run", "--backup", File()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, BackupEcho(BeforeUpgrade(16, File(), 1)));
  std::string progress = BackupProgress(File(), 1, false);
  progress.resize(progress.find("  已完成", progress.find("正在验证")));
  EXPECT_EQ(r.err, progress +
                       "Damage to the backup set was detected.\n"
                       "VERIFY DATABASE is terminating abnormally.\n"
                       "备份已写入服务器上的文件 " +
                       File() +
                       "，但未能验证，不能信任这个备份集。\n"
                       "升级未开始，数据库未作改动。\n");
  EXPECT_EQ(Logged(), BeforeUpgrade(16, File(), 1));
  EXPECT_EQ(db_.DumpScript(), before);
}

// Each of the backup's batches fails in turn, as the server fails it: run --backup and repair
// --backup stop there and send nothing more; the database is as it was.
TEST_F(CliBackup, EveryBatchOfTheBackupBrokenStopsTheRun) {
  Play("2022");
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  const std::string before = db_.DumpScript();
  const std::vector<std::string> batches = BeforeUpgrade(16, File(), 1);
  const std::string reads = "备份未开始：读取服务器版本和数据库名称失败。\n";
  const std::string not_written =
      "备份失败：服务器上的文件 " + File() + " 中没有写入新的备份集。\n";
  const std::string unverified =
      "备份已写入服务器上的文件 " + File() + "，但未能验证，不能信任这个备份集。\n";
  const std::string no_right =
      "备份已写入服务器上的文件 " + File() +
      "，但未验证：当前登录没有 CREATE DATABASE 权限，也不是 dbcreator 角色的成员，SQL Server "
      "2008 起读取和验证备份文件需要它。备份保留在文件中，请用有此权限的登录验证它。\n";
  const std::string started =
      "正在把数据库 vrek 备份到服务器上的文件 " + File() +
      "（仅复制备份（COPY_ONLY），带校验和（CHECKSUM），追加为新的备份集）……\n";
  struct Case {
    std::size_t batch;  // from 1
    int number;
    std::string err;  // after the server's message
    std::size_t sets;
  };
  const Case cases[] = {
      {1, 50000, reads, 0},      {2, 50000, reads, 0},      {3, 50000, reads, 0},
      {4, 3201, not_written, 0}, {5, 50000, unverified, 1}, {5, 262, no_right, 1},
      {6, 50000, unverified, 1}, {6, 262, no_right, 1},
  };
  for (const char* command : {"run", "repair"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " batch " + std::to_string(c.batch) + " error " +
                   std::to_string(c.number));
      std::filesystem::remove(File());
      db_.ClearFaults();
      db_.ClearLog();
      const std::string failing = batches[c.batch - 1];
      db_.FailWhen([failing](std::size_t, std::string_view text) { return text == failing; },
                   c.number, "broken");
      const CliRun r = Invoke({command, "--backup", File()});
      EXPECT_EQ(r.status, 1);
      // A refused version read is followed by @@VERSION, which tells what the server is.
      std::vector<std::string> sent(batches.begin(), batches.begin() + static_cast<long>(c.batch));
      if (c.batch == 1) sent.push_back("select @@VERSION");
      EXPECT_EQ(r.out, BackupEcho(sent));
      std::string progress;
      if (c.batch >= 4) progress = started;
      if (c.batch >= 5) progress += BackupProgress(File(), 1, false).substr(started.size());
      if (c.batch == 5) progress.resize(progress.find("正在验证"));
      if (c.batch == 6) progress.resize(progress.find("  已完成", progress.find("正在验证")));
      EXPECT_EQ(r.err, progress + "broken\n" + c.err + "升级未开始，数据库未作改动。\n");
      EXPECT_EQ(Logged(), sent);
      EXPECT_EQ(db_.DumpScript(), before);
      db_.ClearFaults();
      EXPECT_EQ(Sets(), c.sets);
    }
  }
}

// SIGINT while the backup runs: the batch being sent completes, nothing more is sent, the backup
// is written but not verified, and the upgrade does not begin (exit status 130).
TEST_F(CliBackup, ASignalDuringTheBackupStopsBeforeTheNextBatch) {
  Play("2022");
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  const std::string before = db_.DumpScript();
  db_.ClearLog();
  const CliRun r =
      Invoke({"run", "--backup", File()}, [this] { return db_.Log().size() >= 4 ? SIGINT : 0; });
  EXPECT_EQ(r.status, 130);
  const std::vector<std::string> batches = BeforeUpgrade(16, File(), 1);
  const std::vector<std::string> sent(batches.begin(), batches.begin() + 4);
  EXPECT_EQ(r.out, BackupEcho(sent));
  const std::string progress = BackupProgressUntilVerification(File());
  EXPECT_EQ(r.err, progress +
                       "收到 SIGINT，已在第 4 批之后停止，其余各批未发送。\n"
                       "备份已写入服务器上的文件 " +
                       File() +
                       "，但未能验证，不能信任这个备份集。\n"
                       "升级未开始，数据库未作改动。\n");
  EXPECT_EQ(Logged(), sent);
  EXPECT_EQ(db_.DumpScript(), before);
  EXPECT_EQ(Sets(), 1u);
}

// A db_owner may back up but, from SQL Server 2008 on, not read the file back. run --backup
// refuses it from the server's facts before the backup, naming the right and its fix: nothing but
// the two reads is sent and no file is written. `backup` alone finds out from the server: the
// backup is kept, called unverified, the right named. On 2005 run --backup backs up, verifies and
// upgrades.
TEST_F(CliBackup, ALoginThatMayBackUpButNotVerify) {
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  db_.DefineLogin("clerk", standin::LoginRights{{standin::Role::DbOwner}, ""});
  Login("clerk");
  const std::string before = db_.DumpScript();
  Play("2022");
  db_.ClearLog();
  const CliRun r = Invoke({"run", "--backup", File()});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> reads = {
      "select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))", upgrade::LoginSelect(16)};
  EXPECT_EQ(r.out, BackupEcho(reads));
  EXPECT_EQ(r.err,
            "升级之前检查了服务器和登录，发现以下问题，数据库未作任何改动：\n"
            "登录缺少验证备份所需的权限：CREATE DATABASE（SQL Server 2022（16.0.1000.6） "
            "读取和验证备份文件需要它，SQL Server 2008 起如此）。\n解决办法：请用 sysadmin 或 "
            "dbcreator 角色的成员登录，或由管理员把这个登录加入 dbcreator：EXEC "
            "sp_addsrvrolemember N'登录名', 'dbcreator'。\n"
            "备份未开始。\n");
  EXPECT_EQ(Logged(), reads);
  EXPECT_EQ(db_.DumpScript(), before);
  EXPECT_FALSE(std::filesystem::exists(File()));

  db_.ClearLog();
  const CliRun alone = Invoke({"backup", File()});
  EXPECT_EQ(alone.status, 1);
  const std::string progress = BackupProgressUntilVerification(File());
  EXPECT_EQ(alone.err, progress +
                           "CREATE DATABASE permission denied in database 'master'.\n"
                           "RESTORE HEADERONLY is terminating abnormally.\n"
                           "备份已写入服务器上的文件 " +
                           File() +
                           "，但未验证：当前登录没有 CREATE DATABASE 权限，也不是 dbcreator "
                           "角色的成员，SQL Server 2008 起读取和验证备份文件需要它。备份保留在"
                           "文件中，请用有此权限的登录验证它。\n");
  const std::vector<std::string> batches = BackupBatches(16, File(), 1);
  EXPECT_EQ(Logged(), std::vector<std::string>(batches.begin(), batches.begin() + 4));
  EXPECT_EQ(db_.DumpScript(), before);
  EXPECT_EQ(Sets(), 1u);

  Play("2005");
  db_.ClearLog();
  const CliRun b = Invoke({"run", "--backup", File(), "--keep", dir_.Path()});
  EXPECT_EQ(b.status, 0) << b.err;
  const std::vector<std::string> backed_up = BeforeUpgrade(9, File(), 2);
  const std::vector<std::string> log = Logged();
  ASSERT_GT(log.size(), backed_up.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), backed_up);
  EXPECT_EQ(Sets(), 2u);
}

// The plan lists the backup's batches before the upgrade's, sends only the three reads, and writes
// no file; the set's position is what HEADERONLY will give.
TEST_F(CliBackup, ThePlanListsTheBackupFirst) {
  Play("2022");
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  const CliRun plain = Invoke({"plan", "--batches"});
  const CliRun plain_listing = Invoke({"plan"});
  db_.ClearLog();
  const CliRun json = Invoke({"plan", "--backup", File(), "--batches"});
  EXPECT_EQ(json.status, plain.status);
  const vrekcli::BackupStatements s =
      vrekcli::BackupBatches(16, "vrek", File(), "<RESTORE HEADERONLY 给出的位置>");
  std::string lines;
  for (const std::string& b :
       {std::string("select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))"),
        upgrade::LoginSelect(16), std::string("select DB_NAME()"), s.backup, s.header, s.verify})
    lines += vrekcli::JsonBatchLine(b) + "\n";
  EXPECT_EQ(json.out, lines + plain.out);
  for (const std::string& text : Logged()) EXPECT_EQ(text.rfind("select ", 0), 0u) << text;
  EXPECT_FALSE(std::filesystem::exists(File()));

  const CliRun listing = Invoke({"plan", "--backup", File()});
  const std::string head =
      "备份计划（只读取，不改变数据库）：\n"
      "  服务器版本 16.0.1000.6，数据库 vrek\n"
      "  把数据库备份到服务器上的文件 " +
      File() +
      "（由 SQL Server 的服务账户写入）：仅复制备份（COPY_ONLY），带校验和（CHECKSUM），"
      "追加为新的备份集，文件中已有的备份保持不变\n"
      "  再用 RESTORE HEADERONLY 找出新备份集的位置，用 RESTORE VERIFYONLY 验证它；备份写入并"
      "验证之前，不发送其余任何语句\n"
      "  验证需要 CREATE DATABASE 权限或 dbcreator 角色，这个登录有它\n"
      "备份将发送以下 6 批：\n" +
      BackupEcho({"select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))",
                  upgrade::LoginSelect(16), "select DB_NAME()", s.backup, s.header, s.verify});
  EXPECT_EQ(listing.out, head + plain_listing.out);
  EXPECT_EQ(listing.status, plain_listing.status);
  // repair --plan the same way.
  const CliRun repair = Invoke({"repair", "--plan", "--batches"});
  const CliRun repair_json = Invoke({"repair", "--plan", "--backup", File(), "--batches"});
  EXPECT_EQ(repair_json.out, lines + repair.out);
  EXPECT_EQ(repair_json.status, repair.status);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// --timeout bounds the upgrade's batches, not the backup: a backup the server takes longer
// over than the timeout completes, and the run goes on.
TEST_F(CliBackup, TheTimeoutDoesNotCutTheBackupShort) {
  Play("2022");
  db_.LoadScript(vrektest::ReadFixture("old_register.sql"));
  db_.HoldWhen(
      [](std::size_t, std::string_view text) { return text.rfind("BACKUP DATABASE", 0) == 0; });
  std::thread release([this] {
    // Up to 10 s for the backup to reach the server, then it is held 2 s beyond the timeout.
    for (int i = 0; i < 1000 && db_.Held() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    db_.ClearFaults();
    db_.ReleaseHeld();
  });
  const CliRun r = Invoke({"run", "--backup", File(), "--timeout", "1"});
  release.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sets(), 1u);
}

}  // namespace
