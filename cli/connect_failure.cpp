#include "connect_failure.h"

#include "platform/database.h"

namespace vrekcli {

namespace {

// One hint and what calls for it: a SQLSTATE or a native error number in any record.
struct Hint {
  const char* state;  // "" when the number decides
  std::vector<int> numbers;
  const char* text;
};

// FreeTDS's numbers are its own (TDSECONN 20009, TDSETIME 20003, TDSEUHST 20013, TDSEFCON 20002;
// as its ODBC driver reports them, seen against the stand-in for a closed port, an unknown host
// and a refused TLS handshake); the server's are SQL Server's (the 18456 page of Microsoft's
// documentation for the states of the error log).
const Hint kHints[] = {
    {"IM002",
     {},
     "提示：没有这个名称的 ODBC 数据源。设置中的 ODBCNAME 必须是已定义的数据源的名称：Linux 上是 "
     "/etc/odbc.ini 或 ~/.odbc.ini 中方括号里的名称（odbcinst -q -s 列出全部），Windows 上用 32 "
     "位的"
     "“ODBC 数据源管理程序”查看（见管理员指南第 2 节）。"},
    {"",
     {18456},
     "提示：服务器拒绝了这个登录（错误 18456）。为了安全，客户端看到的状态总是 1；原因只写在服务器"
     "的错误日志中（Management Studio 的“管理 → SQL Server 日志”，或服务器上的 ERRORLOG 文件），"
     "按那里的状态判断：8 口令错误；7 登录已被禁用，而且口令错误；58 服务器只接受 Windows "
     "身份验证；2 或 5 没有这个登录名。登录被禁用而口令正确时，错误是 18470。请先检查设置中用户名"
     "和口令的编码（可以用 upvrek-cli encode 重新生成）。"},
    {"",
     {18470},
     "提示：这个登录已被禁用（错误 18470）。请服务器管理员启用它（ALTER LOGIN [登录名] ENABLE），"
     "或者改用另一个登录。"},
    {"",
     {18452},
     "提示：服务器只接受 Windows 身份验证（错误 18452，SQL Server 2000 这样报告）。请服务器管理员"
     "在服务器属性的“安全性”页把身份验证改为“SQL Server 和 Windows”，然后重新启动 SQL Server "
     "服务。"},
    {"",
     {20009, 20003},
     "提示：没有连上服务器。请检查：数据源中的 Server 和 Port 是否正确；SQL Server 服务是否在运行；"
     "它是否启用了 TCP/IP 协议（SQL Server 配置管理器）；防火墙是否放行这个端口（默认 1433）。"
     "命名实例（例如 服务器\\VREK）通常不在 1433 端口上：在数据源中写 Instance = VREK（FreeTDS "
     "通过服务器上 UDP 1434 端口的 SQL Server Browser 服务找到它），或者写这个实例的端口 Port = "
     "端口号。"},
    {"", {20013}, "提示：找不到数据源中 Server 所写的主机：请写正确的主机名或 IP 地址。"},
    {"",
     {20002},
     "提示：已经连上服务器，但登录之前的握手失败。最常见的原因是连接的加密（TLS）：服务器强制加密"
     "而数据源写了 Encryption = off，或者客户端拒绝了服务器的 TLS 版本（例如 SQL Server 2005 到 "
     "2014 只有 TLS 1.0）。请对照管理员指南“连接的加密（TLS）”一节的表检查数据源的 Encryption。"},
};

bool Calls(const Hint& hint, const platform::DiagnosticRecord& r) {
  if (*hint.state) return r.state == hint.state;
  for (int n : hint.numbers)
    if (r.number == n) return true;
  return false;
}

}  // namespace

std::vector<std::string> DescribeConnectFailure(const std::exception& error) {
  std::vector<std::string> lines = {"驱动程序报告："};
  const auto* e = dynamic_cast<const platform::EDatabaseError*>(&error);
  if (!e) {
    lines.push_back(std::string("  ") + error.what());
    return lines;
  }
  for (const platform::DiagnosticRecord& r : e->Records()) {
    std::string line = "  ";
    if (!r.state.empty()) line += "SQLSTATE " + r.state;
    if (r.number != 0)
      line += (r.state.empty() ? "" : "，") + std::string("错误 ") + std::to_string(r.number);
    if (line.size() > 2) line += "：";
    lines.push_back(line + r.text);
  }
  for (const Hint& hint : kHints)
    for (const platform::DiagnosticRecord& r : e->Records())
      if (Calls(hint, r)) {
        lines.push_back(hint.text);
        break;
      }
  return lines;
}

}  // namespace vrekcli
