// upvrek-cli as administrators run it: the program itself, its settings file and data source,
// unixODBC and FreeTDS, TCP to the TDS listener. The listener's log is the record of what the run
// sent; the plan made just before must list exactly those batches.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dump_compare.h"
#include "files.h"
#include "foresight.h"
#include "json_text.h"
#include "kept_report.h"
#include "listener_log.h"
#include "process.h"
#include "settings.h"
#include "upgrade_fixture.h"
#include "upgrade_lock.h"

namespace {

using vrektest::DigitCoded;
using vrektest::Lines;
using vrektest::PlannedBatches;
using vrektest::ProgramRun;
using vrektest::TempDir;
using namespace std::chrono_literals;

const std::string kPassword = "Wire'Pass 42";

// What follows the fixed message when the TLS handshake fails.
const std::string kTlsRefused =
    "  SQLSTATE 08001：[unixODBC][FreeTDS][SQL Server]Unable to connect to data source\n"
    "  SQLSTATE 01000，错误 20002：[unixODBC][FreeTDS][SQL Server]Adaptive Server connection "
    "failed\n"
    "提示：已经连上服务器，但登录之前的握手失败。最常见的原因是连接的加密（TLS）：服务器"
    "强制加密而数据源写了 Encryption = off，或者客户端拒绝了服务器的 TLS 版本（例如 SQL "
    "Server 2005 到 2014 只有 TLS 1.0）。请对照管理员指南“连接的加密（TLS）”一节的表检查"
    "数据源的 Encryption。\n";

// What follows the fixed message when the listener refuses sa's login.
const std::string kSaRefused =
    "  SQLSTATE 42000，错误 18456：[unixODBC][FreeTDS][SQL Server]Login failed for user 'sa'.\n"
    "  SQLSTATE 08001：[unixODBC][FreeTDS][SQL Server]Unable to connect to data source\n"
    "提示：服务器拒绝了这个登录（错误 18456）。为了安全，客户端看到的状态总是 "
    "1；原因只写在服务器的错误日志中（Management Studio 的“管理 → SQL Server "
    "日志”，或服务器上的 ERRORLOG 文件），按那里的状态判断：8 口令错误；7 "
    "登录已被禁用，而且口令错误；58 服务器只接受 Windows 身份验证；2 或 5 "
    "没有这个登录名。登录被禁用而口令正确时，错误是 18470。请先检查设置中用户名和口令"
    "的编码（可以用 upvrek-cli encode 重新生成）。\n";

class CliWire : public testing::Test {
 protected:
  // Serves the fixture (and the extra batches) with a password login, playing the server the
  // options say; writes the data source VrekODBC and the settings file the program reads.
  void Start(const std::string& fixture, const std::string& extra = "",
             const std::vector<std::string>& server = {}) {
    std::vector<std::string> options = {
        "--login", "sa:" + kPassword, "--load", FixturePath(fixture), "--log", LogPath()};
    if (!extra.empty())
      options.insert(options.end(), {"--load", dir_.Write("extra.sql", extra + "\n")});
    options.insert(options.end(), server.begin(), server.end());
    server_ = std::make_unique<vrektest::Standin>(options);
    ASSERT_TRUE(server_->Started()) << server_->FirstLine();
    vrektest::WriteDataSources(
        dir_.Path(),
        vrektest::FreeTdsSource("VrekODBC", VREK_TDS_ODBC_DRIVER, server_->PortText()));
    Settings(kPassword);
  }

  // The credentials in odd digits: another spelling of the same text, which decodes alike.
  void Settings(const std::string& password) {
    dir_.Write("vrek.reg",
               vrektest::SettingsText("VrekODBC", DigitCoded("sa", 1), DigitCoded(password, 1)));
  }

  // `input` is the program's standard input.
  ProgramRun Program(const std::string& args, const std::string& input = "") {
    const std::string& d = dir_.Path();
    std::vector<std::string> argv = {VREK_UPVREK_CLI};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    vrektest::RunOptions options;
    options.env = {"ODBCINI=" + d + "/odbc.ini", "ODBCSYSINI=" + d,
                   "VREK_REGISTRY=" + d + "/vrek.reg"};
    options.env.insert(options.env.end(), extra_env_.begin(), extra_env_.end());
    options.limit = 60s;
    options.input = input;
    ProgramRun r = vrektest::RunProgram(argv, options);
    all_output_ += r.out + r.err;
    kept_ = vrektest::TakeKeptReport(r.err);
    return r;
  }

