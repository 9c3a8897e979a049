// The log the desktop program writes of each run of "开始升级": the whole program without a
// screen (UpVrek over the headless GUI, the settings file and the in-process stand-in engine,
// whose own log is the record of what the server received). Each run gets a new file beside the
// kept copy, owner-only, never replacing another; the boxes are the program's as ever; the
// login's password is in no log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "UpVrek.h"
#include "files.h"
#include "frmUpVrekMain.h"
#include "halfdone.h"
#include "platform/headless_gui.h"
#include "platform/registry.h"
#include "platform/standin_driver.h"
#include "run_log_text.h"
#include "settings.h"
#include "standin/engine.h"

namespace {

using vrektest::LogEnd;
using vrektest::LogHead;
using vrektest::LogRecords;
using vrektest::MaskedLog;

const std::string kPassword = "Desk'Pass 3";
const std::string kConnected = vrektest::kLogConnected;
const std::string kNothingHalfDone = vrektest::kLogNothingHalfDone;
const std::string kDone = vrektest::kUpgradeDoneText;
const platform::ShownMessageBox kDoneBox{kDone, "提示信息", platform::MsgIcon::Information,
                                         platform::MsgButtons::Ok};

class DesktopLog : public testing::Test {
 protected:
  void SetUp() override {
    // A home of this test's own: its documents folder is the home (no user-dirs.dirs).
    const char* home = std::getenv("HOME");
    home_before_ = home ? home : "";
    setenv("HOME", home_.Path().c_str(), 1);
    setenv("VREK_REGISTRY",
           home_
               .Write("vrek.reg", vrektest::SettingsText("VrekTest", vrektest::DigitCoded("sa"),
                                                         vrektest::DigitCoded(kPassword)))
               .c_str(),
           1);
  }
  void TearDown() override {
    unsetenv("VREK_REGISTRY");
    setenv("HOME", home_before_.c_str(), 1);
  }

  void Load(const std::string& fixture) {
    db_.LoadScript(vrektest::ReadFixture(fixture));
    db_.ClearLog();
  }

  // The program from start to end; `user` acts on the upgrade window.
  void Program(const std::function<void(TUpVrekMain& window, platform::TApplication& app)>& user) {
    gui_.User = [&user](platform::TForm& main, platform::TApplication& app) {
      user(dynamic_cast<TUpVrekMain&>(main), app);
    };
    platform::StandinDriver driver(db_);
    UpVrek(gui_, driver, [] { return platform::CreateRegistry(); });
  }

  std::string Folder() const { return home_.Path() + "/UpVrek"; }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Folder(), ec))
      names.insert(e.path().filename().string());
    return names;
  }

  vrektest::TempDir home_;
  std::string home_before_;
  standin::Database db_;
  platform::HeadlessGui gui_;
};

std::string Stamp(const std::tm& t) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &t);
  return buf;
}

std::tm At(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// One run of the old register: its log beside its kept copy, named by the run's start, its
// owner's alone, whole; the completion box as ever; no password.
TEST_F(DesktopLog, ARunIsLoggedBesideTheKeptCopy) {
  Load("old_register.sql");
  Program([](TUpVrekMain& window, platform::TApplication& app) {
    window.Now = [] { return At(9, 0, 0); };
    app.Click(window.btUp);
    window.btExitClick(nullptr);
  });
  EXPECT_EQ(gui_.Shown(), std::vector<platform::ShownMessageBox>{kDoneBox});
  const std::string stamp = Stamp(At(9, 0, 0));
  const std::string log = Folder() + "/UpVrek_log_" + stamp + ".txt";
  const std::string kept = Folder() + "/UpVrek_kept_" + stamp + ".sql";
  EXPECT_EQ(Files(), (std::set<std::string>{"UpVrek_kept_" + stamp + ".sql",
                                            "UpVrek_log_" + stamp + ".txt"}));
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = vrektest::ReadFile(log);
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(vrektest::DigitCoded(kPassword)), std::string::npos);
  EXPECT_EQ(
      MaskedLog(text),
      LogHead("UpVrek") + kConnected +
          vrektest::LogRecordsWith(
              db_.Log(),
              {{"select name from sysindexes", 1, kNothingHalfDone},
               {"select * from lib_unit", 1, "将丢失：lib_unit 中 3 个自定义单位：件、令、辆\n"},
               {"select * from lib_lsoutorder", 1, "将丢失：lib_lsoutorder 的 3 行\n"},
               {"select * from lib_people", 3,
                "将丢失：lib_people 的列 pe_memo（7 行有值）\n"
                "将丢失：lib_people.pe_bdate 中 7 个时间（只保留日期）\n"}}) +
          kNothingHalfDone + "删除之前的数据保存在 " + kept + "\n" + LogEnd(kDone, 0, false));
}

