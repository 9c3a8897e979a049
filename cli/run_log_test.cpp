// The log of `upvrek-cli run --log FILE` and `repair --log FILE` over the in-process stand-in
// engine, whose own log is the record of what the server received and answered: a complete run's
// log is compared whole; a run broken at each of its batches in turn (a server error, a lost
// connection), stopped by a signal or timed out leaves a log whose records are exactly the
// batches sent and answered, whose findings are the run's, and whose end is what the run said
// last with its exit status. Times and durations are masked. The login's password is in no log;
// the file is its owner's alone and never replaces another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "files.h"
#include "kept_report.h"
#include "platform/standin_driver.h"
#include "run_log_text.h"
#include "settings.h"
#include "standin/engine.h"
#include "upgrade_lock.h"

namespace {

using vrektest::LogEnd;
using vrektest::LogHead;
using vrektest::LogRecords;
using vrektest::MaskedLog;

const std::string kPassword = "Log'Pass 7";
const std::string kConnected = vrektest::kLogConnected;
const std::string kNothingHalfDone = vrektest::kLogNothingHalfDone;
const std::string kDone = vrektest::kUpgradeDoneText;

struct CliRun {
  int status = -1;
  std::string out, err;             // err without the report of the kept file
  std::string kept_file;            // the file that report named, "" when none
  std::vector<std::string> losses;  // what it said the drops destroyed
};

// A log cut into its parts: the head (up to the first batch), the records of the batches (each
// header, text, answer and the messages of a failure), the run's own lines between them, and the
// end (from "结束：").
struct LogParts {
  std::string head, records, notes, end;
};

LogParts Parts(const std::string& masked) {
  LogParts parts;
  const std::size_t end = masked.rfind("\n结束：");
  const std::string body = masked.substr(0, end == std::string::npos ? masked.size() : end + 1);
  if (end != std::string::npos) parts.end = masked.substr(end + 1);
  bool in_text = false, after_failure = false, before_first = true;
  std::string answer;  // "-- 批 N " of the record whose text is being read
  for (const std::string& line : vrektest::Lines(body)) {
    const std::string l = line + "\n";
    if (in_text) {
      parts.records += l;
      if (line.rfind(answer + "完成，", 0) == 0 || line.rfind(answer + "失败，", 0) == 0) {
        in_text = false;
        after_failure = line.rfind(answer + "失败，", 0) == 0;
      }
    } else if (line.rfind("-- 批 ", 0) == 0 && line.find(" 发送于 ") != std::string::npos) {
      before_first = false;
      parts.records += l;
      answer = line.substr(0, line.find(" 发送于 ") + 1);
      in_text = true;
    } else if (after_failure && line.rfind("  ", 0) == 0) {
      parts.records += l;
    } else {
      after_failure = false;
      (before_first ? parts.head : parts.notes) += l;
    }
  }
  return parts;
}

class RunLog : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VREK_REGISTRY",
           dir_.Write("vrek.reg", vrektest::SettingsText("VrekTest", vrektest::DigitCoded("sa"),
                                                         vrektest::DigitCoded(kPassword)))
               .c_str(),
           1);
  }
  void TearDown() override { unsetenv("VREK_REGISTRY"); }

  void Fresh(const std::string& fixture = "old_register.sql") {
    db_ = std::make_unique<standin::Database>();
    db_->LoadScript(vrektest::ReadFixture(fixture));
    db_->ClearLog();
  }

  CliRun Invoke(const std::vector<std::string>& args,
                const std::function<int()>& stop_signal = nullptr) {
    std::ostringstream out, err;
    CliRun r;
    r.status = vrekcli::RunCli(
        args, [this] { return std::make_unique<platform::StandinDriver>(*db_); }, out, err,
        stop_signal);
    r.out = out.str();
    r.err = err.str();
    const std::string head = "升级删除的数据已保存在 ";
    const std::size_t at = r.err.find(head);
    if (at != std::string::npos)
      r.kept_file = r.err.substr(at + head.size(), r.err.find("（T-SQL", at) - at - head.size());
    r.losses = vrektest::ReportedLosses(vrektest::TakeKeptReport(r.err));
    return r;
  }

  std::string LogPath(const std::string& name) const { return dir_.Path() + "/" + name; }

  // The log of a run made with --log `path` that the engine's log records whole: its records are
  // the batches the engine received, with their answers; its lines between them are the check at
  // the start (when it was read whole, on this register without findings), the losses the run
  // reported, what the check before the end found (when the run got there), and where the kept
  // rows went; its end is what the run said last and its exit status. No password anywhere.
  void ExpectLogOfTheRun(const std::string& path, const CliRun& run, const std::string& program) {
    const std::string text = vrektest::ReadFile(path);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(vrektest::DigitCoded(kPassword)), std::string::npos);
    const LogParts parts = Parts(MaskedLog(text));
    const std::vector<standin::Database::LogEntry> sent = db_->Log();
    EXPECT_EQ(parts.head, LogHead(program) + kConnected);
    EXPECT_EQ(parts.records, LogRecords(sent));

    std::string notes;
    const auto checked = std::find_if(sent.begin(), sent.end(), [](const auto& e) {
      return e.text == "select name from sysindexes";
    });
    if (checked != sent.end() && std::none_of(sent.begin(), checked + 1, [](const auto& e) {
          return e.outcome.Failed() || e.outcome.cancelled;
        }))
      notes += kNothingHalfDone;
    for (const std::string& loss : run.losses) notes += "将丢失：" + loss + "\n";
    // Unfinished, the run was offered the repair and, as upvrek-cli run does, declined it.
    const std::string unfinished = "升级未完成：\n";
    if (run.status == 0)
      notes += kNothingHalfDone;
    else if (run.err.rfind(unfinished, 0) == 0)
      notes +=
          run.err.substr(0, run.err.find("\n数据库未升级完成") + 1) + "是否立即修复？回答：否\n";
    notes += run.kept_file.empty() ? "本次运行没有删除有数据的表，没有保存副本。\n"
                                   : "删除之前的数据保存在 " + run.kept_file + "\n";
    EXPECT_EQ(parts.notes, notes);
    EXPECT_EQ(parts.end, LogEnd(run.status == 0 ? kDone : run.err, run.status, true));
  }

  vrektest::TempDir dir_;
  std::unique_ptr<standin::Database> db_;
};

