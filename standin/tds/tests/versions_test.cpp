// The versions the stand-in plays, on the wire: what each agrees with clients of each TDS
// version, the bytes it writes at 7.1, and FreeTDS (its ODBC driver and tsql) at 7.1 to 7.4
// against SQL Server 2000, 2008 and 2022.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "raw_client.h"

namespace standin::tds::testing {
namespace {

using namespace std::chrono_literals;

// A sqlstandin playing `year`, loaded with the fixture's asset table.
class PlayedServer {
 public:
  explicit PlayedServer(const std::string& year) {
    server_ = std::make_unique<vrektest::Standin>(
        std::vector<std::string>{"--sql-server", year, "--load",
                                 dir_.Write("load.sql", kLoadScript)},
        StderrPath());
  }
  bool Started() const { return server_->Started(); }
  int Port() const { return server_->Port(); }
  std::string StderrPath() const { return dir_.Path() + "/stderr"; }

 private:
  TempDir dir_;
  std::unique_ptr<vrektest::Standin> server_;
};

std::string Le(uint64_t v, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string BVarchar(const std::string& ascii) {
  return static_cast<char>(ascii.size()) + Ucs2(ascii);
}

// Token builders for a protocol whose message lines take `line_size` bytes and DONE's row count
// `count_size` bytes (2 and 4 at TDS 7.1, 4 and 8 from 7.2).
struct Tokens {
  std::size_t line_size;
  std::size_t count_size;

  std::string Message(char token, uint32_t number, char state, char severity,
                      const std::string& text, uint32_t line) const {
    const std::string body = Le(number, 4) + state + severity + Le(text.size(), 2) + Ucs2(text) +
                             BVarchar("SQLSTANDIN") + '\0' + Le(line, line_size);
    return token + Le(body.size(), 2) + body;
  }
  std::string Done(uint16_t status, uint16_t command, uint64_t count) const {
    return "\xFD" + Le(status, 2) + Le(command, 2) + Le(count, count_size);
  }
  std::string EnvChange(char type, const std::string& new_value,
                        const std::string& old_value) const {
    const std::string body = type + BVarchar(new_value) + BVarchar(old_value);
    return "\xE3" + Le(body.size(), 2) + body;
  }
  // The whole login reply: the server's order, LOGINACK with the agreed TDS version (written
  // most significant byte first) and the product version.
  std::string LoginReply(uint32_t agreed, const std::string& product) const {
    const std::string ack_body =
        "\x01" +
        std::string{static_cast<char>(agreed >> 24), static_cast<char>((agreed >> 16) & 0xFF),
                    static_cast<char>((agreed >> 8) & 0xFF), static_cast<char>(agreed & 0xFF)} +
        BVarchar("Microsoft SQL Server") + product;
    return EnvChange(1, "vrek", "master") +
           Message('\xAB', 5701, 2, 0, "Changed database context to 'vrek'.", 1) +
           std::string("\xE3\x08\x00\x07\x05\x04\x08\xD0\x00\x00\x00", 11) +
           EnvChange(2, "us_english", "") +
           Message('\xAB', 5703, 1, 0, "Changed language setting to us_english.", 1) + "\xAD" +
           Le(ack_body.size(), 2) + ack_body + EnvChange(4, "4096", "4096") + Done(0, 0, 0);
  }
};

constexpr Tokens kTds71{2, 4};
constexpr Tokens kTds72On{4, 8};

std::string Login7At(uint32_t tds_version) {
  std::string p = Login7Payload("sa", "");
  p.replace(4, 4, Le(tds_version, 4));
  return p;
}

// A PRELOGIN with VERSION and INSTOPT "MSSQLServer", as FreeTDS sends them.
std::string PreloginRequest() {
  return std::string("\x00\x00\x0B\x00\x06\x02\x00\x11\x00\x0C\xFF", 11) + std::string(6, '\0') +
         std::string("MSSQLServer\0", 12);
}

// PRELOGIN's answer: VERSION (the product version, then sub-build 0), ENCRYPTION not supported,
// INSTOPT 0, THREADID empty, MARS off.
std::string PreloginReply(const std::string& product) {
  return std::string(
             "\x00\x00\x1A\x00\x06\x01\x00\x20\x00\x01\x02\x00\x21\x00\x01"
             "\x03\x00\x22\x00\x00\x04\x00\x22\x00\x01\xFF",
             26) +
         product + std::string("\x00\x00\x02\x00\x00", 5);
}

TEST(Versions, EachServerAgreesOnTheLowerTdsVersionAndSaysItsProductVersion) {
  struct Server {
    const char* year;
    std::string product;  // major, minor, build big-endian
  } servers[] = {
      {"2000", std::string("\x08\x00\x07\xF7", 4)}, {"2005", std::string("\x09\x00\x13\x88", 4)},
      {"2008", std::string("\x0A\x00\x17\x70", 4)}, {"2008R2", std::string("\x0A\x32\x17\x70", 4)},
      {"2012", std::string("\x0B\x00\x0C\x38", 4)}, {"2014", std::string("\x0C\x00\x17\x88", 4)},
      {"2016", std::string("\x0D\x00\x18\x9C", 4)}, {"2017", std::string("\x0E\x00\x03\xE8", 4)},
      {"2019", std::string("\x0F\x00\x07\xD0", 4)}, {"2022", std::string("\x10\x00\x03\xE8", 4)},
  };
  // Client versions as LOGIN7 carries them; 7.0 is refused.
  const uint32_t clients[] = {0x70000000, 0x71000000, 0x71000001, 0x72090002,
                              0x730A0003, 0x730B0003, 0x74000004};
  for (const Server& s : servers) {
    PlayedServer server(s.year);
    ASSERT_TRUE(server.Started()) << s.year << ": " << ReadFile(server.StderrPath());
    std::string table;
    for (const uint32_t client : clients) {
      RawClient c(server.Port());
      ASSERT_TRUE(c.SendMessage(0x12, PreloginRequest()));
      const auto prelogin = c.ReceiveMessage();
      ASSERT_EQ(prelogin.size(), 1u);
      EXPECT_EQ(Hex(prelogin[0].substr(8)), Hex(PreloginReply(s.product))) << s.year;
      ASSERT_TRUE(c.SendMessage(0x10, Login7At(client)));
      const auto reply = c.ReceiveMessage();
      char line[64];
      if (reply.empty()) {
        std::snprintf(line, sizeof line, "%08X refused\n", client);
        table += line;
        continue;
      }
      ASSERT_EQ(reply.size(), 1u);
      // Which agreed version's reply it is: the whole reply must be one of them, byte for byte.
      std::string agreed = "none";
      for (const uint32_t v : {0x71000001u, 0x72090002u, 0x730A0003u, 0x730B0003u, 0x74000004u}) {
        const Tokens& t = v < 0x72000000 ? kTds71 : kTds72On;
        if (reply[0].substr(8) == t.LoginReply(v, s.product)) {
          std::snprintf(line, sizeof line, "%08X", v);
          agreed = line;
        }
      }
      std::snprintf(line, sizeof line, "%08X ", client);
      table += line + agreed + "\n";
    }
    const std::string tail_2000 =
        "71000000 71000001\n71000001 71000001\n72090002 71000001\n730A0003 71000001\n"
        "730B0003 71000001\n74000004 71000001\n";
    const std::string expected =
        std::string("70000000 refused\n") +
        (std::string(s.year) == "2000" ? tail_2000
         : std::string(s.year) == "2005"
             ? "71000000 71000001\n71000001 71000001\n72090002 72090002\n730A0003 72090002\n"
               "730B0003 72090002\n74000004 72090002\n"
         : std::string(s.year) == "2008"
             ? "71000000 71000001\n71000001 71000001\n72090002 72090002\n730A0003 730A0003\n"
               "730B0003 730A0003\n74000004 730A0003\n"
         : std::string(s.year) == "2008R2"
             ? "71000000 71000001\n71000001 71000001\n72090002 72090002\n730A0003 730A0003\n"
               "730B0003 730B0003\n74000004 730B0003\n"
             : "71000000 71000001\n71000001 71000001\n72090002 72090002\n730A0003 730A0003\n"
               "730B0003 730B0003\n74000004 74000004\n");
    EXPECT_EQ(table, expected) << s.year;
    EXPECT_EQ(ReadFile(server.StderrPath()),
              "sqlstandin: connection 1: refused: TDS version 0x70000000 is older than 7.1\n")
        << s.year;
  }
}

// At 7.1: the text without ALL_HEADERS, a 2-byte user type, 4-byte row counts, 2-byte lines.
TEST(Versions, Tds71RepliesInItsOwnLayout) {
  PlayedServer server("2022");
  ASSERT_TRUE(server.Started()) << ReadFile(server.StderrPath());
  RawClient c(server.Port());
  ASSERT_TRUE(c.SendMessage(0x12, PreloginRequest()));
  ASSERT_EQ(c.ReceiveMessage().size(), 1u);
  ASSERT_TRUE(c.SendMessage(0x10, Login7At(0x71000001)));
  ASSERT_EQ(c.ReceiveMessage().size(), 1u);
  ASSERT_TRUE(c.SendMessage(0x01, Ucs2("select id, note from asset where id = 1\n"
                                       "select * from nosuch")));
  const auto reply = c.ReceiveMessage();
  ASSERT_EQ(reply.size(), 1u);
  const std::string collation("\x04\x08\xD0\x00\x00", 5);
  const std::string expected =
      // COLMETADATA: two columns; user type 2 bytes, flags, INTN 4 / BIGVARCHAR 20, names.
      std::string("\x81\x02\x00", 3) + std::string("\x00\x00\x00\x00\x26\x04", 6) + BVarchar("id") +
      std::string("\x00\x00\x01\x00\xA7\x14\x00", 7) + collation + BVarchar("note") +
      std::string("\xD1\x04\x01\x00\x00\x00\x04\x00", 8) + "desk" + kTds71.Done(0x11, 0xC1, 1) +
      kTds71.Message('\xAA', 208, 1, 16, "Invalid object name 'nosuch'.", 2) +
      kTds71.Done(0x02, 0, 0);
  EXPECT_EQ(Hex(reply[0].substr(8)), Hex(expected));
  ASSERT_TRUE(c.SendBytes(std::string("\x06\x01\x00\x08\x00\x00\x01\x00", 8)));
  const auto attention = c.ReceiveMessage();
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_EQ(Hex(attention[0].substr(8)), "FD 20 00 00 00 00 00 00 00");
}

const std::string kPrefix = "[FreeTDS][SQL Server]";

// What FreeTDS reads, through ODBC and tsql, at every TDS version against three servers: the
// same data, errors and cancels everywhere, and each server's own version and functions.
TEST(Versions, FreeTdsAtEveryTdsVersionAgainst2000And2008And2022) {
  struct Server {
    const char* year;
    std::string version;  // @@VERSION
    std::string product_version;
    std::string applock_test;  // what `select APPLOCK_TEST(...)` gives through ODBC
  } servers[] = {
      {"2000",
       "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n"
       "\tCopyright (c) 1988-2003 Microsoft Corporation\n"
       "\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n",
       "8.00.2039",
       "exec SQL_ERROR\ndiag 42000 195 " + kPrefix +
           "'APPLOCK_TEST' is not a recognized function name.\n"},
      {"2008",
       "Microsoft SQL Server 2008 (SP4) - 10.0.6000.29 (X64) \n\tSep  3 2014 04:11:34 \n"
       "\tCopyright (c) 1988-2008 Microsoft Corporation\n"
       "\tStandard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)\n",
       "10.0.6000.29", "exec SQL_SUCCESS\ncolumns \nrow 1\n"},
      {"2022",
       "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n"
       "\tCopyright (C) 2022 Microsoft Corporation\n"
       "\tStandard Edition (64-bit) on Windows Server 2022 Standard 10.0 <X64> (Build 20348: ) "
       "(Hypervisor)\n",
       "16.0.1000.6", "exec SQL_SUCCESS\ncolumns \nrow 1\n"},
  };
  for (const Server& s : servers) {
    PlayedServer server(s.year);
    ASSERT_TRUE(server.Started()) << s.year << ": " << ReadFile(server.StderrPath());
    // 8.0 is FreeTDS's old name of 7.1, common in old configurations.
    for (const std::string tds : {"7.1", "8.0", "7.2", "7.3", "7.4"}) {
      const std::string where = std::string(s.year) + " at TDS " + tds;
      OdbcClient c;
      std::string connection = ConnectionString(server.Port());
      connection.replace(connection.find("TDS_Version=7.4"), 15, "TDS_Version=" + tds);
      ASSERT_EQ(c.Connect(connection), "connect SQL_SUCCESS\n") << where;
      // One statement per call: the batches must go out in this order.
      std::string transcript = c.Run("select name, amount, bought from asset order by id");
      transcript += c.Run("update asset set qty = 4 where id = 1\nselect * from nosuch\nselect 1");
      transcript +=
          c.RunFirstRowThenClose("select id from asset order by id\nselect id from asset");
      transcript += c.Run("select qty from asset where id = 1");
      transcript += c.Run("select @@VERSION");
      transcript += c.Run("select cast(SERVERPROPERTY('ProductVersion') as varchar(128))");
      transcript +=
          c.Run("select APPLOCK_TEST('public', N'UpVrek.upgrade', 'Exclusive', 'Session')");
      EXPECT_EQ(transcript,
                "exec SQL_SUCCESS\n"
                "columns name, amount, bought\n"
                "row \xE5\x8A\x9E\xE5\x85\xAC\xE6\xA1\x8C    |1234.50|2011-05-20 10:30:00.000\n"
                "row NULL|NULL|NULL\n"
                "exec SQL_SUCCESS\ncount 1\n"
                "more SQL_ERROR\ndiag 42S02 208 " +
                    kPrefix +
                    "Invalid object name 'nosuch'.\n"
                    "exec SQL_SUCCESS\nfetch SQL_SUCCESS\n"
                    "exec SQL_SUCCESS\ncolumns qty\nrow 4\n"
                    "exec SQL_SUCCESS\ncolumns \nrow " +
                    s.version +
                    "\n"
                    "exec SQL_SUCCESS\ncolumns \nrow " +
                    s.product_version + "\n" + s.applock_test)
          << where;
      const vrektest::ProgramRun run =
          vrektest::RunProgram({TSQL_PATH, "-H", "127.0.0.1", "-p", std::to_string(server.Port()),
                                "-U", "sa", "-P", "", "-o", "q"},
                               {.env = {"TDSVER=" + tds},
                                .input = "select id, note from asset order by id\ngo\nexit\n",
                                .limit = 20s,
                                .merge_stderr = true});
      EXPECT_EQ(run.status, 0) << where;
      EXPECT_EQ(run.out, "id\tnote\n1\tdesk\n2\tNULL\n") << where;
    }
  }
}

TEST(Versions, HelpPrintsTheUsageAndNamesTheDefaultVersion) {
  const vrektest::ProgramRun help = vrektest::RunProgram({SQLSTANDIN_PATH, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "usage: sqlstandin --port N [--sql-server YEAR [--force-encryption] [--tls 1.2]]\n"
            "                  [--login USER:PASSWORD]... [--role USER=ROLE[,ROLE...]]...\n"
            "                  [--schema USER=SCHEMA]... [--load FILE]... [--log FILE]\n"
            "                  [--save FILE] [--fail N[:NUMBER]] [--drop N] [--hold N]\n"
            "                  [--collation NAME]\n"
            "       sqlstandin --help\n"
            "\n"
            "--sql-server YEAR  play that SQL Server version: its PRELOGIN and LOGINACK versions,\n"
            "                   the highest TDS version it speaks, @@VERSION, SERVERPROPERTY and\n"
            "                   the functions and views it lacks. YEAR is one of\n"
            "                   2000, 2005, 2008, 2008R2, 2012, 2014, 2016, 2017, 2019, 2022.\n"
            "                   Every version agrees on the lower of the client's TDS version\n"
            "                   and its own. From 2005 on it encrypts as SQL Server does, with a\n"
            "                   self-signed certificate: the login alone in TLS when the client\n"
            "                   offers encryption off, the whole session when it asks for it;\n"
            "                   2005 to 2014 speak TLS 1.0, 2016 and later TLS 1.2.\n"
            "                   Without it the stand-in is SQL Server 2012 SP1 (11.0.3128) that\n"
            "                   never encrypts, as before it played versions.\n"
            "--force-encryption answer ENCRYPT_REQ: the whole session in TLS, and a client that\n"
            "                   offers no encryption is refused (2005 and later).\n"
            "--tls 1.2          2008 to 2014 with their TLS 1.2 update: TLS 1.2 instead of 1.0\n"
            "                   (2005 has none; 2016 and later have it already).\n"
            "--collation NAME   the database's default collation, which the server has too: the\n"
            "                   code page of its char data, how its names and text compare, and\n"
            "                   what its new char columns take. NAME is one of\n"
            "                   Chinese_PRC_CI_AS (the default), Chinese_PRC_CS_AS,\n"
            "                   Chinese_PRC_BIN, SQL_Latin1_General_CP1_CI_AS.\n"
            "--role USER=ROLE[,ROLE...]\n"
            "                   the roles of the --login USER; ROLE is one of\n"
            "                   sysadmin, dbcreator, db_owner, db_ddladmin,\n"
            "                   db_backupoperator, db_datawriter, db_datareader, public.\n"
            "                   Without it a login is sysadmin; sysadmin members are dbo.\n"
            "--schema USER=SCHEMA\n"
            "                   from SQL Server 2005 on, where USER's unqualified names are\n"
            "                   created and first looked up (a schema USER owns); without it dbo.\n"
            "                   On 2000 a user who is not dbo owns what it creates.\n");
  const vrektest::ProgramRun unknown = RunStandin({"--sql-server", "2008 R2"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, Refused("unknown SQL Server version 2008 R2"));
}

}  // namespace
}  // namespace standin::tds::testing
