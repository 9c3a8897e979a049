// The log of a run: what whoever looks into an upgrade or a repair afterwards needs, in one UTF-8
// text file per run (with a byte-order mark, for the editors of older Windows).
//
// It holds every batch sent, as the server received it, with the time it was sent, how long the
// server took and its answer (the rows of a select; for a failure the error number, the SQLSTATE
// the driver gave and the messages), and the run's own findings: what the checks found half-done
// and the answer to an offered repair, what the drops destroy, where the kept copy went, and how
// the run ended with its status. Before a batch is sent, everything the log knows is in the file,
// the batch included, so that a program killed at any moment leaves a log ending with its last
// batch. A statement's answer is written together with
// the next batch, which follows it at once; a select's, whose rows the program works on first, a
// failure's and the run's own lines right away; so each batch costs the run one write. No sync
// but at the end: what is written survives the program, not the machine. The server's own state of
// a message is not in it: FreeTDS hands the message's severity over in its place (src/odbc/odbc.c,
// odbc_errs_add_rdbms), so only the SQLSTATE is told.
//
// The batches carry the persons' values, passwords included (the re-keying copies lib_people
// row by row), so the file is made by the private writer (platform/private_file.h): new, never
// replacing anything, readable by its owner alone. The login's password never reaches it: the
// connection is logged by data source and user name only, and the driver's reasons for a refused
// connection, which may quote the login, are not logged.
//
// A write the system refuses (a full disk) ends the log there: the run goes on, and WriteError()
// tells why the log is short.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"
#include "platform/private_file.h"

namespace upgrade {

class RunLog {
 public:
  RunLog() = default;
  ~RunLog() { Close(); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Starts a log in `file`, new and empty: the head names `program` ("upvrek-cli run", "UpVrek"),
  // the version, the start and that the file holds person data, and the connection when one was
  // made already. Batches are numbered from 1. A log open before is ended first, as Close does.
  void Open(std::unique_ptr<platform::PrivateFile> file, const std::string& program);
  bool IsOpen() const { return file_ != nullptr; }
  // The file of the open log, or of the last one; "" before any.
  const std::string& Path() const { return path_; }

  // A connection was made: `alias` and `user` (the login's name as the settings hold it, in
  // code page 936) are written now when a log is open, and remembered for the head of the next
  // one. A connection refused is written without the driver's reason.
  void Connected(const std::string& alias, const std::string& user);
  void ConnectionRefused(const std::string& alias, const std::string& user);

  // A batch about to be sent: its number, the time and its text. Then exactly one of its
  // answers: done (with the rows of a select, none for a statement), or failed.
  void Sending(std::string_view batch);
  void Done(std::optional<std::size_t> rows);
  void Failed(const platform::EDatabaseError& error);
  void Failed(const std::exception& error);

  // Lines of the run itself (findings, answers, losses, the kept file): written as they are,
  // one line each, with no time.
  void Note(const std::string& line);
  void Note(const std::string& head, const std::vector<std::string>& lines);

  // The end: the time, `outcome` (what the run said last: the completion message, the error,
  // what it left unfinished), and the status: "退出状态" when the program exits with it
  // (upvrek-cli), else the status upvrek-cli would give the same end (the desktop program).
  // Syncs the file and closes the log.
  void End(const std::string& outcome, int status, bool program_exits);
  // Closes the log as it is, synced, without an end.
  void Close();

  // Why the log stopped short (the file and the system's reason), "" while every write went
  // through.
  const std::string& WriteError() const { return write_error_; }

 private:
  void Write(const std::string& text);
  // Writes what is pending.
  void Flush();
  // Appends "yyyy-mm-dd hh:mm:ss.mmm" of the local time now.
  void AppendNow(std::string& out);
  // Appends "-- 批 N <what>，用时 S 秒" for the last batch sent.
  void AppendAnswer(std::string& out, const char* what) const;

  std::unique_ptr<platform::PrivateFile> file_;
  std::string path_, write_error_;
  std::optional<std::string> connection_;  // the line of the last connection
  std::size_t batches_ = 0;
  std::chrono::steady_clock::time_point sent_;
  std::string line_;     // reused for every batch
  std::string pending_;  // written before anything else, with the next write
  // The local time's text for the second last asked for, which most batches share.
  std::time_t second_ = -1;
  std::string second_text_;
};

// Passes every batch to `inner` and logs it in `log` while the log is open (RunLog::Sending,
// then Done or Failed); logs each connection made through it. Errors pass through unchanged.
class RunLogDriver : public platform::Driver {
 public:
  RunLogDriver(platform::Driver& inner, RunLog& log) : inner_(inner), log_(log) {}
  std::unique_ptr<platform::Connection> Connect(const std::string& alias, const std::string& user,
                                                const std::string& password) override;
  void SetBatchTimeout(int seconds) override { inner_.SetBatchTimeout(seconds); }

 private:
  class Conn;
  platform::Driver& inner_;
  RunLog& log_;
};

// The name of a log made at `stamp` ("yyyymmdd_hhmmss", the run's start), the n-th of that
// second (from 1): UpVrek_log_<stamp>.txt, then UpVrek_log_<stamp>_2.txt, ...
std::string RunLogName(const std::string& stamp, int n);

}  // namespace upgrade
