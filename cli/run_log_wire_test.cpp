// The log of `upvrek-cli run --log FILE` as administrators run it, over unixODBC, FreeTDS and TCP
// to the TDS listener, when the run does not end on its own terms: killed (SIGKILL) while the
// server holds a batch, timed out, or cut off by a lost connection. Each log is the log of a
// complete run of the same register up to the last batch the broken run sent, then, where the
// program had time, that batch's failure and the run's end. Times and durations are masked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "kept_report.h"
#include "listener_log.h"
#include "process.h"
#include "run_log_text.h"
#include "settings.h"

namespace {

using vrektest::LogEnd;
using vrektest::MaskedLog;
using vrektest::ProgramRun;
using vrektest::TempDir;
using namespace std::chrono_literals;

const std::string kPassword = "Wire'Log 5";

// One listener over the old register with the given options; the program's data source and
// settings (a login with a password) point at it.
class Server {
 public:
  Server(const TempDir& dir, const std::string& name, const std::vector<std::string>& extra)
      : dir_(dir.Path()), name_(name) {
    std::vector<std::string> options = {"--login", "sa:" + kPassword,
                                        "--load",  vrektest::FixturePath("old_register.sql"),
                                        "--log",   dir_ + "/" + name_ + ".jsonl"};
    options.insert(options.end(), extra.begin(), extra.end());
    process_ = std::make_unique<vrektest::Standin>(options);
    dir.Write(name_ + ".ini",
              vrektest::FreeTdsSource("VrekODBC", VREK_TDS_ODBC_DRIVER, process_->PortText()));
    dir.Write("odbcinst.ini", "");
    dir.Write("vrek.reg", vrektest::SettingsText("VrekODBC", vrektest::DigitCoded("sa"),
                                                 vrektest::DigitCoded(kPassword)));
  }
  bool Ready() const { return process_->Started(); }
  std::vector<std::string> Env() const {
    return {"ODBCINI=" + dir_ + "/" + name_ + ".ini", "ODBCSYSINI=" + dir_,
            "VREK_REGISTRY=" + dir_ + "/vrek.reg"};
  }
  std::string LogPath() const { return dir_ + "/" + name_ + ".log"; }
  std::vector<std::string> Batches() const {
    return vrektest::ReadLoggedBatches(dir_ + "/" + name_ + ".jsonl");
  }
  ProgramRun Run(const std::string& args) const {
    std::vector<std::string> argv = {VREK_UPVREK_CLI};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    vrektest::RunOptions options;
    options.env = Env();
    options.limit = 120s;
    return vrektest::RunProgram(argv, options);
  }

 private:
  std::string dir_, name_;
  std::unique_ptr<vrektest::Standin> process_;
};

// The file a run named on standard error for the rows it kept.
std::string KeptFile(const std::string& err) {
  const std::string head = "升级删除的数据已保存在 ";
  const std::size_t at = err.find(head);
  if (at == std::string::npos) return "";
  return err.substr(at + head.size(), err.find("（T-SQL", at) - at - head.size());
}

// The masked log of a complete run up to the end of the text of its batch `n`.
std::string UpToBatch(const std::string& complete, std::size_t n) {
  const std::string header = "-- 批 " + std::to_string(n) + " 发送于 T\n";
  const std::size_t at = complete.find(header);
  if (at == std::string::npos) return "no batch " + std::to_string(n) + " in the complete log";
  const std::size_t answer = complete.find("-- 批 " + std::to_string(n) + " ", at + header.size());
  return complete.substr(0, answer);
}

class RunLogWire : public testing::Test {
 protected:
  void SetUp() override {
    Server clean(dir_, "clean", {});
    ASSERT_TRUE(clean.Ready());
    // Its standard output a file: the echo goes there in pieces, and whole by the end.
    vrektest::ChildProcess::Options options;
    options.env = clean.Env();
    options.stdout_path = dir_.Path() + "/clean.out";
    options.stderr_path = dir_.Path() + "/clean.err";
    vrektest::ChildProcess run({VREK_UPVREK_CLI, "run", "--log", clean.LogPath()}, options);
    ASSERT_EQ(run.Wait(120s), 0) << vrektest::ReadFile(options.stderr_path);
    complete_ = MaskedLog(vrektest::ReadFile(clean.LogPath()));
    batches_ = clean.Batches();
    std::string echo;
    for (std::size_t i = 0; i < batches_.size(); ++i)
      echo += "-- 批 " + std::to_string(i + 1) + "\n" + batches_[i] + "\n";
    EXPECT_EQ(vrektest::ReadFile(options.stdout_path),
              echo + "升级已经完成，请更新所有的客户端程序Vrek.exe！\n");
    ASSERT_EQ(complete_.find(kPassword), std::string::npos);
    // The fifth person's copy into lib_peopletmp: after the drops of two tables with rows.
    for (std::size_t i = 0, copies = 0; i < batches_.size() && copy_ == 0; ++i)
      if (batches_[i].rfind("insert into lib_peopletmp values(", 0) == 0 && ++copies == 5)
        copy_ = i + 1;
    ASSERT_NE(copy_, 0u);
  }

