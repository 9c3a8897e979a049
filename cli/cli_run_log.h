// `upvrek-cli run --log FILE` and `repair --log FILE`: the run's log (run_log.h) in FILE, which
// must not exist yet. It is made before the connection, so that a run that cannot keep its log
// changes nothing, and ended with what the run said last and its exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "run_log.h"

namespace vrekcli {

// Opens `log` in the new file `path` for `program` ("upvrek-cli run"); nothing when `path` is
// empty. False, having said why on `err`, when the file cannot be made.
bool OpenLog(upgrade::RunLog& log, const std::string& path, const std::string& program,
             std::ostream& err);

// Ends an open log with the run's last words and its exit status; says on `err` when the log
// stopped short (a write the system refused).
void EndLog(upgrade::RunLog& log, const std::string& outcome, int status, std::ostream& err);

// Whether the echo of each batch on standard output is flushed as the batch is printed: yes,
// unless the log is open (it holds each batch before it is sent) and standard output is a file on
// disk, which nobody reads batch by batch; the echo then reaches it in pieces and at the end, and
// a batch costs the run one write instead of two. A terminal or a pipe gets every batch at once.
bool FlushEachBatch(const upgrade::RunLog& log);

}  // namespace vrekcli