// Two runs started in the same second: two files, the second named apart, the first as its run
// left it. The second run, on the upgraded register, changes and keeps nothing.
TEST_F(DesktopLog, EachRunGetsItsOwnFileAndNoneIsReplaced) {
  Load("old_register.sql");
  const std::string stamp = Stamp(At(9, 30, 0));
  const std::string first = Folder() + "/UpVrek_log_" + stamp + ".txt";
  const std::string second = Folder() + "/UpVrek_log_" + stamp + "_2.txt";
  std::string first_text;
  std::size_t first_batches = 0;
  Program([&](TUpVrekMain& window, platform::TApplication& app) {
    window.Now = [] { return At(9, 30, 0); };
    app.Click(window.btUp);
    first_text = vrektest::ReadFile(first);
    first_batches = db_.Log().size();
    app.Click(window.btUp);
    window.btExitClick(nullptr);
  });
  EXPECT_EQ(gui_.Shown(), (std::vector<platform::ShownMessageBox>{kDoneBox, kDoneBox}));
  ASSERT_NE(first_text, "");
  EXPECT_EQ(vrektest::ReadFile(first), first_text);
  const std::vector<standin::Database::LogEntry> all = db_.Log();
  ASSERT_GT(all.size(), first_batches);
  const std::vector<standin::Database::LogEntry> again(all.begin() + first_batches, all.end());
  // The connection holds the lock already; the check at the start reads until the first read of
  // what depends on the dropped tables, and finds nothing half-done, as does the check before the
  // end.
  std::size_t steps = 0;
  while (steps < again.size() && again[steps].text.rfind("select object_name(constid)", 0) != 0)
    ++steps;
  ASSERT_LT(steps, again.size());
  EXPECT_EQ(
      MaskedLog(vrektest::ReadFile(second)),
      LogHead("UpVrek") + kConnected +
          LogRecords(
              std::vector<standin::Database::LogEntry>(again.begin(), again.begin() + steps)) +
          kNothingHalfDone +
          LogRecords(std::vector<standin::Database::LogEntry>(again.begin() + steps, again.end()),
                     steps + 1) +
          kNothingHalfDone + "本次运行没有删除有数据的表，没有保存副本。\n" +
          LogEnd(kDone, 0, false));
}

// A run the server stops: the error box as ever, and the log ends with the failed batch's record
// and the error as the box shows it.
TEST_F(DesktopLog, AFailedRunEndsWithTheBoxText) {
  Load("old_register.sql");
  db_.FailBatch(40, 50000, "Injected fault.");
  Program([](TUpVrekMain& window, platform::TApplication& app) {
    app.Click(window.btUp);
    window.btExitClick(nullptr);
  });
  ASSERT_EQ(gui_.Shown().size(), 1u);
  const platform::ShownMessageBox& box = gui_.Shown()[0];
  EXPECT_EQ(box, (platform::ShownMessageBox{"Injected fault.", kApplicationTitle,
                                            platform::MsgIcon::Error, platform::MsgButtons::Ok}));
  std::set<std::string> files = Files();
  std::erase_if(files, [](const std::string& f) { return f.rfind("UpVrek_log_", 0) != 0; });
  ASSERT_EQ(files.size(), 1u);
  const std::string text = MaskedLog(vrektest::ReadFile(Folder() + "/" + *files.begin()));
  const std::string failed = LogRecords({db_.Log().back()}, 40);
  EXPECT_EQ(failed, "-- 批 40 发送于 T\n" + db_.Log().back().text +
                        "\n-- 批 40 失败，用时 S 秒：错误号 50000\n  Injected fault.\n");
  const std::string end = LogEnd(box.text, 1, false);
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_NE(text.find(failed), std::string::npos);
}

