// The real program, as a person runs it: UpVrek on a virtual X display, its settings in a
// settings file, its data source reaching the TDS listener through unixODBC and FreeTDS. The
// test clicks where a person clicks (xdotool) and reads what the windows showed from the
// program's window log (VREK_GUI_LOG).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "listener_log.h"
#include "process.h"
#include "settings.h"
#include "upgrade_fixture.h"

namespace {

using vrektest::ChildProcess;
using vrektest::DigitCoded;
using vrektest::Lines;
using vrektest::ReadFile;
using vrektest::TempDir;
using namespace std::chrono_literals;

const char kCaption[] = "固定资产升级程序     2012.11";
const std::string kSplash = "系统正在连接数据库，请稍候... | Brantel软件";
const std::string kWindowTexts =
    "此次升级，修改了人员的代码类型，可以上包含字符。 | "
    "并解决Win2000中的打印问题。增加盘点功能！ | "
    "增加固定资产查询中快速定位中拼音首字母快速查询。 | 开始升级 | 退出";
const std::string kDoneLine = "box 提示信息: 升级已经完成，请更新所有的客户端程序Vrek.exe！";
const std::string kFailureLine = "box 错误信息: 数据库连接失败，请检查通信参数或服务器状态！";

// The output of a shell command run with a time limit, its last line break removed.
std::string Shell(const std::string& command) {
  vrektest::RunOptions options;
  options.limit = 20s;
  options.merge_stderr = true;
  std::string out = vrektest::RunShell(command, options).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One virtual display for the whole suite, at 96 dots per inch so that designed pixels are
// screen pixels.
class Display {
 public:
  Display()
      : xvfb_({VREK_XVFB, "-displayfd", "1", "-screen", "0", "1024x768x24", "-dpi", "96",
               "-nolisten", "tcp"}) {
    number_ = xvfb_.ReadLine(20s);
  }
  const std::string& Number() const { return number_; }

 private:
  ChildProcess xvfb_;
  std::string number_;
};

class UpVrekProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new Display;
    setenv("DISPLAY", (":" + display_->Number()).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Seen only in sanitized builds: what system libraries keep at exit is not ours to free.
    setenv("LSAN_OPTIONS", "suppressions=" VREK_LSAN_SUPPRESSIONS, 1);
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(display_->Number().empty()) << "Xvfb did not start";
    setenv("ODBCINI", (dir_.Path() + "/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir_.Path().c_str(), 1);
    setenv("VREK_REGISTRY", (dir_.Path() + "/vrek.reg").c_str(), 1);
    setenv("VREK_GUI_LOG", gui_log_.c_str(), 1);
    // The driver stays loaded until the program ends: unloading it once it has left thread-local
    // data behind crashes the leak checker of sanitized builds at exit.
    dir_.Write("odbcinst.ini", "[FreeTDS]\nDriver = " VREK_TDS_ODBC_DRIVER "\nDontDLClose = 1\n");
  }

  // Starts the listener on the old register; the data source VrekODBC reaches it.
  void StartServer(const std::vector<std::string>& options = {}) {
    server_ = StartListener(server_log_, options);
    ASSERT_TRUE(server_->Started()) << server_->FirstLine();
    WriteDataSource(server_->PortText());
  }

  void WriteDataSource(const std::string& port) {
    dir_.Write("odbc.ini", vrektest::FreeTdsSource("VrekODBC", "FreeTDS", port));
  }

  void WriteSettings(const std::string& alias, const std::string& user,
                     const std::string& password) {
    dir_.Write("vrek.reg", vrektest::SettingsText(alias, user, password));
  }

  // The program, its output in a file; killed when the object dies.
  std::unique_ptr<ChildProcess> Launch() {
    std::remove(gui_log_.c_str());
    ChildProcess::Options options;
    options.stdout_path = dir_.Path() + "/program.out";
    options.stderr_to_stdout = true;
    return std::make_unique<ChildProcess>(std::vector<std::string>{VREK_UPVREK}, options);
  }

  // The program ends by itself with this status (0 after a finished upgrade or none, 1 after a
  // failed or unfinished one, 2 after a failed connection); else its output tells why.
  void ExpectExit(ChildProcess& program, int status) {
    EXPECT_EQ(program.Wait(20s), status) << ReadFile(dir_.Path() + "/program.out");
  }

  // The window log once it holds `line`, or as it is when the time is up.
  std::vector<std::string> WaitForLine(const std::string& line) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::vector<std::string> lines = Lines(ReadFile(gui_log_));
      for (const std::string& l : lines)
        if (l == line) return lines;
      if (std::chrono::steady_clock::now() > end) return lines;
      std::this_thread::sleep_for(50ms);
    }
  }

  // The X window whose name is exactly `name`; "" when none appears within the time.
  static std::string FindWindow(const std::string& name) {
    return Shell("xdotool search --sync --onlyvisible --name '^" + name + "$' | head -n 1");
  }

  static void ClickAt(const std::string& window, int x, int y) {
    Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
          std::to_string(y) + " click 1");
  }

