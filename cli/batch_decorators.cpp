/*
 * Implements the three decorators: each Conn wraps the connection its driver's inner driver opens
 * and keeps a reference to that driver, so counts, refusals and plans are shared across every
 * connection one driver opened, and the driver must outlive them. EchoDriver reports each batch
 * before passing it on. GuardDriver checks for a stop before each batch, turns a timeout into a
 * refusal that repeats for every later batch, and remembers which batch the server refused so
 * AdviceAfterRefusedBatch can explain it. PlanDriver records statements without sending them,
 * foreseeing their failures, and sends only the selects it cannot answer itself; Words and
 * TableName give it the table names.
 */
#include "batch_decorators.h"

#include <cctype>
#include <csignal>

#include "upgrade_lock.h"

namespace vrekcli {

using platform::Connection;
using platform::ResultSet;

class EchoDriver::Conn : public Connection {
 public:
  Conn(EchoDriver& owner, std::unique_ptr<Connection> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  void Execute(std::string_view batch) override {
    Report(batch);
    inner_->Execute(batch);
  }
  ResultSet Open(std::string_view batch) override {
    Report(batch);
    return inner_->Open(batch);
  }

 private:
  void Report(std::string_view batch) {
    // The count goes up even with no sink, so the numbers stay in step with a GuardDriver counting
    // the same batches.
    ++owner_.count_;
    if (owner_.sent_) owner_.sent_(owner_.count_, batch);
  }
  EchoDriver& owner_;
  std::unique_ptr<Connection> inner_;
};

std::unique_ptr<Connection> EchoDriver::Connect(const std::string& alias, const std::string& user,
                                                const std::string& password) {
  return std::make_unique<Conn>(*this, inner_.Connect(alias, user, password));
}

namespace {

std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  // Any other signal is named only by its number.
  return "信号 " + std::to_string(signal);
}

std::string FirstLine(std::string_view batch) {
  // With no newline, find gives npos and substr keeps the whole batch.
  return std::string(batch.substr(0, batch.find('\n')));
}

const char kRepairCompletes[] = "数据库未升级完成，请运行 upvrek-cli repair 修复。";

// Whether `e` says the connection broke rather than that the server refused the batch: ODBC's
// SQLSTATE class 08 (08S01, communication link failure), or FreeTDS's own numbers for a read or
// write that failed or an end of the stream where a reply was due (20004, 20006, 20017;
// FreeTDS's table of errors, SYBEREAD, SYBEWRIT, SYBESEOF), which its ODBC driver passes on
// with SQLSTATE 01000.
bool ConnectionLost(const platform::EDatabaseError& e) {
  // rfind with position 0 is a prefix test: "08S01" matches, while FreeTDS's "01000" records are
  // caught only by their numbers.
  for (const platform::DiagnosticRecord& r : e.Records())
    if (r.state.rfind("08", 0) == 0 || r.number == 20004 || r.number == 20006 || r.number == 20017)
      return true;
  return false;
}

}  // namespace

class GuardDriver::Conn : public Connection {
 public:
  Conn(GuardDriver& owner, std::unique_ptr<Connection> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  void Execute(std::string_view batch) override {
    // Before may throw the stored refusal before anything is sent; it also counts this batch, so
    // messages name it by count_.
    owner_.Before();
    try {
      inner_->Execute(batch);
    } catch (const platform::EDatabaseError& e) {
      // A statement the server refused may still have changed something: a batch goes on past
      // most errors, and a statement that fails alone is not always undone.
      owner_.changed_before_ = owner_.changed_;
      owner_.changed_ = true;
      Failed(e, batch);
    }
    // Reached only on success, since Failed never returns.
    owner_.changed_ = true;
  }
  ResultSet Open(std::string_view batch) override {
    owner_.Before();
    try {
      return inner_->Open(batch);
    } catch (const platform::EDatabaseError& e) {
      // A select never sets changed_; only the earlier state is kept for the advice.
      owner_.changed_before_ = owner_.changed_;
      Failed(e, batch);
    }
  }

 private:
  // A timed-out batch ends the run; any other error is the server's, passed on unchanged.
  [[noreturn]] void Failed(const platform::EDatabaseError& e, std::string_view batch) {
    if (e.State() != platform::kTimeoutExpired) {
      // The last one counts: a step that tolerates a refusal (the tolerant drop) carries on.
      owner_.refused_batch_ = owner_.count_;
      owner_.connection_lost_ = ConnectionLost(e);
      throw;
    }
    std::string& m = owner_.refusal_;
    // For example, batch 7 with a 30-second limit gives "第 7 批等待服务器超过 30 秒，已取消：" followed by the
    // batch's first line.
    m = "第 " + std::to_string(owner_.count_) + " 批等待服务器";
    if (owner_.limits_.timeout_seconds > 0)
      m += "超过 " + std::to_string(owner_.limits_.timeout_seconds) + " 秒";
    else
      m += "超时";
    m += "，已取消：\n  " + FirstLine(batch);
    if (owner_.changes_database_) m += std::string("\n") + kRepairCompletes;
    // refusal_ is now set, so Before refuses every later batch with the same message.
    owner_.Refuse();
  }

  GuardDriver& owner_;
  std::unique_ptr<Connection> inner_;
};

void GuardDriver::Before() {
  // The signal is polled only until a refusal exists; after that, stopped_by_ and the message stay
  // fixed.
  if (refusal_.empty() && limits_.stop_signal) {
    if (const int signal = limits_.stop_signal()) {
      stopped_by_ = signal;
      // count_ 0 means no batch has gone out yet, so nothing can have changed.
      if (count_ == 0) {
        refusal_ = "收到 " + SignalName(signal) + "，在发送任何语句之前停止，数据库未作改动。";
      } else {
        refusal_ = "收到 " + SignalName(signal) + "，已在第 " + std::to_string(count_) +
                   " 批之后停止，其余各批未发送。";
        if (changes_database_) refusal_ += std::string("\n") + kRepairCompletes;
      }
    }
  }
  if (!refusal_.empty()) Refuse();
  // Cleared before each batch, so the advice concerns only the last batch: a tolerated refusal
  // followed by a batch that succeeds leaves none.
  refused_batch_ = 0;
  ++count_;
}

std::string GuardDriver::AdviceAfterRefusedBatch() const {
  if (!changes_database_ || refused_batch_ == 0 || !refusal_.empty()) return "";
  const std::string head = "第 " + std::to_string(refused_batch_) +
                           (connection_lost_ ? " 批执行时与服务器的连接中断" : " 批被服务器拒绝");
  // changed_ is false only when the refused batch was a select and no statement came before it.
  if (!changed_)
    return head + "，数据库未作任何改动。排除上述错误的原因后，重新运行 upvrek-cli run 即可。";
  const char* what = changed_before_
                         ? "，此前的语句已经改动了数据库，数据库可能处于升级了一半的状态。"
                         : "，此前的语句没有改动数据库，但这一批可能已经部分执行，数据库可能处于"
                           "升级了一半的状态。";
  return head + what +
         "排除上述错误的原因后，请运行 upvrek-cli repair：它补全未完成的部分，然后"
         "继续升级。";
}

void GuardDriver::Refuse() const {
  // The state is empty for a stop and HYT00 for a timeout, so callers can tell the two apart by
  // State().
  throw platform::EDatabaseError(refusal_, 0, stopped_by_ ? "" : platform::kTimeoutExpired);
}

std::unique_ptr<Connection> GuardDriver::Connect(const std::string& alias, const std::string& user,
                                                 const std::string& password) {
  return std::make_unique<Conn>(*this, inner_.Connect(alias, user, password));
}

class PlanDriver::Conn : public Connection {
 public:
  Conn(PlanDriver& owner, std::unique_ptr<Connection> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  void Execute(std::string_view batch) override {
    if (!owner_.foresight_) owner_.foresight_ = std::make_unique<Foresight>(*inner_);
    // Recorded before it is foreseen, so a foreseen failure stays in the plan with its error
    // attached.
    owner_.batches_.push_back({PlannedBatch::Kind::Execute, std::string(batch), false, 0, {}});
    if (auto error = owner_.foresight_->Execute(batch)) {
      owner_.batches_.back().error = error;
      // Thrown with the server's number, so a step that tolerates that refusal carries on as it
      // would in a run.
      throw platform::EDatabaseError(error->Text(), error->number);
    }
    // Only a statement foreseen to succeed adds the tables it creates.
    for (auto& name : TablesCreated(batch)) owner_.created_.insert(std::move(name));
  }
  ResultSet Open(std::string_view batch) override {
    PlannedBatch planned{PlannedBatch::Kind::Open, std::string(batch), false, 0, {}};
    ResultSet result;
    // The lock batch is recognised by its exact text.
    if (planned.text == upgrade::LockBatch()) {
      bool free = false;
      const auto& server = owner_.server_;
      result = upgrade::PlannedLockAnswer(*inner_, !server || server->HasSchemas(), free);
      owner_.lock_free_ = free;
      // Other sessions are read only when the lock is held and the server lets them be seen.
      if (!free && (!server || server->sees_other_sessions))
        owner_.others_when_held_ =
            upgrade::OtherSessionsFrom(inner_->Open(upgrade::OtherSessionsSelect()));
      planned.rows = result.RowCount();
      owner_.batches_.push_back(std::move(planned));
      return result;
    }
    // Fixed answers take precedence over the server; a true answer is one row with no columns.
    const auto answer = owner_.answers_.find(planned.text);
    if (answer != owner_.answers_.end()) {
      if (answer->second) result.AddRow();
      planned.rows = result.RowCount();
      owner_.batches_.push_back(std::move(planned));
      return result;
    }
    bool reads_new_table = false;
    // A select reading any table the plan creates is answered empty without asking the server.
    for (const auto& name : TablesRead(batch))
      if (owner_.created_.count(name)) reads_new_table = true;
    if (!reads_new_table) {
      planned.asked_server = true;
      // Recorded before it is sent: a select the server refuses is where the run would stop.
      owner_.batches_.push_back(planned);
      try {
        result = inner_->Open(batch);
      } catch (const platform::EDatabaseError& e) {
        // The number and the bare first server message are kept, then the error goes on to the
        // run.
        owner_.batches_.back().error = ForeseenError{e.Number(), FirstServerMessage(e.what())};
        throw;
      }
      owner_.batches_.back().rows = result.RowCount();
      return result;
    }
    // Answered empty: asked_server stays false and rows 0.
    owner_.batches_.push_back(std::move(planned));
    return result;
  }

 private:
  PlanDriver& owner_;
  std::unique_ptr<Connection> inner_;
};

std::unique_ptr<Connection> PlanDriver::Connect(const std::string& alias, const std::string& user,
                                                const std::string& password) {
  return std::make_unique<Conn>(*this, inner_.Connect(alias, user, password));
}

namespace {

// Words of T-SQL text outside quoted literals and comments, lower case. A word is a run of
// letters, digits and the characters _ # @ $ . [ ]; everything else separates words.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // Cleared after the move, since a moved-from string's contents are unspecified.
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    // A doubled quote inside is an escaped quote, so 'it''s' is skipped whole; an unclosed quote
    // runs to the end.
    if (c == '\'' || c == '"') {  // a literal or quoted name: skipped up to its closing quote
      flush();
      for (++i; i < text.size(); ++i) {
        if (text[i] != c) continue;
        if (i + 1 < text.size() && text[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      flush();
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      flush();
      const std::size_t end = text.find("*/", i + 2);
      // end + 1 leaves i on the '*', and the loop's ++i steps past the '/'; an unclosed comment
      // swallows the rest.
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (std::isalnum(u) || u >= 0x80 || c == '_' || c == '#' || c == '@' || c == '$' ||
               c == '.' || c == '[' || c == ']') {
      word += static_cast<char>(std::tolower(u));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// "[dbo].[lib_x]" and "dbo.lib_x" name lib_x.
std::string TableName(std::string word) {
  // For example, "[dbo].[lib_x]" keeps "[lib_x]" after the last dot, then loses the brackets:
  // "lib_x".
  const std::size_t dot = word.rfind('.');
  if (dot != std::string::npos) word.erase(0, dot + 1);
  std::string name;
  for (char c : word)
    if (c != '[' && c != ']') name += c;
  return name;
}

}  // namespace

std::string FirstServerMessage(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // Strips each leading bracketed group: "[FreeTDS][SQL Server]Cannot open…" becomes "Cannot
  // open…"; an unclosed bracket stops the stripping.
  while (!line.empty() && line.front() == '[') {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) break;
    line.remove_prefix(close + 1);
  }
  return std::string(line);
}

std::vector<std::string> TablesCreated(std::string_view batch) {
  const std::vector<std::string> w = Words(batch);
  std::vector<std::string> names;
  // "create table #t (" yields "#t"; the bound makes sure a word follows "table".
  for (std::size_t i = 0; i + 2 < w.size(); ++i)
    if (w[i] == "create" && w[i + 1] == "table") names.push_back(TableName(w[i + 2]));
  return names;
}

std::vector<std::string> TablesRead(std::string_view select) {
  const std::vector<std::string> w = Words(select);
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == "from" || w[i] == "join") names.push_back(TableName(w[i + 1]));
  return names;
}

}  // namespace vrekcli
