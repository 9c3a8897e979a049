// What upvrek-cli says on standard error while it takes a backup and verifies it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vrektest {

// The progress of a backup of the database vrek to `file` that went well, appended as set
// `position`, and of its verification: the server's percents at every tenth (as the stand-in
// sends them, which FreeTDS hands over when the statement has ended), the durations written "N".
// SQL Server 2000 (`y2000`) takes a plain full backup, with a warning first, and verifies without
// percents.
inline std::string BackupProgress(const std::string& file, int position, bool y2000) {
  std::string err;
  if (y2000)
    err +=
        "注意：SQL Server 2000 没有仅复制备份。这次完整备份将成为此后差异备份的基准：之后的差异备份"
        "要与这次备份配套还原，不再以原有的完整备份为基准。\n";
  err += "正在把数据库 vrek 备份到服务器上的文件 " + file +
         (y2000 ? "（完整备份" : "（仅复制备份（COPY_ONLY），带校验和（CHECKSUM）") +
         "，追加为新的备份集）……\n";
  for (int p = 10; p <= 100; p += 10) err += "  已完成 " + std::to_string(p) + "%\n";
  err += "备份已写入，用时 N 秒。\n正在验证第 " + std::to_string(position) + " 个备份集……\n";
  if (!y2000)
    for (int p = 10; p <= 100; p += 10) err += "  已完成 " + std::to_string(p) + "%\n";
  return err + "验证通过，用时 N 秒。\n";
}

// The same, cut where the verification begins: what a backup that was written but not verified
// showed.
inline std::string BackupProgressUntilVerification(const std::string& file) {
  std::string progress = BackupProgress(file, 1, false);
  progress.resize(progress.find("正在验证"));
  return progress;
}

// The echo of a backup's batches on standard output.
inline std::string BackupEcho(const std::vector<std::string>& batches) {
  std::string out;
  for (std::size_t i = 0; i < batches.size(); ++i)
    out += "-- 备份 批 " + std::to_string(i + 1) + "\n" + batches[i] + "\n";
  return out;
}

// The line that ends a backup written and verified as set `position` of `file`.
inline std::string BackupVerified(const std::string& file, int position, bool y2000) {
  return "备份已写入并验证：服务器上的文件 " + file + " 中的第 " + std::to_string(position) +
         " 个备份集（" + (y2000 ? "完整备份" : "仅复制备份（COPY_ONLY），带校验和（CHECKSUM）") +
         "）。\n";
}

}  // namespace vrektest
