// BACKUP DATABASE, RESTORE HEADERONLY, VERIFYONLY and DATABASE, and USE, as SQL Server answers
// them: a backup restored is the database as it was (the dump and the catalog views), sets are
// appended and INIT or FORMAT replace them, damaged and foreign files are refused, and each
// failure is its cause and 3013. docs/standin-versions.md ("Backups") gives the sources.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"
#include "standin/engine.h"
#include "standin/server_version.h"

namespace {

using standin::Database;
using standin::Session;

// The register's kinds of tables: an identity with a default, a key, another table's index.
const char kTables[] =
    "create table lib_unit (un_id int identity(1,1) not null, un_unit char(12) not null, "
    "un_py char(12) null default(''))\n"
    "alter table lib_unit add constraint PK_lib_unit primary key nonclustered (un_unit)\n"
    "insert into lib_unit (un_unit) values ('台')\n"
    "insert into lib_unit (un_unit, un_py) values ('套', 'T')\n"
    "create table lib_vrek (vr_id int not null, vr_name varchar(40) null, vr_date datetime "
    "null, vr_price numeric(15,2) null)\n"
    "create index PK_lib_vrek_name on lib_vrek (vr_name) with pad_index, fillfactor = 85\n"
    "insert into lib_vrek values (1, '电脑', '2011-05-20 10:30', 4999.50)\n"
    "insert into lib_vrek values (2, NULL, NULL, NULL)";

// What depends on tables: a foreign key, grants, a trigger and a schema-bound view, each batch
// on its own as CREATE TRIGGER and CREATE VIEW must be.
const char* const kDependents[] = {
    "create table lib_dept (de_id int not null constraint PK_lib_dept primary key)\n"
    "create table lib_deptuse (du_id int, du_de int constraint FK_deptuse_dept references "
    "lib_dept)\n"
    "grant select, insert on lib_vrek to public",
    "create trigger tr_vrek on lib_vrek for insert as\n-- 审计：新增的资产\nselect vr_id from "
    "inserted\n",
    "create view v_vrek with schemabinding as select vr_id, vr_name from dbo.lib_vrek\n"};

// What the catalog views show of every object, ids and dates included, and what depends on
// tables.
const char kCatalog[] =
    "select name, id, xtype, uid, parent_obj, crdate from sysobjects order by id\n"
    "select id, indid, name, OrigFillFactor from sysindexes order by id, indid\n"
    "select constid, fkeyid, rkeyid, fkey, rkey, keyno from sysforeignkeys\n"
    "select id, uid, action, protecttype from sysprotects order by id, action\n"
    "select id, depid, depnumber from sysdepends order by id, depnumber\n"
    "select id, colid, text from syscomments order by id, colid";

class Backups : public ::testing::Test {
 protected:
  Backups() : db_("vrek") {
    db_.SetClock([] { return standin::DateTime{41049, 300 * 3600 * 10}; });  // 2012-05-22 10:00
  }

  void Play(const char* year) {
    const standin::ServerVersion* v = standin::FindServerVersion(year);
    ASSERT_NE(v, nullptr);
    db_.PlayServer(*v);
  }