  std::string LogPath() const { return dir_.Path() + "/log.jsonl"; }
  // The report of the kept file that the last Program printed, taken out of its standard error.
  std::string kept_;
  // What the run of the last PlanThenRunAgree sent, from the listener's log.
  std::vector<std::string> last_sent_;
  std::vector<std::string> Log() { return vrektest::ReadLoggedBatches(LogPath()); }

  // A plan, then a run: the plan sends only selects, and its batches are the run's, in the
  // listener's log and in the run's own output. Returns the run.
  ProgramRun PlanThenRunAgree() {
    const std::size_t before = Log().size();
    const ProgramRun plan = Program("plan --batches");
    const std::vector<std::string> planned_log = Log();
    // Selects only; on SQL Server 2000, which has no APPLOCK_TEST, the lock taken and released.
    for (std::size_t i = before; i < planned_log.size(); ++i)
      EXPECT_TRUE(ChangesNothing(planned_log[i])) << planned_log[i];

    const ProgramRun run = Program("run");
    const std::vector<std::string> log = Log();
    if (log.size() <= planned_log.size()) {
      ADD_FAILURE() << "the run sent nothing after the plan's " << planned_log.size() << " batches";
      return run;
    }
    const std::vector<std::string> sent(log.begin() + static_cast<long>(planned_log.size()),
                                        log.end());
    last_sent_ = sent;
    std::string echo;
    for (std::size_t i = 0; i < sent.size(); ++i)
      echo += "-- 批 " + std::to_string(i + 1) + "\n" + sent[i] + "\n";
    // A plan that changes the database leaves out the reads of the check before the end, which
    // on these registers are the check of an upgraded one.
    const std::vector<std::string> planned = PlannedBatches(plan.out);
    const bool changes = std::any_of(planned.begin(), planned.end(),
                                     [](const std::string& b) { return !ChangesNothing(b); });
    const bool reached_end =
        run.status == 0 || run.err.find("请运行 upvrek-cli repair") != std::string::npos;
    EXPECT_EQ(changes && reached_end ? planned + CheckOnUpgraded() : planned, sent);
    EXPECT_EQ(plan.status, run.status);
    EXPECT_EQ(plan.err, run.err);
    EXPECT_EQ(run.out.substr(0, echo.size()), echo);
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);
    return run;
  }

  void TearDown() override { EXPECT_EQ(all_output_.find(kPassword), std::string::npos); }

  static constexpr const char* kDone = "升级已经完成，请更新所有的客户端程序Vrek.exe！\n";
  TempDir dir_;
  std::unique_ptr<vrektest::Standin> server_;
  std::string all_output_;
  std::vector<std::string> extra_env_;  // more of the program's environment
};

std::string Tail(const std::string& s, std::size_t n) {
  return s.size() < n ? s : s.substr(s.size() - n);
}

TEST_F(CliWire, OldRegisterThenUpgraded) {
  Start("old_register.sql");
  ProgramRun first = PlanThenRunAgree();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(Tail(first.out, std::string(kDone).size()), kDone);
  const std::size_t before = Log().size();
  ProgramRun second = PlanThenRunAgree();
  EXPECT_EQ(second.status, 0);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), before + CliUpgradedRun().size());
  EXPECT_EQ(
      std::vector<std::string>(log.end() - static_cast<long>(CliUpgradedRun().size()), log.end()),
      CliUpgradedRun())
      << "an upgraded register gets the check, nine probes, three mark lookups, the check";
}

