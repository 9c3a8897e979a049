#include "cli.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "UpVrek.h"
#include "backup.h"
#include "batch_decorators.h"
#include "cli_run_log.h"
#include "connect_failure.h"
#include "encode.h"
#include "frmUpVrekMain.h"
#include "halfdone.h"
#include "headless_upgrade.h"
#include "json_text.h"
#include "plan_report.h"
#include "platform/headless_gui.h"
#include "repair.h"
#include "upgrade_lock.h"
#include "vrek_version.h"

namespace vrekcli {

namespace {

const char kUsage[] =
    "用法：upvrek-cli [选项] run | plan [--batches] | repair [--plan [--batches]] | backup 文件 | "
    "encode | --version | help\n"
    "  run              执行升级，逐批显示发送的语句\n"
    "  plan             不改变数据库，说明将执行哪些步骤及原因，并列出升级将发送的语句\n"
    "  plan --batches   只列出这些语句，每行一个 JSON 对象\n"
    "  repair           补全上次中断的升级留下的未完成部分，然后执行升级\n"
    "  repair --plan    不改变数据库，说明哪些部分未完成及原因，并列出修复将发送的语句\n"
    "  repair --plan --batches   只列出这些语句，每行一个 JSON 对象\n"
    "  backup 文件      把所连接的数据库备份到服务器上的“文件”（由 SQL Server 的服务账户写入），"
    "追加为新的备份集，然后验证它\n"
    "  encode           从标准输入读一行文字（不回显），输出设置中 USERNAME、PASSWORD "
    "所用的数字编码\n"
    "  --version        显示版本号\n"
    "  help、--help、-h  显示本用法\n"
    "run、plan、repair 的选项（放在命令之前或之后均可）：\n"
    "  --timeout 秒数   每批语句最多等待服务器这么多秒，超时则取消该批并停止\n"
    "  --keep 文件夹    升级删除数据之前把这些数据保存在这个文件夹中（默认为文档文件夹中的 "
    "UpVrek）\n"
    "  --backup 文件    先像 backup 一样备份并验证，备份写入并验证之后才开始（plan 列出备份将发送"
    "的语句）\n"
    "  --log 文件       只用于 run、repair：把运行记录（每批语句、服务器的回答和结果）写入这个"
    "新文件\n";

// The longest batch timeout accepted: a day.
constexpr int kMaxTimeoutSeconds = 86400;

// An option with a value ("--timeout 600") that run, plan and repair take, before or after the
// command word.
struct ValueOption {
  const char* name;
  const char* missing;  // what the value is, as the message of a missing one says it
  std::optional<std::string> value;
};

// Takes each option of `options` with its value out of `args`, wherever it stands. What is wrong
// with them, one line, or "": an option given twice or without its value, or given to a command
// that takes none.
std::string TakeOptions(std::vector<std::string>& args, std::vector<ValueOption*> options) {
  for (ValueOption* option : options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] != option->name) continue;
      if (option->value) return std::string(option->name) + " 只能给一次。";
      if (i + 1 == args.size() || args[i + 1].empty())
        return std::string(option->name) + " 后缺少" + option->missing + "。";
      option->value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      --i;
    }
  }
  for (const ValueOption* option : options) {
    if (!option->value) continue;
    if (args.empty()) return "缺少命令。";
    if (args[0] == "encode" || args[0] == "--version" || args[0] == "backup")
      return args[0] + " 不接受“" + option->name + "”。";
    if (args[0] != "run" && args[0] != "plan" && args[0] != "repair")
      return "未知的命令“" + args[0] + "”。";
  }
  return "";
}

// The seconds of "--timeout", 1 to a day, into *seconds. What is wrong with it, one line, or "".
std::string TimeoutSeconds(const std::string& value, int* seconds) {
  const bool digits = !value.empty() && value.size() <= 5 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  const int n = digits ? std::stoi(value) : 0;
  if (n < 1 || n > kMaxTimeoutSeconds)
    return "--timeout 的值“" + value + "”无效，应为 1 到 " + std::to_string(kMaxTimeoutSeconds) +
           " 之间的整数秒数。";
  *seconds = n;
  return "";
}

