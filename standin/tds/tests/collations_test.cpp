// The database's collation on the wire (`sqlstandin --collation`): the ENVCHANGE of the login
// reply, each text column's collation in COLMETADATA with its data in that collation's code page,
// and FreeTDS's ODBC driver decoding what it reads by them, on each of the four collations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "raw_client.h"

namespace standin::tds::testing {
namespace {

// 请选择 in three columns: char in the database's collation, nchar, and char in Chinese_PRC_CI_AS
// whatever the database's; Café in a char column of the database's. The values are N'...', so
// that only the columns' code pages decide what is kept.
const char kUnitScript[] =
    "create table unit (u char(8), n nchar(3), g char(6) COLLATE Chinese_PRC_CI_AS, l char(6))\n"
    "GO\n"
    "insert into unit values (N'请选择', N'请选择', N'请选择', N'Café')\n"
    "GO\n";

// The TDS collations ([MS-TDS] 2.2.5.1.2): LCID in 20 bits, the flags ignore-case 0x1,
// ignore-accent 0x2, ignore-kana 0x4, ignore-width 0x8, binary 0x10 in the next 8 bits (all
// little-endian), the version in 4 bits, then the sort id (52: SQL_Latin1_General_CP1_CI_AS).
const std::string kChineseCi("\x04\x08\xD0\x00\x00", 5);
const std::string kChineseCs("\x04\x08\xC0\x00\x00", 5);
const std::string kChineseBin("\x04\x08\x00\x01\x00", 5);
const std::string kLatinCi("\x09\x04\xD0\x00\x34", 5);

const std::string kGbk = "\xC7\xEB\xD1\xA1\xD4\xF1";  // 请选择 in code page 936

struct CollationCase {
  const char* name;
  std::string tds;   // its 5 bytes
  std::string u;     // the 8 bytes of column u
  std::string l;     // the 6 bytes of column l
  std::string odbc;  // FreeTDS's row, decoded to UTF-8
};

const CollationCase kCases[] = {
    {"Chinese_PRC_CI_AS", kChineseCi, kGbk + "  ", "Caf\xA8\xA6 ",
     "row 请选择  |请选择|请选择|Café \n"},
    {"Chinese_PRC_CS_AS", kChineseCs, kGbk + "  ", "Caf\xA8\xA6 ",
     "row 请选择  |请选择|请选择|Café \n"},
    {"Chinese_PRC_BIN", kChineseBin, kGbk + "  ", "Caf\xA8\xA6 ",
     "row 请选择  |请选择|请选择|Café \n"},
    {"SQL_Latin1_General_CP1_CI_AS", kLatinCi, "???     ", "Caf\xE9  ",
     "row ???     |请选择|请选择|Café  \n"},
};

// A sqlstandin with the unit table, and the collation when one is given.
class UnitServer {
 public:
  explicit UnitServer(const std::string& collation) {
    std::vector<std::string> args = {"--load", dir_.Write("unit.sql", kUnitScript)};
    if (!collation.empty()) args.insert(args.end(), {"--collation", collation});
    server_ = std::make_unique<vrektest::Standin>(args, dir_.Path() + "/stderr");
  }
  bool Started() const { return server_->Started(); }
  int Port() const { return server_->Port(); }
  std::string Stderr() const { return ReadFile(dir_.Path() + "/stderr"); }

