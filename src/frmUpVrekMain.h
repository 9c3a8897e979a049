// The upgrade window: release notes, "开始升级" and "退出", and the upgrade it runs.
//
// btUpClick first reads what the server is (server_facts.h) and fails at once, having changed
// nothing, with the text of upgrade::RefusalText when the server or the login cannot take the
// upgrade. It then takes the lock of one upgrade at a time (upgrade_lock.h); refused, it fails at
// once with upgrade::kLockBusy, having read and changed nothing. Then it runs the ledger bootstrap
// and then the steps in their fixed order, each sent from its table (upgrade_table.h), which says
// how blocks are guarded. A repeated run sends nothing but probes and mark lookups. What a block or
// step leaves undone after a failure stays undone by the steps; the run looks for it (halfdone.h,
// selects only) before it sends anything else and again before the completion message:
//   - at the start, when something is half-done, one box (caption "提示信息", question icon, Yes
//     and No, Yes the default) lists it and asks "是否立即修复？". Yes completes it (Repair) and
//     then runs the steps; No runs the steps as they are.
//   - before the end, when the database is still unfinished, the same kind of box replaces the
//     completion message. Yes completes it, runs the steps once more and checks again: only a
//     finished database gets the completion message, anything else ends as a failed run. No ends
//     the run without a message, btUp enabled again.
// A repair that refuses something (halfdone.h) completes the rest and then fails the run.
// Nothing a run destroys is lost: before its first statement that changes anything the run creates
// its kept file (or stops, having changed nothing), and before each drop that destroys rows it
// writes them there, synced (or stops before the drop); see kept_copy.h.
// Right after the check at the start, before any change, the run reads what depends on the tables
// it drops (dependents.h): a drop the server would refuse stops it there, having changed nothing;
// the grants and triggers a drop takes with it are named and kept beside the kept file.
// Every run is logged (run_log.h) when the window is given a log: its batches, what the checks
// found and the answers to the offers, what the drops destroyed, where the kept file went, and how
// the run ended; the boxes are the same with or without a log.
// Errors are not caught here: they leave btUpClick and reach the application's top-level handler,
// and btUp stays disabled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dependents.h"
#include "halfdone.h"
#include "kept_copy.h"
#include "platform/database.h"
#include "platform/gui.h"
#include "platform/private_file.h"
#include "run_log.h"
#include "server_facts.h"
#include "upgrade_lock.h"
#include "upgrade_table.h"

// The pinyin library's entry point. *initials holds the previous result or NULL; the call frees
// it with free() and stores a new malloc'ed NUL-terminated result, which the caller frees last.
using TGetPinYinFirstChar = void (*)(const char* text, size_t length, char** initials);
// Releases the last result, as free() does; the pair is replaced together in tests.
using TFreePinYinText = void (*)(char* initials);

// An error of the upgrade itself (not of the server), shown to the user as its text.
class EUpgradeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TUpVrekMain : public platform::TForm {
 public:
  using Lines = std::vector<std::string>;

  explicit TUpVrekMain(platform::TApplication& application);

  platform::TLabel Label1, Label2, Label3;
  platform::TButton btUp, btExit;
  platform::TQuery qrTmp, qrTmp1;

  // The initials function of the asset-name step; GetPinYinFirstChar of the pinyin library
  // unless replaced (tests count calls and allocations through it).
  TGetPinYinFirstChar GetPinYin;
  TFreePinYinText FreePinYin;

  // What the checks of the last run found: at its start, and before its end (the last check).
  std::vector<upgrade::HalfDoneBlock> HalfDoneAtStart, HalfDoneAtEnd;
  // The check itself; upgrade::FindHalfDone unless replaced (a plan predicts the second check).
  std::function<std::vector<upgrade::HalfDoneBlock>(platform::TQuery& query, bool at_end)>
      FindHalfDone;
  // The read of what depends on the tables the upgrade drops; upgrade::ReadDependents unless
  // replaced (tests over a driver that answers no catalog).
  std::function<std::vector<upgrade::Dependent>(platform::TQuery& query)> ReadDependents;

  // What the server is, once read by KnowServer; empty before.
  std::optional<upgrade::ServerFacts> Server;
  // Called once the server is known, before the facts are judged; nothing by default (a plan
  // learns from it which version it asks about the lock).
  std::function<void(const upgrade::ServerFacts& server)> ServerKnown;

  // How the last click on "开始升级" ended: Failed while it runs and when an error left it,
  // Unfinished when it ended without the completion message (the last offer of a repair
  // declined), Done with it. None before any click. The program's exit status follows it.
  enum class RunOutcome { None, Done, Unfinished, Failed };
  RunOutcome LastRun = RunOutcome::None;

  // Called once the upgrade lock is taken, before anything else is sent (upvrek-cli warns about
  // other connections from here); nothing by default.
  std::function<void(platform::TQuery& query)> LockTaken;
  // Whether this window's connection holds the upgrade lock.
  bool UpgradeLockHeld = false;

