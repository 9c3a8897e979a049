// USE, BACKUP DATABASE and RESTORE DATABASE | HEADERONLY | VERIFYONLY against the stand-in's own
// backup files (backup_media.h), with SQL Server's rights, messages and errors. Every failure of
// BACKUP or RESTORE is its cause followed by 3013 "... is terminating abnormally.", and ends the
// statement, not the batch. docs/standin-versions.md ("Backups") gives the source of each rule and
// message and names the guesses.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "backup_media.h"
#include "catalog_image.h"
#include "exec.h"
#include "text.h"
#include "text/text.h"
#include "values.h"

namespace standin {
namespace {

const ServerVersion& Played(const ExecContext& x) {
  return x.version ? *x.version : DefaultServerVersion();
}

Value Text(std::string_view utf8) { return MakeString(text::Utf8ToGbk(utf8, text::Mode::kLossy)); }

// The statement's cause and 3013 after it.
[[noreturn]] void Terminate(const std::string& statement, Message cause) {
  SqlError e;
  e.messages.push_back(std::move(cause));
  e.messages.push_back(Message{3013, 16, 1, statement + " is terminating abnormally."});
  throw e;
}

Message DatabaseMissing(const std::string& name, int state, const ServerVersion& v) {
  if (v.major < 9)
    return Message{911, 16, state,
                   "Could not locate entry in sysdatabases for database '" + name +
                       "'. No entry found with that name. Make sure that the name is entered "
                       "correctly."};
  return Message{911, 16, state,
                 "Database '" + name +
                     "' does not exist. Make sure that the name is entered "
                     "correctly."};
}

// 3201. SQL Server 2000 does not name the operating system's error.
Message DeviceError(const std::string& path, int state, const OsError& os, const ServerVersion& v) {
  if (v.major < 9)
    return Message{3201, 16, state,
                   "Cannot open backup device '" + path +
                       "'. Device error or device off line. See the SQL Server error log for "
                       "more details."};
  return Message{
      3201, 16, state,
      "Cannot open backup device '" + path + "'. Operating system error " + os.Quoted() + "."};
}

Message Malformed(const std::string& path) {
  return Message{3241, 16, 0,
                 "The media family on device '" + path +
                     "' is incorrectly formed. SQL Server cannot process this media family."};
}

// The file's sets, for RESTORE: a missing or unreadable file is 3201 (state 2, opening), an empty
// one 3254, a foreign or damaged one 3241.
std::vector<BackupSet> ReadSets(const std::string& path, const std::string& statement,
                                const ServerVersion& v) {
  if (auto os = WindowsPathError(path)) Terminate(statement, DeviceError(path, 2, *os, v));
  std::optional<OsError> error;
  Media media = ReadMedia(path, &error);
  if (error) Terminate(statement, DeviceError(path, 2, *error, v));
  switch (media.state) {
    case Media::State::Missing:
      Terminate(statement, DeviceError(path, 2, FromErrno(ENOENT, false), v));
    case Media::State::Empty:
      Terminate(statement, Message{3254, 16, 1, "The volume on device '" + path + "' is empty."});
    case Media::State::Foreign:
    case Media::State::Malformed:
      Terminate(statement, Malformed(path));
    case Media::State::Sets:
      break;
  }
  return std::move(media.sets);
}

// FILE = n of a file holding `count` sets: its index; 4038 for a set the file does not hold.
std::size_t SetIndex(const std::optional<int>& file, std::size_t count, const std::string& path,
                     const std::string& statement) {
  const int n = file.value_or(1);
  if (n <= 0)
    Terminate(statement, Message{3217, 16, 1, "Invalid value specified for FILE parameter."});
  if (static_cast<std::size_t>(n) > count)
    Terminate(statement,
              Message{4038, 16, 1,
                      "Cannot find file ID " + std::to_string(n) + " on device '" + path + "'."});
  return static_cast<std::size_t>(n - 1);
}

// "N percent processed." every `stats` percent below 100 (3211). SQL Server 2000 spoke of
// backing up and restoring.
Message Percent(int percent, const char* verb_2000, const ServerVersion& v) {
  return Message{
      3211, 10, 1,
      std::to_string(percent) + " percent " + (v.major < 9 ? verb_2000 : "processed") + "."};
}

// What a backup or restore reports after its work: the percents, the pages of each file (4035)
// and the whole (3014). The time is modelled (80 MB a second), so that the messages are the same
// from run to run.
void Report(const std::string& statement, const std::string& database, int position,
            std::size_t payload_bytes, int stats, const char* verb_2000, const ServerVersion& v,
            StatementOutcome& out) {
  const int64_t data_pages = static_cast<int64_t>((payload_bytes + 8191) / 8192) + 24;
  const int64_t log_pages = v.major < 9 ? 1 : 2;
  const bool y2000 = v.major < 9;
  if (stats > 0)
    for (int p = stats; p < 100; p += stats) out.messages.push_back(Percent(p, verb_2000, v));
  const std::string file = y2000 ? database + "_Data" : database;
  const std::string log = y2000 ? database + "_Log" : database + "_log";
  auto processed = [&](int64_t pages, const std::string& name) {
    out.messages.push_back(Message{4035, 10, 1,
                                   "Processed " + std::to_string(pages) + " pages for database '" +
                                       database + "', file '" + name + "' on file " +
                                       std::to_string(position) + "."});
  };
  processed(data_pages, file);
  if (stats > 0) out.messages.push_back(Percent(100, verb_2000, v));
  processed(log_pages, log);
  const int64_t pages = data_pages + log_pages;
  const int64_t bytes = pages * 8192;
  const int64_t ms = std::max<int64_t>(1, bytes * 1000 / (80 * 1048576));
  const int64_t rate = bytes * 1000 * 1000 / 1048576 / ms;  // MB/s, thousandths
  char timing[96];
  std::snprintf(timing, sizeof timing, " pages in %lld.%03lld seconds (%lld.%03lld MB/sec).",
                static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000),
                static_cast<long long>(rate / 1000), static_cast<long long>(rate % 1000));
  out.messages.push_back(Message{
      3014, 10, 1, statement + " successfully processed " + std::to_string(pages) + timing});
}

// The internal database version each server writes (DatabaseVersion), and its own
// compatibility level.
int DatabaseVersion(const ServerVersion& v) {
  switch (v.major) {
    case 8:
      return 539;
    case 9:
      return 611;
    case 10:
      return v.minor >= 50 ? 661 : 655;
    case 11:
      return 706;
    case 12:
      return 782;
    case 13:
      return 852;
    case 14:
      return 869;
    case 15:
      return 904;
    default:
      return 957;
  }
}

// A uniqueidentifier's text, made from two numbers so that it is the same from run to run.
std::string Guid(uint32_t a, int64_t b) {
  char s[40];
  std::snprintf(s, sizeof s, "%08X-5D2B-4C1A-8E3F-%012llX", a,
                static_cast<unsigned long long>(b) & 0xFFFFFFFFFFFFull);
  return s;
}

// The stand-in's name as a server: what ServerName and MachineName hold.
constexpr const char* kServerName = "STANDIN";

// RESTORE HEADERONLY's columns for the version played: Microsoft, "RESTORE HEADERONLY
// (Transact-SQL)". Types the engine lacks are sent as the nearest it has: tinyint and bit as
// smallint, bigint as numeric(19,0), uniqueidentifier as nvarchar(36), varbinary as nvarchar.
enum class Field {
  BackupName,
  BackupDescription,
  BackupType,
  ExpirationDate,
  Compressed,
  Position,
  DeviceType,
  UserName,
  ServerName,
  DatabaseName,
  DatabaseVersion,
  DatabaseCreationDate,
  BackupSize,
  FirstLsn,
  LastLsn,
  CheckpointLsn,
  DatabaseBackupLsn,
  BackupStartDate,
  BackupFinishDate,
  SortOrder,
  CodePage,
  UnicodeLocaleId,
  UnicodeComparisonStyle,
  CompatibilityLevel,
  SoftwareVendorId,
  SoftwareVersionMajor,
  SoftwareVersionMinor,
  SoftwareVersionBuild,
  MachineName,
  Flags,
  BindingId,
  RecoveryForkId,
  Collation,
  FamilyGuid,
  HasBulkLoggedData,
  IsSnapshot,
  IsReadOnly,
  IsSingleUser,
  HasBackupChecksums,
  IsDamaged,
  BeginsLogChain,
  HasIncompleteMetaData,
  IsForceOffline,
  IsCopyOnly,
  FirstRecoveryForkId,
  ForkPointLsn,
  RecoveryModel,
  DifferentialBaseLsn,
  DifferentialBaseGuid,
  BackupTypeDescription,
  BackupSetGuid,
  CompressedBackupSize,
  Containment,
  KeyAlgorithm,
  EncryptorThumbprint,
  EncryptorType,
  LastValidRestoreTime,
  TimeZone,
  CompressionAlgorithm,
};

struct HeaderColumn {
  const char* name;
  Field field;
  TypeSpec type;
  int since = 9;  // the first major version that has it
};

TypeSpec NVarChar(int n) { return TypeSpec{Type::VarChar, n, 0, 0, true}; }
const TypeSpec kSmall{Type::SmallInt, 0, 5, 0};
const TypeSpec kInt{Type::Int, 0, 10, 0};
const TypeSpec kDate{Type::DateTime, 0, 0, 0};
const TypeSpec kLsn{Type::Numeric, 0, 25, 0};

std::vector<HeaderColumn> HeaderColumns(const ServerVersion& v) {
  const std::vector<HeaderColumn> all = {
      {"BackupName", Field::BackupName, NVarChar(128)},
      {"BackupDescription", Field::BackupDescription, NVarChar(255)},
      {"BackupType", Field::BackupType, kSmall},
      {"ExpirationDate", Field::ExpirationDate, kDate},
      {"Compressed", Field::Compressed, kSmall},
      {"Position", Field::Position, kSmall},
      {"DeviceType", Field::DeviceType, kSmall},
      {"UserName", Field::UserName, NVarChar(128)},
      {"ServerName", Field::ServerName, NVarChar(128)},
      {"DatabaseName", Field::DatabaseName, NVarChar(128)},
      {"DatabaseVersion", Field::DatabaseVersion, kInt},
      {"DatabaseCreationDate", Field::DatabaseCreationDate, kDate},
      {"BackupSize", Field::BackupSize, TypeSpec{Type::Numeric, 0, 20, 0}},
      {"FirstLSN", Field::FirstLsn, kLsn},
      {"LastLSN", Field::LastLsn, kLsn},
      {"CheckpointLSN", Field::CheckpointLsn, kLsn},
      {"DatabaseBackupLSN", Field::DatabaseBackupLsn, kLsn},
      {"BackupStartDate", Field::BackupStartDate, kDate},
      {"BackupFinishDate", Field::BackupFinishDate, kDate},
      {"SortOrder", Field::SortOrder, kSmall},
      {"CodePage", Field::CodePage, kSmall},
      {"UnicodeLocaleId", Field::UnicodeLocaleId, kInt},
      {"UnicodeComparisonStyle", Field::UnicodeComparisonStyle, kInt},
      {"CompatibilityLevel", Field::CompatibilityLevel, kSmall},
      {"SoftwareVendorId", Field::SoftwareVendorId, kInt},
      {"SoftwareVersionMajor", Field::SoftwareVersionMajor, kInt},
      {"SoftwareVersionMinor", Field::SoftwareVersionMinor, kInt},
      {"SoftwareVersionBuild", Field::SoftwareVersionBuild, kInt},
      {"MachineName", Field::MachineName, NVarChar(128)},
      {"Flags", Field::Flags, kInt},
      {"BindingID", Field::BindingId, NVarChar(36)},
      {"RecoveryForkID", Field::RecoveryForkId, NVarChar(36)},
      {"Collation", Field::Collation, NVarChar(128)},
      {"FamilyGUID", Field::FamilyGuid, NVarChar(36)},
      {"HasBulkLoggedData", Field::HasBulkLoggedData, kSmall},
      {"IsSnapshot", Field::IsSnapshot, kSmall},
      {"IsReadOnly", Field::IsReadOnly, kSmall},
      {"IsSingleUser", Field::IsSingleUser, kSmall},
      {"HasBackupChecksums", Field::HasBackupChecksums, kSmall},
      {"IsDamaged", Field::IsDamaged, kSmall},
      {"BeginsLogChain", Field::BeginsLogChain, kSmall},
      {"HasIncompleteMetaData", Field::HasIncompleteMetaData, kSmall},
      {"IsForceOffline", Field::IsForceOffline, kSmall},
      {"IsCopyOnly", Field::IsCopyOnly, kSmall},
      {"FirstRecoveryForkID", Field::FirstRecoveryForkId, NVarChar(36)},
      {"ForkPointLSN", Field::ForkPointLsn, kLsn},
      {"RecoveryModel", Field::RecoveryModel, NVarChar(60)},
      {"DifferentialBaseLSN", Field::DifferentialBaseLsn, kLsn},
      {"DifferentialBaseGUID", Field::DifferentialBaseGuid, NVarChar(36)},
      {"BackupTypeDescription", Field::BackupTypeDescription, NVarChar(60)},
      {"BackupSetGUID", Field::BackupSetGuid, NVarChar(36)},
      {"CompressedBackupSize", Field::CompressedBackupSize, TypeSpec{Type::Numeric, 0, 19, 0}, 10},
      {"containment", Field::Containment, kSmall, 11},
      {"KeyAlgorithm", Field::KeyAlgorithm, NVarChar(32), 12},
      {"EncryptorThumbprint", Field::EncryptorThumbprint, NVarChar(40), 12},
      {"EncryptorType", Field::EncryptorType, NVarChar(32), 12},
      {"LastValidRestoreTime", Field::LastValidRestoreTime, kDate, 16},
      {"TimeZone", Field::TimeZone, NVarChar(32), 16},
      {"CompressionAlgorithm", Field::CompressionAlgorithm, NVarChar(32), 16}};
  std::vector<HeaderColumn> out;
  if (v.major < 9) {
    // SQL Server 2000 Books Online, "RESTORE HEADERONLY": the first 33 of these columns, up to
    // Collation, the LSNs and IDs spelled Lsn and Id and the base of differential backups where
    // later versions have DatabaseBackupLSN.
    const std::pair<const char*, const char*> spelled_in_2000[] = {
        {"FirstLSN", "FirstLsn"},           {"LastLSN", "LastLsn"},
        {"CheckpointLSN", "CheckpointLsn"}, {"DatabaseBackupLSN", "DifferentialBaseLsn"},
        {"BindingID", "BindingId"},         {"RecoveryForkID", "RecoveryForkId"}};
    for (HeaderColumn c : all) {
      for (const auto& [later, then] : spelled_in_2000)
        if (std::string_view(c.name) == later) c.name = then;
      out.push_back(c);
      if (c.field == Field::Collation) break;
    }
    return out;
  }
  for (const HeaderColumn& c : all)
    if (v.major >= c.since) out.push_back(c);
  return out;
}

Value FieldValue(Field f, const BackupSet& set, int position) {
  const BackupSetHeader& h = set.header;
  auto lsn = [](int64_t n) { return n == 0 ? Value{} : MakeNumeric(n, 0); };
  switch (f) {
    case Field::BackupName:
      return h.name ? Text(*h.name) : Value{};
    case Field::BackupDescription:
      return h.description ? Text(*h.description) : Value{};
    case Field::BackupType:
      return MakeInt(1);
    case Field::Compressed:
    case Field::HasBulkLoggedData:
    case Field::IsSnapshot:
    case Field::IsReadOnly:
    case Field::IsSingleUser:
    case Field::IsDamaged:
    case Field::BeginsLogChain:
    case Field::HasIncompleteMetaData:
    case Field::IsForceOffline:
    case Field::SortOrder:
    case Field::Containment:
      return MakeInt(0);
    case Field::Position:
      return MakeInt(position);
    case Field::DeviceType:
      return MakeInt(102);  // a file named by its path
    case Field::UserName:
      return Text(h.user_name);
    case Field::ServerName:
    case Field::MachineName:
      return Text(h.server_name);
    case Field::DatabaseName:
      return Text(h.database_name);
    case Field::DatabaseVersion:
      return MakeInt(h.database_version);
    case Field::DatabaseCreationDate:
      return MakeDatetime(h.database_created);
    case Field::BackupSize:
    case Field::CompressedBackupSize:
      return MakeNumeric(static_cast<int64_t>(set.bytes), 0);
    case Field::FirstLsn:
      return lsn(h.first_lsn);
    case Field::LastLsn:
      return lsn(h.last_lsn);
    case Field::CheckpointLsn:
      return lsn(h.checkpoint_lsn);
    case Field::DatabaseBackupLsn:
      return MakeNumeric(h.database_backup_lsn, 0);
    case Field::BackupStartDate:
      return MakeDatetime(h.started);
    case Field::BackupFinishDate:
      return MakeDatetime(h.finished);
    case Field::CodePage:
      return MakeInt(936);
    case Field::UnicodeLocaleId:
      return MakeInt(2052);
    case Field::UnicodeComparisonStyle:
      return MakeInt(196609);
    case Field::CompatibilityLevel:
      return MakeInt(h.compatibility_level);
    case Field::SoftwareVendorId:
      return MakeInt(4608);
    case Field::SoftwareVersionMajor:
      return MakeInt(h.software_major);
    case Field::SoftwareVersionMinor:
      return MakeInt(h.software_minor);
    case Field::SoftwareVersionBuild:
      return MakeInt(h.software_build);
    case Field::Flags:
      return MakeInt(h.payload_sha256.empty() ? 0 : 16);
    case Field::BindingId:
      return Text(h.binding_id);
    case Field::RecoveryForkId:
    case Field::FirstRecoveryForkId:
    case Field::FamilyGuid:
      return Text(h.family_guid);
    case Field::Collation:
      return Text("Chinese_PRC_CI_AS");
    case Field::HasBackupChecksums:
      return MakeInt(h.payload_sha256.empty() ? 0 : 1);
    case Field::IsCopyOnly:
      return MakeInt(h.copy_only ? 1 : 0);
    case Field::RecoveryModel:
      return Text("SIMPLE");
    case Field::BackupTypeDescription:
      return Text("Database");
    case Field::BackupSetGuid:
      return Text(h.backup_set_guid);
    case Field::KeyAlgorithm:
      return Text("NO_Encryption");
    case Field::ExpirationDate:
    case Field::ForkPointLsn:
    case Field::DifferentialBaseLsn:
    case Field::DifferentialBaseGuid:
    case Field::EncryptorThumbprint:
    case Field::EncryptorType:
    case Field::LastValidRestoreTime:
    case Field::TimeZone:
    case Field::CompressionAlgorithm:
      return Value{};
  }
  return Value{};
}

// From SQL Server 2008 on, reading a backup's headers needs CREATE DATABASE: sysadmin and
// dbcreator hold it. Before, any login could.
void RequireCreateDatabase(const ExecContext& x, const std::string& statement) {
  const Principal& p = x.session.principal;
  if (Played(x).major < 10 || p.MemberOf(Role::SysAdmin) || p.MemberOf(Role::DbCreator)) return;
  Terminate(statement,
            Message{262, 14, 1, "CREATE DATABASE permission denied in database 'master'."});
}

// The checks a set passes before its data is read (VERIFYONLY, RESTORE DATABASE).
void CheckChecksums(const Restore& s, const BackupSet& set, const std::string& statement) {
  const bool has = !set.header.payload_sha256.empty();
  if (s.checksum && !has)
    Terminate(statement, Message{3187, 16, 1,
                                 "RESTORE WITH CHECKSUM cannot be specified because the backup "
                                 "set does not contain checksum information."});
  if (has && !s.no_checksum && !PayloadIntact(set))
    Terminate(statement, Message{3189, 16, 1, "Damage to the backup set was detected."});
}

void HeaderOnly(Restore& s, ExecContext& x, StatementOutcome& out) {
  const std::string statement = "RESTORE HEADERONLY";
  const ServerVersion& v = Played(x);
  RequireCreateDatabase(x, statement);
  const std::vector<BackupSet> sets = ReadSets(s.disk, statement, v);
  std::size_t first = 0, last = sets.size();
  if (s.file) {
    first = SetIndex(s.file, sets.size(), s.disk, statement);
    last = first + 1;
  }
  const std::vector<HeaderColumn> columns = HeaderColumns(v);
  for (const HeaderColumn& c : columns) out.columns.push_back(Column{c.name, c.type, true});
  for (std::size_t i = first; i < last; ++i) {
    std::vector<Value> row;
    for (const HeaderColumn& c : columns)
      row.push_back(FieldValue(c.field, sets[i], static_cast<int>(i + 1)));
    out.rows.push_back(std::move(row));
  }
  out.has_result = true;
  out.has_count = !x.session.nocount;
  out.count = out.has_count ? static_cast<int64_t>(out.rows.size()) : 0;
}

void VerifyOnly(Restore& s, ExecContext& x, StatementOutcome& out) {
  const std::string statement = "VERIFY DATABASE";
  const ServerVersion& v = Played(x);
  RequireCreateDatabase(x, statement);
  const std::vector<BackupSet> sets = ReadSets(s.disk, statement, v);
  const std::size_t i = SetIndex(s.file, sets.size(), s.disk, statement);
  CheckChecksums(s, sets[i], statement);
  if (s.stats > 0)
    for (int p = s.stats; p <= 100; p += s.stats) out.messages.push_back(Percent(p, "", v));
  const std::string n = std::to_string(i + 1);
  out.messages.push_back(Message{
      3262, 10, 1,
      v.major < 9 ? "The backup set is valid." : "The backup set on file " + n + " is valid."});
}

void RestoreDatabase(Restore& s, ExecContext& x, StatementOutcome& out) {
  const std::string statement = "RESTORE DATABASE";
  const ServerVersion& v = Played(x);
  // The stand-in has one database: a RESTORE that would create another is refused.
  if (!SameName(s.database, x.database_name) || !x.database)
    Terminate(statement, Message{3118, 16, 1,
                                 "The database \"" + s.database +
                                     "\" does not exist. RESTORE can only create a database "
                                     "when restoring either a full backup or a file backup of "
                                     "the primary file."});
  // The database exists: sysadmin, dbcreator and its owner (dbo) may restore it; db_owner may
  // not.
  const Principal& p = x.session.principal;
  if (!p.MemberOf(Role::SysAdmin) && !p.MemberOf(Role::DbCreator))
    Terminate(statement, Message{3110, 14, 1,
                                 "User does not have permission to RESTORE database '" +
                                     x.database_name + "'."});
  if (!x.session.in_master)
    Terminate(statement, Message{3102, 16, 1,
                                 "RESTORE cannot process database '" + x.database_name +
                                     "' because it is in use by this session. It is recommended "
                                     "that the master database be used when performing this "
                                     "operation."});
  if (x.server)
    for (const auto& [spid, process] : x.server->sessions)
      if (spid != x.session.spid && !process.in_master)
        Terminate(statement, Message{3101, 16, 1,
                                     "Exclusive access could not be obtained because the "
                                     "database is in use."});
  const std::vector<BackupSet> sets = ReadSets(s.disk, statement, v);
  const std::size_t i = SetIndex(s.file, sets.size(), s.disk, statement);
  const BackupSet& set = sets[i];
  if (set.header.software_major > v.major)
    Terminate(statement,
              Message{3169, 16, 1,
                      "The database was backed up on a server running version " +
                          std::to_string(set.header.software_major) + ".00." +
                          std::to_string(set.header.software_build) +
                          ". That version is incompatible with this server, which is running "
                          "version " +
                          std::to_string(v.major) + ".00." + std::to_string(v.build) +
                          ". Either restore the database on a server that supports the backup, "
                          "or use a backup that is compatible with this server."});
  if (!s.replace && !SameName(set.header.database_name, x.database_name))
    Terminate(statement, Message{3154, 16, 4,
                                 "The backup set holds a backup of a database other than the "
                                 "existing '" +
                                     x.database_name + "' database."});
  CheckChecksums(s, set, statement);
  try {
    *x.database = LoadCatalog(set.payload, v);
  } catch (const EImageError& e) {
    Terminate(statement, Message{3183, 16, 1,
                                 "RESTORE detected an error on page (1:" +
                                     std::to_string(e.Offset() / 8192 + 1) + ") in database \"" +
                                     x.database_name + "\" as read from the backup set."});
  }
  Report(statement, x.database_name, static_cast<int>(i + 1), set.payload.size(), s.stats,
         "restored", v, out);
}

}  // namespace

