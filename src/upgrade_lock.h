// One upgrade at a time. Every run and every repair first takes an exclusive application lock
// on the database for its connection (owner Session: held until the program ends and its
// connection closes, however it ends). A program that cannot have it at once stops before it
// reads or changes anything else, with kLockBusy. The lock batch is the one request of the
// upgrade that is not a select; a plan never sends it as part of the run: it asks LockTestSelect
// instead, and on SQL Server 2000, which has sp_getapplock but not APPLOCK_TEST, it takes the
// lock with the same batch and at once releases it with LockReleaseBatch.
//
// The other sessions on the database can be listed (selects only) so that a run or a plan can
// warn about them; they do not stop anything. A login that may not see them (without VIEW SERVER
// STATE from SQL Server 2005 on) is told that it cannot, instead of hearing of none.
#pragma once

#include <string>
#include <vector>

#include "platform/database.h"

namespace upgrade {

// Why a run stopped at once: someone else holds the lock.
inline constexpr char kLockBusy[] = "另一个升级程序正在升级此数据库，请等它结束后再运行。";

// Takes the lock and selects sp_getapplock's return code (one row, one column without a name):
// 0 granted, 1 granted after waiting, negative refused.
std::string LockBatch();
// Whether the lock could be granted now, taking nothing: one row, 1 free, 0 held. From 2005 on.
std::string LockTestSelect();
// Releases the lock this session holds and selects sp_releaseapplock's return code.
std::string LockReleaseBatch();
// True for the codes sp_getapplock grants with.
inline bool LockGranted(int code) { return code == 0 || code == 1; }
// The return code of the open LockBatch (or of anything shaped like it).
int LockCode(const platform::TQuery& query);

// What a plan answers for LockBatch, which it must not keep: asks LockTestSelect over `server`
// (on SQL Server 2000, `applock_test` false: takes the lock with LockBatch and, when granted,
// releases it with LockReleaseBatch) and answers the code a run would get now (0 when free, -1
// when held); *free tells which.
platform::ResultSet PlannedLockAnswer(platform::Connection& server, bool applock_test, bool& free);

// The other sessions using this database: spid, hostname, program_name, by spid.
std::string OtherSessionsSelect();
struct OtherSession {
  int spid = 0;
  std::string host, program;  // without the blanks the server pads them with
};
// Opens OtherSessionsSelect on the query, reads it and closes it.
std::vector<OtherSession> ReadOtherSessions(platform::TQuery& query);
// The same from a result of OtherSessionsSelect.
std::vector<OtherSession> OtherSessionsFrom(const platform::ResultSet& result);
// The warning about them, lines without line ends; none when there are none:
//   "注意：另有 N 个连接正在使用此数据库：" then "  主机 H，程序 P" each, "（未提供）" for a
//   name the client did not give.
// When the login cannot see them (`visible` false), one line kCannotSeeOthers instead.
std::vector<std::string> DescribeOtherSessions(const std::vector<OtherSession>& others,
                                               bool visible = true);
inline constexpr char kCannotSeeOthers[] =
    "注意：这个登录没有 VIEW SERVER STATE 权限，只能看到自己的连接，无法检查是否还有其他连接正在"
    "使用此数据库；请在升级之前确认所有客户端程序都已退出。";

}  // namespace upgrade
