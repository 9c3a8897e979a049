#include "backup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "UpVrek.h"
#include "headless_upgrade.h"
#include "json_text.h"
#include "server_version.h"

namespace vrekcli {

namespace {

const char kNotBegun[] = "升级未开始，数据库未作改动。";
const char kDatabaseSelect[] = "select DB_NAME()";

// The number informational message 3211 carries: "10 percent processed.", in any language.
std::optional<int> Percent(const std::string& text) {
  std::size_t i = text.find_first_of("0123456789");
  if (i == std::string::npos) return std::nullopt;
  int n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= 100; ++i)
    n = n * 10 + (text[i] - '0');
  if (n > 100) return std::nullopt;
  return n;
}

bool IsTerminal(const std::ostream& s) {
#ifdef _WIN32
  return &s == &std::cerr && _isatty(2);
#else
  return &s == &std::cerr && isatty(STDERR_FILENO);
#endif
}

// Shows on standard error that a long batch runs: the server's percents as the driver delivers
// them, and how long it has run: on a terminal one line rewritten every second, otherwise a line
// every 30 seconds; at the end the time it took.
class Progress {
 public:
  Progress(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  ~Progress() { Stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Start(std::string doing) {
    std::lock_guard lock(mutex_);
    doing_ = std::move(doing);
    percent_.reset();
    start_ = std::chrono::steady_clock::now();
    running_ = true;
    if (!terminal_) err_ << doing_ << "……\n" << std::flush;
    ticker_ = std::thread([this] { Tick(); });
  }

  void Info(int number, const std::string& text) {
    if (number != 3211) return;
    const std::optional<int> p = Percent(text);
    if (!p) return;
    std::lock_guard lock(mutex_);
    percent_ = p;
    if (!running_) return;
    if (terminal_)
      Show();
    else
      err_ << "  已完成 " << *p << "%\n" << std::flush;
  }

  // Ends the display with "`done`，用时 N 秒。"; nothing when it was not started.
  void Stop(const std::string& done = "") {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
    }
    wake_.notify_all();
    ticker_.join();
    std::lock_guard lock(mutex_);
    if (terminal_) err_ << '\n';
    if (!done.empty()) err_ << done << "，用时 " << Seconds() << " 秒。\n";
    err_ << std::flush;
  }

 private:
  long Seconds() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count());
  }

  void Show() {
    err_ << '\r' << doing_ << "……已用 " << Seconds() << " 秒";
    if (percent_) err_ << "，已完成 " << *percent_ << "%";
    err_ << "   " << std::flush;
  }

  void Tick() {
    std::unique_lock lock(mutex_);
    const auto every = std::chrono::seconds(terminal_ ? 1 : 30);
    if (terminal_) Show();
    while (running_) {
      if (wake_.wait_for(lock, every, [this] { return !running_; })) break;
      if (terminal_)
        Show();
      else
        err_ << "  已用 " << Seconds() << " 秒\n" << std::flush;
    }
  }

  std::ostream& err_;
  const bool terminal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool running_ = false;
  std::string doing_;
  std::optional<int> percent_;
  std::chrono::steady_clock::time_point start_;
};

// The connection the data module made for the upgrade program.
platform::Connection& UpgradeConnection() {
  platform::TDatabase* db = platform::TDatabase::Find("VrekDB");
  if (!db) throw platform::EDatabaseError("VrekDB is not there");
  return db->Link();
}

std::string ReadDatabaseName(platform::Connection& c) {
  const platform::ResultSet rs = c.Open(kDatabaseSelect);
  std::string name;
  if (rs.RowCount() == 1 && rs.ColumnCount() == 1) name = rs.Value(0, 0).AsString();
  if (name.empty())
    throw platform::EDatabaseError("服务器没有给出所连接的数据库的名称（DB_NAME()）。");
  return name;
}