// The upgrade on every version the stand-in plays, through FreeTDS at that version's own TDS
// version, and through a 7.1 client against 2022. The plan lists what the run then sends: the
// reads of what the server is (as that version takes them), the lock, the select of the other
// connections and the golden batches of the in-process run; a second plan and run send the
// reads of an upgraded register. The database every version is left with is the same, whole.
TEST_F(CliWire, EveryVersionGetsTheGoldenBatches) {
  const Transcript in_process = InProcess(1);
  const std::size_t start = RunStart().size();
  ASSERT_GT(in_process.size(), start);
  ASSERT_EQ(Transcript(in_process.begin(), in_process.begin() + start), RunStart());
  const Transcript steps(in_process.begin() + start, in_process.end());
  const struct {
    const char* version;
    const char* tds;
  } cases[] = {{"2000", "7.1"}, {"2005", "7.2"}, {"2008", "7.3"}, {"2008R2", "7.3"},
               {"2012", "7.4"}, {"2014", "7.4"}, {"2016", "7.4"}, {"2017", "7.4"},
               {"2019", "7.4"}, {"2022", "7.4"}, {"2022", "7.1"}};
  std::string first_dump;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " at TDS " + c.tds);
    server_.reset();
    std::remove(LogPath().c_str());
    const std::string saved = dir_.Path() + "/saved.sql";
    std::remove(saved.c_str());
    Start("old_register.sql", "", {"--sql-server", c.version, "--save", saved});
    std::string source =
        vrektest::FreeTdsSource("VrekODBC", VREK_TDS_ODBC_DRIVER, server_->PortText());
    source.replace(source.find("TDS_Version = 7.4"), 17, std::string("TDS_Version = ") + c.tds);
    vrektest::WriteDataSources(dir_.Path(), source);
    const Transcript reads = std::string(c.version) == "2000" ? ServerReadsOf2000() : ServerReads();

    const ProgramRun first = PlanThenRunAgree();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(Tail(first.out, std::string(kDone).size()), kDone);
    EXPECT_EQ(last_sent_, reads + Lock() + OtherSessions() + steps);
    const ProgramRun second = PlanThenRunAgree();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(last_sent_, reads + Lock() + OtherSessions() + CheckOnUpgraded() + Dependents() +
                              UpgradedRun() + CheckOnUpgraded());
    server_->Stop();
    const std::string dump = vrektest::Normalized(vrektest::ReadFile(saved));
    ASSERT_FALSE(dump.empty());
    if (first_dump.empty()) first_dump = dump;
    EXPECT_EQ(dump, first_dump);
  }
}

// Logins other than sa through unixODBC and FreeTDS: one the server refuses by its rights or by
// where its names go stops after the two reads of the server, standard error saying why and what
// to do, the plan alike; one with every right the upgrade needs runs it, saying that it cannot see
// the other connections.
TEST_F(CliWire, LoginsAreJudgedBeforeAnyChange) {
  const std::string head = "升级之前检查了服务器和登录，发现以下问题，数据库未作任何改动：\n";
  const std::string lost = "，而客户端只使用 dbo 的表，会找不到新建的计量单位字典和人员。\n";
  struct Case {
    const char* version;
    const char* login;
    const char* roles;
    std::string err;  // empty: the upgrade runs
  };
  const std::vector<Case> cases = {
      {"2000", "clerk", "db_owner",
       head +
           "登录在数据库中是用户 clerk，不是数据库的所有者 dbo：在 SQL Server 2000 上，升级新建的"
           "表将属于 clerk" +
           lost +
           "解决办法：在 SQL Server 2000 上请用 sa、sysadmin 角色的成员或数据库的所有者（dbo）"
           "登录升级。\n"},
      {"2008", "rw", "db_datawriter,db_datareader",
       head + "数据库用户 rw 缺少升级所需的权限：CREATE TABLE（在数据库中建表）、架构 dbo 上的 "
              "ALTER（修改、删除 dbo 的表并为它们建索引）。\n解决办法：请用 db_owner 角色的成员、"
              "默认架构为 dbo 的登录升级（例如 sa），或由管理员把用户 rw 加入 db_owner：EXEC "
              "sp_addrolemember 'db_owner', N'rw'。\n"},
      {"2022", "dd", "db_ddladmin,db_datawriter,db_datareader", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + ", " + c.login);
    server_.reset();
    std::remove(LogPath().c_str());
    Start("old_register.sql", "",
          {"--sql-server", c.version, "--login", std::string(c.login) + ":" + kPassword, "--role",
           std::string(c.login) + "=" + c.roles});
    dir_.Write("vrek.reg", vrektest::SettingsText("VrekODBC", DigitCoded(c.login, 1),
                                                  DigitCoded(kPassword, 1)));
    const Transcript reads = std::string(c.version) == "2000" ? ServerReadsOf2000() : ServerReads();
    const ProgramRun plan = Program("plan --batches");
    const ProgramRun run = Program("run");
    if (c.err.empty()) {
      EXPECT_EQ(plan.status, 0) << plan.err;
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, std::string(upgrade::kCannotSeeOthers) + "\n");
      EXPECT_EQ(Tail(run.out, std::string(kDone).size()), kDone);
      continue;
    }
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(plan.err, c.err);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, Echoed(reads));
    EXPECT_EQ(Log(), reads + reads) << "the plan's reads, then the run's";
  }
}

// A row of lib_vrek_name as the dump writes it: both columns char(40), padded to 40 bytes of code
// page 936 (a Chinese character takes two).
std::string NameRow(const std::string& name, const std::string& initials) {
  auto padded = [](const std::string& utf8) {
    std::size_t gbk = 0;
    for (unsigned char c : utf8) gbk += c < 0x80 ? 1 : (c >= 0xC0 ? 2 : 0);
    return utf8 + std::string(gbk < 40 ? 40 - gbk : 0, ' ');
  };
  return "('" + padded(name) + "', '" + padded(initials) + "'),\n";
}