// What is wrong with "--log" on the command `args` names, one line, or "": only run and repair
// change the database and keep a log; `repair --plan` changes nothing.
std::string LogOptionError(const std::vector<std::string>& args) {
  if (args[0] == "plan") return "plan 不接受“--log”。";
  if (args[0] == "repair" && args.size() >= 2 && args[1] == "--plan")
    return "repair --plan 不改变数据库，不写运行记录，不接受 --log。";
  return "";
}

// Whether the command line asks for the usage: "help" as the command, or -h or --help anywhere.
bool AsksForHelp(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "help") return true;
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// What is wrong with a command line the program does not understand, one line.
std::string CommandLineError(const std::vector<std::string>& args) {
  if (args.empty()) return "缺少命令。";
  const std::string& command = args[0];
  if (command != "run" && command != "plan" && command != "repair" && command != "backup" &&
      command != "encode" && command != "--version")
    return "未知的命令“" + command + "”。";
  if (command == "backup" && (args.size() == 1 || args[1].empty() || args[1].rfind("--", 0) == 0))
    return "backup 后缺少文件。";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (command == "plan" && i == 1 && args[i] == "--batches") continue;
    if (command == "repair" && i == 1 && args[i] == "--plan") continue;
    if (command == "repair" && i == 2 && args[1] == "--plan" && args[i] == "--batches") continue;
    if (command == "backup" && i == 1) continue;
    return command + " 不接受“" + args[i] + "”。";
  }
  return "";
}

const char kRunRepair[] = "数据库未升级完成，请运行 upvrek-cli repair 修复。";

// How a run over `driver` ended: the completion message, the error that stopped it, or neither
// when the run ended unfinished; and what its checks found half-done.
struct Outcome {
  bool connected = false;
  std::optional<std::string> done, error;
  std::vector<upgrade::HalfDoneBlock> at_start, at_end;
  std::string kept_file, kept_extras;
  std::vector<std::string> losses;
};

// One click on "开始升级" over the connection the upgrade program makes (the same data module,
// settings and credentials) through `driver`, answering No where it offers a repair: `run` runs
// the steps as they are and leaves repairing to `repair`. The boxes the window shows become the
// outcome. `prepare` may change the window before the click.
Outcome Upgrade(platform::Driver& driver, std::ostream& err,
                const std::function<void(TUpVrekMain&)>& prepare = nullptr) {
  Outcome outcome;
  HeadlessUpgrade session(driver, err);
  if (!session.Connected()) return outcome;
  outcome.connected = true;
  TUpVrekMain form(session.App());
  if (prepare) prepare(form);
  const HeadlessUpgrade::Ended ended = session.ClickStart(form);
  outcome.done = ended.done;
  outcome.error = ended.error;
  outcome.at_start = form.HalfDoneAtStart;
  outcome.at_end = form.HalfDoneAtEnd;
  outcome.kept_file = form.KeptFile;
  outcome.kept_extras = form.KeptExtrasFile;
  outcome.losses = form.Losses;
  return outcome;
}

void PrintHalfDone(const char* head, const std::vector<upgrade::HalfDoneBlock>& found,
                   std::ostream& out) {
  out << head << '\n';
  for (const std::string& line : upgrade::DescribeHalfDone(found)) out << "  " << line << '\n';
}

// The end of a run or its plan on standard error, and the exit status: what the check at the
// start found half-done, then the error that stopped the run, or what the check before the end
// found and the advice to repair.
int Finish(const Outcome& outcome, std::ostream& err) {
  if (!outcome.at_start.empty()) PrintHalfDone("上次升级未完成：", outcome.at_start, err);
  if (outcome.error) {
    err << *outcome.error << '\n';
    return 1;
  }
  if (!outcome.done) {
    PrintHalfDone("升级未完成：", outcome.at_end, err);
    err << kRunRepair << '\n';
    return 1;
  }
  return 0;
}