// The position of the database's newest set in the file: the highest Position of its rows.
std::optional<int> NewestSet(const platform::ResultSet& rs, const std::string& database) {
  const std::size_t position = rs.ColumnIndex("Position");
  const std::size_t name = rs.ColumnIndex("DatabaseName");
  if (position == platform::ResultSet::npos || name == platform::ResultSet::npos)
    return std::nullopt;
  std::optional<int> newest;
  for (std::size_t r = 0; r < rs.RowCount(); ++r) {
    const std::string n = rs.Value(r, name).AsString();
    bool same = n.size() == database.size();
    for (std::size_t i = 0; same && i < n.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(n[i])) ==
             std::tolower(static_cast<unsigned char>(database[i]));
    if (!same || rs.IsNull(r, position)) continue;
    const int p = rs.Value(r, position).AsInteger();
    if (!newest || p > *newest) newest = p;
  }
  return newest;
}

// SQL Server's number for "permission denied": from 2008 on RESTORE HEADERONLY and VERIFYONLY
// answer it to a login without CREATE DATABASE.
constexpr int kPermissionDenied = 262;

std::string Kind(int major) {
  return major < 9 ? "完整备份" : "仅复制备份（COPY_ONLY），带校验和（CHECKSUM）";
}

void NoteDifferentialBase(std::ostream& err) {
  err << "注意：SQL Server 2000 "
         "没有仅复制备份。这次完整备份将成为此后差异备份的基准：之后的差异备份"
         "要与这次备份配套还原，不再以原有的完整备份为基准。\n";
}

// The connection and the reads both the backup and its plan begin with.
struct Begun {
  ServerVersion version;
  std::string database;
};

}  // namespace

