// The floor the upgrade's client time is measured against: one connection through a data source,
// then the batches an upgrade sent, replayed in order from its echo, each sent as wide text (as
// the upgrade sends it), completed and drained before the next. Every value of every row is read
// with SQLGetData, as a client that uses the rows must read them, in the C type that costs the
// driver least for the column: integers as SQL_C_SBIGINT, dates as SQL_C_TYPE_TIMESTAMP, anything
// else as wide text (SQL_C_WCHAR, in parts when long); nothing is kept. A batch the server refuses
// is passed over, as the upgrade passes over the one drop whose failure it tolerates.
//
//   odbc_floor DSN USER PASSWORD ECHO
//
// ECHO is the output of `upvrek-cli run`: each batch after a line "-- 批 N", the batch's lines up
// to the next such line; anything after the last batch must have been cut off. Prints the number
// of batches sent.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len);
  std::fprintf(stderr, "%s failed: %s %s\n", what, state, text);
  std::exit(1);
}

enum class Read { Integer, DateTime, Text };

Read ReadOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Read::Integer;
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
      return Read::DateTime;
    default:
      return Read::Text;
  }
}

// Sums what it reads, so that no read can be left out by the compiler.
unsigned long long read_sum = 0;
// Batches the server refused: the upgrade tolerates one, so more say the replay went wrong.
long refused = 0;

void ReadRows(SQLHSTMT st, SQLSMALLINT columns) {
  std::vector<Read> reads;
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i) {
    SQLCHAR name[256];
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    Check(SQLDescribeCol(st, i, name, sizeof name, &length, &type, &size, &digits, &nullable),
          SQL_HANDLE_STMT, st, "SQLDescribeCol");
    reads.push_back(ReadOf(type));
  }
  static SQLWCHAR text[2048];
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    for (SQLUSMALLINT i = 1; i <= reads.size(); ++i) {
      SQLLEN indicator = 0;
      switch (reads[i - 1]) {
        case Read::Integer: {
          SQLBIGINT value = 0;
          Check(SQLGetData(st, i, SQL_C_SBIGINT, &value, sizeof value, &indicator), SQL_HANDLE_STMT,
                st, "SQLGetData");
          read_sum += static_cast<unsigned long long>(value);
          break;
        }
        case Read::DateTime: {
          SQL_TIMESTAMP_STRUCT ts = {};
          Check(SQLGetData(st, i, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator),
                SQL_HANDLE_STMT, st, "SQLGetData");
          read_sum += ts.day;
          break;
        }
        case Read::Text:
          for (;;) {
            const SQLRETURN rc = SQLGetData(st, i, SQL_C_WCHAR, text, sizeof text, &indicator);
            if (rc == SQL_NO_DATA) break;
            Check(rc, SQL_HANDLE_STMT, st, "SQLGetData");
            if (indicator != SQL_NULL_DATA) read_sum += text[0];
            if (rc == SQL_SUCCESS) break;
          }
          break;
      }
    }
  }
}

// One statement handle serves every batch, closed after each, as the upgrade's client uses one:
// allocating a handle a batch costs FreeTDS a zeroed statement each time, which is no part of
// the floor.
// The batch goes as wide text: the batches carry Chinese names, and only the wide functions pass
// them unchanged whatever character set a data source gives the driver for narrow text. The echo
// is the upgrade's own output, valid UTF-8, converted by the program's own text module.
void Exec(SQLHSTMT st, const std::string& sql) {
  static std::u16string wide;
  text::Utf8ToUtf16(sql, text::Mode::kStrict, wide);
  static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
  SQLRETURN rc = SQLExecDirectW(st, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                static_cast<SQLINTEGER>(wide.size()));
  if (rc == SQL_ERROR) ++refused;
  // Bounded: a lost connection keeps failing.
  for (int results = 0; results < 100000 && rc != SQL_NO_DATA; ++results) {
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(st, &columns)) && columns > 0)
      ReadRows(st, columns);
    rc = SQLMoreResults(st);
  }
  SQLFreeStmt(st, SQL_CLOSE);
}

// Reads an echo batch by batch, so that the floor holds one batch at a time.
class Echo {
 public:
  explicit Echo(const char* path) : in_(path) {
    if (!in_) {
      std::fprintf(stderr, "cannot read %s\n", path);
      std::exit(1);
    }
    while (std::getline(in_, line_) && !Header()) {
    }
  }
  // The next batch into batch; false after the last.
  bool Next(std::string& batch) {
    if (!in_ || !Header()) return false;
    batch.clear();
    bool first = true;
    while (std::getline(in_, line_) && !Header()) {
      if (!first) batch += '\n';
      batch += line_;
      first = false;
    }
    return true;
  }

 private:
  bool Header() const { return line_.rfind("-- 批 ", 0) == 0; }
  std::ifstream in_;
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: odbc_floor DSN USER PASSWORD ECHO\n");
    return 64;
  }
  Echo echo(argv[4]);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  Check(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(argv[3]), SQL_NTS),
        SQL_HANDLE_DBC, dbc, "SQLConnect");
  SQLHSTMT st = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
  long sent = 0;
  for (std::string batch; echo.Next(batch); ++sent) Exec(st, batch);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::printf("%ld\n", sent);
  std::fprintf(stderr, "values read: checksum %llu; batches refused: %ld\n", read_sum, refused);
  return 0;
}
