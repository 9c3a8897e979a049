// Why a connection failed, as upvrek-cli says it under the fixed message of a failed connection:
// the driver's own records and, for the causes a site meets, what to check. Hints are keyed on
// SQLSTATEs and error numbers, never on the drivers' texts, which come in the client's and the
// server's languages:
//   IM002               no data source of that name
//   18456               the server refused the login; the client always sees state 1, the
//                       server's error log has the state that tells why
//   18470               the login is disabled (and the password was right)
//   18452               the server takes Windows logins only (SQL Server 2000 says so)
//   20009, 20003        FreeTDS reached no server: wrong address or port, a server not running or
//                       not listening on TCP, a firewall, or a named instance
//   20013               FreeTDS cannot resolve the server's name
//   20002               FreeTDS connected but the login's handshake failed: most often
//                       encryption (TLS), see the guide's section on it
// The records never hold the password: TDatabase replaces it before the error leaves the
// connection.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace vrekcli {

// The lines (without line ends) to print under the fixed message: "驱动程序报告：", one line per
// record ("  SQLSTATE S，错误 N：text"), then one line per hint ("提示：…").
std::vector<std::string> DescribeConnectFailure(const std::exception& error);

}  // namespace vrekcli
