// The manual pages of upvrek-cli (English and Chinese) and the guide's table of exit statuses,
// against the program. The commands and options are the ones its usage (`upvrek-cli --help`)
// names, and each is run to show that the program takes it; the exit statuses are the ones the
// program returns in the cases below, each case run. A page that leaves one out, or names one
// the program does not have, fails.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "platform/standin_driver.h"
#include "settings.h"
#include "standin/engine.h"

namespace {

// The lines of the section headed `heading` (".SH heading"), up to the next heading.
std::vector<std::string> Section(const std::string& page, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) {
      inside = line == ".SH " + heading;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

std::string Unescaped(const std::string& roff) {
  return std::regex_replace(roff, std::regex(R"(\\-)"), "-");
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program over a driver that cannot connect: what it does with a command line before it
// connects, and that it goes on to connect (status 2) once it has taken the line.
Outcome Offline(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Outcome r;
  r.status = vrekcli::RunCli(
      args, []() -> std::unique_ptr<platform::Driver> { throw std::runtime_error("no server"); },
      out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The usage as the program prints it for --help.
std::string Usage() { return Offline({"--help"}).out; }

// The command words of the usage's first line ("用法：upvrek-cli [选项] run | plan [--batches] |
// ..."): the first word of each alternative.
std::set<std::string> UsageCommands() {
  const std::string usage = Usage();
  std::string line = usage.substr(0, usage.find('\n'));
  line = line.substr(line.find("upvrek-cli [选项] ") + std::string("upvrek-cli [选项] ").size());
  std::set<std::string> words;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, '|');) {
    std::istringstream words_of(part);
    std::string first;
    words_of >> first;
    words.insert(first);
  }
  return words;
}

// Every option the usage names ("--timeout", "-h", ...), the command words among them.
std::set<std::string> UsageOptions() {
  const std::string usage = Usage();
  std::set<std::string> options;
  const std::regex option(R"((?:^|[^\w-])(--[a-z]+|-h)\b)");
  for (std::sregex_iterator m(usage.begin(), usage.end(), option), end; m != end; ++m)
    options.insert((*m)[1].str());
  return options;
}

class ManualPages : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VREK_REGISTRY",
           dir_.Write("vrek.reg", vrektest::SettingsText("VrekTest", vrektest::DigitCoded("sa"),
                                                         vrektest::DigitCoded("pw")))
               .c_str(),
           1);
  }
  void TearDown() override { unsetenv("VREK_REGISTRY"); }

  // The program over the stand-in, stopped by `signal` before its first batch.
  int StoppedBy(int signal) {
    standin::Database db;
    std::ostringstream out, err;
    return vrekcli::RunCli(
        {"run"}, [&db] { return std::make_unique<platform::StandinDriver>(db); }, out, err,
        [signal] { return signal; });
  }

  vrektest::TempDir dir_;
};

// Each command word of the usage is one the program knows: given a word it does not take, it
// names the command rather than calling it unknown.
TEST_F(ManualPages, TheProgramTakesEveryCommandItsUsageNames) {
  const std::set<std::string> commands = UsageCommands();
  EXPECT_EQ(commands, (std::set<std::string>{"run", "plan", "repair", "backup", "encode",
                                             "--version", "help"}));
  for (const std::string& word : commands) {
    SCOPED_TRACE(word);
    if (word == "help") {
      EXPECT_EQ(Offline({word}).status, 0);
      continue;
    }
    std::vector<std::string> args{word};
    if (word == "backup") args.push_back("vrek.bak");
    args.push_back("surplus");
    const Outcome r = Offline(args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), word + " 不接受“surplus”。");
  }
}