  TempDir dir_;
  std::string complete_;
  std::vector<std::string> batches_;
  std::size_t copy_ = 0;
};

// Killed while the server holds the fifth person's copy: the log ends with that batch's text,
// exactly as the complete run's log reads up to there.
TEST_F(RunLogWire, AKilledRunsLogEndsWithItsLastBatch) {
  Server server(dir_, "killed", {"--hold", std::to_string(copy_)});
  ASSERT_TRUE(server.Ready());
  vrektest::ChildProcess::Options options;
  options.env = server.Env();
  options.stdout_path = dir_.Path() + "/killed.out";
  options.stderr_path = dir_.Path() + "/killed.err";
  vrektest::ChildProcess run({VREK_UPVREK_CLI, "run", "--log", server.LogPath()}, options);
  // The listener logs a batch once it has answered it; the held one shows in the run's own log.
  const std::string held = "-- 批 " + std::to_string(copy_) + " 发送于 ";
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (vrektest::ReadFile(server.LogPath()).find(held) == std::string::npos &&
         std::chrono::steady_clock::now() < until && !run.Wait(0ms))
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.Batches().size(), copy_ - 1) << "the run never reached the held batch";
  EXPECT_EQ(run.Kill(), 128 + 9) << "the run ended before it was killed";
  const std::string log = vrektest::ReadFile(server.LogPath());
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(MaskedLog(log), UpToBatch(complete_, copy_));
}

// The server holds the fifth person's copy past --timeout, or the connection is lost there: the
// log is the complete run's up to that batch, then its failure as the driver reports it, where
// the kept rows went, and the run's end.
TEST_F(RunLogWire, ATimedOutOrCutOffRunsLogEndsWithTheFailureAndTheReason) {
  const std::string n = std::to_string(copy_);
  const std::string first_line = batches_[copy_ - 1].substr(0, batches_[copy_ - 1].find('\n'));
  const struct {
    const char* name;
    std::vector<std::string> server;
    std::string options;
    std::string failure;  // the answer of the broken batch
    std::string said;     // what the run said last
  } cases[] = {
      {"timeout",
       {"--hold", n},
       "--timeout 2",
       "-- 批 " + n +
           " 失败，用时 S 秒：错误号 0，SQLSTATE HYT00\n"
           "  [FreeTDS][SQL Server]Timeout expired\n"
           "  [FreeTDS][SQL Server]Operation was cancelled\n",
       "第 " + n + " 批等待服务器超过 2 秒，已取消：\n  " + first_line +
           "\n数据库未升级完成，请运行 upvrek-cli repair 修复。\n"},
      {"dropped",
       {"--drop", n},
       "",
       "-- 批 " + n +
           " 失败，用时 S 秒：错误号 20017，SQLSTATE 01000\n"
           "  [FreeTDS][SQL Server]Unexpected EOF from the server\n",
       "[FreeTDS][SQL Server]Unexpected EOF from the server\n第 " + n +
           " 批执行时与服务器的连接中断，此前的语句已经改动了数据库，数据库可能处于升级了一半的"
           "状态。排除上述错误的原因后，请运行 upvrek-cli repair：它补全未完成的部分，然后继续"
           "升级。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(dir_, c.name, c.server);
    ASSERT_TRUE(server.Ready());
    const ProgramRun run = server.Run("run " + c.options + " --log " + server.LogPath());
    EXPECT_EQ(run.status, 1);
    const std::string kept = KeptFile(run.err);
    ASSERT_NE(kept, "") << run.err;
    std::string said = run.err;
    vrektest::TakeKeptReport(said);
    EXPECT_EQ(said, c.said);
    const std::string log = vrektest::ReadFile(server.LogPath());
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(MaskedLog(log), UpToBatch(complete_, copy_) + c.failure + "删除之前的数据保存在 " +
                                  kept + "\n" + LogEnd(c.said, 1, true));
  }
}

}  // namespace