  // The batch with {dir} standing for the test's folder, its outcome rendered with the folder
  // written {dir} again.
  std::string Run(Session& s, std::string sql) {
    for (std::size_t at; (at = sql.find("{dir}")) != std::string::npos;)
      sql.replace(at, 5, dir_.Path());
    std::string r = standin::Render(s.Execute(sql));
    for (std::size_t at; (at = r.find(dir_.Path())) != std::string::npos;)
      r.replace(at, dir_.Path().size(), "{dir}");
    if (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }

  std::string File(const std::string& name) const { return dir_.Path() + "/" + name; }

  // Runs a batch that must not fail; its outcome when it does.
  void Ok(Session& s, const std::string& sql) {
    const std::string r = Run(s, sql);
    ASSERT_EQ(r.find("error"), std::string::npos) << r;
  }

  vrektest::TempDir dir_;
  Database db_;
};

// The messages of a backup of this small database, on file `position`, every `stats` percent.
std::string Processed(const char* statement, int position, bool y2000 = false) {
  const std::string p = std::to_string(position);
  if (y2000)
    return "info 4035/10/1: Processed 25 pages for database 'vrek', file 'vrek_Data' on file " + p +
           ".\n"
           "info 4035/10/1: Processed 1 pages for database 'vrek', file 'vrek_Log' on file " +
           p + ".\ninfo 3014/10/1: " + statement +
           " successfully processed 26 pages in 0.002 seconds (101.562 MB/sec).\ndone";
  return "info 4035/10/1: Processed 25 pages for database 'vrek', file 'vrek' on file " + p +
         ".\n"
         "info 4035/10/1: Processed 2 pages for database 'vrek', file 'vrek_log' on file " +
         p + ".\ninfo 3014/10/1: " + statement +
         " successfully processed 27 pages in 0.002 seconds (105.468 MB/sec).\ndone";
}

TEST_F(Backups, ARestoredBackupIsTheDatabaseAsItWas) {
  Play("2022");
  Session sa(db_);
  Ok(sa, kTables);
  for (const char* batch : kDependents) Ok(sa, batch);
  const std::string dump = db_.DumpScript();
  const std::string catalog = Run(sa, kCatalog);
  EXPECT_EQ(Run(sa,
                "BACKUP DATABASE [vrek] TO DISK = N'{dir}/vrek.bak' WITH COPY_ONLY, CHECKSUM, "
                "NOINIT, STATS = 25"),
            "info 3211/10/1: 25 percent processed.\n"
            "info 3211/10/1: 50 percent processed.\n"
            "info 3211/10/1: 75 percent processed.\n"
            "info 4035/10/1: Processed 25 pages for database 'vrek', file 'vrek' on file 1.\n"
            "info 3211/10/1: 100 percent processed.\n"
            "info 4035/10/1: Processed 2 pages for database 'vrek', file 'vrek_log' on file 1.\n"
            "info 3014/10/1: BACKUP DATABASE successfully processed 27 pages in 0.002 seconds "
            "(105.468 MB/sec).\n"
            "done");
  // The upgrade's kind of change: a table dropped and made again, columns added, rows; and what
  // depended on a table gone.
  Ok(sa,
     "drop view v_vrek\n"
     "drop trigger tr_vrek\n"
     "revoke select, insert on lib_vrek from public\n"
     "alter table lib_deptuse drop constraint FK_deptuse_dept\n"
     "drop table lib_unit\n"
     "create table lib_unit (un_id int identity(1,1) not null, un_unit char(12))\n"
     "alter table lib_vrek add vr_company char(20) null\n"
     "create table ver_manage (vm_mess char(40) default(''))");
  Ok(sa, "update lib_vrek set vr_company = 'x'");
  ASSERT_NE(db_.DumpScript(), dump);
  EXPECT_EQ(Run(sa,
                "USE master\nRESTORE DATABASE [vrek] FROM DISK = N'{dir}/vrek.bak' WITH "
                "FILE = 1, REPLACE"),
            "info 5701/0/1: Changed database context to 'master'.\ndone\n" +
                Processed("RESTORE DATABASE", 1));
  EXPECT_EQ(db_.DumpScript(), dump);
  EXPECT_EQ(Run(sa, "USE vrek"), "info 5701/0/1: Changed database context to 'vrek'.\ndone");
  EXPECT_EQ(Run(sa, kCatalog), catalog);
  // The identity goes on where it would have: the third unit is 3.
  EXPECT_EQ(Run(sa,
                "insert into lib_unit (un_unit) values ('件')\n"
                "select un_id, un_unit, un_py from lib_unit where un_unit = '件'"),
            "done count 1\ncolumns un_id int not null, un_unit char(12) not null, un_py "
            "char(12) null\nrow 3, '件          ', '            '\ndone count 1");
}

TEST_F(Backups, AppendedSetsStayRestorableAndInitOrFormatReplaceThem) {
  Play("2022");
  Session sa(db_);
  Ok(sa, kTables);
  const std::string first = db_.DumpScript();
  const std::string backup =
      "BACKUP DATABASE [vrek] TO DISK = N'{dir}/vrek.bak' WITH COPY_ONLY, CHECKSUM";
  EXPECT_EQ(Run(sa, backup), Processed("BACKUP DATABASE", 1));
  ASSERT_EQ(Run(sa, "delete from lib_vrek where vr_id = 2"), "done count 1");
  EXPECT_EQ(Run(sa, backup), Processed("BACKUP DATABASE", 2));
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = N'{dir}/vrek.bak' WITH FILE = 2, CHECKSUM"),
            "info 3262/10/1: The backup set on file 2 is valid.\ndone");
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = N'{dir}/vrek.bak' WITH FILE = 3"),
            "error 4038/16/1: Cannot find file ID 3 on device '{dir}/vrek.bak'.\n"
            "error 3013/16/1: VERIFY DATABASE is terminating abnormally.\ndone error");
  ASSERT_EQ(Run(sa, "USE master"), "info 5701/0/1: Changed database context to 'master'.\ndone");
  EXPECT_EQ(Run(sa, "RESTORE DATABASE vrek FROM DISK = N'{dir}/vrek.bak' WITH FILE = 1, REPLACE"),
            Processed("RESTORE DATABASE", 1));
  EXPECT_EQ(db_.DumpScript(), first);
  // INIT keeps the file and drops its sets; so does FORMAT, which also takes a foreign file.
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/vrek.bak' WITH INIT"),
            Processed("BACKUP DATABASE", 1));
  EXPECT_EQ(Run(sa, "RESTORE HEADERONLY FROM DISK = '{dir}/vrek.bak' WITH FILE = 2"),
            "error 4038/16/1: Cannot find file ID 2 on device '{dir}/vrek.bak'.\n"
            "error 3013/16/1: RESTORE HEADERONLY is terminating abnormally.\ndone error");
  const std::string foreign = dir_.Write("foreign.bak", "TAPE 0001 not a backup\n");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/foreign.bak'"),
            "error 3241/16/0: The media family on device '{dir}/foreign.bak' is incorrectly "
            "formed. SQL Server cannot process this media family.\n"
            "error 3013/16/1: BACKUP DATABASE is terminating abnormally.\ndone error");
  EXPECT_EQ(vrektest::ReadFile(foreign), "TAPE 0001 not a backup\n");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/foreign.bak' WITH FORMAT"),
            Processed("BACKUP DATABASE", 1));
}

