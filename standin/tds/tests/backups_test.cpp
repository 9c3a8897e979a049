// BACKUP, RESTORE and USE as FreeTDS's ODBC driver meets them: the informational messages of a
// backup, the server's database after USE (its ENVCHANGE), RESTORE HEADERONLY's result and the
// refusals of a login without the rights, in the order the driver reports them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "files.h"
#include "odbc_client.h"
#include "process.h"

namespace standin::tds::testing {
namespace {

const std::string kPrefix = "[FreeTDS][SQL Server]";

std::unique_ptr<OdbcClient> Connect(int port, const std::string& user) {
  auto c = std::make_unique<OdbcClient>();
  EXPECT_EQ(c->Connect(ConnectionString(port, user, "")), "connect SQL_SUCCESS\n") << user;
  return c;
}

TEST(Backups, AsTheDriverSeesThem) {
  vrektest::TempDir dir;
  vrektest::Standin server(
      {"--sql-server", "2008", "--login", "sa:", "--login", "clerk:", "--role", "clerk=db_owner"},
      dir.Path() + "/stderr");
  ASSERT_TRUE(server.Started()) << vrektest::ReadFile(dir.Path() + "/stderr");
  auto sa = Connect(server.Port(), "sa");
  auto clerk = Connect(server.Port(), "clerk");
  ASSERT_TRUE(sa->Connected() && clerk->Connected());
  const std::string file = dir.Path() + "/v.bak";
  EXPECT_EQ(sa->Run("create table t (a int)\ninsert into t values (1)"),
            "exec SQL_SUCCESS\ncount 1\n");
  EXPECT_EQ(
      sa->Run("BACKUP DATABASE [vrek] TO DISK = N'" + file +
              "' WITH COPY_ONLY, CHECKSUM, STATS = 50"),
      "exec SQL_SUCCESS_WITH_INFO\n"
      "diag 01000 3211 " +
          kPrefix +
          "50 percent processed.\n"
          "diag 01000 4035 " +
          kPrefix +
          "Processed 25 pages for database 'vrek', file 'vrek' on file 1.\n"
          "diag 01000 3211 " +
          kPrefix +
          "100 percent processed.\n"
          "diag 01000 4035 " +
          kPrefix +
          "Processed 2 pages for database 'vrek', file 'vrek_log' on file 1.\n"
          "diag 01000 3014 " +
          kPrefix +
          "BACKUP DATABASE successfully processed 27 pages in 0.002 seconds (105.468 MB/sec).\n"
          "count -1\n");
  // The dates are the server's clock's; the size is the set's in the file, after its magic line.
  const std::string size = std::to_string(std::filesystem::file_size(file) - 26);
  EXPECT_EQ(std::regex_replace(sa->Run("RESTORE HEADERONLY FROM DISK = N'" + file + "'"),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12}"), "<date>"),
            "exec SQL_SUCCESS\ncolumns BackupName, BackupDescription, BackupType, ExpirationDate, "
            "Compressed, Position, DeviceType, UserName, ServerName, DatabaseName, "
            "DatabaseVersion, DatabaseCreationDate, BackupSize, FirstLSN, LastLSN, CheckpointLSN, "
            "DatabaseBackupLSN, BackupStartDate, BackupFinishDate, SortOrder, CodePage, "
            "UnicodeLocaleId, UnicodeComparisonStyle, CompatibilityLevel, SoftwareVendorId, "
            "SoftwareVersionMajor, SoftwareVersionMinor, SoftwareVersionBuild, MachineName, Flags, "
            "BindingID, RecoveryForkID, Collation, FamilyGUID, HasBulkLoggedData, IsSnapshot, "
            "IsReadOnly, IsSingleUser, HasBackupChecksums, IsDamaged, BeginsLogChain, "
            "HasIncompleteMetaData, IsForceOffline, IsCopyOnly, FirstRecoveryForkID, "
            "ForkPointLSN, RecoveryModel, DifferentialBaseLSN, DifferentialBaseGUID, "
            "BackupTypeDescription, BackupSetGUID, CompressedBackupSize\n"
            "row NULL|NULL|1|NULL|0|1|102|sa|STANDIN|vrek|655|<date>|" +
                size +
                "|21000000012800037|21000000012800038|21000000012800037|0|<date>|<date>|0|936|2052|"
                "196609|100|4608|10|0|6000|STANDIN|16|B1D1A6E5-5D2B-4C1A-8E3F-000000000005|"
                "FA411E5E-5D2B-4C1A-8E3F-000000000005|Chinese_PRC_CI_AS|"
                "FA411E5E-5D2B-4C1A-8E3F-000000000005|0|0|0|0|1|0|0|0|0|1|"
                "FA411E5E-5D2B-4C1A-8E3F-000000000005|NULL|SIMPLE|NULL|NULL|Database|"
                "5E7C0DE5-5D2B-4C1A-8E3F-9B63850BD025|" +
                size + "\n");
  EXPECT_EQ(clerk->Run("RESTORE VERIFYONLY FROM DISK = N'" + file + "' WITH FILE = 1"),
            "exec SQL_ERROR\n"
            "diag 42000 3013 " +
                kPrefix +
                "VERIFY DATABASE is terminating abnormally.\n"
                "diag 42000 262 " +
                kPrefix + "CREATE DATABASE permission denied in database 'master'.\n");
  // Every --login is a login of the server, with or without --role.
  EXPECT_EQ(clerk->Run("select IS_SRVROLEMEMBER('sysadmin', 'sa'), IS_SRVROLEMEMBER('sysadmin', "
                       "'clerk'), IS_SRVROLEMEMBER('sysadmin', 'nobody')"),
            "exec SQL_SUCCESS\ncolumns , , \nrow 1|0|NULL\n");
  EXPECT_EQ(sa->CurrentCatalog(), "vrek");
  EXPECT_EQ(sa->Run("USE master"),
            "exec SQL_SUCCESS_WITH_INFO\n"
            "diag 01000 5701 " +
                kPrefix + "Changed database context to 'master'.\ncount -1\n");
  EXPECT_EQ(sa->CurrentCatalog(), "master");
  const std::string restore = "RESTORE DATABASE vrek FROM DISK = N'" + file + "' WITH REPLACE";
  EXPECT_EQ(clerk->Run("delete from t"), "exec SQL_SUCCESS\ncount 1\n");
  EXPECT_EQ(sa->Run(restore),
            "exec SQL_ERROR\n"
            "diag 42000 3101 " +
                kPrefix +
                "Exclusive access could not be obtained because the database is in use.\n"
                "diag 42000 3013 " +
                kPrefix + "RESTORE DATABASE is terminating abnormally.\n");
  EXPECT_EQ(clerk->Run("USE master"),
            "exec SQL_SUCCESS_WITH_INFO\n"
            "diag 01000 5701 " +
                kPrefix + "Changed database context to 'master'.\ncount -1\n");
  EXPECT_EQ(
      sa->Run(restore),
      "exec SQL_SUCCESS_WITH_INFO\n"
      "diag 01000 4035 " +
          kPrefix +
          "Processed 25 pages for database 'vrek', file 'vrek' on file 1.\n"
          "diag 01000 4035 " +
          kPrefix +
          "Processed 2 pages for database 'vrek', file 'vrek_log' on file 1.\n"
          "diag 01000 3014 " +
          kPrefix +
          "RESTORE DATABASE successfully processed 27 pages in 0.002 seconds (105.468 MB/sec).\n"
          "count -1\n");
  EXPECT_EQ(clerk->Run("USE vrek\nselect a from t"),
            "exec SQL_SUCCESS_WITH_INFO\n"
            "diag 01000 5701 " +
                kPrefix +
                "Changed database context to 'vrek'.\ncount -1\n"
                "more SQL_SUCCESS\ncolumns a\nrow 1\n");
  EXPECT_EQ(clerk->CurrentCatalog(), "vrek");
}

}  // namespace
}  // namespace standin::tds::testing
