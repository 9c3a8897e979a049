// What depends on the tables a run drops (dependents.h): the refusal before any change of a drop
// the server would refuse, and the grants and triggers a drop takes, named and kept.
#include "frmUpVrekMain.h"
#include "sqltext.h"

namespace {

// The refused drops among `statements`: each drop of a table something blocks, once per blocker.
void AddBlocked(const std::vector<upgrade::Statement>& statements,
                const std::vector<upgrade::Dependent>& dependents,
                std::vector<upgrade::BlockedDrop>& blocked) {
  for (const upgrade::Statement& s : statements)
    for (const upgrade::Change& c : s.changes) {
      if (c.kind != upgrade::Change::Kind::DropTable) continue;
      for (const upgrade::Dependent& d : dependents)
        if (upgrade::BlocksDrop(d) && Lower(d.table) == Lower(c.table))
          blocked.push_back({upgrade::BatchText(s.lines), d});
    }
}

}  // namespace

bool TUpVrekMain::GuardLetsRun(const upgrade::Guard& guard) {
  if (guard.kind == upgrade::Guard::Kind::Mark && TableAbsent("ver_manage")) return true;
  return ProbeAbsent(qrTmp, upgrade::ProbeLines(guard));
}

void TUpVrekMain::RefuseBlockedDrops(const std::vector<upgrade::HalfDoneBlock>& repairing) {
  if (!run_begun_) BeginRun();
  if (!dependents_)
    dependents_ = ReadDependents ? ReadDependents(qrTmp) : std::vector<upgrade::Dependent>{};
  if (!steps_blocked_) {
    // A block is asked whether it would run only when something blocks one of its drops: the
    // usual run sends no probe of its own here.
    steps_blocked_.emplace();
    for (const upgrade::Step* step : upgrade::Steps())
      for (const upgrade::Block& block : step->blocks) {
        std::vector<upgrade::BlockedDrop> found;
        AddBlocked(block.statements, *dependents_, found);
        if (!found.empty() && GuardLetsRun(block.guard))
          steps_blocked_->insert(steps_blocked_->end(), found.begin(), found.end());
      }
  }
  std::vector<upgrade::BlockedDrop> blocked = *steps_blocked_;
  for (const upgrade::HalfDoneBlock& b : repairing) AddBlocked(b.repair, *dependents_, blocked);
  if (!blocked.empty()) throw EUpgradeError(upgrade::BlockedDropsMessage(blocked));
}

void TUpVrekMain::KeepDependents(const std::string& table) {
  if (!dependents_) return;
  const std::vector<std::string> lost = upgrade::LostWith(table, *dependents_);
  if (lost.empty()) return;
  if (kept_file_) {
    std::string made;  // the file, when this call made it
    try {
      if (!extras_file_) {
        const std::string path = upgrade::KeptExtrasPath(kept_file_->Path());
        auto file = CreateKeptFile(path);
        made = path;
        file->Write(upgrade::KeptExtrasHead(started_));
        extras_file_ = std::move(file);
      }
      extras_file_->Write(upgrade::KeptExtrasPart(table, *dependents_));
      extras_file_->Sync();
    } catch (const platform::EFileError& e) {
      // A file that holds nothing complete is not left behind.
      if (!made.empty()) {
        extras_file_.reset();
        platform::RemoveFile(made);
      }
      StopBeforeDrop(table, "的权限与触发器无法写入文件 " + e.Path() + "：" + e.Reason());
    }
  }
  Losses.insert(Losses.end(), lost.begin(), lost.end());
}