// `all` with the run `from` (each item in turn) replaced by `to`; a failure when it is not there.
template <typename T>
std::vector<T> Replaced(const std::vector<T>& all, const std::vector<T>& from,
                        const std::vector<T>& to) {
  const auto at = std::search(all.begin(), all.end(), from.begin(), from.end());
  if (at == all.end()) {
    ADD_FAILURE() << "the run to replace is not there";
    return all;
  }
  std::vector<T> out(all.begin(), at);
  out.insert(out.end(), to.begin(), to.end());
  out.insert(out.end(), at + static_cast<long>(from.size()), all.end());
  return out;
}

// The upgrade on each collation the stand-in plays, on 2022. On the case-sensitive and the binary
// Chinese collation the plan lists what the run sends and every statement runs as on the default
// collation. One thing follows the collation, as it does on a server: the asset-name dictionary
// (one row per distinct name, `group by vr_name order by vr_name`) keeps 'dvd机' and 'DVD机',
// 'Printer' and 'printer' apart, in the collation's order; otherwise the register ends as on the
// default collation, whole (the dump names no collation: every column has the database's). On
// code page 1252 the plan and the run stop after the two reads of the server, saying why and what
// to do, and the database is as it was.
TEST_F(CliWire, CollationsAreJudgedBeforeAnyChange) {
  const Transcript in_process = InProcess(1);
  const std::size_t start = RunStart().size();
  ASSERT_GT(in_process.size(), start);
  const Transcript steps(in_process.begin() + start, in_process.end());
  const std::string saved = dir_.Path() + "/saved.sql";
  // The register that the server with these options holds at the end.
  auto serve = [&](const std::string& collation, const std::function<void()>& work) {
    server_.reset();
    std::remove(LogPath().c_str());
    std::remove(saved.c_str());
    Start("old_register.sql", "",
          {"--sql-server", "2022", "--collation", collation, "--save", saved});
    work();
    server_->Stop();
    return vrektest::Normalized(vrektest::ReadFile(saved));
  };
  auto upgrade = [&](const Transcript& expected) {
    return [&, expected] {
      const ProgramRun first = PlanThenRunAgree();
      EXPECT_EQ(first.status, 0);
      EXPECT_EQ(first.err, "");
      EXPECT_EQ(Tail(first.out, std::string(kDone).size()), kDone);
      EXPECT_EQ(last_sent_, ServerReads() + Lock() + OtherSessions() + expected);
    };
  };
  const std::string clean = serve("Chinese_PRC_CI_AS", upgrade(steps));
  ASSERT_FALSE(clean.empty());
  using Name = std::pair<std::string, std::string>;
  struct Case {
    const char* collation;
    std::vector<Name> default_names, names;  // a run of the dictionary's rows, and what it is here
  };
  const Name dvd{"dvd机", "dvdj"}, big_dvd{"DVD机", "dvdj"}, printer{"printer", "printer"},
      big_printer{"Printer", "printer"}, ups{"UPS电源", "upsdy"};
  const Case cases[] = {
      {"Chinese_PRC_CS_AS", {dvd, big_printer}, {dvd, big_dvd, printer, big_printer}},
      {"Chinese_PRC_BIN", {dvd, big_printer, ups}, {big_dvd, big_printer, ups, dvd, printer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collation);
    auto inserts = [](const std::vector<Name>& names) {
      Transcript t;
      for (const Name& n : names) t.push_back(NameInsert(n.first, n.second));
      return t;
    };
    auto rows = [](const std::vector<Name>& names) {
      std::string text;
      for (const Name& n : names) text += NameRow(n.first, n.second);
      return text;
    };
    std::string expected = clean;
    const std::size_t at = expected.find(rows(c.default_names));
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, rows(c.default_names).size(), rows(c.names));
    EXPECT_EQ(
        serve(c.collation, upgrade(Replaced(steps, inserts(c.default_names), inserts(c.names)))),
        expected);
  }

  const std::string latin = "SQL_Latin1_General_CP1_CI_AS";
  const std::string before = serve(latin, [] {});
  ASSERT_FALSE(before.empty());
  const std::string after = serve(latin, [&] {
    const ProgramRun plan = Program("plan --batches");
    const ProgramRun run = Program("run");
    const std::string err =
        "升级之前检查了服务器和登录，发现以下问题，数据库未作任何改动：\n"
        "数据库的排序规则是 SQL_Latin1_General_CP1_CI_AS，代码页 1252，不是 936（简体中文）："
        "升级写入的中文初始数据（计量单位、报废原因等）在这个数据库中会变成问号“?”。\n"
        "解决办法：在排序规则为 Chinese_PRC_*（代码页 936，例如 Chinese_PRC_CI_AS）的数据库上"
        "升级：由管理员用 CREATE DATABASE … COLLATE Chinese_PRC_CI_AS 新建数据库，把数据迁移"
        "过去，再升级。\n";
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(plan.err, err);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out, Echoed(ServerReads()));
    EXPECT_EQ(Log(), ServerReads() + ServerReads()) << "the plan's reads, then the run's";
  });
  EXPECT_EQ(after, before);
}

