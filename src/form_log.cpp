// The window's part in the log of its runs (run_log.h): opening a log of its own, the findings of
// its checks, and the end.
#include "frmUpVrekMain.h"

void TUpVrekMain::OpenRunLog() {
  log_opened_ = false;
  run_outcome_.reset();
  if (!Log || Log->IsOpen() || !CreateLogFile) return;
  try {
    const std::string folder = KeepFolderMade();
    for (int n = 1;; ++n) {
      try {
        Log->Open(CreateLogFile(platform::JoinPath(folder, upgrade::RunLogName(stamp_, n))),
                  "UpVrek");
        break;
      } catch (const platform::EFileError& e) {
        if (n == 10000 || e.Reason() != "文件已经存在") throw;
      }
    }
  } catch (const platform::EFileError&) {
    // A log is a record, not a safeguard: the run goes on without one, and the boxes stay as
    // they are. A folder that cannot be written stops the run anyway at its first change, when
    // the kept file cannot be made there.
    return;
  }
  log_opened_ = true;
}

void TUpVrekMain::FinishRun(const std::string& outcome, int status) {
  run_outcome_.emplace(outcome, status);
  EndRun();
}

void TUpVrekMain::LogFindings(const std::string& head,
                              const std::vector<upgrade::HalfDoneBlock>& found) {
  if (!Log) return;
  if (found.empty())
    Log->Note("检查未完成的部分：没有未完成的部分");
  else
    Log->Note(head, upgrade::DescribeHalfDone(found));
}