// Each option of the usage is taken where the usage says: before and after the command word,
// and the program goes on to connect.
TEST_F(ManualPages, TheProgramTakesEveryOptionItsUsageNames) {
  const std::string log = dir_.Path() + "/new.log";
  const struct {
    std::string option;
    std::vector<std::vector<std::string>> lines;
    int status;
  } cases[] = {
      {"--timeout", {{"--timeout", "600", "plan"}, {"plan", "--timeout", "600"}}, 2},
      {"--keep", {{"--keep", dir_.Path(), "run"}, {"repair", "--keep", dir_.Path()}}, 2},
      {"--backup", {{"--backup", "vrek.bak", "run"}, {"plan", "--backup", "vrek.bak"}}, 2},
      {"--log", {{"--log", log, "run"}}, 2},
      {"--log", {{"repair", "--log", log + "2"}}, 2},
      {"--batches", {{"plan", "--batches"}, {"repair", "--plan", "--batches"}}, 2},
      {"--plan", {{"repair", "--plan"}}, 2},
      {"--version", {{"--version"}}, 0},
      {"--help", {{"--help"}, {"run", "--help"}}, 0},
      {"-h", {{"-h"}, {"plan", "-h"}}, 0},
  };
  std::set<std::string> tried;
  for (const auto& c : cases) {
    tried.insert(c.option);
    for (const std::vector<std::string>& line : c.lines) {
      SCOPED_TRACE(testing::PrintToString(line));
      const Outcome r = Offline(line);
      EXPECT_EQ(r.status, c.status) << r.err;
    }
  }
  EXPECT_EQ(UsageOptions(), tried);
}

// The statuses the program returns, each in a case that returns it.
TEST_F(ManualPages, TheProgramReturnsEachStatusThePagesName) {
  const std::string existing = dir_.Write("old.log", "an earlier run's log\n");
  EXPECT_EQ(Offline({"--version"}).status, 0);
  EXPECT_EQ(Offline({"run", "--log", existing}).status, 1);
  EXPECT_EQ(Offline({"run"}).status, 2);
  EXPECT_EQ(Offline({"upgrade"}).status, 64);
  EXPECT_EQ(StoppedBy(SIGINT), 130);
  EXPECT_EQ(StoppedBy(SIGTERM), 143);
}

const std::vector<int> kStatuses = {0, 1, 2, 64, 130, 143};

struct Page {
  const char* name;
  const char* path;
  const char* synopsis;
  const char* commands;
  const char* options;
  const char* statuses;
};

void PrintTo(const Page& page, std::ostream* os) { *os << page.path; }

class ManualPage : public testing::TestWithParam<Page> {};

TEST_P(ManualPage, NamesWhatTheProgramHas) {
  const Page& p = GetParam();
  const std::string page = vrektest::ReadFile(p.path);
  ASSERT_FALSE(page.empty()) << p.path;

  // Command words: the first word after "upvrek\-cli" (and its options) in each synopsis line.
  std::set<std::string> commands;
  const std::vector<std::string> synopsis = Section(page, p.synopsis);
  for (std::size_t i = 0; i < synopsis.size(); ++i) {
    std::smatch m;
    if (std::regex_match(synopsis[i], m,
                         std::regex(R"re(\.BI? "?upvrek\\-cli ?(\S*?)"?( .*)?)re"))) {
      std::string word = m[1].str();
      // "upvrek\-cli" alone: the command is on the line after its options.
      if (word.empty() && i + 2 < synopsis.size()) word = synopsis[i + 2].substr(3);
      commands.insert(Unescaped(word));
    }
  }
  EXPECT_EQ(commands, UsageCommands());

  // Options: every "\-\-name" and "\-h" anywhere in the page.
  std::set<std::string> options;
  const std::regex option(R"((\\-\\-[a-z]+|\\-h\b))");
  for (std::sregex_iterator m(page.begin(), page.end(), option), end; m != end; ++m)
    options.insert(Unescaped(m->str()));
  EXPECT_EQ(options, UsageOptions());

  // Each command has its own entry, each option its own entry among the options.
  const auto entries = [&page](const std::string& heading) {
    std::vector<std::string> tags;
    const std::vector<std::string> lines = Section(page, heading);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i] == ".TP") tags.push_back(Unescaped(lines[i + 1]));
    return tags;
  };
  const auto has_entry = [](const std::vector<std::string>& tags, const std::string& name) {
    for (const std::string& tag : tags)
      if (std::regex_search(tag, std::regex("(^|[ \"])" + name + "($|[ \",、])"))) return true;
    return false;
  };
  const std::vector<std::string> command_tags = entries(p.commands);
  for (const std::string& word : UsageCommands())
    EXPECT_TRUE(has_entry(command_tags, word)) << word << " has no entry in " << p.commands;
  const std::vector<std::string> option_tags = entries(p.options);
  for (const char* name : {"--timeout", "--keep", "--backup", "--log"})
    EXPECT_TRUE(has_entry(option_tags, name)) << name << " has no entry in " << p.options;

  // Exit statuses: the tags (".TP" then ".B N") of the section on them.
  std::vector<int> statuses;
  const std::vector<std::string> section = Section(page, p.statuses);
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    std::smatch m;
    if (section[i] == ".TP" && std::regex_match(section[i + 1], m, std::regex(R"(\.B (\d+))")))
      statuses.push_back(std::stoi(m[1].str()));
  }
  EXPECT_EQ(statuses, kStatuses);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManualPage,
    testing::Values(Page{"english", VREK_SOURCE_DIR "/linux/man/upvrek-cli.1", "SYNOPSIS",
                         "COMMANDS", "OPTIONS", "EXIT STATUS"},
                    Page{"chinese", VREK_SOURCE_DIR "/linux/man/zh_CN/upvrek-cli.1", "用法", "命令",
                         "选项", "退出状态"}),
    [](const testing::TestParamInfo<Page>& info) { return std::string(info.param.name); });

