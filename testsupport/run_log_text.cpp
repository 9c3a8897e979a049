#include "run_log_text.h"

#include <regex>

#include "files.h"
#include "vrek_version.h"

namespace vrektest {

namespace {

std::string Indented(const std::string& text) {
  std::string out;
  for (const std::string& line : Lines(text)) out += "  " + line + "\n";
  return out;
}

}  // namespace

std::string MaskedLog(const std::string& log) {
  static const std::regex kTime(
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3})?");
  static const std::regex kDuration("用时 [0-9]+\\.[0-9]{6} 秒");
  return std::regex_replace(std::regex_replace(log, kTime, "T"), kDuration, "用时 S 秒");
}

std::string LogHead(const std::string& program) {
  return "\xEF\xBB\xBF"
         "UpVrek 运行记录\n"
         "程序：" +
         program +
         "，版本 " VREK_VERSION
         "\n开始：T\n"
         "本文件含有人员数据（重建人员表的语句中有人员的口令），请像保管数据库备份一样保管，"
         "不要交给无关的人。\n";
}

std::string LogRecords(const std::vector<standin::Database::LogEntry>& batches, std::size_t first) {
  std::string out;
  std::size_t number = first;
  for (const standin::Database::LogEntry& b : batches) {
    const std::string head = "-- 批 " + std::to_string(number++);
    out += head + " 发送于 T\n" + b.text + "\n";
    const standin::Message* error = b.outcome.FirstError();
    if (b.outcome.cancelled) {
      out += head + " 失败，用时 S 秒：错误号 0，SQLSTATE HYT00\n  Timeout expired\n";
    } else if (error) {
      std::string messages;
      for (const standin::StatementOutcome& st : b.outcome.statements)
        for (const standin::Message& m : st.messages)
          if (m.IsError()) messages += (messages.empty() ? "" : "\n") + m.text;
      out += head + " 失败，用时 S 秒：错误号 " + std::to_string(error->number) + "\n" +
             Indented(messages);
    } else {
      const standin::StatementOutcome* result = nullptr;
      for (const standin::StatementOutcome& st : b.outcome.statements)
        if (st.has_result) result = &st;
      out += head + " 完成，用时 S 秒";
      if (result) out += "，" + std::to_string(result->rows.size()) + " 行";
      out += "\n";
    }
  }
  return out;
}

std::string LogRecordsWith(const std::vector<standin::Database::LogEntry>& batches,
                           const std::vector<LinesAfter>& lines) {
  std::string out;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    out += LogRecords({batches[i]}, i + 1);
    int seen = 0;
    for (std::size_t j = 0; j <= i; ++j) seen += batches[j].text == batches[i].text ? 1 : 0;
    for (const LinesAfter& a : lines)
      if (a.batch == batches[i].text && a.occurrence == seen) out += a.lines;
  }
  return out;
}

std::string LogEnd(const std::string& outcome, int status, bool program_exits) {
  return "结束：T\n结果：\n" + Indented(outcome) +
         (program_exits ? "退出状态：" + std::to_string(status) + "\n"
                        : "状态：" + std::to_string(status) +
                              "（与 upvrek-cli 在同样结束时的退出状态相同）\n");
}

}  // namespace vrektest
