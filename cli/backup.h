// upvrek-cli backup FILE, and the backup `run --backup FILE` and `repair --backup FILE` take before
// anything else. Over a connection of its own (the upgrade's settings and credentials, no batch
// timeout: --timeout never cuts a backup or its verification short) it sends, in order:
//
//   1  select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))     (server_version.h)
//   2  select DB_NAME()
//   3  BACKUP DATABASE [db] TO DISK = N'FILE' WITH COPY_ONLY, CHECKSUM, NOINIT, STATS = 10
//   4  RESTORE HEADERONLY FROM DISK = N'FILE'
//   5  RESTORE VERIFYONLY FROM DISK = N'FILE' WITH FILE = n, CHECKSUM, STATS = 10
//
// SQL Server 2000 (major version 8) has no COPY_ONLY or CHECKSUM, and its VERIFYONLY no STATS:
// there 3 is "WITH NOINIT, STATS = 10" and 5 "WITH FILE = n", and before 3 the program says that
// this full backup becomes the base of the site's differential backups. FILE is a path on the
// server, written by the server's service account. The set is appended: nothing in FILE is ever
// overwritten (no INIT, no FORMAT). n is the highest Position HEADERONLY gives for the database.
// The database's name is quoted [..] with ] doubled, the file N'..' with ' doubled.
//
// Each batch is printed to `out` as it is sent ("-- 备份 批 N" and its text), the outcome last.
// Standard error shows that the backup runs and for how long (on a terminal rewritten in place
// every second), the server's "N percent processed" as the driver delivers them, and what went
// wrong. Exit status: 0 written and verified; 1 not written (the server's error), or written and
// not verified (the server's error; the right a login lacks is named: CREATE DATABASE or the
// dbcreator role, which SQL Server 2008 and later ask for to read a backup file); 2 the connection
// failed; 128 + the signal when SIGINT or SIGTERM stopped it before a batch.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "batch_decorators.h"
#include "platform/database.h"

namespace vrekcli {

// The statements 3 to 5 for a server of `major` version; `position` is FILE's value as written
// (a plan, which cannot know it, writes what HEADERONLY will give).
struct BackupStatements {
  std::string backup, header, verify;
};
BackupStatements BackupBatches(int major, std::string_view database, std::string_view file,
                               std::string_view position);

// [name] with ] doubled; N'file' with ' doubled.
std::string QuotedName(std::string_view name);
std::string QuotedFile(std::string_view file);

// The line printed before the backup's batch with this number (from 1).
std::string BackupBatchHeader(std::size_t number);

// Takes the backup and verifies it, as above. `before_upgrade`: run --backup or repair --backup,
// which say, when the backup was not written and verified, that the upgrade did not begin.
int Backup(platform::Driver& driver, const std::string& file, const RunLimits& limits,
           bool before_upgrade, std::ostream& out, std::ostream& err);

// The backup part of `plan --backup` and `repair --plan --backup`: sends the two reads, and lists
// all five batches, the set's position written as what HEADERONLY will give. With
// `batches_only` one JSON object a line ({"text":"..."}), else what the backup will do on this
// server and the batches. Returns 0, or the exit status of a failed read or connection.
int PlanBackup(platform::Driver& driver, const std::string& file, bool batches_only,
               const RunLimits& limits, std::ostream& out, std::ostream& err);

}  // namespace vrekcli
