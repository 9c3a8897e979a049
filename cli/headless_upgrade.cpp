#include "headless_upgrade.h"

#include <exception>

#include "UpVrek.h"
#include "connect_failure.h"
#include "dmToolsData.h"
#include "frmUpVrekMain.h"
#include "platform/registry.h"
#include "unTools.h"

namespace vrekcli {

namespace {
int quiet_warnings = 0;  // QuietSettingsWarning objects alive
}  // namespace

QuietSettingsWarning::QuietSettingsWarning() { ++quiet_warnings; }
QuietSettingsWarning::~QuietSettingsWarning() { --quiet_warnings; }

HeadlessUpgrade::HeadlessUpgrade(platform::Driver& driver, std::ostream& err) : app_(gui_) {
  gui_.Answer = [](const platform::ShownMessageBox& box) {
    return box.buttons == platform::MsgButtons::YesNo ? platform::MsgResult::No
                                                      : platform::MsgResult::Ok;
  };
  app_.Title = kApplicationTitle;
  try {
    app_.CreateForm<TdbToolsMain>(
        app_, driver, [] { return platform::CreateRegistry(); },
        [&err](const std::string& warning) {
          if (quiet_warnings == 0) err << "警告：" << warning << "。\n";
        });
  } catch (const platform::ESettingsError& e) {
    err << "读取设置失败：" << e.Reason() << "。\n" << kConnectFailed << '\n';
    return;
  } catch (const std::exception& e) {
    err << kConnectFailed << '\n';
    for (const std::string& line : DescribeConnectFailure(e)) err << line << '\n';
    return;
  }
  connected_ = ConnectMessage == "OK";
  if (!connected_) err << kConnectFailed << '\n';
}

HeadlessUpgrade::Ended HeadlessUpgrade::ClickStart(TUpVrekMain& form) {
  Ended ended;
  gui_.ClearShown();
  app_.Click(form.btUp);
  for (const platform::ShownMessageBox& box : gui_.Shown()) {
    if (box.icon == platform::MsgIcon::Error)
      ended.error = box.text;
    else if (box.icon != platform::MsgIcon::Question)
      ended.done = box.text;
  }
  return ended;
}

void PrintKept(const std::string& kept_file, const std::vector<std::string>& losses,
               std::ostream& err, const std::string& kept_extras) {
  if (kept_file.empty()) return;
  err << "升级删除的数据已保存在 " << kept_file
      << "（T-SQL 脚本；其中有人员数据，请像保管数据库备份一样保管）：\n";
  for (const std::string& line : losses) err << "  " << line.substr(line.find("：") + 3) << '\n';
  if (!kept_extras.empty())
    err << "  其中随表删除的权限与触发器另存在 " << kept_extras
        << "：升级不会执行它；确认之后由管理员执行，即可恢复它们（见管理员手册）\n";
  err << std::flush;
}

std::string BatchHeader(std::size_t number) { return "-- 批 " + std::to_string(number); }

}  // namespace vrekcli