// The upgrade through TLS as a site's server has it. With the data source as the guide writes it:
// the whole session encrypted by a server that forces it, and the login alone in TLS 1.0 on SQL
// Server 2005, which Debian's FreeTDS accepts as it is. A client whose GnuTLS refuses TLS 1.0 (a
// hardened system configuration) cannot connect to 2005, gets through with `Encryption = off`,
// and needs nothing against 2014 with its TLS 1.2 update. The listener's log holds the batches of
// the same run in-process, with the select of the other connections that upvrek-cli adds after
// the lock.
TEST_F(CliWire, TheUpgradeThroughTlsSendsTheGoldenBatches) {
  const Transcript in_process = InProcess(1);
  const std::size_t start = RunStart().size();
  ASSERT_GT(in_process.size(), 100u);
  ASSERT_EQ(Transcript(in_process.begin(), in_process.begin() + start), RunStart());
  const Transcript golden =
      RunStart() + OtherSessions() + Transcript(in_process.begin() + start, in_process.end());
  const std::string no_tls10 = dir_.Write(
      "gnutls.conf", "[overrides]\ndisabled-version = tls1.0\ndisabled-version = tls1.1\n");
  struct Case {
    const char* name;
    std::vector<std::string> server;
    bool client_refuses_tls10;
    const char* data_source_line;
    bool upgrades;
  } cases[] = {
      {"2022 forcing encryption", {"--sql-server", "2022", "--force-encryption"}, false, "", true},
      {"2005, TLS 1.0", {"--sql-server", "2005"}, false, "", true},
      {"2005, a client without TLS 1.0", {"--sql-server", "2005"}, true, "", false},
      {"2005, a client without TLS 1.0, encryption off",
       {"--sql-server", "2005"},
       true,
       "Encryption = off\n",
       true},
      {"2014 with TLS 1.2, a client without TLS 1.0",
       {"--sql-server", "2014", "--tls", "1.2"},
       true,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    std::remove(LogPath().c_str());
    Start("old_register.sql", "", c.server);
    vrektest::WriteDataSources(
        dir_.Path(),
        vrektest::FreeTdsSource("VrekODBC", VREK_TDS_ODBC_DRIVER, server_->PortText()) +
            c.data_source_line);
    extra_env_.clear();
    if (c.client_refuses_tls10) extra_env_.push_back("GNUTLS_SYSTEM_PRIORITY_FILE=" + no_tls10);
    const ProgramRun run = Program("run");
    if (c.upgrades) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Tail(run.out, std::string(kDone).size()), kDone);
      EXPECT_EQ(Log(), golden);
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err,
                "数据库连接失败，请检查通信参数或服务器状态！\n驱动程序报告：\n" + kTlsRefused);
      EXPECT_TRUE(Log().empty());
    }
  }
}

// Half-done work the steps leave as it is: the run ends unfinished and advises repair.
TEST_F(CliWire, PartlyUpgraded) {
  Start("partly_upgraded.sql");
  ProgramRun run = PlanThenRunAgree();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kPartlyUpgradedRunErr);
  EXPECT_EQ(run.out.find(kDone), std::string::npos);
}

TEST_F(CliWire, RefusedPersons) {
  Start("old_register.sql", "update lib_people set pe_dept=NULL where pe_no=7");
  ProgramRun run = PlanThenRunAgree();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "人员数据无法转换为新的人员编号格式，升级已停止，人员数据未作任何改动。"
            "请修正以下人员后重新升级：\n人员编号 7：部门为空\n");
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "select * from lib_people");
}