// The guide's table of exit statuses has a row for each status of upvrek-cli, and no other.
TEST(AdminGuide, TheTableOfExitStatusesHasEachStatus) {
  const std::string guide = vrektest::ReadFile(VREK_SOURCE_DIR "/docs/admin-guide.zh.md");
  const std::size_t table = guide.find("### 退出状态\n");
  ASSERT_NE(table, std::string::npos);
  std::istringstream in(guide.substr(table));
  std::vector<int> statuses;
  std::string line;
  std::getline(in, line);
  for (bool rows = false; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(\| (\d+) \|.*)"))) {
      rows = true;
      statuses.push_back(std::stoi(m[1].str()));
    } else if (rows || line.rfind("#", 0) == 0) {
      break;
    }
  }
  EXPECT_EQ(statuses, kStatuses);
}

// Whether `lines` match the guide's `example`: line for line, where a line "..." stands for any
// number of lines and a line ending in ", ..." for any line that begins as it does.
bool MatchesExample(const std::vector<std::string>& example, std::size_t e,
                    const std::vector<std::string>& lines, std::size_t l) {
  if (e == example.size()) return l == lines.size();
  const std::string& want = example[e];
  if (want.find_first_not_of(' ') != std::string::npos &&
      want.substr(want.find_first_not_of(' ')) == "...") {
    for (std::size_t skip = l; skip <= lines.size(); ++skip)
      if (MatchesExample(example, e + 1, lines, skip)) return true;
    return false;
  }
  if (l == lines.size()) return false;
  const std::string& have = lines[l];
  const bool cut = want.size() >= 5 && want.compare(want.size() - 5, 5, ", ...") == 0;
  if (cut ? have.compare(0, want.size() - 3, want, 0, want.size() - 3) != 0 : have != want)
    return false;
  return MatchesExample(example, e + 1, lines, l + 1);
}

// The guide's example of a plan, of the old register on the stand-in's SQL Server 2012, is what
// `upvrek-cli plan` prints for it: every line it shows, where it shows them.
TEST_F(ManualPages, TheGuidesPlanIsThePlanOfTheOldRegister) {
  const std::string guide = vrektest::ReadFile(VREK_SOURCE_DIR "/docs/admin-guide.zh.md");
  const std::string head = "```\n升级计划（只读取，不改变数据库）：\n";
  const std::size_t at = guide.find(head);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + 4, to = guide.find("\n```", from);
  ASSERT_NE(to, std::string::npos);
  const std::vector<std::string> example = vrektest::Lines(guide.substr(from, to - from + 1));

  standin::Database db;
  db.LoadScript(vrektest::ReadFixture("old_register.sql"));
  std::ostringstream out, err;
  ASSERT_EQ(
      vrekcli::RunCli(
          {"plan"}, [&db] { return std::make_unique<platform::StandinDriver>(db); }, out, err),
      0)
      << err.str();
  EXPECT_TRUE(MatchesExample(example, 0, vrektest::Lines(out.str()), 0)) << out.str();
}

}  // namespace