  // Answers the message box named `caption` with its default button, as a person pressing
  // Enter does.
  static void PressEnterIn(const std::string& caption) {
    const std::string box = FindWindow(caption);
    ASSERT_FALSE(box.empty()) << "no window named " << caption;
    Shell("xdotool windowfocus --sync " + box + " key --clearmodifiers Return");
  }

  static void Screenshot(const std::string& name) {
    Shell(std::string(VREK_XGRAB) + " " + VREK_ARTEFACT_DIR + "/" + name);
  }

  std::vector<std::string> ServerLog() { return vrektest::ReadLoggedBatches(server_log_); }

  static Display* display_;
  TempDir dir_;
  std::string gui_log_ = dir_.Path() + "/gui.log";
  std::string server_log_ = dir_.Path() + "/batches.jsonl";
  std::unique_ptr<vrektest::Standin> server_;
};

Display* UpVrekProgram::display_ = nullptr;

// Start-up up to the upgrade window: the splash while connecting, then the window.
const std::vector<std::string> kStarted = {"show FlashTools: " + kSplash,
                                           "repaint FlashTools: " + kSplash, "destroy FlashTools",
                                           "show UpVrekMain: " + kWindowTexts, "loop UpVrekMain"};

// Starts the program, clicks "开始升级" and waits for the box `box_line`; returns the window.
#define RUN_TO_BOX(program, box_line, window)          \
  auto program = Launch();                             \
  ASSERT_EQ(WaitForLine("loop UpVrekMain"), kStarted); \
  const std::string window = FindWindow(kCaption);     \
  ASSERT_FALSE(window.empty());                        \
  ClickAt(window, 24 + 37, 80 + 12);                   \
  WaitForLine(box_line)

// The documents folder the desktop's settings name (XDG's user-dirs.dirs), under the test's home.
std::string DocumentsFolderNamed(const TempDir& config) {
  const std::string home = std::getenv("HOME");
  std::filesystem::create_directories(home + "/文档");
  config.Write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  return home + "/文档";
}

