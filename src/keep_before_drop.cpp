// The kept copy of what a run destroys (kept_copy.h): the run's kept file, and the rows of each
// table read and written there before the drop is sent.
#include <cstdio>

#include "frmUpVrekMain.h"
#include "sqltext.h"

using platform::TQuery;

namespace {

// Rows are written in pieces of about this size, and the file synced once before the drop.
constexpr std::size_t kWriteChunk = 256 * 1024;

std::string Formatted(const std::tm& t, const char* format) {
  char buf[80];  // room for any int in each field
  std::snprintf(buf, sizeof buf, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace

void TUpVrekMain::BeginRun() {
  if (run_begun_) return;
  run_begun_ = true;
  const std::tm now = Now();
  stamp_ = Formatted(now, "%04d%02d%02d_%02d%02d%02d");
  started_ = Formatted(now, "%04d-%02d-%02d %02d:%02d:%02d");
  kept_file_.reset();
  kept_rows_ = false;
  KeptFile.clear();
  KeptExtrasFile.clear();
  Losses.clear();
  dependents_.reset();
  steps_blocked_.reset();
  extras_file_.reset();
  proof_table_.clear();
  kept_by_proof_.clear();
  proof_columns_.clear();
  OpenRunLog();
}

void TUpVrekMain::EndRun() {
  if (!run_begun_) return;
  run_begun_ = false;
  if (extras_file_) {
    KeptExtrasFile = extras_file_->Path();
    extras_file_.reset();
  }
  if (kept_file_) {
    const std::string path = kept_file_->Path();
    kept_file_.reset();
    // The kept script stays beside the grants and triggers kept, even without rows.
    if (kept_rows_ || !KeptExtrasFile.empty())
      KeptFile = path;
    else
      platform::RemoveFile(path);
  }
  if (!Log) return;
  Log->Note(KeptFile.empty() ? "本次运行没有删除有数据的表，没有保存副本。"
                             : "删除之前的数据保存在 " + KeptFile);
  if (!KeptExtrasFile.empty()) Log->Note("被删除的表上的权限与触发器保存在 " + KeptExtrasFile);
  if (!log_opened_) return;
  log_opened_ = false;
  if (run_outcome_)
    Log->End(run_outcome_->first, run_outcome_->second, false);
  else
    Log->Close();
  run_outcome_.reset();
}

std::string TUpVrekMain::KeepFolderMade() const {
  std::string folder = KeepFolder;
  if (folder.empty()) {
    const std::string documents = platform::DocumentsFolder();
    if (documents.empty()) throw platform::EFileError("UpVrek", "找不到用户的文档文件夹");
    folder = platform::JoinPath(documents, "UpVrek");
  }
  platform::MakePrivateFolder(folder);
  return folder;
}

void TUpVrekMain::OpenKeptFile() {
  if (kept_file_ || !CreateKeptFile) return;
  if (!run_begun_) BeginRun();
  std::string path;
  try {
    const std::string folder = KeepFolderMade();
    for (int n = 1;; ++n) {
      path = platform::JoinPath(
          folder, "UpVrek_kept_" + stamp_ + (n > 1 ? "_" + std::to_string(n) : "") + ".sql");
      try {
        kept_file_ = CreateKeptFile(path);
        break;
      } catch (const platform::EFileError& e) {
        if (n == 10000 || e.Reason() != "文件已经存在") throw;
      }
    }
    kept_file_->Write(upgrade::KeptScriptHead(started_));
    kept_file_->Sync();
  } catch (const platform::EFileError& e) {
    kept_file_.reset();
    if (!path.empty()) platform::RemoveFile(path);
    throw EUpgradeError("无法建立保存删除前数据的文件 " + e.Path() + "：" + e.Reason() +
                        "。升级在改动数据库之前停止，数据库没有任何改动。请换一个可以写入的文件夹"
                        "（upvrek-cli 用 --keep 指定）或排除原因后重新升级。");
  }
}

std::vector<upgrade::KeptColumn> TUpVrekMain::ReadKeptColumns(const std::string& table) {
  std::vector<upgrade::KeptColumn> columns;
  upgrade::EachRow(qrTmp, upgrade::KeptColumnsSelect(table),
                   [&columns](TQuery& q) { columns.push_back(upgrade::KeptColumnOf(q)); });
  for (upgrade::KeptColumn& c : columns) {
    if (!c.identity) continue;
    upgrade::EachRow(qrTmp, upgrade::KeptIdentitySelect(table), [&c](TQuery& q) {
      if (q.FieldCount() < 2 || q.Fields(0).IsNull() || q.Fields(1).IsNull()) return;
      c.seed = q.Fields(0).AsString();
      c.increment = q.Fields(1).AsString();
    });
  }
  return columns;
}

void TUpVrekMain::KeepBeforeDrop(const std::string& table) {
  if (Lower(kept_by_proof_) == Lower(table)) {
    kept_by_proof_.clear();
    return;
  }
  const std::vector<upgrade::KeptColumn> columns = ReadKeptColumns(table);
  if (columns.empty()) return;
  qrTmp.SQL.Clear();
  qrTmp.SQL.Add("select * from " + table);
  qrTmp.Open();
  try {
    KeepRows(table, columns, qrTmp);
  } catch (...) {
    qrTmp.Close();
    throw;
  }
  qrTmp.Close();
}

void TUpVrekMain::KeepRows(const std::string& table,
                           const std::vector<upgrade::KeptColumn>& columns, TQuery& rows) {
  if (rows.Eof()) return;
  OpenKeptFile();
  upgrade::LossCount losses(table, columns);
  std::unique_ptr<upgrade::KeptScript> script;
  std::string pending;
  try {
    const std::string side = upgrade::SideTableName(table, stamp_, [this](const std::string& name) {
      return ObjectNames.count(Lower(name)) > 0;
    });
    ObjectNames.insert(Lower(side));
    script = std::make_unique<upgrade::KeptScript>(table, side, columns);
    if (kept_file_) pending = script->Begin();
    std::vector<platform::Variant> values(columns.size());
    std::vector<int> at(columns.size());  // each column's place in the rows, looked up once
    for (std::size_t i = 0; i < columns.size(); ++i) {
      at[i] = rows.FieldIndex(columns[i].name);
      if (at[i] < 0) (void)rows.FieldByName(columns[i].name);  // throws its error
    }
    for (; !rows.Eof(); rows.Next()) {
      for (std::size_t i = 0; i < columns.size(); ++i) values[i] = rows.Fields(at[i]);
      losses.Add(values);
      if (!kept_file_) continue;
      script->AppendRow(values, pending);
      if (pending.size() >= kWriteChunk) {
        kept_file_->Write(pending);
        pending.clear();
      }
    }
    if (kept_file_) {
      kept_file_->Write(pending + script->End());
      kept_file_->Sync();
      kept_rows_ = true;
    }
  } catch (const platform::EFileError& e) {
    StopBeforeDrop(table, "无法把它删除之前的数据写入文件 " + e.Path() + "：" + e.Reason());
  } catch (const upgrade::EKeptCopyError& e) {
    StopBeforeDrop(table, std::string("它删除之前的数据无法保存：") + e.what());
  }
  for (std::string& line : losses.Lines()) {
    if (Log) Log->Note(line);
    Losses.push_back(std::move(line));
  }
}

void TUpVrekMain::StopBeforeDrop(const std::string& table, const std::string& why) {
  throw EUpgradeError("表 " + table + " " + why + "。升级已在删除 " + table + " 之前停止，" +
                      table +
                      " 没有被删除。排除原因后再次升级（upvrek-cli repair，或再次开始升级并选择"
                      "立即修复）即可完成。");
}