// What RESTORE HEADERONLY shows of a set, whole, as SQL Server 2000 and 2022 name the columns.
TEST_F(Backups, HeaderOnlyHasTheColumnsOfTheVersion) {
  struct Case {
    const char* year;
    const char* backup;
    std::string expect;
  };
  const Case cases[] = {
      {"2000", "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH NAME = N'升级前'",
       "columns BackupName nvarchar(128) null, BackupDescription nvarchar(255) null, BackupType "
       "smallint null, ExpirationDate datetime null, Compressed smallint null, Position "
       "smallint null, DeviceType smallint null, UserName nvarchar(128) null, ServerName "
       "nvarchar(128) null, DatabaseName nvarchar(128) null, DatabaseVersion int null, "
       "DatabaseCreationDate datetime null, BackupSize numeric(20,0) null, FirstLsn "
       "numeric(25,0) null, LastLsn numeric(25,0) null, CheckpointLsn numeric(25,0) null, "
       "DifferentialBaseLsn numeric(25,0) null, BackupStartDate datetime null, BackupFinishDate "
       "datetime null, SortOrder smallint null, CodePage smallint null, UnicodeLocaleId int "
       "null, UnicodeComparisonStyle int null, CompatibilityLevel smallint null, "
       "SoftwareVendorId int null, SoftwareVersionMajor int null, SoftwareVersionMinor int "
       "null, SoftwareVersionBuild int null, MachineName nvarchar(128) null, Flags int null, "
       "BindingId nvarchar(36) null, RecoveryForkId nvarchar(36) null, Collation nvarchar(128) "
       "null\n"
       "row '升级前', NULL, 1, NULL, 0, 1, 102, 'sa', 'STANDIN', 'vrek', 539, '2012-05-22 "
       "10:00:00.000', 12, 21000000012800037, 21000000012800038, 21000000012800037, 0, "
       "'2012-05-22 10:00:00.000', '2012-05-22 10:00:00.000', 0, 936, 2052, 196609, 80, 4608, 8, "
       "0, 2039, 'STANDIN', 0, 'B1D1A6E5-5D2B-4C1A-8E3F-000000000005', "
       "'FA411E5E-5D2B-4C1A-8E3F-000000000005', 'Chinese_PRC_CI_AS'\n"
       "done count 1"},
      {"2022", "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH COPY_ONLY, CHECKSUM",
       "columns BackupName nvarchar(128) null, BackupDescription nvarchar(255) null, BackupType "
       "smallint null, ExpirationDate datetime null, Compressed smallint null, Position "
       "smallint null, DeviceType smallint null, UserName nvarchar(128) null, ServerName "
       "nvarchar(128) null, DatabaseName nvarchar(128) null, DatabaseVersion int null, "
       "DatabaseCreationDate datetime null, BackupSize numeric(20,0) null, FirstLSN "
       "numeric(25,0) null, LastLSN numeric(25,0) null, CheckpointLSN numeric(25,0) null, "
       "DatabaseBackupLSN numeric(25,0) null, BackupStartDate datetime null, BackupFinishDate "
       "datetime null, SortOrder smallint null, CodePage smallint null, UnicodeLocaleId int "
       "null, UnicodeComparisonStyle int null, CompatibilityLevel smallint null, "
       "SoftwareVendorId int null, SoftwareVersionMajor int null, SoftwareVersionMinor int "
       "null, SoftwareVersionBuild int null, MachineName nvarchar(128) null, Flags int null, "
       "BindingID nvarchar(36) null, RecoveryForkID nvarchar(36) null, Collation nvarchar(128) "
       "null, FamilyGUID nvarchar(36) null, HasBulkLoggedData smallint null, IsSnapshot "
       "smallint null, IsReadOnly smallint null, IsSingleUser smallint null, HasBackupChecksums "
       "smallint null, IsDamaged smallint null, BeginsLogChain smallint null, "
       "HasIncompleteMetaData smallint null, IsForceOffline smallint null, IsCopyOnly smallint "
       "null, FirstRecoveryForkID nvarchar(36) null, ForkPointLSN numeric(25,0) null, "
       "RecoveryModel nvarchar(60) null, DifferentialBaseLSN numeric(25,0) null, "
       "DifferentialBaseGUID nvarchar(36) null, BackupTypeDescription nvarchar(60) null, "
       "BackupSetGUID nvarchar(36) null, CompressedBackupSize numeric(19,0) null, containment "
       "smallint null, KeyAlgorithm nvarchar(32) null, EncryptorThumbprint nvarchar(40) null, "
       "EncryptorType nvarchar(32) null, LastValidRestoreTime datetime null, TimeZone "
       "nvarchar(32) null, CompressionAlgorithm nvarchar(32) null\n"
       "row NULL, NULL, 1, NULL, 0, 1, 102, 'sa', 'STANDIN', 'vrek', 957, '2012-05-22 "
       "10:00:00.000', 12, 21000000012800037, 21000000012800038, 21000000012800037, 0, "
       "'2012-05-22 10:00:00.000', '2012-05-22 10:00:00.000', 0, 936, 2052, 196609, 160, 4608, "
       "16, 0, 1000, 'STANDIN', 16, 'B1D1A6E5-5D2B-4C1A-8E3F-000000000005', "
       "'FA411E5E-5D2B-4C1A-8E3F-000000000005', 'Chinese_PRC_CI_AS', "
       "'FA411E5E-5D2B-4C1A-8E3F-000000000005', 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "
       "'FA411E5E-5D2B-4C1A-8E3F-000000000005', NULL, 'SIMPLE', NULL, NULL, 'Database', "
       "'5E7C0DE5-5D2B-4C1A-8E3F-9B63850BD025', 12, 0, 'NO_Encryption', NULL, NULL, NULL, "
       "NULL, NULL\n"
       "done count 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    Database db("vrek");
    db.SetClock([] { return standin::DateTime{41049, 300 * 3600 * 10}; });
    db.PlayServer(*standin::FindServerVersion(c.year));
    Session sa(db);
    std::filesystem::remove(File("v.bak"));
    std::string backup = c.backup;
    backup.replace(backup.find("{dir}"), 5, dir_.Path());
    const standin::BatchOutcome out = sa.Execute(backup);
    ASSERT_FALSE(out.Failed()) << out.FirstError()->text;
    // The size depends on the file's own bytes: the test reads it from the file.
    const auto size = std::filesystem::file_size(File("v.bak")) - 26;
    std::string expect = c.expect;
    for (std::size_t at; (at = expect.find(", 12, ")) != std::string::npos;)
      expect.replace(at, 6, ", " + std::to_string(size) + ", ");
    std::string r =
        standin::Render(sa.Execute("RESTORE HEADERONLY FROM DISK = N'" + File("v.bak") + "'"));
    r.pop_back();
    EXPECT_EQ(r, expect);
  }
}

// Damaged, foreign, empty and missing files, and paths the server cannot write, each refused as
// SQL Server refuses it; a set without checksums is only as safe as SQL Server makes it.
TEST_F(Backups, DamageAndBadDevicesAreRefused) {
  Play("2022");
  Session sa(db_);
  Ok(sa, kTables);
  Ok(sa,
     "BACKUP DATABASE vrek TO DISK = '{dir}/c.bak' WITH CHECKSUM\n"
     "BACKUP DATABASE vrek TO DISK = '{dir}/n.bak'");
  const std::string good = vrektest::ReadFile(File("c.bak"));
  // A byte of the data changed: the checksum finds it; without one, VERIFYONLY does not look.
  for (const char* name : {"c.bak", "n.bak"}) {
    std::string bytes = vrektest::ReadFile(File(name));
    ASSERT_GT(bytes.size(), 200u);
    bytes[bytes.size() - 40] ^= 0x20;
    dir_.Write(name, bytes);
  }
  const std::string damaged =
      "error 3189/16/1: Damage to the backup set was detected.\n"
      "error 3013/16/1: VERIFY DATABASE is terminating abnormally.\ndone error";
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/c.bak' WITH FILE = 1, CHECKSUM"),
            damaged);
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/c.bak'"), damaged);
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/n.bak' WITH CHECKSUM"),
            "error 3187/16/1: RESTORE WITH CHECKSUM cannot be specified because the backup set "
            "does not contain checksum information.\n"
            "error 3013/16/1: VERIFY DATABASE is terminating abnormally.\ndone error");
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/n.bak'"),
            "info 3262/10/1: The backup set on file 1 is valid.\ndone");
  EXPECT_EQ(Run(sa,
                "USE master\nRESTORE DATABASE vrek FROM DISK = '{dir}/c.bak' WITH REPLACE\n"
                "USE vrek"),
            "info 5701/0/1: Changed database context to 'master'.\ndone\n"
            "error 3189/16/1: Damage to the backup set was detected.\n"
            "error 3013/16/1: RESTORE DATABASE is terminating abnormally.\ndone error\n"
            "info 5701/0/1: Changed database context to 'vrek'.\ndone");
  // The set's own line and header, the file cut short, another program's file.
  std::string header = good;
  header[40] = header[40] == '0' ? '1' : '0';
  dir_.Write("h.bak", header);
  dir_.Write("cut.bak", good.substr(0, good.size() - 1));
  dir_.Write("foreign.bak", "MSSQLBAK\x01\x02");
  dir_.Write("empty.bak", "");
  for (const char* name : {"h.bak", "cut.bak", "foreign.bak"})
    EXPECT_EQ(Run(sa, std::string("RESTORE HEADERONLY FROM DISK = '{dir}/") + name + "'"),
              std::string("error 3241/16/0: The media family on device '{dir}/") + name +
                  "' is incorrectly formed. SQL Server cannot process this media family.\n"
                  "error 3013/16/1: RESTORE HEADERONLY is terminating abnormally.\ndone error");
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/empty.bak'"),
            "error 3254/16/1: The volume on device '{dir}/empty.bak' is empty.\n"
            "error 3013/16/1: VERIFY DATABASE is terminating abnormally.\ndone error");
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/none.bak'"),
            "error 3201/16/2: Cannot open backup device '{dir}/none.bak'. Operating system error "
            "2(The system cannot find the file specified.).\n"
            "error 3013/16/1: VERIFY DATABASE is terminating abnormally.\ndone error");
  // Paths the server cannot write: a folder that is not there, a folder, a drive of Windows.
  struct Device {
    std::string disk, os_error;
  };
  const Device devices[] = {
      {"{dir}/no/such/v.bak", "3(The system cannot find the path specified.)"},
      {"{dir}", "5(Access is denied.)"},
      {"D:\\backup\\v.bak", "3(The system cannot find the path specified.)"},
  };
  for (const Device& d : devices)
    EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '" + d.disk + "'"),
              "error 3201/16/1: Cannot open backup device '" + d.disk +
                  "'. Operating system error " + d.os_error +
                  ".\nerror 3013/16/1: BACKUP DATABASE is terminating abnormally.\ndone error");
  if (geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0500), 0);
    EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/ro.bak'"),
              "error 3201/16/1: Cannot open backup device '{dir}/ro.bak'. Operating system error "
              "5(Access is denied.).\n"
              "error 3013/16/1: BACKUP DATABASE is terminating abnormally.\ndone error");
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0700), 0);
  }
  // SQL Server 2000 does not name the operating system's error.
  Play("2000");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/no/such/v.bak'"),
            "error 3201/16/1: Cannot open backup device '{dir}/no/such/v.bak'. Device error or "
            "device off line. See the SQL Server error log for more details.\n"
            "error 3013/16/1: BACKUP DATABASE is terminating abnormally.\ndone error");
}

