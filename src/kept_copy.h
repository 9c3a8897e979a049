// The copy a run keeps of the rows it is about to destroy, and the words for what would be lost.
//
// Before a drop that destroys rows (upgrade::Change::rows_elsewhere unset), the run reads the
// table's columns from the catalog and its rows, and writes them to the run's kept file: a T-SQL
// script in UTF-8 with a byte-order mark that, run in any database (sqlcmd, Management Studio),
// creates a side table `<table>_<yyyymmdd>_<hhmmss>` (the run's start) with the columns as the
// catalog describes them and inserts every row with exact literals:
//   - text as N'...' (quotes doubled, blanks of char columns kept), and char columns declared
//     COLLATE Chinese_PRC_CI_AS, so that the Chinese text arrives whole whatever the database's
//     code page;
//   - numbers as their decimal digits, datetimes as 'yyyy-mm-ddThh:mm:ss.mmm' (read alike under
//     every DATEFORMAT and language), NULL as NULL;
//   - an identity column keeps its values (SET IDENTITY_INSERT on, then off again).
// Batches are separated by lines "GO", as the client tools expect. The script creates and fills
// only the side tables; it never touches the table it came from.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/database.h"
#include "upgrade_table.h"

namespace upgrade {

// A column as syscolumns describes it.
struct KeptColumn {
  std::string name;
  int xtype = 0;   // the type's system_type_id
  int length = 0;  // storage bytes
  int prec = 0, scale = 0;
  bool nullable = true, identity = false;
  std::string seed = "1", increment = "1";  // an identity's, as decimal digits
};

// A table whose rows cannot be written back exactly (a column of a type this program cannot
// render as a literal).
class EKeptCopyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The select of the columns of the user table `table`, in column order: syscolumns and
// sysobjects, which every server from SQL Server 2000 on has (status 0x80: an identity column).
Lines KeptColumnsSelect(const std::string& table);
// The column described by the current row of that select.
KeptColumn KeptColumnOf(const platform::TQuery& row);
// For a table with an identity column: the select of its seed and increment (IDENT_SEED and
// IDENT_INCR, which every server from SQL Server 2000 on has), one row of two fields.
Lines KeptIdentitySelect(const std::string& table);

// The column's type as a create statement spells it ("char(10)", "numeric(15,2)", "int"); throws
// EKeptCopyError for a type whose values cannot be written back exactly.
std::string KeptType(const KeptColumn& column);

// Whether a line of a script would end its batch: "GO", or "GO" and a count, as the client tools
// read it.
bool EndsBatch(const std::string& line);

// The file's opening comments: what it holds, that it holds person data, how to restore.
// `started` is the run's start as "yyyy-mm-dd hh:mm:ss". Begins with the UTF-8 byte-order mark.
std::string KeptScriptHead(const std::string& started);

// The script of one side table, written in three parts so that rows stream from a query.
class KeptScript {
 public:
  // Throws EKeptCopyError when a column's values cannot be written back exactly.
  KeptScript(std::string table, std::string side_name, std::vector<KeptColumn> columns);
  // The create statement and, for a table with an identity column, IDENTITY_INSERT on.
  std::string Begin() const;
  // The insert of one row, the values in column order; every 500 rows end a batch.
  std::string Row(const std::vector<platform::Variant>& values);
  // The same, appended to out: a table of many rows is written in large pieces. On an
  // EKeptCopyError out holds part of the row.
  void AppendRow(const std::vector<platform::Variant>& values, std::string& out);
  // The end of the last batch, IDENTITY_INSERT off again, and a comment counting the rows.
  std::string End() const;

 private:
  std::string table_, side_;
  std::vector<KeptColumn> columns_;
  std::vector<std::string> types_;
  std::string insert_head_;
  std::size_t rows_ = 0;
};

// The name of the side table of `table` for a run started at `stamp` ("yyyymmdd_hhmmss"):
// `table`_`stamp`, or with "_2", "_3", ... after it while `taken` says the name is in use.
std::string SideTableName(const std::string& table, const std::string& stamp,
                          const std::function<bool(const std::string&)>& taken);

// What the upgrade loses with the rows of a table it drops, counted row by row. The block that
// drops the table says what of its rows is elsewhere afterwards:
//   - rows it copies into the table it creates anew (the persons): nothing of a row but the
//     columns the new table lacks and the time of day of the dates the copy keeps as dates;
//   - rows equal to rows it inserts into the new table (the 27 standard units): nothing;
//   - any other row: the whole row.
class LossCount {
 public:
  LossCount(const std::string& table, const std::vector<KeptColumn>& columns);
  void Add(const std::vector<platform::Variant>& row);
  // One line each, beginning "将丢失："; none when nothing is lost.
  std::vector<std::string> Lines() const;

 private:
  enum class Mode { Rows, Seeded, Carried };
  std::string table_;
  std::vector<KeptColumn> columns_;
  Mode mode_ = Mode::Rows;
  std::size_t rows_ = 0;
  // Seeded: the column the seed rows are told apart by, their values, and the others found.
  int seed_column_ = -1;
  std::vector<std::string> seeds_, others_;
  // Carried: per column, whether the new table lacks it, or keeps only its date; the counts.
  std::vector<bool> dropped_, date_only_;
  std::vector<std::size_t> counts_;
};

}  // namespace upgrade
