// How a run's log reaches its file (run_log.h): what each write holds, so that before a batch is
// sent everything known is written, in one write per batch; and a file that refuses a write ends
// the log there without disturbing the run.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "run_log.h"
#include "run_log_text.h"

namespace {

using vrektest::LogEnd;
using vrektest::LogHead;
using vrektest::MaskedLog;

// Records each write; refuses the write with number `refuse` (from 1) and every later one, as a
// full disk does.
class RecordingFile : public platform::PrivateFile {
 public:
  RecordingFile(std::vector<std::string>& writes, int& syncs, int refuse)
      : writes_(writes), syncs_(syncs), refuse_(refuse) {}
  const std::string& Path() const override { return path_; }
  void Write(std::string_view bytes) override {
    if (refuse_ > 0 && static_cast<int>(writes_.size()) + 1 >= refuse_)
      throw platform::EFileError(path_, "磁盘空间不足");
    writes_.push_back(MaskedLog(std::string(bytes)));
  }
  void Sync() override { ++syncs_; }

 private:
  std::string path_ = "/logs/run.log";
  std::vector<std::string>& writes_;
  int& syncs_;
  int refuse_;
};

void ThreeBatches(upgrade::RunLog& log) {
  log.Connected("VrekODBC", "sa");
  log.Sending("create table t (a int)");
  log.Done(std::nullopt);
  log.Sending("select a from t");
  log.Done(3);
  log.Sending("insert into t values (1)\ninsert into t values (1)");
  log.Failed(
      platform::EDatabaseError("Violation of PRIMARY KEY constraint 'PK_t'.\nThe statement "
                               "has been terminated.",
                               2627, "23000"));
  log.Note("将丢失：t 的 1 行");
  log.End("Violation of PRIMARY KEY constraint 'PK_t'.", 1, true);
}

// A statement's answer waits for the next batch, which follows at once; a select's answer, a
// failure and the run's own lines go at once.
TEST(RunLogWrites, EachBatchIsOneWriteAndNothingKnownWaitsForTheNextBatch) {
  std::vector<std::string> writes;
  int syncs = 0;
  upgrade::RunLog log;
  log.Open(std::make_unique<RecordingFile>(writes, syncs, 0), "upvrek-cli run");
  ThreeBatches(log);
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.WriteError(), "");
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(writes, (std::vector<std::string>{
                        LogHead("upvrek-cli run"),
                        "连接：数据源 VrekODBC，用户 sa\n",
                        "-- 批 1 发送于 T\ncreate table t (a int)\n",
                        "-- 批 1 完成，用时 S 秒\n-- 批 2 发送于 T\nselect a from t\n",
                        "-- 批 2 完成，用时 S 秒，3 行\n",
                        "-- 批 3 发送于 T\ninsert into t values (1)\ninsert into t values (1)\n",
                        "-- 批 3 失败，用时 S 秒：错误号 2627，SQLSTATE 23000\n"
                        "  Violation of PRIMARY KEY constraint 'PK_t'.\n"
                        "  The statement has been terminated.\n",
                        "将丢失：t 的 1 行\n",
                        LogEnd("Violation of PRIMARY KEY constraint 'PK_t'.", 1, true),
                    }));
}

// The third write refused: the log holds the first two, says why it stopped, and goes quiet; the
// run never hears of it.
TEST(RunLogWrites, ARefusedWriteEndsTheLogAndNotTheRun) {
  std::vector<std::string> writes;
  int syncs = 0;
  upgrade::RunLog log;
  log.Open(std::make_unique<RecordingFile>(writes, syncs, 3), "upvrek-cli run");
  ThreeBatches(log);
  EXPECT_EQ(writes, (std::vector<std::string>{LogHead("upvrek-cli run"),
                                              "连接：数据源 VrekODBC，用户 sa\n"}));
  EXPECT_EQ(log.WriteError(), "/logs/run.log：磁盘空间不足");
  EXPECT_EQ(syncs, 0);
  EXPECT_FALSE(log.IsOpen());
}

// A closed log writes nothing and remembers the connection for the head of the next.
TEST(RunLogWrites, AClosedLogWritesNothingAndTheNextHeadNamesTheConnection) {
  std::vector<std::string> writes;
  int syncs = 0;
  upgrade::RunLog log;
  log.Connected("VrekODBC", "sa");
  log.Sending("select 1");
  log.Done(1);
  log.Note("检查未完成的部分：没有未完成的部分");
  log.End("done", 0, false);
  log.Open(std::make_unique<RecordingFile>(writes, syncs, 0), "UpVrek");
  log.Close();
  EXPECT_EQ(writes,
            (std::vector<std::string>{LogHead("UpVrek") + "连接：数据源 VrekODBC，用户 sa\n"}));
  EXPECT_EQ(syncs, 1);
}

}  // namespace