  // The folder of the kept files; empty: a folder "UpVrek" in the user's documents folder.
  std::string KeepFolder;
  // Makes a run's kept file; platform::CreatePrivateFile unless replaced (tests make writes fail).
  // Null: the run reads what it would keep and counts the losses, and writes nothing (a plan).
  std::function<std::unique_ptr<platform::PrivateFile>(const std::string& path)> CreateKeptFile;
  // The local time; a run's start names its kept file and the side tables in it.
  std::function<std::tm()> Now;
  // After a run: its kept file when rows were kept in it, else empty; and what its drops
  // destroyed (in a plan: would destroy), one line each ("将丢失：…"), in the order of the drops.
  std::string KeptFile;
  std::vector<std::string> Losses;
  // The names of the objects the last check at the start found (lower case): a side table is
  // never given one of them.
  std::set<std::string> ObjectNames;
  // After a run: the file beside KeptFile holding the grants and triggers its drops took
  // (dependents.h), else empty.
  std::string KeptExtrasFile;

  // Before any change: reads, once a run, what depends on the tables the upgrade drops, and throws
  // EUpgradeError naming every drop the server would refuse among those the steps would send (a
  // block whose guard lets it run, asked with its own probe) and those the repairs of `repairing`
  // send. Only selects.
  void RefuseBlockedDrops(const std::vector<upgrade::HalfDoneBlock>& repairing = {});

  // The log the runs write to, null for none; its batches are logged by the upgrade::RunLogDriver
  // the connection goes through. When it is closed as a run begins, the run opens a new one in the
  // folder of the kept files (upgrade::RunLogName, made by CreateLogFile; when it cannot be made,
  // the run goes on unlogged) and ends it with its outcome and status. When it is open already
  // (upvrek-cli --log), the run writes into it and whoever opened it ends it.
  upgrade::RunLog* Log = nullptr;
  std::function<std::unique_ptr<platform::PrivateFile>(const std::string& path)> CreateLogFile;

  // A run begins: its start time is taken, nothing is kept yet. Does nothing while a run is under
  // way. btUpClick begins and ends its own run; whoever sends statements before the click
  // (upvrek-cli repair) begins the run first, and the click then ends it.
  void BeginRun();
  // The run ends: its kept file is closed, and removed when it holds no rows; the log says where
  // the rows went. Never throws.
  void EndRun();

  void btUpClick(platform::TObject* Sender);
  // Reads the server's facts on qrTmp unless Server holds them already, and throws
  // EUpgradeError(upgrade::RefusalText(...)) when they refuse the upgrade.
  void KnowServer();
  // Takes the upgrade lock on qrTmp unless the connection holds it already; throws
  // EUpgradeError(upgrade::kLockBusy) when another connection has it.
  void TakeUpgradeLock();
  void btExitClick(platform::TObject* Sender);

  // One batch: clear the lines, add these, execute, close.
  void RunSql(platform::TQuery& query, const Lines& lines);
  // Opens the select and tells whether it returned no row; the query is closed again.
  bool ProbeAbsent(platform::TQuery& query, const Lines& lines);

  // Catalog probes on qrTmp. Names are matched by name alone, whatever the object's type or
  // owner; an index is looked for among the indexes of all tables.
  bool TableAbsent(std::string_view table);
  bool ColumnAbsent(std::string_view column, std::string_view table);
  bool IndexAbsent(std::string_view index);

  // Creates ver_manage when no object of that name exists.
  void CreateLedger();
  // Sends the blocks of the step in order, each when its guard lets it run.
  void RunStep(const upgrade::Step& step);
  // Sends the block's statements when its guard lets it (recording its mark, if it has one) and
  // tells whether it did.
  bool RunBlock(const upgrade::Block& block);
  // True when the mark was not in ver_manage and has now been recorded; false when it was.
  // `before_record` runs between the lookup and the insert, and stops both when it throws.
  bool CheckVerSign(const std::string& mark, const std::function<void()>& before_record = nullptr);
  // Sends the block's checks and judges their rows; throws EUpgradeError naming every problem
  // found, before anything of the block has been changed.
  void RunChecks(const upgrade::Block& block);
  // Sends the statements in order, each as a block of the steps sends it; a failing one stops
  // them with its error.
  void SendStatements(const std::vector<upgrade::Statement>& statements);
  // The ledger and the steps, in order.
  void RunSteps();
  // Sends what completes every finding that can be completed, in order, and returns the lines
  // naming what cannot be ("block title：why"), which is left as it is.
  std::vector<std::string> Repair(const std::vector<upgrade::HalfDoneBlock>& found);
  // The text of a box that offers the repair: `head` ("上次升级未完成：" or "升级未完成："), the
  // first ten lines of upgrade::DescribeHalfDone, a count line "……另有 N 项" when there are more,
  // and "是否立即修复？".
  static std::string HalfDoneText(const std::string& head,
                                  const std::vector<upgrade::HalfDoneBlock>& found);

