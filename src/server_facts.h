// What the server is, read once before an upgrade sends anything else: its version, the rights
// the login holds in the database and where its unqualified names go. The run, the plan, repair
// and the desktop program consult this one value, and every stop that depends on the server is
// decided from it, before the first change.
//
// The reads are selects that every supported version (SQL Server 2000 to 2022) accepts, in this
// order, each by ReadServerFacts alone:
//   1. VersionSelect(): CAST(SERVERPROPERTY('ProductVersion') AS varchar(128)), from 2000 on.
//      When the server refuses it, BannerSelect() (@@VERSION) asks what it is. A server that
//      does not know the function (error 195, as SQL Server 7.0 answers) is older than SQL
//      Server 2000, and one whose @@VERSION does not begin "Microsoft SQL Server" is no SQL
//      Server: either is a fact, and nothing else is read. Any other refusal is thrown.
//   2. LoginSelect(version): the database user (USER_NAME()) and, by version,
//        2000     PERMISSIONS() and IS_MEMBER of db_owner, db_ddladmin, db_datareader and
//                 db_datawriter; the user is where its unqualified names go (2000 has no
//                 default schemas: a user who is not dbo owns what it creates);
//        2005 on  SCHEMA_NAME() (where unqualified names go) and HAS_PERMS_BY_NAME for CREATE
//                 TABLE in the database, ALTER, SELECT, INSERT and UPDATE on the schema dbo, and
//                 VIEW SERVER STATE on the server.
// Each read is one select whose columns are read by position. A further fact is one more read
// here, one more member below and, where it can stop an upgrade, one more check in Refusals.
#pragma once

#include <string>
#include <vector>

#include "platform/database.h"

namespace upgrade {

// A right in the database that the upgrade's statements need.
enum class NeededRight {
  CreateTable,  // CREATE TABLE in the database
  Alter,        // ALTER on the schema dbo: alter, drop and index dbo's tables, create in dbo
  Select,       // on dbo's tables
  Insert,       // on dbo's tables
  Update,       // on dbo's tables
};

struct ServerFacts {
  // The product version as the server gives it ("8.00.2039", "16.0.1000.6"), and its first two
  // numbers; empty and 0 when the server refused the version read.
  std::string product_version;
  int major = 0, minor = 0;
  // For a server that refused the version read: the first line of its @@VERSION, or empty.
  std::string banner;

  // The login's user in the database (dbo for sa, sysadmin members and the database owner) and
  // the owner its unqualified names go to: the default schema from 2005 on, the user on 2000.
  std::string user, names_owner;
  // The rights the upgrade needs that the login lacks, in the order of NeededRight.
  std::vector<NeededRight> lacking;
  // Whether master..sysprocesses shows this login every session: from 2005 on only with VIEW
  // SERVER STATE (otherwise it sees its own session alone); every login on 2000.
  bool sees_other_sessions = true;

  // SQL Server 2000 or later.
  bool Supported() const { return major >= 8; }
  // Default schemas, SCHEMA_NAME, HAS_PERMS_BY_NAME and APPLOCK_TEST came with 2005.
  bool HasSchemas() const { return major >= 9; }
  // "SQL Server 2008 R2（10.50.6000.34）"; for a version after 2022, "SQL Server（17.0.…）".
  std::string Name() const;
  // One line for a plan: the name, the user and where new tables go; for a server that is not
  // supported, what it is.
  std::string Summary() const;
};

std::string VersionSelect();
std::string BannerSelect();
// The select of the login's rights and place for a server of that major version (8 or later).
std::string LoginSelect(int major);

// Reads the facts over `query` (selects only; the query is closed afterwards). A refusal of the
// version read that marks an unsupported server is a fact (above); any other failure, and any
// failure of a later read, is thrown as the driver threw it.
ServerFacts ReadServerFacts(platform::TQuery& query);

// Why the upgrade must not begin on this server with this login, each reason with its fix, in
// Chinese, one text each (lines joined by line breaks); empty when nothing stops it:
//   - a server older than SQL Server 2000, or no SQL Server (nothing else is judged then);
//   - a right the upgrade needs that the login lacks, named, with the fix for the version;
//   - unqualified names that would not be created in dbo, naming the schema or user, and the fix.
std::vector<std::string> Refusals(const ServerFacts& facts);
// The text of the error that stops an upgrade for these refusals: a head line saying nothing
// was changed, then each refusal.
std::string RefusalText(const std::vector<std::string>& refusals);

}  // namespace upgrade