 private:
  TempDir dir_;
  std::unique_ptr<vrektest::Standin> server_;
};

// The whole login reply: PRELOGIN with VERSION alone, then LOGIN7 as sa.
std::string LoginReply(int port) {
  RawClient c(port);
  const std::string prelogin = std::string("\x00\x00\x06\x00\x06\xFF", 6) + std::string(6, '\0');
  if (!c.SendMessage(0x12, prelogin) || c.ReceiveMessage().empty()) return "no PRELOGIN reply";
  if (!c.SendMessage(0x10, Login7Payload("sa", ""))) return "LOGIN7 not sent";
  const auto reply = c.ReceiveMessage();
  if (reply.size() != 1) return "no login reply";
  return reply[0].substr(8);
}

const std::string kEnvCollation("\xE3\x08\x00\x07\x05", 5);

TEST(Collations, TheLoginReplyAnnouncesTheDatabasesCollation) {
  // Without --collation the reply is the one the versions test spells out byte for byte; with
  // one, only the collation's 5 bytes differ.
  UnitServer reference("");
  ASSERT_TRUE(reference.Started()) << reference.Stderr();
  const std::string base = LoginReply(reference.Port());
  const std::size_t at = base.find(kEnvCollation + kChineseCi + '\0');
  ASSERT_NE(at, std::string::npos) << Hex(base);
  for (const CollationCase& c : kCases) {
    UnitServer server(c.name);
    ASSERT_TRUE(server.Started()) << c.name << ": " << server.Stderr();
    std::string expected = base;
    expected.replace(at + kEnvCollation.size(), 5, c.tds);
    EXPECT_EQ(Hex(LoginReply(server.Port())), Hex(expected)) << c.name;
  }
}

TEST(Collations, EachTextColumnCarriesItsCollationAndItsCodePage) {
  for (const CollationCase& c : kCases) {
    UnitServer server(c.name);
    ASSERT_TRUE(server.Started()) << c.name << ": " << server.Stderr();
    RawClient client(server.Port());
    ASSERT_TRUE(client.Login()) << c.name;
    ASSERT_TRUE(client.SendMessage(0x01, BatchPayload("select u, n, g, l from unit")));
    const auto reply = client.ReceiveMessage();
    ASSERT_EQ(reply.size(), 1u) << c.name;
    // COLMETADATA: user type (4 bytes), flags nullable; BIGCHAR and NCHAR with their length in
    // bytes and the column's collation, and the name; then the ROW and DONE with the count.
    const std::string nullable("\x00\x00\x00\x00\x01\x00", 6);
    auto name = [](char n) { return std::string{'\x01', n, '\0'}; };
    const std::string expected =
        std::string("\x81\x04\x00", 3) + nullable + std::string("\xAF\x08\x00", 3) + c.tds +
        name('u') + nullable + std::string("\xEF\x06\x00", 3) + c.tds + name('n') + nullable +
        std::string("\xAF\x06\x00", 3) + kChineseCi + name('g') + nullable +
        std::string("\xAF\x06\x00", 3) + c.tds + name('l') + "\xD1" + std::string("\x08\x00", 2) +
        c.u + std::string("\x06\x00", 2) + std::string("\xF7\x8B\x09\x90\xE9\x62", 6) +
        std::string("\x06\x00", 2) + kGbk + std::string("\x06\x00", 2) + c.l +
        std::string("\xFD\x10\x00\xC1\x00\x01", 6) + std::string(7, '\0');
    EXPECT_EQ(Hex(reply[0].substr(8)), Hex(expected)) << c.name;
  }
}

TEST(Collations, FreeTdsDecodesEachColumnByItsCollation) {
  for (const CollationCase& c : kCases) {
    UnitServer server(c.name);
    ASSERT_TRUE(server.Started()) << c.name << ": " << server.Stderr();
    OdbcClient client;
    ASSERT_EQ(client.Connect(ConnectionString(server.Port())), "connect SQL_SUCCESS\n") << c.name;
    EXPECT_EQ(client.Run("select u, n, g, l from unit"),
              "exec SQL_SUCCESS\ncolumns u, n, g, l\n" + c.odbc)
        << c.name;
    // What the upgrade's probes and seed rows do, read back the same way.
    const bool case_sensitive = c.tds == kChineseCs || c.tds == kChineseBin;
    EXPECT_EQ(
        client.Run("select name from sysobjects where name = 'UNIT'"),
        std::string("exec SQL_SUCCESS\ncolumns name\n") + (case_sensitive ? "" : "row unit\n"))
        << c.name;
    EXPECT_EQ(client.Run("insert into unit (u) values ('设备编号')"), "exec SQL_SUCCESS\ncount 1\n")
        << c.name;
    EXPECT_EQ(client.Run("select u from unit where n is null"),
              std::string("exec SQL_SUCCESS\ncolumns u\n") +
                  (c.tds == kLatinCi ? "row ????    \n" : "row 设备编号\n"))
        << c.name;
  }
}

TEST(Collations, SqlstandinRefusesACollationItLacks) {
  const vrektest::ProgramRun run = RunStandin({"--collation", "Latin1_General_CI_AS"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, Refused("unknown collation Latin1_General_CI_AS"));
}

}  // namespace
}  // namespace standin::tds::testing
