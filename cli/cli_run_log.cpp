/*
 * Keeps the run log of run and repair: OpenLog creates its file before any connection, EndLog
 * closes it and reports a failed write on standard error, and FlushEachBatch decides whether each
 * echoed batch is flushed.
 */
#include "cli_run_log.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/private_file.h"

namespace vrekcli {

bool OpenLog(upgrade::RunLog& log, const std::string& path, const std::string& program,
             std::ostream& err) {
  // An empty path keeps no log and is not a failure.
  if (path.empty()) return true;
  try {
    log.Open(platform::CreatePrivateFile(path), program);
  } catch (const platform::EFileError& e) {
    err << "无法建立运行记录文件 " << e.Path() << "：" << e.Reason()
        << "。没有连接数据库，数据库没有任何改动。\n";
    return false;
  }
  return true;
}

void EndLog(upgrade::RunLog& log, const std::string& outcome, int status, std::ostream& err) {
  if (!log.IsOpen()) return;
  log.End(outcome, status, true);
  if (!log.WriteError().empty())
    err << "运行记录 " << log.Path() << " 不完整，写入时出错：" << log.WriteError() << "\n";
}

bool FlushEachBatch(const upgrade::RunLog& log) {
  // With no log open, every batch is flushed.
  if (!log.IsOpen()) return true;
#ifdef _WIN32
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_DISK;
#else
  struct stat st {};
  // Flushes unless standard output is a regular file; a failed fstat counts as not one.
  return fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
#endif
}

}  // namespace vrekcli