int Run(platform::Driver& driver, const RunLimits& limits, const std::string& keep,
        upgrade::RunLog& log, std::ostream& out, std::ostream& err) {
  upgrade::RunLogDriver logged(driver, log);
  // One write to the stream a batch, from text reused batch after batch.
  EchoDriver echo(logged, [&out, flush = FlushEachBatch(log), text = std::string()](
                              std::size_t number, std::string_view batch) mutable {
    text.clear();
    text += BatchHeader(number);
    text += '\n';
    text.append(batch);
    text += '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (flush) out << std::flush;
  });
  GuardDriver guard(echo, limits, true);
  // Other connections are named once the lock is taken; they do not stop the run.
  // Standard error follows the echo: what is pending of it goes first.
  const Outcome outcome = Upgrade(guard, err, [&out, &err, &keep, &log](TUpVrekMain& form) {
    form.KeepFolder = keep;
    if (log.IsOpen()) form.Log = &log;
    form.LockTaken = [&out, &err, &form](platform::TQuery& query) {
      out << std::flush;
      const bool sees = form.Server->sees_other_sessions;
      for (const std::string& line : upgrade::DescribeOtherSessions(
               sees ? upgrade::ReadOtherSessions(query) : std::vector<upgrade::OtherSession>{},
               sees))
        err << line << '\n';
      err << std::flush;
    };
  });
  if (!outcome.connected) {
    EndLog(log, kConnectFailed, 2, err);  // the session has said why on `err`
    return 2;
  }
  out << std::flush;
  PrintKept(outcome.kept_file, outcome.losses, err, outcome.kept_extras);
  std::ostringstream end;  // the run's last words, for the log too
  const int status = Finish(outcome, end);
  if (const std::string advice = guard.AdviceAfterRefusedBatch(); outcome.error && !advice.empty())
    end << advice << '\n';
  err << end.str();
  if (status == 0) out << *outcome.done << '\n';
  EndLog(log, status == 0 ? *outcome.done : end.str(), guard.ExitStatus(status), err);
  return guard.ExitStatus(status);
}