// Registers a run cannot finish, over ODBC and the listener: the plan lists the batches the run
// sends, up to the one where it stops, and marks that one with the error the listener logs for it
// (0 and the program's message for a stop the program makes after a read); both exit 1.
TEST_F(CliWire, ThePlanForeseesWhereTheRunStops) {
  const struct {
    const char* name;
    const char* extra;
    int number;
  } cases[] = {
      {"no unit dictionary", "drop table lib_unit", 3701},
      {"no consumables ledger", "drop table lib_liushui", 1088},
      {"a version ledger without its column", "create table ver_manage (note char(40))", 207},
      {"a person number too wide for text",
       "insert into lib_lsoutls values (4, 'x', 1234567890, 1.00, NULL, '')", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start("old_register.sql", c.extra);
    const ProgramRun plan = Program("plan --batches");
    const std::size_t planned_at = Log().size();
    const ProgramRun run = Program("run");
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(run.status, 1);
    const std::vector<vrektest::LoggedBatch> log =
        vrektest::ParseListenerLog(vrektest::ReadFile(LogPath()));
    ASSERT_GT(log.size(), planned_at);
    const std::vector<std::string> lines = vrektest::Lines(plan.out);
    ASSERT_EQ(lines.size(), log.size() - planned_at) << plan.out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_EQ(lines[i], vrekcli::JsonBatchLine(log[planned_at + i].text));
    const vrektest::LoggedBatch& stop = log.back();
    const vrekcli::ForeseenError expected =
        stop.error ? vrekcli::ForeseenError{stop.error->number, stop.error->message}
                   : vrekcli::ForeseenError{0, run.err.substr(0, run.err.size() - 1)};
    EXPECT_EQ(expected.number, c.number);
    EXPECT_EQ(lines.back(), vrekcli::JsonBatchLine(stop.text, &expected));
  }
}

// What depends on the dropped tables, read through unixODBC and FreeTDS from SQL Server 2000 and
// 2022: a key and a schema-bound view refuse the run before any change; a grant and a trigger with
// a Chinese comment are named and kept, the trigger's definition intact.
class CliWireVersions : public CliWire, public testing::WithParamInterface<const char*> {};

TEST_P(CliWireVersions, WhatDependsOnTheDroppedTablesIsReadOverTheWire) {
  Start("old_register.sql",
        "create table lib_duty (du_id int, du_pe_no int constraint FK_duty_people references "
        "lib_people)\nGO\n"
        "create view v_unit with schemabinding as select un_unit from dbo.lib_unit\n",
        {"--sql-server", GetParam()});
  // SQL Server 2000 has no APPLOCK_TEST, which the plan's read of the lock uses: the run alone.
  const ProgramRun refused = Program("run");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "升级无法执行，已在改动数据库之前停止，数据库没有任何改动：其他对象依赖于升级要删除并重建的"
      "表，SQL Server 会拒绝删除它们，升级将在那里中断：\n"
      "  “drop table lib_unit”：视图 v_unit 以 WITH SCHEMABINDING 绑定 lib_unit（错误 3729）\n"
      "  “drop table lib_people”：表 lib_duty 的外键 FK_duty_people 引用 lib_people（错误 "
      "3726）\n"
      "请先删除这些外键、视图或函数（升级完成后可按新表重新建立，见管理员手册），然后重新升级。\n");
  for (const std::string& batch : Log()) EXPECT_TRUE(ChangesNothing(batch)) << batch;
}

TEST_P(CliWireVersions, GrantsAndATriggerAreKeptWithTheirTextOverTheWire) {
  const std::string trigger =
      "create trigger tr_unit_audit on lib_unit for insert as\n"
      "-- 审计：记录新增的计量单位\n"
      "select un_id from inserted\n";
  Start("old_register.sql", "grant select on lib_unit to public\nGO\n" + trigger,
        {"--sql-server", GetParam()});
  const std::string keep = dir_.Path() + "/kept";
  const ProgramRun run = Program("run --keep " + keep);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(kept_.find("\n  lib_unit 上授予 public 的 SELECT 权限\n  lib_unit 的触发器 "
                       "tr_unit_audit\n"),
            std::string::npos)
      << kept_;
  std::vector<std::string> extras;
  for (const auto& entry : std::filesystem::directory_iterator(keep))
    if (entry.path().string().find("_权限与触发器.sql") != std::string::npos)
      extras.push_back(entry.path().string());
  ASSERT_EQ(extras.size(), 1u);
  const std::string text = vrektest::ReadFile(extras[0]);
  const std::string part =
      "\n-- lib_unit 上的权限\nGRANT SELECT ON [lib_unit] TO public\nGO\n"
      "\n-- lib_unit 的触发器 tr_unit_audit\nGO\n" +
      trigger + "\nGO\n";  // the line the load script ends with is its own
  ASSERT_GE(text.size(), part.size());
  EXPECT_EQ(text.substr(text.size() - part.size()), part);
}