void CompileUse(const UseDatabase& s, const ExecContext& x) {
  if (SameName(s.database, "master") || SameName(s.database, x.database_name)) return;
  SqlError e;
  e.reach = Reach::Batch;
  e.messages.push_back(DatabaseMissing(s.database, 1, Played(x)));
  throw e;
}

void ExecUse(UseDatabase& s, ExecContext& x, StatementOutcome& out) {
  const bool master = SameName(s.database, "master");
  const std::string from = x.session.in_master ? "master" : x.database_name;
  const std::string to = master ? "master" : x.database_name;
  x.session.in_master = master;
  if (x.server) {
    auto it = x.server->sessions.find(x.session.spid);
    if (it != x.server->sessions.end()) it->second.in_master = master;
  }
  out.database_change = StatementOutcome::DatabaseChange{from, to};
  out.messages.push_back(Message{5701, 0, 1, "Changed database context to '" + to + "'."});
}

void ExecBackup(Backup& s, ExecContext& x, StatementOutcome& out) {
  const std::string statement = "BACKUP DATABASE";
  const ServerVersion& v = Played(x);
  if (!SameName(s.database, x.database_name) || !x.database)
    Terminate(statement, DatabaseMissing(s.database, 11, v));
  const Principal& p = x.session.principal;
  if (!p.MemberOf(Role::SysAdmin) && !p.MemberOf(Role::DbOwner) &&
      !p.MemberOf(Role::DbBackupOperator))
    Terminate(statement,
              Message{262, 14, 1,
                      "BACKUP DATABASE permission denied in database '" + x.database_name + "'."});
  if (auto os = WindowsPathError(s.disk)) Terminate(statement, DeviceError(s.disk, 1, *os, v));
  // What the file holds: appended to unless INIT (which keeps the media, not its sets) or FORMAT
  // (which writes new media over whatever was there).
  std::size_t kept = 0;
  if (!s.format) {
    std::optional<OsError> error;
    const Media media = ReadMedia(s.disk, &error);
    if (error) Terminate(statement, DeviceError(s.disk, 1, *error, v));
    if (media.state == Media::State::Foreign || media.state == Media::State::Malformed)
      Terminate(statement, Malformed(s.disk));
    if (!s.init) kept = media.sets.size();
  }
  ServerState dummy;
  ServerState& server = x.server ? *x.server : dummy;
  if (!server.database_created) server.database_created = x.now;
  BackupSetHeader h;
  h.name = s.name;
  h.description = s.description;
  h.user_name = p.login;
  h.server_name = kServerName;
  h.database_name = x.database_name;
  h.database_version = DatabaseVersion(v);
  h.database_created = *server.database_created;
  h.started = x.now;
  h.finished = x.now;
  h.first_lsn = server.next_lsn;
  h.last_lsn = server.next_lsn + 1;
  h.checkpoint_lsn = server.next_lsn;
  h.database_backup_lsn = server.differential_base_lsn;
  h.software_major = v.major;
  h.software_minor = v.minor;
  h.software_build = v.build;
  h.compatibility_level = v.major * 10;
  h.copy_only = s.copy_only;
  const std::string payload = SaveCatalog(*x.database);
  h.payload_size = payload.size();
  if (s.checksum) h.payload_sha256 = Sha256Hex(payload);
  h.binding_id = Guid(0xB1D1A6E5u, 5);
  h.family_guid = Guid(0xFA411E5Eu, 5);
  h.backup_set_guid = Guid(0x5E7C0DE5u, server.next_lsn);
  if (auto failed = WriteSet(s.disk, h, payload, kept == 0)) {
    if (failed->at_open) Terminate(statement, DeviceError(s.disk, 1, failed->error, v));
    Terminate(statement, Message{3202, 16, 1,
                                 "Write on \"" + s.disk + "\" failed: " + failed->error.Quoted()});
  }
  server.next_lsn += 100000;
  // A full backup that is not copy-only is the new base of differential backups.
  if (!s.copy_only) server.differential_base_lsn = h.first_lsn;
  Report(statement, x.database_name, static_cast<int>(kept + 1), payload.size(), s.stats,
         "backed up", v, out);
}

void ExecRestore(Restore& s, ExecContext& x, StatementOutcome& out) {
  switch (s.kind) {
    case Restore::Kind::HeaderOnly:
      return HeaderOnly(s, x, out);
    case Restore::Kind::VerifyOnly:
      return VerifyOnly(s, x, out);
    case Restore::Kind::Database:
      return RestoreDatabase(s, x, out);
  }
}

}  // namespace standin