// A complete upgrade of the old register, whole: the head, the connection, every batch with its
// answer, the check at the start after its reads, each loss right after the read of the rows it
// counts, the check before the end, the kept file, the completion message and exit status 0.
TEST_F(RunLog, ACompleteRunIsLoggedWhole) {
  Fresh();
  const CliRun run = Invoke({"run", "--log", LogPath("run.log")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.kept_file, "");
  const std::string text = vrektest::ReadFile(LogPath("run.log"));
  EXPECT_EQ(
      MaskedLog(text),
      LogHead("upvrek-cli run") + kConnected +
          vrektest::LogRecordsWith(
              db_->Log(),
              {{"select name from sysindexes", 1, kNothingHalfDone},
               {"select * from lib_unit", 1, "将丢失：lib_unit 中 3 个自定义单位：件、令、辆\n"},
               {"select * from lib_lsoutorder", 1, "将丢失：lib_lsoutorder 的 3 行\n"},
               {"select * from lib_people", 3,
                "将丢失：lib_people 的列 pe_memo（7 行有值）\n"
                "将丢失：lib_people.pe_bdate 中 7 个时间（只保留日期）\n"}}) +
          kNothingHalfDone + "删除之前的数据保存在 " + run.kept_file + "\n" +
          LogEnd(kDone, 0, true));
  ExpectLogOfTheRun(LogPath("run.log"), run, "upvrek-cli run");
  // The person rows go to the log with their passwords: the file is its owner's alone.
  struct stat st {};
  ASSERT_EQ(stat(LogPath("run.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct Break {
  const char* name;
  bool dropped;  // the connection is lost: this batch and every later one fail unexecuted
};
void PrintTo(const Break& b, std::ostream* os) { *os << b.name; }

class BrokenRun : public RunLog, public testing::WithParamInterface<Break> {};

INSTANTIATE_TEST_SUITE_P(RunLog, BrokenRun,
                         testing::Values(Break{"ServerError", false},
                                         Break{"DroppedConnection", true}),
                         [](const testing::TestParamInfo<Break>& info) {
                           return std::string(info.param.name);
                         });

// A first run broken at each of its batches in turn: the log's last failed batch is the broken
// one, with its error number and message, and the log ends with the error the run stopped on (or,
// past a failure the run tolerates, how it ended) and its exit status.
TEST_P(BrokenRun, AtEachBatchTheLogNamesTheBatchItsErrorAndTheOutcome) {
  const Break mode = GetParam();
  Fresh();
  ASSERT_EQ(Invoke({"run"}).status, 0);
  const std::size_t batches = db_->Log().size();
  ASSERT_GT(batches, 100u);
  const int number = mode.dropped ? 20017 : 50000;
  const std::string message = mode.dropped ? "Unexpected EOF from the server" : "Injected fault.";
  std::size_t elsewhere = 0;  // runs that went on past the broken batch
  for (std::size_t k = 1; k <= batches; ++k) {
    SCOPED_TRACE(std::string(mode.name) + " at batch " + std::to_string(k));
    Fresh();
    if (mode.dropped)
      db_->FailWhen([k](std::size_t seq, std::string_view) { return seq >= k; }, number, message);
    else
      db_->FailBatch(k, number, message);
    const std::string path = LogPath(std::string(mode.name) + std::to_string(k) + ".log");
    const CliRun run = Invoke({"run", "--log", path});
    ExpectLogOfTheRun(path, run, "upvrek-cli run");
    const std::string masked = MaskedLog(vrektest::ReadFile(path));
    const std::string failed = "-- 批 " + std::to_string(k) + " 失败，用时 S 秒：错误号 " +
                               std::to_string(number) + "\n  " + message + "\n";
    EXPECT_NE(masked.find(failed), std::string::npos);
    EXPECT_EQ(run.status, 1);
    if (run.err.find(message) == std::string::npos) ++elsewhere;
    if (HasFailure()) return;
  }
  std::cout << "[ figures  ] " << mode.name << " at each of " << batches
            << " batches: the run ended on another error or unfinished after " << elsewhere
            << " of them\n";
}

// Stopped by a signal after its thirtieth batch: the log ends with that batch and the reason.
TEST_F(RunLog, AStoppedRunEndsWithItsLastBatchAndTheReason) {
  for (const char* command : {"run", "repair"}) {
    SCOPED_TRACE(command);
    Fresh();
    const std::string path = LogPath(std::string(command) + "-stopped.log");
    const CliRun run =
        Invoke({command, "--log", path}, [this] { return db_->Log().size() >= 30 ? SIGTERM : 0; });
    EXPECT_EQ(run.status, 143);
    ASSERT_EQ(db_->Log().size(), 30u);
    EXPECT_EQ(run.err,
              "收到 SIGTERM，已在第 30 批之后停止，其余各批未发送。\n"
              "数据库未升级完成，请运行 upvrek-cli repair 修复。\n");
    const LogParts parts = Parts(MaskedLog(vrektest::ReadFile(path)));
    EXPECT_EQ(parts.records, LogRecords(db_->Log()));
    EXPECT_EQ(parts.end, LogEnd(run.err, 143, true));
  }
}

// A batch the server holds past --timeout: its record is the cancelled batch, and the run's end
// names it.
TEST_F(RunLog, ATimedOutBatchIsLoggedCancelled) {
  Fresh();
  const std::string copy = "insert into lib_peopletmp values(";
  db_->HoldWhen([&](std::size_t, std::string_view text) { return text.rfind(copy, 0) == 0; });
  const CliRun run = Invoke({"run", "--timeout", "1", "--log", LogPath("timeout.log")});
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(db_->Log().empty());
  EXPECT_TRUE(db_->Log().back().outcome.cancelled);
  ExpectLogOfTheRun(LogPath("timeout.log"), run, "upvrek-cli run");
}

// Repair of a partly upgraded register: what it found, the batches, and its end.
TEST_F(RunLog, ARepairLogsWhatItFoundAndCompleted) {
  Fresh("partly_upgraded.sql");
  const CliRun repair = Invoke({"repair", "--log", LogPath("repair.log")});
  ASSERT_EQ(repair.status, 0) << repair.err;
  const std::string found =
      repair.out.substr(repair.out.find("上次升级未完成：\n"),
                        repair.out.find("-- 批 ", repair.out.find("上次升级未完成：\n")) -
                            repair.out.find("上次升级未完成：\n"));
  const std::vector<standin::Database::LogEntry> sent = db_->Log();
  // The server's facts, the lock and the repair's own check come first; what it found is logged
  // after the last of those reads, before the reads of what depends on the dropped tables and the
  // first statement that completes it. Then the click that runs the steps checks at once (the
  // repair's check stands for its own, and found nothing that was refused) before the ledger's
  // probe; the steps follow, and the check before the end.
  std::size_t repairing = 0;
  while (repairing < sent.size() && sent[repairing].text.rfind("select object_name(constid)", 0))
    ++repairing;
  std::size_t stepping = repairing;
  while (stepping < sent.size() &&
         sent[stepping].text != "select * from sysobjects where name ='ver_manage'")
    ++stepping;
  ASSERT_LT(stepping, sent.size());
  const auto part = [&sent](std::size_t from, std::size_t to) {
    return LogRecords(
        std::vector<standin::Database::LogEntry>(sent.begin() + from, sent.begin() + to), from + 1);
  };
  EXPECT_EQ(MaskedLog(vrektest::ReadFile(LogPath("repair.log"))),
            LogHead("upvrek-cli repair") + kConnected + part(0, repairing) + found +
                part(repairing, stepping) + kNothingHalfDone + part(stepping, sent.size()) +
                kNothingHalfDone +
                (repair.kept_file.empty() ? "本次运行没有删除有数据的表，没有保存副本。\n"
                                          : "删除之前的数据保存在 " + repair.kept_file + "\n") +
                LogEnd(kDone, 0, true));
}

// A file that exists already is never replaced: the run stops before it connects, and the file
// keeps what it held. --log is for run and repair only.
TEST_F(RunLog, AnExistingFileIsNeverReplacedAndOtherCommandsRefuseTheOption) {
  Fresh();
  const std::string before = db_->DumpScript();
  const std::string path = dir_.Write("kept.log", "an earlier log\n");
  const CliRun run = Invoke({"run", "--log", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "无法建立运行记录文件 " + path +
                         "：文件已经存在。没有连接数据库，数据库没有任何改动。\n");
  EXPECT_EQ(vrektest::ReadFile(path), "an earlier log\n");
  EXPECT_TRUE(db_->Log().empty());
  EXPECT_EQ(db_->DumpScript(), before);

  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } refused[] = {
      {{"plan", "--log", path}, "plan 不接受“--log”。"},
      {{"repair", "--plan", "--log", path},
       "repair --plan 不改变数据库，不写运行记录，不接受 --log。"},
      {{"run", "--log"}, "--log 后缺少文件名。"},
      {{"run", "--log", LogPath("a"), "--log", LogPath("b")}, "--log 只能给一次。"},
  };
  for (const auto& r : refused) {
    const CliRun c = Invoke(r.args);
    EXPECT_EQ(c.status, 64) << r.first_line;
    EXPECT_EQ(c.err.substr(0, c.err.find('\n')), r.first_line);
  }
  EXPECT_TRUE(db_->Log().empty());
}

// With --backup the log is made before the backup: a backup that fails ends it there, the
// register untouched; a verified one is noted before the run's own connection.
TEST_F(RunLog, TheBackupBeforeTheRunIsInItsLog) {
  Fresh();
  const std::string before = db_->DumpScript();
  const std::string failed_log = LogPath("failed.log");
  const CliRun failed =
      Invoke({"run", "--backup", dir_.Path() + "/no such folder/vrek.bak", "--log", failed_log});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(db_->DumpScript(), before);
  EXPECT_EQ(MaskedLog(vrektest::ReadFile(failed_log)),
            LogHead("upvrek-cli run") + LogEnd("备份没有写入并验证，升级没有开始。", 1, true));

  const std::string file = LogPath("vrek.bak"), log = LogPath("run.log");
  const CliRun run = Invoke({"run", "--backup", file, "--log", log});
  ASSERT_EQ(run.status, 0) << run.err;
  const LogParts parts = Parts(MaskedLog(vrektest::ReadFile(log)));
  EXPECT_EQ(parts.head,
            LogHead("upvrek-cli run") + "升级之前的备份已写入并验证：" + file + "\n" + kConnected);
  EXPECT_EQ(parts.end, LogEnd(kDone, 0, true));
}

}  // namespace