// A partly upgraded register, the offers of a repair declined: the log has what each check found,
// each answer, and the end as an unfinished run, status 1 and no box.
TEST_F(DesktopLog, DeclinedRepairsAreLoggedWithTheFindingsAndTheRunEndsUnfinished) {
  Load("partly_upgraded.sql");
  gui_.Answer = [](const platform::ShownMessageBox& box) {
    return box.buttons == platform::MsgButtons::YesNo ? platform::MsgResult::No
                                                      : platform::MsgResult::Ok;
  };
  std::vector<std::string> at_start, at_end;
  std::string kept;
  Program([&](TUpVrekMain& window, platform::TApplication& app) {
    app.Click(window.btUp);
    at_start = upgrade::DescribeHalfDone(window.HalfDoneAtStart);
    at_end = upgrade::DescribeHalfDone(window.HalfDoneAtEnd);
    kept = window.KeptFile;
    window.btExitClick(nullptr);
  });
  ASSERT_FALSE(at_start.empty());
  ASSERT_FALSE(at_end.empty());
  ASSERT_EQ(gui_.Shown().size(), 2u);  // the two offers, and no other box
  const std::vector<standin::Database::LogEntry> sent = db_.Log();
  // The check's findings are logged before the reads of what depends on the dropped tables, the
  // answer to the offer after them, before the steps.
  std::size_t dependents = 0, steps = 0;
  while (dependents < sent.size() &&
         sent[dependents].text.rfind("select object_name(constid)", 0) != 0)
    ++dependents;
  while (steps < sent.size() &&
         sent[steps].text != "select * from sysobjects where name ='ver_manage'")
    ++steps;
  ASSERT_LT(dependents, steps);
  ASSERT_LT(steps, sent.size());
  using Batches = std::vector<standin::Database::LogEntry>;
  const auto lines = [](const std::string& head, const std::vector<std::string>& found) {
    std::string text = head + "\n";
    for (const std::string& line : found) text += "  " + line + "\n";
    return text;
  };
  std::string unfinished = "升级未完成，没有修复：";
  for (const std::string& line : at_end) unfinished += "\n" + line;
  std::set<std::string> files = Files();
  std::erase_if(files, [](const std::string& f) { return f.rfind("UpVrek_log_", 0) != 0; });
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(
      MaskedLog(vrektest::ReadFile(Folder() + "/" + *files.begin())),
      LogHead("UpVrek") + kConnected +
          LogRecords(Batches(sent.begin(), sent.begin() + dependents)) +
          lines("上次升级未完成：", at_start) +
          LogRecords(Batches(sent.begin() + dependents, sent.begin() + steps), dependents + 1) +
          "是否立即修复？回答：否\n" +
          LogRecords(Batches(sent.begin() + steps, sent.end()), steps + 1) +
          lines("升级未完成：", at_end) + "是否立即修复？回答：否\n" +
          (kept.empty() ? "本次运行没有删除有数据的表，没有保存副本。\n"
                        : "删除之前的数据保存在 " + kept + "\n") +
          LogEnd(unfinished, 1, false));
}

// A documents folder where no log can be made: the run goes on without one, with the boxes it
// always shows. (On the upgraded register, which it does not change, nothing else needs the
// folder.)
TEST_F(DesktopLog, WithoutAFolderForTheLogTheRunGoesOnUnlogged) {
  Load("old_register.sql");
  Program([](TUpVrekMain& window, platform::TApplication& app) {
    app.Click(window.btUp);
    window.btExitClick(nullptr);
  });
  ASSERT_EQ(gui_.Shown(), std::vector<platform::ShownMessageBox>{kDoneBox});
  std::filesystem::remove_all(Folder());
  home_.Write("UpVrek", "a file where the folder would be\n");
  gui_.ClearShown();
  db_.ClearLog();
  Program([](TUpVrekMain& window, platform::TApplication& app) {
    app.Click(window.btUp);
    window.btExitClick(nullptr);
  });
  EXPECT_EQ(gui_.Shown(), std::vector<platform::ShownMessageBox>{kDoneBox});
  EXPECT_FALSE(db_.Log().empty());
  EXPECT_EQ(vrektest::ReadFile(Folder()), "a file where the folder would be\n");
}

}  // namespace
