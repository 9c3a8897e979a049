// A run's log (run_log.h) in tests: its times masked, and the records it holds of batches that
// the stand-in engine logged, written out as the log writes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace vrektest {

// The log with each time of day ("yyyy-mm-dd hh:mm:ss", with or without ".mmm") written "T" and
// each duration ("用时 0.000123 秒") written "用时 S 秒".
std::string MaskedLog(const std::string& log);

// The head of a log as `program` opens it ("upvrek-cli run"), masked.
std::string LogHead(const std::string& program);

// The records of these batches, numbered from `first`, masked: the batch as sent, then its
// answer: done (with the rows of its last result when it has one: a select), or failed with the
// first error's number and every error message, or, cancelled, the timeout of the stand-in's
// driver.
std::string LogRecords(const std::vector<standin::Database::LogEntry>& batches,
                       std::size_t first = 1);

// The records of `batches` (from 1), each followed by the lines given for it: the lines after
// the `occurrence`-th batch (from 1) whose text is `batch`.
struct LinesAfter {
  std::string batch;
  int occurrence;
  std::string lines;
};
std::string LogRecordsWith(const std::vector<standin::Database::LogEntry>& batches,
                           const std::vector<LinesAfter>& lines);

// Lines every log of a run over the test settings (data source VrekTest, user sa) has: the
// connection, a check that found nothing half-done; and the text of a completed upgrade.
inline constexpr char kLogConnected[] = "连接：数据源 VrekTest，用户 sa\n";
inline constexpr char kLogNothingHalfDone[] = "检查未完成的部分：没有未完成的部分\n";
inline constexpr char kUpgradeDoneText[] = "升级已经完成，请更新所有的客户端程序Vrek.exe！";

// The end of a log: "结束", the outcome's lines and the status, masked.
std::string LogEnd(const std::string& outcome, int status, bool program_exits);

}  // namespace vrektest