int Plan(platform::Driver& driver, bool batches_only, const RunLimits& limits, std::ostream& out,
         std::ostream& err) {
  PlanDriver plan(driver);
  GuardDriver guard(plan, limits, false);
  // The check before the end reads the database the run leaves, which the plan cannot read. When
  // the run sends nothing but reads, that is the database now, read as the run would; otherwise
  // the plan foresees what the check finds (what the start found, the steps completing nothing
  // half-done) and leaves its reads out of the listed batches.
  bool end_check_listed = true;
  std::size_t check_from = 0, steps_from = 0, steps_to = 0;
  std::vector<upgrade::HalfDoneBlock> found_at_start;
  std::vector<upgrade::OtherSession> others;
  std::optional<upgrade::ServerFacts> server;
  const Outcome outcome = Upgrade(guard, err, [&](TUpVrekMain& form) {
    form.CreateKeptFile = nullptr;  // a plan reads what a run would keep, and writes nothing
    form.ServerKnown = [&](const upgrade::ServerFacts& facts) {
      server = facts;
      plan.KnowServer(facts);
    };
    form.LockTaken = [&](platform::TQuery& query) {
      if (server->sees_other_sessions) others = upgrade::ReadOtherSessions(query);
    };
    form.FindHalfDone = [&](platform::TQuery& query, bool at_end) {
      if (!at_end) {
        check_from = plan.Batches().size();
        found_at_start = upgrade::FindHalfDone(query);
        steps_from = plan.Batches().size();
        return found_at_start;
      }
      steps_to = plan.Batches().size();
      for (const PlannedBatch& b : plan.Batches())
        if (b.kind == PlannedBatch::Kind::Execute) end_check_listed = false;
      return end_check_listed ? upgrade::FindHalfDone(query) : found_at_start;
    };
  });
  if (!outcome.connected) return 2;
  const std::vector<PlannedBatch>& batches = plan.Batches();
  if (steps_to == 0) steps_to = batches.size();  // the run stops before the end
  // Where the run stops: at a batch the server refuses, or after a select whose rows the program
  // refuses (error number 0).
  std::optional<ForeseenError> stop;
  if (outcome.error && !batches.empty() && !guard.Refused())
    stop = batches.back().error ? *batches.back().error : ForeseenError{0, *outcome.error};
  if (batches_only) {
    for (std::size_t i = 0; i < batches.size(); ++i)
      out << JsonBatchLine(batches[i].text, i + 1 == batches.size() && stop ? &*stop : nullptr)
          << '\n';
  } else {
    out << "升级计划（只读取，不改变数据库）：\n";
    if (server) out << "  服务器：" << server->Summary() << '\n';
    // Refused by what the server is, the run stops before its lock.
    const bool refused = server && !upgrade::Refusals(*server).empty();
    if (plan.LockFree())
      out << (*plan.LockFree() ? "  升级锁：空闲，升级开始时取得，程序结束时释放\n"
                               : std::string("  升级锁：已被占用。") + upgrade::kLockBusy + "\n");
    if (!refused)
      for (const std::string& line : upgrade::DescribeOtherSessions(
               plan.LockFree().value_or(true) ? others : plan.OthersWhenHeld(),
               !server || server->sees_other_sessions))
        out << "  " << line << '\n';
    // Refused the lock, the run stops before its check: there is nothing to explain.
    if (!refused && plan.LockFree().value_or(true)) {
      out << "  检查未完成的部分（" << std::min(steps_from, batches.size()) - check_from
          << " 批查询）：";
      if (outcome.at_start.empty()) {
        out << "没有未完成的部分\n";
      } else {
        out << "上次升级未完成：\n";
        for (const std::string& line : upgrade::DescribeHalfDone(outcome.at_start))
          out << "    " << line << '\n';
        out << "  升级不会修复这些部分；upvrek-cli repair 将先发送以下语句补全，再执行升级：\n";
        for (const upgrade::HalfDoneBlock& b : outcome.at_start)
          for (const upgrade::Statement& s : b.repair) out << upgrade::BatchText(s.lines) << '\n';
      }
      for (const std::string& line : outcome.losses) out << "  " << line << '\n';
      const std::vector<PlannedBatch> steps(
          batches.begin() + static_cast<long>(std::min(steps_from, batches.size())),
          batches.begin() + static_cast<long>(steps_to));
      for (const std::string& line : ExplainPlan(steps)) out << "  " << line << '\n';
    }
    if (guard.Refused()) {
      out << "  计划未完成：以下只是停止之前的 " << batches.size() << " 批\n";
    } else if (stop) {
      if (stop->number == 0)
        out << "  升级将在第 " << batches.size() << " 批之后停止：\n" << stop->message << '\n';
      else
        out << "  升级将在第 " << batches.size() << " 批停止：服务器将拒绝这一批（错误 "
            << stop->number << "）：\n"
            << stop->message << '\n';
      for (const std::string& line : ExplainStop(batches, *stop)) out << "  " << line << '\n';
    } else if (outcome.error) {
      out << "  升级将在第 " << batches.size() << " 批之后停止：\n" << *outcome.error << '\n';
    } else {
      if (end_check_listed)
        out << "  升级结束前再次检查未完成的部分（" << batches.size() - steps_to << " 批查询）\n";
      else
        out << "  升级结束前再次检查未完成的部分（只读取；所读取的内容取决于升级后的数据库，"
               "不在下列语句中）\n";
      if (!outcome.done) out << "  升级将以“升级未完成”结束，请运行 upvrek-cli repair\n";
    }
    out << "开始升级将发送以下 " << batches.size() << " 批：\n";
    for (std::size_t i = 0; i < batches.size(); ++i)
      out << BatchHeader(i + 1) << '\n' << batches[i].text << '\n';
  }
  out << std::flush;
  return guard.ExitStatus(Finish(outcome, err));
}

}  // namespace

