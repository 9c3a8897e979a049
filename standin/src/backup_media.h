// The stand-in's backup files: its own format, not Microsoft Tape Format. A file (a "media
// family" in SQL Server's words) is a magic line followed by backup sets, each appended whole:
//
//   SQLSTANDIN BACKUP MEDIA 1\n
//   SET <header bytes, 16 hex> <payload bytes, 16 hex> <SHA-256 of the header, 64 hex>\n
//   header (BackupSetHeader, ImageWriter-encoded) payload (the database image, catalog_image.h)
//   SET ...
//
// Appending never rewrites what is there, so a set once written stays readable. A file that does
// not begin with the magic line is foreign; a set line or header that does not check out, or a
// set cut short, makes the file incorrectly formed. The payload's own SHA-256 is in the header
// only when the backup was taken WITH CHECKSUM: as in SQL Server, damage inside a set without
// checksums passes RESTORE VERIFYONLY and shows only when the data is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace standin {

// What RESTORE HEADERONLY shows of a set, as the server that wrote it recorded it.
struct BackupSetHeader {
  std::optional<std::string> name, description;  // UTF-8
  std::string user_name, server_name, database_name;
  int database_version = 0;
  DateTime database_created, started, finished;
  int64_t first_lsn = 0, last_lsn = 0, checkpoint_lsn = 0;
  int64_t database_backup_lsn = 0;  // the last full backup that was not copy-only; 0 for none
  int software_major = 0, software_minor = 0, software_build = 0;
  int compatibility_level = 0;
  bool copy_only = false;
  std::string payload_sha256;  // hex; empty when the set has no backup checksum
  uint64_t payload_size = 0;
  std::string binding_id, family_guid, backup_set_guid;
};

struct BackupSet {
  BackupSetHeader header;
  std::string payload;
  uint64_t bytes = 0;  // the set's size in the file, its line included
};

// An operating system error as SQL Server's messages quote it: "5(Access is denied.)".
struct OsError {
  int code = 0;
  std::string text;
  std::string Quoted() const { return std::to_string(code) + "(" + text + ")"; }
};

struct Media {
  enum class State { Missing, Empty, Sets, Foreign, Malformed };
  State state = State::Missing;
  std::vector<BackupSet> sets;
};

// Reads the file at `path`. A file that cannot be opened (other than a missing one) sets
// *error and returns Missing.
Media ReadMedia(const std::string& path, std::optional<OsError>* error);

// Whether the payload matches the checksum in its header (true when it has none).
bool PayloadIntact(const BackupSet& set);
// SHA-256 of the bytes, lower-case hex.
std::string Sha256Hex(std::string_view bytes);

// Writes the set: appended after the sets there, or into a new file holding only it when
// `fresh` (a new file, INIT, FORMAT). The file is synced before this returns. On failure returns
// the operating system error and whether it came at the open (else at a write).
struct WriteFailure {
  OsError error;
  bool at_open = true;
};
std::optional<WriteFailure> WriteSet(const std::string& path, const BackupSetHeader& header,
                                     const std::string& payload, bool fresh);

// The operating system error a Windows server would report for the path: a path with a drive
// letter or a backslash names nothing on this machine (3, the path not found). nullopt for a
// path the stand-in can try.
std::optional<OsError> WindowsPathError(const std::string& path);
// errno as the Windows error a server reports for it; `creating` tells a missing folder (3)
// from a missing file (2).
OsError FromErrno(int error, bool creating);

}  // namespace standin