INSTANTIATE_TEST_SUITE_P(SqlServer, CliWireVersions, testing::Values("2000", "2022"));

// Connections a site cannot make, each as FreeTDS reports it through unixODBC: under the fixed
// message, every record the driver gave (SQLSTATE, number, text) and what to check. The password
// is in no output, and nothing reaches the server.
TEST_F(CliWire, AFailedConnectionSaysWhy) {
  const std::string unreached_hint =
      "提示：没有连上服务器。请检查：数据源中的 Server 和 Port 是否正确；SQL Server "
      "服务是否在运行；它是否启用了 TCP/IP 协议（SQL Server 配置管理器）；防火墙是否放行这个"
      "端口（默认 1433）。命名实例（例如 服务器\\VREK）通常不在 1433 端口上：在数据源中写 "
      "Instance = VREK（FreeTDS 通过服务器上 UDP 1434 端口的 SQL Server Browser "
      "服务找到它），或者写这个实例的端口 Port = 端口号。\n";
  const std::string freetds = "[unixODBC][FreeTDS][SQL Server]";
  const std::string unable = "  SQLSTATE 08001：" + freetds + "Unable to connect to data source\n";
  const std::string login_hint = kSaRefused.substr(kSaRefused.find("提示："));
  struct Case {
    const char* name;
    std::vector<std::string> server;  // sqlstandin's options; empty: nothing listens
    std::string password, source_lines, alias;
    std::string report;  // the lines after the fixed message
  };
  const std::vector<Case> cases = {
      {"wrong password", {}, kPassword + "x", "", "VrekODBC", kSaRefused},
      {"no such data source",
       {},
       kPassword,
       "",
       "NoSuchSource",
       "  SQLSTATE IM002：[unixODBC][Driver Manager]Data source name not found and no default "
       "driver specified\n"
       "提示：没有这个名称的 ODBC 数据源。设置中的 ODBCNAME 必须是已定义的数据源的名称：Linux "
       "上是 /etc/odbc.ini 或 ~/.odbc.ini 中方括号里的名称（odbcinst -q -s 列出全部），Windows "
       "上用 32 位的“ODBC 数据源管理程序”查看（见管理员指南第 2 节）。\n"},
      {"nothing listening",
       {"none"},
       kPassword,
       "",
       "VrekODBC",
       "  SQLSTATE 08S01，错误 20009：" + freetds +
           "Unable to connect: Adaptive Server is unavailable or does not exist\n" + unable +
           unreached_hint},
      {"a named instance without its port",
       {"none"},
       kPassword,
       "Instance = VREK\n",
       "VrekODBC",
       "  SQLSTATE 08S01，错误 20009：" + freetds +
           "Unable to connect: Adaptive Server is unavailable or does not exist\n" + unable +
           unreached_hint},
      {"TLS refused: a server forcing encryption, the data source with encryption off",
       {"--sql-server", "2022", "--force-encryption"},
       kPassword,
       "Encryption = off\n",
       "VrekODBC",
       kTlsRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    std::remove(LogPath().c_str());
    const bool listening = c.server.empty() || c.server[0] != "none";
    Start("old_register.sql", "", listening ? c.server : std::vector<std::string>{});
    std::string source =
        vrektest::FreeTdsSource("VrekODBC", VREK_TDS_ODBC_DRIVER, server_->PortText());
    if (!listening) {
      server_.reset();  // its port is free now: nothing answers there
      if (c.source_lines.find("Instance") != std::string::npos)
        source = source.substr(0, source.find("Port = ")) +
                 source.substr(source.find('\n', source.find("Port = ")) + 1);
    }
    vrektest::WriteDataSources(dir_.Path(), source + c.source_lines);
    dir_.Write("vrek.reg",
               vrektest::SettingsText(c.alias, DigitCoded("sa", 1), DigitCoded(c.password, 1)));
    for (const char* args : {"run", "plan", "repair"}) {
      const ProgramRun r = Program(args);
      EXPECT_EQ(r.status, 2) << args;
      EXPECT_EQ(r.out, "") << args;
      // Whether FreeTDS reads the server's close before it gives up on the handshake depends on
      // timing: its "Unexpected EOF" record may come or not.
      std::string err = r.err;
      const std::string eof =
          "  SQLSTATE 01000，错误 20017：[unixODBC][FreeTDS][SQL Server]Unexpected EOF from the "
          "server\n";
      if (c.report.find(eof) == std::string::npos && err.find(eof) != std::string::npos)
        err.erase(err.find(eof), eof.size());
      EXPECT_EQ(err, "数据库连接失败，请检查通信参数或服务器状态！\n驱动程序报告：\n" + c.report)
          << args;
      EXPECT_EQ((r.out + r.err).find(c.password), std::string::npos);
    }
    if (listening) {
      EXPECT_TRUE(Log().empty());
    }
  }
}

// The program itself over settings it cannot use: one line says why, then the fixed message. A
// missing file is a warning; the defaults then fail to log in, as the listener wants a password.
// Standard error is compared whole; the password, clear or coded, is in no output.
TEST_F(CliWire, SettingsProblemsAreExplained) {
  Start("old_register.sql");
  const std::string path = dir_.Path() + "/vrek.reg";
  const std::string coded = DigitCoded(kPassword, 1);
  const std::string good = vrektest::SettingsText("VrekODBC", DigitCoded("sa", 1), coded);
  const std::string failed = "数据库连接失败，请检查通信参数或服务器状态！\n";
  std::string letter = good;
  letter[letter.find(coded) + 9] = ' ';
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    std::string err;
  };
  const std::vector<Case> cases = {
      {"unterminated password", good.substr(0, good.size() - 3) + "\r\n",
       "读取设置失败：设置文件 " + path + " 第 6 行：字符串值缺少结束的双引号。\n" + failed},
      {"dword alias", std::string(good).replace(good.find("\"VrekODBC\""), 10, "dword:00000007"),
       "读取设置失败：设置文件 " + path + " 第 4 行的 ODBCNAME：类型为 dword，应为字符串。\n" +
           failed},
      {"blank in the coded password", letter,
       "读取设置失败：设置文件 " + path + " 第 6 行的 PASSWORD：数字编码含有数字以外的字符。\n" +
           failed},
      {"no file", "",
       "警告：设置文件 " + path + " 不存在，使用默认设置：数据源 VrekODBC，用户 sa，空密码。\n" +
           failed + "驱动程序报告：\n" + kSaRefused},
  };
  for (const Case& c : cases) {
    std::remove(path.c_str());
    if (!c.file.empty()) dir_.Write("vrek.reg", c.file);
    for (const char* args : {"plan", "run"}) {
      const ProgramRun r = Program(args);
      EXPECT_EQ(r.status, 2) << c.name << ", " << args;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, c.err) << c.name << ", " << args;
      EXPECT_EQ((r.out + r.err).find(coded), std::string::npos) << c.name;
    }
  }
  EXPECT_TRUE(Log().empty());
}

