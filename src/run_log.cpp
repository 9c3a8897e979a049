/*
 * Keeps a UTF-8 log of a run: a header, each batch sent to the server with its send time, and each
 * batch's outcome with its duration. RunLogDriver wraps a driver so that every connection it gives
 * out reports to one RunLog. Sending writes the batch; Done, Failed and Note build text in
 * pending_, and Flush writes it. A statement's success line waits in pending_ and goes out with
 * the next Sending, while select results, failures and notes are flushed at once. After its first
 * file error, Write stops writing and keeps the message; End adds the outcome and closes.
 */
#include "run_log.h"

#include <algorithm>
#include <cstdio>

#include "text/text.h"
#include "vrek_version.h"

namespace upgrade {

namespace {

// Each line of `text` after a two-blank indent, each ended by a line break (a last line without
// one counts; a text that ends with one has no empty line after it).
std::string Indented(const std::string& text) {
  std::string out;
  // A final break ends the loop because start then equals the size; an empty text gives nothing.
  for (std::size_t start = 0; start < text.size();) {
    // find returns npos for the last line without a break; min turns that into the text's end.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += "  " + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

std::string ConnectionLine(const std::string& alias, const std::string& user) {
  // The user name is converted from GBK in lossy mode, so bytes that do not convert cannot stop
  // the log line.
  return "数据源 " + alias + "，用户 " + text::GbkToUtf8(user, text::Mode::kLossy);
}

// The decimal digits of `value`, at least `width` of them; without snprintf or a temporary,
// since every batch is logged with a time and a duration.
void AppendDigits(std::string& out, unsigned long long value, std::size_t width = 1) {
  char digits[24];
  char* p = digits + sizeof digits;
  // The do-loop writes at least one digit, so 0 gives "0". Digits go backward from the buffer's
  // end, then zeros pad to the width: 42 with width 6 gives "000042".
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (static_cast<std::size_t>(digits + sizeof digits - p) < width) *--p = '0';
  out.append(p, digits + sizeof digits);
}

}  // namespace

std::string RunLogName(const std::string& stamp, int n) {
  // An n of 1 or less adds no suffix; n = 3 gives UpVrek_log_<stamp>_3.txt.
  return "UpVrek_log_" + stamp + (n > 1 ? "_" + std::to_string(n) : "") + ".txt";
}

void RunLog::Open(std::unique_ptr<platform::PrivateFile> file, const std::string& program) {
  // Closing first flushes and syncs any log already open. connection_ is kept, so a log opened
  // after connecting still names the connection in its header.
  Close();
  file_ = std::move(file);
  path_ = file_->Path();
  write_error_.clear();
  batches_ = 0;
  std::string started;
  AppendNow(started);
  // substr(0, 19) drops the milliseconds that AppendNow adds after the seconds.
  std::string head =
      "\xEF\xBB\xBF"
      "UpVrek 运行记录\n"
      "程序：" +
      program + "，版本 " VREK_VERSION "\n开始：" + started.substr(0, 19) +
      "\n本文件含有人员数据（重建人员表的语句中有人员的口令），请像保管数据库备份一样保管，"
      "不要交给无关的人。\n";
  if (connection_) head += "连接：" + *connection_ + "\n";
  pending_ = head;
  Flush();
}

void RunLog::Connected(const std::string& alias, const std::string& user) {
  connection_ = ConnectionLine(alias, user);
  Note("连接：" + *connection_);
}

void RunLog::ConnectionRefused(const std::string& alias, const std::string& user) {
  Note("连接失败：" + ConnectionLine(alias, user));
}

void RunLog::Sending(std::string_view batch) {
  if (!IsOpen()) return;
  ++batches_;
  line_.swap(pending_);  // the answer of the batch before, written with this one
  pending_.clear();
  line_ += "-- 批 ";
  AppendDigits(line_, batches_);
  line_ += " 发送于 ";
  AppendNow(line_);
  line_ += '\n';
  line_.append(batch);
  line_ += '\n';
  Write(line_);
  // sent_ is taken after the batch is written, so the time spent writing the log is not part of
  // the batch's duration.
  sent_ = std::chrono::steady_clock::now();
}

void RunLog::AppendAnswer(std::string& out, const char* what) const {
  // The duration is split into whole seconds and six digits of microseconds: 1234567 µs is written
  // as 1.234567 秒.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - sent_)
                          .count();
  out += "-- 批 ";
  AppendDigits(out, batches_);
  out += ' ';
  out += what;
  out += "，用时 ";
  AppendDigits(out, static_cast<unsigned long long>(micros / 1000000));
  out += '.';
  AppendDigits(out, static_cast<unsigned long long>(micros % 1000000), 6);
  out += " 秒";
}

void RunLog::Done(std::optional<std::size_t> rows) {
  if (!IsOpen()) return;
  pending_.clear();
  AppendAnswer(pending_, "完成");
  if (!rows) {
    // A statement: the next batch follows at once and carries this answer to the file.
    pending_ += '\n';
    return;
  }
  // A select: the program works on its rows before the next batch, so the answer goes now.
  pending_ += "，";
  AppendDigits(pending_, *rows);
  pending_ += " 行\n";
  Flush();
}

void RunLog::Failed(const platform::EDatabaseError& error) {
  if (!IsOpen()) return;
  pending_.clear();
  AppendAnswer(pending_, "失败");
  pending_ += "：错误号 " + std::to_string(error.Number());
  if (!error.State().empty()) pending_ += "，SQLSTATE " + error.State();
  // The error text is indented, one line of the log per line of the message.
  pending_ += "\n" + Indented(error.what());
  Flush();
}

void RunLog::Failed(const std::exception& error) {
  if (!IsOpen()) return;
  pending_.clear();
  AppendAnswer(pending_, "失败");
  pending_ += "\n" + Indented(error.what());
  Flush();
}

void RunLog::Flush() {
  if (pending_.empty()) return;
  Write(pending_);
  pending_.clear();
}

void RunLog::Note(const std::string& line) {
  if (!IsOpen()) return;
  pending_ += line + "\n";
  Flush();
}

void RunLog::Note(const std::string& head, const std::vector<std::string>& lines) {
  if (!IsOpen()) return;
  pending_ += head + "\n";
  for (const std::string& line : lines) pending_ += "  " + line + "\n";
  Flush();
}

// The end lines are appended to pending_ instead of replacing it, so a statement's success line
// still waiting there is written before them.
void RunLog::End(const std::string& outcome, int status, bool program_exits) {
  if (!IsOpen()) return;
  std::string now;
  AppendNow(now);
  pending_ += "结束：" + now.substr(0, 19) + "\n结果：\n" + Indented(outcome);
  pending_ += program_exits ? "退出状态：" + std::to_string(status) + "\n"
                            : "状态：" + std::to_string(status) +
                                  "（与 upvrek-cli 在同样结束时的退出状态相同）\n";
  Close();
}

void RunLog::Close() {
  if (!file_) return;
  Flush();
  // Sync is skipped after a write error, so the first error's message is the one kept.
  if (write_error_.empty()) {
    try {
      file_->Sync();
    } catch (const platform::EFileError& e) {
      write_error_ = e.what();
    }
  }
  file_.reset();
}

void RunLog::Write(const std::string& text) {
  // Once a write has failed, later text is dropped, and the first error stays in write_error_.
  if (!write_error_.empty()) return;
  try {
    file_->Write(text);
  } catch (const platform::EFileError& e) {
    write_error_ = e.what();
  }
}

void RunLog::AppendNow(std::string& out) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  // The seconds are formatted once per second and cached in second_ and second_text_; the
  // milliseconds since the epoch, modulo 1000, are appended on every call.
  if (second != second_) {
    const std::tm t = *std::localtime(&second);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    second_ = second;
    second_text_ = buf;
  }
  out += second_text_;
  out += '.';
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  AppendDigits(out, static_cast<unsigned long long>(millis), 3);
}

class RunLogDriver::Conn : public platform::Connection {
 public:
  Conn(RunLog& log, std::unique_ptr<platform::Connection> inner)
      : log_(log), inner_(std::move(inner)) {}
  // Logs the batch before passing it on. Any failure is logged and then rethrown unchanged, so
  // callers see the same exception they would see without the log.
  void Execute(std::string_view batch) override {
    log_.Sending(batch);
    try {
      inner_->Execute(batch);
    } catch (const platform::EDatabaseError& e) {
      log_.Failed(e);
      throw;
    } catch (const std::exception& e) {
      log_.Failed(e);
      throw;
    }
    // A statement's success is queued in pending_, and the next batch's Sending writes it.
    log_.Done(std::nullopt);
  }
  platform::ResultSet Open(std::string_view batch) override {
    log_.Sending(batch);
    try {
      platform::ResultSet result = inner_->Open(batch);
      // The row count is logged and flushed before the result is returned, so the log holds the
      // answer before the caller works on the rows.
      log_.Done(result.RowCount());
      return result;
    } catch (const platform::EDatabaseError& e) {
      log_.Failed(e);
      throw;
    } catch (const std::exception& e) {
      log_.Failed(e);
      throw;
    }
  }

 private:
  RunLog& log_;
  std::unique_ptr<platform::Connection> inner_;
};

std::unique_ptr<platform::Connection> RunLogDriver::Connect(const std::string& alias,
                                                            const std::string& user,
                                                            const std::string& password) {
  std::unique_ptr<platform::Connection> connection;
  try {
    connection = inner_.Connect(alias, user, password);
  } catch (...) {
    // A refused connection is logged without its reason and then rethrown; the password is never
    // passed to the log.
    log_.ConnectionRefused(alias, user);
    throw;
  }
  log_.Connected(alias, user);
  return std::make_unique<Conn>(log_, std::move(connection));
}

}  // namespace upgrade