// The files of the documents folder's UpVrek folder whose names begin so, in name order, each
// checked to be owner-only: the kept files ("UpVrek_kept_"), the logs of the runs ("UpVrek_log_").
std::vector<std::string> FilesOf(const std::string& documents, const std::string& prefix) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(documents + "/UpVrek", ignored)) {
    EXPECT_EQ(std::filesystem::status(entry.path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (entry.path().filename().string().rfind(prefix, 0) == 0)
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}
std::vector<std::string> KeptFiles(const std::string& documents) {
  return FilesOf(documents, "UpVrek_kept_");
}

// The end of a run's log: how the run ended, what the completion box said and its status.
const std::string kLogOfADoneRunEnds =
    "结果：\n  升级已经完成，请更新所有的客户端程序Vrek.exe！\n"
    "状态：0（与 upvrek-cli 在同样结束时的退出状态相同）\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(UpVrekProgram, UpgradesOnAClickAndASecondRunChangesNothing) {
  StartServer();
  WriteSettings("VrekODBC", DigitCoded("sa"), "");
  TempDir config;
  const std::string documents = DocumentsFolderNamed(config);
  {
    RUN_TO_BOX(program, kDoneLine, window);
    EXPECT_EQ(Shell("xdotool getwindowname " + window), kCaption);
    Screenshot("upgrade-done.png");
    PressEnterIn("提示信息");
    ClickAt(window, 248 + 37, 80 + 12);  // 退出
    ExpectExit(*program, 0);
    std::vector<std::string> expected = kStarted;
    expected.insert(expected.end(), {kDoneLine, "close UpVrekMain", "destroy UpVrekMain"});
    EXPECT_EQ(Lines(ReadFile(gui_log_)), expected);
  }
  EXPECT_EQ(ServerLog(), InProcess(1));
  // The rows the run dropped are in one file of the documents folder, which restores each
  // dropped table as it was.
  const std::vector<std::string> kept = KeptFiles(documents);
  ASSERT_EQ(kept.size(), 1u);
  standin::Database old_register, restored;
  old_register.LoadScript(ReadFixture("old_register.sql"));
  const std::string script = ReadFile(kept[0]);
  restored.LoadScript(script);
  for (const std::string table : {"lib_unit", "lib_lsoutorder", "lib_people"}) {
    const std::size_t at = script.find("create table [" + table + "_");
    ASSERT_NE(at, std::string::npos) << table;
    const std::string side = script.substr(at + 14, script.find(']', at) - at - 14);
    standin::Session before(old_register), after(restored);
    EXPECT_EQ(standin::Render(after.Execute("select * from " + side)),
              standin::Render(before.Execute("select * from " + table)));
  }
  {
    RUN_TO_BOX(program, kDoneLine, window);
    PressEnterIn("提示信息");
    ClickAt(window, 248 + 37, 80 + 12);
    ExpectExit(*program, 0);
  }
  EXPECT_EQ(ServerLog(), InProcess(2));
  EXPECT_EQ(KeptFiles(documents), kept);
  // Each run left its log beside the kept file.
  const std::vector<std::string> logs = FilesOf(documents, "UpVrek_log_");
  ASSERT_EQ(logs.size(), 2u);
  for (const std::string& log : logs) {
    const std::string text = ReadFile(log);
    EXPECT_TRUE(EndsWith(text, kLogOfADoneRunEnds)) << log;
    EXPECT_NE(text.find("连接：数据源 VrekODBC，用户 sa\n"), std::string::npos) << log;
  }
  EXPECT_NE(ReadFile(logs[0]).find("删除之前的数据保存在 " + kept[0] + "\n"), std::string::npos);
  unsetenv("XDG_CONFIG_HOME");
}

// A server-side failure in the middle of a run: the error box under the application's title,
// the start button disabled (a second click sends nothing), and a later run resumes.
struct Fault {
  const char* name;
  std::vector<std::string> server_options;
  std::string box_line;
};

class Faults : public UpVrekProgram, public testing::WithParamInterface<Fault> {};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

TEST_P(Faults, ShowTheErrorKeepTheButtonDisabledAndTheNextRunResumes) {
  const Fault& f = GetParam();
  StartServer(f.server_options);
  WriteSettings("VrekODBC", DigitCoded("sa"), "");
  {
    RUN_TO_BOX(program, f.box_line, window);
    std::vector<std::string> expected = kStarted;
    expected.push_back(f.box_line);
    EXPECT_EQ(Lines(ReadFile(gui_log_)), expected);
    PressEnterIn("Brantel资产管理系统");
    const std::size_t sent = ServerLog().size();
    ClickAt(window, 24 + 37, 80 + 12);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ServerLog().size(), sent) << "the start button still ran the upgrade";
    ClickAt(window, 248 + 37, 80 + 12);
    ExpectExit(*program, 1);
  }
  {
    RUN_TO_BOX(program, kDoneLine, window);
    PressEnterIn("提示信息");
    ClickAt(window, 248 + 37, 80 + 12);
    ExpectExit(*program, 0);
  }
  EXPECT_EQ(ServerLog(), InProcess(2, 50));
}