// The options SQL Server 2000 does not have are refused when the batch compiles: nothing of the
// batch runs. Later versions take them.
TEST_F(Backups, SqlServer2000RefusesCopyOnlyChecksumAndVerifyStats) {
  Play("2000");
  Session sa(db_);
  Ok(sa, kTables);
  EXPECT_EQ(Run(sa,
                "delete from lib_vrek\n"
                "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH COPY_ONLY, CHECKSUM"),
            "error 155/15/1: 'COPY_ONLY' is not a recognized BACKUP option.\ndone error");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH CHECKSUM"),
            "error 155/15/1: 'CHECKSUM' is not a recognized BACKUP option.\ndone error");
  EXPECT_EQ(Run(sa, "select count(*) from lib_vrek"), "columns  int null\nrow 2\ndone count 1");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH NOINIT, STATS = 50"),
            "info 3211/10/1: 50 percent backed up.\n" +
                std::string("info 4035/10/1: Processed 25 pages for database 'vrek', file "
                            "'vrek_Data' on file 1.\n"
                            "info 3211/10/1: 100 percent backed up.\n"
                            "info 4035/10/1: Processed 1 pages for database 'vrek', file "
                            "'vrek_Log' on file 1.\n"
                            "info 3014/10/1: BACKUP DATABASE successfully processed 26 pages in "
                            "0.002 seconds (101.562 MB/sec).\ndone"));
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/v.bak' WITH FILE = 1, STATS = 10"),
            "error 155/15/2: 'STATS' is not a recognized RESTORE option.\ndone error");
  EXPECT_EQ(Run(sa, "RESTORE VERIFYONLY FROM DISK = '{dir}/v.bak' WITH FILE = 1"),
            "info 3262/10/1: The backup set is valid.\ndone");
  Play("2005");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH COPY_ONLY, CHECKSUM"),
            Processed("BACKUP DATABASE", 2));
  EXPECT_EQ(Run(sa,
                "RESTORE VERIFYONLY FROM DISK = '{dir}/v.bak' WITH FILE = 2, CHECKSUM, "
                "STATS = 50"),
            "info 3211/10/1: 50 percent processed.\ninfo 3211/10/1: 100 percent processed.\n"
            "info 3262/10/1: The backup set on file 2 is valid.\ndone");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak' WITH DIFFERENTIAL"),
            "error 155/15/1: 'DIFFERENTIAL' is not a recognized BACKUP option.\ndone error");
}