TEST_F(CliWire, Version) {
  const ProgramRun r = Program("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "6.2012.7.18\n");
}

// The settings written with the program's own coding of the credentials log in.
TEST_F(CliWire, EncodedCredentialsLogIn) {
  Start("old_register.sql");
  const ProgramRun user = Program("encode", "sa\n");
  const ProgramRun password = Program("encode", kPassword + "\n");
  ASSERT_EQ(user.status, 0) << user.err;
  ASSERT_EQ(password.status, 0) << password.err;
  EXPECT_EQ(user.out, "26062402\n");
  EXPECT_EQ(user.err + password.err, "");
  ASSERT_EQ(password.out.back(), '\n');
  dir_.Write("vrek.reg", vrektest::SettingsText("VrekODBC", user.out.substr(0, user.out.size() - 1),
                                                password.out.substr(0, password.out.size() - 1)));
  const ProgramRun plan = Program("plan --batches");
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.err, "");
  EXPECT_FALSE(Log().empty());
}

// On a terminal: the prompt, then the typed text is not echoed (only the line break is), then
// the code. The whole transcript of the terminal is compared.
TEST(CliTerminal, EncodeDoesNotEchoTheTypedText) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(VREK_UPVREK_CLI, VREK_UPVREK_CLI, "encode", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string prompt = "请输入要编码的文字（输入的内容不会显示），按回车结束：";
  std::string transcript;
  bool typed = false;
  for (int waited = 0; waited < 200; ++waited) {  // at most 20 s
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the program ended and closed the terminal
      transcript.append(buf, static_cast<std::size_t>(n));
    }
    // Typed only once the prompt is there, so echo is off by then.
    if (!typed && transcript == prompt) {
      ASSERT_EQ(write(master, "sa\n", 3), 3);
      typed = true;
    }
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(transcript, prompt + "\r\n26062402\r\n");
}

}  // namespace