// Batch 50 is the probe of the print-margin block, where the re-keying of the persons begins.
INSTANTIATE_TEST_SUITE_P(
    AtBatch50, Faults,
    testing::Values(
        Fault{"statement_fails",
              {"--fail", "50:2627"},
              "box Brantel资产管理系统: [FreeTDS][SQL Server]Batch 50 failed: error injected "
              "by the stand-in."},
        Fault{"connection_dropped",
              {"--drop", "50"},
              "box Brantel资产管理系统: [FreeTDS][SQL Server]Unexpected EOF from the server"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A login that may only read, on SQL Server 2022: the click reads what the server is and stops
// there, in the error box under the application's title naming what the login lacks and the
// fix; the button stays disabled, nothing more is sent, and the program ends with status 1.
TEST_F(UpVrekProgram, ALoginThatMayOnlyReadIsRefusedBeforeAnyChange) {
  StartServer({"--sql-server", "2022", "--login", "rd:", "--role", "rd=db_datareader"});
  WriteSettings("VrekODBC", DigitCoded("rd"), "");
  const std::vector<std::string> box = {
      "box Brantel资产管理系统: 升级之前检查了服务器和登录，发现以下问题，数据库未作任何改动：",
      "数据库用户 rd 缺少升级所需的权限：CREATE TABLE（在数据库中建表）、架构 dbo 上的 "
      "ALTER（修改、删除 dbo 的表并为它们建索引）、INSERT（向 dbo 的表写入行）、UPDATE（修改 dbo "
      "的表中的行）。",
      "解决办法：请用 db_owner 角色的成员、默认架构为 dbo 的登录升级（例如 sa），或由管理员把用户 "
      "rd 加入 db_owner：EXEC sp_addrolemember 'db_owner', N'rd'。"};
  {
    RUN_TO_BOX(program, box.back(), window);
    std::vector<std::string> expected = kStarted;
    expected.insert(expected.end(), box.begin(), box.end());
    EXPECT_EQ(Lines(ReadFile(gui_log_)), expected);
    Screenshot("refused-login.png");
    PressEnterIn("Brantel资产管理系统");
    ClickAt(window, 24 + 37, 80 + 12);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ServerLog(), ServerReads()) << "the start button still ran the upgrade";
    ClickAt(window, 248 + 37, 80 + 12);
    ExpectExit(*program, 1);
  }
  EXPECT_EQ(ServerLog(), ServerReads());
}

// Connections that cannot be made: the failure box, then the program ends with no window.
struct Refusal {
  const char* name;
  std::vector<std::string> server_options;  // empty: nothing listens
  std::string alias, user;
  bool splash;  // the settings were read and a connection attempted
};

class Refusals : public UpVrekProgram, public testing::WithParamInterface<Refusal> {};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

TEST_P(Refusals, EndInTheConnectionFailureBox) {
  const Refusal& r = GetParam();
  if (r.server_options.empty()) {
    // A port that was free a moment ago: nothing answers there.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    WriteDataSource(std::to_string(ntohs(addr.sin_port)));
  } else {
    StartServer(r.server_options);
  }
  WriteSettings(r.alias, r.user, "");
  auto program = Launch();
  std::vector<std::string> expected;
  if (r.splash)
    expected = {"show FlashTools: " + kSplash, "repaint FlashTools: " + kSplash,
                "destroy FlashTools"};
  expected.push_back(kFailureLine);
  EXPECT_EQ(WaitForLine(kFailureLine), expected);
  PressEnterIn("错误信息");
  ExpectExit(*program, 2);
  if (server_) {
    EXPECT_EQ(ServerLog(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        Refusal{"nothing_listening", {}, "VrekODBC", DigitCoded("sa"), true},
        Refusal{"wrong_password", {"--login", "sa:secret"}, "VrekODBC", DigitCoded("sa"), true},
        Refusal{"unknown_data_source", {"--login", "sa:"}, "NoSuchSource", DigitCoded("sa"), true},
        Refusal{"letter_in_coded_user_name", {"--login", "sa:"}, "VrekODBC", "2402240a", false}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