// RESTORE DATABASE needs the database to itself, from master; a set of a newer server or of
// another database (without REPLACE) is refused.
TEST_F(Backups, RestoreNeedsTheDatabaseToItself) {
  Play("2022");
  Session sa(db_);
  Ok(sa, kTables);
  Ok(sa, "BACKUP DATABASE vrek TO DISK = '{dir}/v.bak'");
  const std::string restore = "RESTORE DATABASE vrek FROM DISK = '{dir}/v.bak' WITH REPLACE";
  EXPECT_EQ(Run(sa, restore),
            "error 3102/16/1: RESTORE cannot process database 'vrek' because it is in use by "
            "this session. It is recommended that the master database be used when performing "
            "this operation.\n"
            "error 3013/16/1: RESTORE DATABASE is terminating abnormally.\ndone error");
  EXPECT_EQ(
      Run(sa,
          "USE master\nselect db_name(), db_id(), count(*) from sysobjects where "
          "name = 'lib_vrek'\nselect * from lib_vrek"),
      "info 5701/0/1: Changed database context to 'master'.\ndone\n"
      "columns  nvarchar(128) null,  smallint null,  int null\nrow 'master', 1, 0\ndone count 1\n"
      "error 208/16/1: Invalid object name 'lib_vrek'.\ndone error");
  {
    Session other(db_);
    EXPECT_EQ(Run(sa, restore),
              "error 3101/16/1: Exclusive access could not be obtained because the database is "
              "in use.\n"
              "error 3013/16/1: RESTORE DATABASE is terminating abnormally.\ndone error");
  }
  EXPECT_EQ(Run(sa, "RESTORE DATABASE other FROM DISK = '{dir}/v.bak'"),
            "error 3118/16/1: The database \"other\" does not exist. RESTORE can only create a "
            "database when restoring either a full backup or a file backup of the primary file.\n"
            "error 3013/16/1: RESTORE DATABASE is terminating abnormally.\ndone error");
  EXPECT_EQ(Run(sa, "USE nosuch\nselect 1"),
            "error 911/16/1: Database 'nosuch' does not exist. Make sure that the name is entered "
            "correctly.\ndone error");
  EXPECT_EQ(Run(sa, "BACKUP DATABASE nosuch TO DISK = '{dir}/x.bak'\nselect 1"),
            "error 911/16/11: Database 'nosuch' does not exist. Make sure that the name is "
            "entered correctly.\n"
            "error 3013/16/1: BACKUP DATABASE is terminating abnormally.\ndone error\n"
            "columns  int not null\nrow 1\ndone count 1");
  // A set written by SQL Server 2022 is not for SQL Server 2019.
  Play("2019");
  EXPECT_EQ(Run(sa, restore),
            "error 3169/16/1: The database was backed up on a server running version "
            "16.00.1000. That version is incompatible with this server, which is running version "
            "15.00.2000. Either restore the database on a server that supports the backup, or "
            "use a backup that is compatible with this server.\n"
            "error 3013/16/1: RESTORE DATABASE is terminating abnormally.\ndone error");
  // Another database's backup replaces this one only WITH REPLACE.
  Play("2022");
  Database other("archive");
  Session ot(other);
  Ok(ot, "create table t (a int)\nBACKUP DATABASE archive TO DISK = '{dir}/a.bak'");
  EXPECT_EQ(Run(sa, "RESTORE DATABASE vrek FROM DISK = '{dir}/a.bak'"),
            "error 3154/16/4: The backup set holds a backup of a database other than the "
            "existing 'vrek' database.\n"
            "error 3013/16/1: RESTORE DATABASE is terminating abnormally.\ndone error");
  EXPECT_EQ(Run(sa, "RESTORE DATABASE vrek FROM DISK = '{dir}/a.bak' WITH REPLACE"),
            Processed("RESTORE DATABASE", 1));
  EXPECT_EQ(db_.DumpScript(), "create table t (\n\ta int NULL\n)\nGO\n");
}

}  // namespace
