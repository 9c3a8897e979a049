// upvrek-cli: the upgrade of "开始升级" without windows, and a plan of it that changes nothing.
//
//   upvrek-cli run              runs the upgrade; each batch is printed as it is sent
//   upvrek-cli plan             says which blocks and steps would run and why, then lists the
//                               batches a run would send now
//   upvrek-cli plan --batches   only those batches, one JSON object a line: {"text": "..."}
//   upvrek-cli encode           the digit code of a line read from standard input (encode.h)
//   upvrek-cli repair [--plan [--batches]]
//                               completes what a broken run left half-done, then runs the
//                               upgrade; with --plan, changes nothing (repair.h)
//   upvrek-cli backup FILE      backs the connected database up to FILE, a path on the server,
//                               appending a set, and verifies that set (backup.h)
//   upvrek-cli --version
//   upvrek-cli help | --help | -h   the usage, on standard output
// run, plan and repair also take --timeout SECONDS (before or after the command word): a batch the
// server has not finished after that long is cancelled and the program stops, saying which batch
// it was and, for run and repair, that `repair` completes what is half-done. They take --keep DIR
// too: the folder of the file where run and repair keep the rows they drop (kept_copy.h), by
// default "UpVrek" in the user's documents folder; the file, when rows were kept, is named on
// standard error with what the drops destroyed. A plan writes no file and names those losses.
// And --backup FILE: run and repair first take the backup `backup` takes, over a connection of its
// own without a batch timeout, and send nothing else unless it was written and verified; a plan
// lists the backup's batches before its own.
// run and repair take --log FILE: the run's log (run_log.h) in FILE, which must not exist yet
// (cli_run_log.h).
//
// Before anything else, run, plan and repair read what the server is (server_facts.h); a server
// or login that cannot take the upgrade stops them there, the reasons and their fixes on
// standard error, nothing changed (a plan says so and lists the reads).
// Every stop says what to do next: after a batch the server refused, run and repair say whether
// the database may be half-done, and so whether `repair` or a plain rerun follows the fix.
// Exit status: 0 done (and for help); 1 the upgrade stopped (or would stop) on an error, whose text
// goes to standard error, or it ended with half-done work left (listed on standard error with the
// advice to run `repair`), or another upgrade holds the database's upgrade lock (upgrade_lock.h),
// or the server or the login cannot take the upgrade (for encode: no text, or one it cannot code;
// for backup, and run and repair with --backup: the backup was not written, or not verified); 2
// the connection failed; 64 a command line it does not understand; 128 + the signal (130 SIGINT,
// 143 SIGTERM) when a signal stopped the run before one of its batches (the batch being sent when
// it came is completed).
// A settings file that cannot be used is explained on a line of standard error before the fixed
// message of a failed connection; a missing one is a warning line, and the command goes on with
// the default settings (headless_upgrade.h). A connection the driver refuses is explained after
// the fixed message: the driver's records and what to check (connect_failure.h). Passwords never
// reach any output.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/database.h"

namespace vrekcli {

// Makes the driver the connection goes through; called only by commands that connect.
using DriverFactory = std::function<std::unique_ptr<platform::Driver>()>;

// `stop_signal` is asked before every batch: the signal that asked the program to stop, 0 while
// none did (see stop_signals.h); null never stops.
int RunCli(std::vector<std::string> args, const DriverFactory& make_driver, std::ostream& out,
           std::ostream& err, const std::function<int()>& stop_signal = nullptr);

}  // namespace vrekcli