  void DO_2005Before();
  void DO_2005();
  void DO_20110520();
  void DO_20110623();
  void DO_20121106();

 private:
  // True when the guarded block is to run: its object is absent, or its mark was absent and is
  // now recorded.
  bool GuardOpen(const upgrade::Guard& guard);
  void Send(const upgrade::Statement& statement);
  // Opens the select on qrTmp and uses its rows as the statement says. Checking persons throws
  // EUpgradeError naming those the re-keying cannot carry, after the query is closed.
  void SendRead(const upgrade::Statement& read);
  // One insert into lib_peopletmp per person of the open query, on qrTmp1; remembers what it
  // copied for ProvePeople.
  void CopyPeople(platform::TQuery& people);
  // Throws EUpgradeError when the persons of the open query are not the ones the last
  // CopyPeople copied (a person added, removed or changed since), so that lib_people is never
  // dropped while its copy lacks something.
  void ProvePeople(platform::TQuery& people);
  // One insert into lib_vrek_name per name of the open query with its initials, on qrTmp1.
  void InsertNames(platform::TQuery& names);

  // Before the run's first statement that changes anything: its kept file exists and is synced,
  // or EUpgradeError stops the run, nothing changed.
  void OpenKeptFile();
  // Before a drop that destroys rows: the table's rows are in the kept file, synced, or
  // EUpgradeError stops the run before the drop. Nothing when the table is no user table or has
  // no rows.
  void KeepBeforeDrop(const std::string& table);
  // The columns of the user table (a select on qrTmp); empty when there is none of that name.
  std::vector<upgrade::KeptColumn> ReadKeptColumns(const std::string& table);
  // Writes every row of the open query, from its first, as the side table of `table` and syncs
  // the file; counts the losses. With no kept file (a plan), only counts.
  void KeepRows(const std::string& table, const std::vector<upgrade::KeptColumn>& columns,
                platform::TQuery& rows);
  [[noreturn]] void StopBeforeDrop(const std::string& table, const std::string& why);
  // Before a drop of `table`: its grants and triggers become losses and go to the second kept
  // file, synced, or EUpgradeError stops the run before the drop. With no kept file (a plan), only
  // the losses.
  void KeepDependents(const std::string& table);
  // Whether the guard lets its block run now, asked with the guard's own probe; a version mark
  // counts as absent while the ledger is.
  bool GuardLetsRun(const upgrade::Guard& guard);

  // The folder of the kept files and of the logs: KeepFolder, else "UpVrek" in the user's
  // documents folder; made when missing. Throws platform::EFileError.
  std::string KeepFolderMade() const;
  // At the beginning of a run: a new log when Log is closed (see Log).
  void OpenRunLog();
  // The run ends with `outcome` and `status` (0 done, 1 failed or unfinished): EndRun, and a log
  // the run opened is ended with them.
  void FinishRun(const std::string& outcome, int status);
  // What a check found, in the log: "head" and DescribeHalfDone's lines, or that it found nothing.
  void LogFindings(const std::string& head, const std::vector<upgrade::HalfDoneBlock>& found);

  // Shows the box of HalfDoneText(head, found) and tells whether the answer was Yes.
  bool OfferRepair(const std::string& head, const std::vector<upgrade::HalfDoneBlock>& found);
  // Repair, failing the run with EUpgradeError when something is refused.
  void RepairOrFail(const std::vector<upgrade::HalfDoneBlock>& found);

  platform::TApplication& application_;
  // What the last CopyPeople copied: how many persons, and the sum of their hashes.
  std::optional<std::pair<std::size_t, std::uint64_t>> copied_people_;

  // The run under way: whether one is, its start ("yyyymmdd_hhmmss" and "yyyy-mm-dd hh:mm:ss"),
  // its kept file once created and whether rows are in it; the columns of the table whose drop
  // the next proof of persons guards, and the table the proof has kept already.
  bool run_begun_ = false;
  std::string stamp_, started_;
  std::unique_ptr<platform::PrivateFile> kept_file_;
  bool kept_rows_ = false;
  std::string proof_table_, kept_by_proof_;
  std::vector<upgrade::KeptColumn> proof_columns_;
  // What depends on the dropped tables, read once a run; the drops of the steps the server would
  // refuse, judged once a run; the second kept file once something is in it.
  std::optional<std::vector<upgrade::Dependent>> dependents_;
  std::optional<std::vector<upgrade::BlockedDrop>> steps_blocked_;
  std::unique_ptr<platform::PrivateFile> extras_file_;
  // Whether the run under way opened Log (and ends it), and the outcome it ends with.
  bool log_opened_ = false;
  std::optional<std::pair<std::string, int>> run_outcome_;
};