std::string QuotedName(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string QuotedFile(std::string_view file) {
  std::string out = "N'";
  for (char c : file) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

BackupStatements BackupBatches(int major, std::string_view database, std::string_view file,
                               std::string_view position) {
  const std::string disk = "DISK = " + QuotedFile(file);
  const bool y2000 = major < 9;
  BackupStatements s;
  s.backup = "BACKUP DATABASE " + QuotedName(database) + " TO " + disk + " WITH " +
             (y2000 ? "NOINIT, STATS = 10" : "COPY_ONLY, CHECKSUM, NOINIT, STATS = 10");
  s.header = "RESTORE HEADERONLY FROM " + disk;
  s.verify = "RESTORE VERIFYONLY FROM " + disk + " WITH FILE = " + std::string(position) +
             (y2000 ? "" : ", CHECKSUM, STATS = 10");
  return s;
}

std::string BackupBatchHeader(std::size_t number) { return "-- 备份 批 " + std::to_string(number); }

int Backup(platform::Driver& driver, const std::string& file, const RunLimits& limits,
           bool before_upgrade, std::ostream& out, std::ostream& err) {
  Progress progress(err, IsTerminal(err));
  driver.SetInfoSink(
      [&progress](int number, const std::string& text) { progress.Info(number, text); });
  struct Unhook {
    platform::Driver& d;
    ~Unhook() { d.SetInfoSink(nullptr); }
  } unhook{driver};
  EchoDriver echo(driver, [&out](std::size_t number, std::string_view batch) {
    out << BackupBatchHeader(number) << '\n' << batch << '\n' << std::flush;
  });
  RunLimits no_timeout = limits;
  no_timeout.timeout_seconds = 0;
  GuardDriver guard(echo, no_timeout, false);
  HeadlessUpgrade session(guard, err);
  if (!session.Connected()) return 2;  // the session has said why
  auto failed = [&](const std::exception& e, const std::string& what) {
    progress.Stop();
    err << e.what() << '\n' << what << '\n';
    if (before_upgrade) err << kNotBegun << '\n';
    err << std::flush;
    return guard.ExitStatus(1);
  };
  const std::string there = "服务器上的文件 " + file;
  Begun begun;
  try {
    platform::Connection& c = UpgradeConnection();
    begun.version = ReadServerVersion(c);
    begun.database = ReadDatabaseName(c);
  } catch (const std::exception& e) {
    return failed(e, "备份未开始：读取服务器版本和数据库名称失败。");
  }
  const int major = begun.version.major;
  const BackupStatements statements =
      BackupBatches(major, begun.database, file, "");  // the position comes from HEADERONLY
  if (major < 9) NoteDifferentialBase(err);
  try {
    progress.Start("正在把数据库 " + begun.database + " 备份到" + there + "（" + Kind(major) +
                   "，追加为新的备份集）");
    UpgradeConnection().Execute(statements.backup);
    progress.Stop("备份已写入");
  } catch (const std::exception& e) {
    return failed(e, "备份失败：" + there + " 中没有写入新的备份集。");
  }
  std::optional<int> position;
  auto unverified = [&](const platform::EDatabaseError& e) {
    const std::vector<int> numbers = e.Numbers();
    if (std::find(numbers.begin(), numbers.end(), kPermissionDenied) != numbers.end())
      return failed(e, "备份已写入" + there +
                           "，但未验证：当前登录没有 CREATE DATABASE 权限，也不是 dbcreator "
                           "角色的成员，SQL Server 2008 起读取和验证备份文件需要它。备份保留在"
                           "文件中，请用有此权限的登录验证它。");
    return failed(e, "备份已写入" + there + "，但未能验证，不能信任这个备份集。");
  };
  try {
    const platform::ResultSet header = UpgradeConnection().Open(statements.header);
    position = NewestSet(header, begun.database);
  } catch (const platform::EDatabaseError& e) {
    return unverified(e);
  }
  if (!position)
    return failed(platform::EDatabaseError("RESTORE HEADERONLY 没有列出数据库 " + begun.database +
                                           " 的备份集。"),
                  "备份已写入" + there + "，但找不到它的备份集，未验证。");
  const std::string n = std::to_string(*position);
  try {
    progress.Start("正在验证第 " + n + " 个备份集");
    UpgradeConnection().Execute(BackupBatches(major, begun.database, file, n).verify);
    progress.Stop("验证通过");
  } catch (const platform::EDatabaseError& e) {
    return unverified(e);
  }
  out << "备份已写入并验证：" << there << " 中的第 " << n << " 个备份集（" << Kind(major)
      << "）。\n"
      << std::flush;
  return 0;
}

int PlanBackup(platform::Driver& driver, const std::string& file, bool batches_only,
               const RunLimits& limits, std::ostream& out, std::ostream& err) {
  RunLimits no_timeout = limits;
  no_timeout.timeout_seconds = 0;
  GuardDriver guard(driver, no_timeout, false);
  HeadlessUpgrade session(guard, err);
  if (!session.Connected()) return 2;  // the session has said why
  Begun begun;
  try {
    platform::Connection& c = UpgradeConnection();
    begun.version = ReadServerVersion(c);
    begun.database = ReadDatabaseName(c);
  } catch (const std::exception& e) {
    err << e.what() << '\n' << "备份计划未完成：读取服务器版本和数据库名称失败。\n" << std::flush;
    return guard.ExitStatus(1);
  }
  const int major = begun.version.major;
  const BackupStatements s =
      BackupBatches(major, begun.database, file, "<RESTORE HEADERONLY 给出的位置>");
  const std::vector<std::string> batches = {kProductVersionSelect, kDatabaseSelect, s.backup,
                                            s.header, s.verify};
  if (batches_only) {
    for (const std::string& b : batches) out << JsonBatchLine(b) << '\n';
    out << std::flush;
    return 0;
  }
  out << "备份计划（只读取，不改变数据库）：\n"
      << "  服务器版本 " << begun.version.product_version << "，数据库 " << begun.database << '\n'
      << "  把数据库备份到服务器上的文件 " << file << "（由 SQL Server 的服务账户写入）："
      << Kind(major) << "，追加为新的备份集，文件中已有的备份保持不变\n";
  if (major < 9)
    out << "  "
        << "SQL Server 2000 没有仅复制备份：这次完整备份将成为此后差异备份的基准\n";
  out << "  再用 RESTORE HEADERONLY 找出新备份集的位置，用 RESTORE VERIFYONLY 验证它；"
         "备份写入并验证之前，不发送其余任何语句\n";
  if (major >= 10)
    out << "  验证需要 CREATE DATABASE 权限或 dbcreator 角色；没有时备份会写入，但不能验证，"
           "其余语句不会发送\n";
  out << "备份将发送以下 " << batches.size() << " 批：\n";
  for (std::size_t i = 0; i < batches.size(); ++i)
    out << BackupBatchHeader(i + 1) << '\n' << batches[i] << '\n';
  out << std::flush;
  return 0;
}

}  // namespace vrekcli