int RunCli(std::vector<std::string> args, const DriverFactory& make_driver, std::ostream& out,
           std::ostream& err, const std::function<int()>& stop_signal) {
  if (AsksForHelp(args)) {
    out << kUsage;
    return 0;
  }
  RunLimits limits{stop_signal, 0};
  ValueOption timeout{"--timeout", "秒数", std::nullopt};
  ValueOption keep_option{"--keep", "文件夹", std::nullopt};
  ValueOption backup_option{"--backup", "文件", std::nullopt};
  ValueOption log_option{"--log", "文件名", std::nullopt};
  std::string wrong = TakeOptions(args, {&timeout, &keep_option, &backup_option, &log_option});
  if (wrong.empty() && timeout.value)
    wrong = TimeoutSeconds(*timeout.value, &limits.timeout_seconds);
  if (wrong.empty() && log_option.value) wrong = LogOptionError(args);
  if (!wrong.empty()) {
    err << wrong << '\n' << kUsage;
    return 64;
  }
  const std::string keep = keep_option.value.value_or("");
  const std::string backup_file = backup_option.value.value_or("");
  if (args.size() == 1 && args[0] == "--version") {
    out << VREK_VERSION "\n";
    return 0;
  }
  const bool run = args.size() == 1 && args[0] == "run";
  const bool plan = !args.empty() && args[0] == "plan" &&
                    (args.size() == 1 || (args.size() == 2 && args[1] == "--batches"));
  const bool repair = !args.empty() && args[0] == "repair" &&
                      (args.size() == 1 || (args.size() == 2 && args[1] == "--plan") ||
                       (args.size() == 3 && args[1] == "--plan" && args[2] == "--batches"));
  const bool backup = args.size() == 2 && args[0] == "backup" && CommandLineError(args).empty();
  if (args.size() == 1 && args[0] == "encode") return Encode(std::cin, out, err);
  if (!run && !plan && !repair && !backup) {
    err << CommandLineError(args) << '\n' << kUsage;
    return 64;
  }
  // The log is made before the connection: a run that cannot keep its log changes nothing.
  upgrade::RunLog log;
  if (log_option.value &&
      !OpenLog(log, *log_option.value, run ? "upvrek-cli run" : "upvrek-cli repair", err))
    return 1;
  std::unique_ptr<platform::Driver> driver;
  // A backup, whether taken alone or before the upgrade, is never cut short by --timeout.
  const bool backup_first = backup || !backup_file.empty();
  try {
    driver = make_driver();
    driver->SetBatchTimeout(backup_first ? 0 : limits.timeout_seconds);
  } catch (const std::exception& e) {
    err << kConnectFailed << '\n';
    for (const std::string& line : DescribeConnectFailure(e)) err << line << '\n';
    EndLog(log, kConnectFailed, 2, err);
    return 2;
  }
  if (backup) return Backup(*driver, args[1], limits, false, out, err);
  // run --backup and repair --backup change nothing unless the backup was written and verified;
  // their plans list the backup's batches first.
  std::optional<QuietSettingsWarning> quiet;
  if (!backup_file.empty()) {
    const bool planned = plan || (repair && args.size() >= 2);
    const bool batches_only = (plan && args.size() == 2) || (repair && args.size() == 3);
    const int status = planned ? PlanBackup(*driver, backup_file, batches_only, limits, out, err)
                               : Backup(*driver, backup_file, limits, true, out, err);
    if (status != 0) {
      EndLog(log, "备份没有写入并验证，升级没有开始。", status, err);
      return status;
    }
    try {
      driver->SetBatchTimeout(limits.timeout_seconds);
    } catch (const std::exception&) {
      err << kConnectFailed << '\n';
      EndLog(log, kConnectFailed, 2, err);
      return 2;
    }
    if (log.IsOpen()) log.Note("升级之前的备份已写入并验证：" + backup_file);
    quiet.emplace();
  }
  if (run) return Run(*driver, limits, keep, log, out, err);
  if (repair)
    return Repair(*driver, args.size() >= 2, args.size() == 3, out, err, limits, keep,
                  log.IsOpen() ? &log : nullptr);
  return Plan(*driver, args.size() == 2, limits, out, err);
}

}  // namespace vrekcli
