#include "server_facts.h"

#include <cstdlib>

#include "sqltext.h"

namespace upgrade {

namespace {

// Whether the server itself refused a read, as opposed to the connection, the driver or a stop
// of the program failing it: a server's error has its number; a lost connection is SQLSTATE
// class 08, a cancelled batch HYT00 or HYT01.
bool ServerRefused(const platform::EDatabaseError& e) {
  const std::string& state = e.State();
  return e.Number() != 0 && state.rfind("08", 0) != 0 && state != "HYT00" && state != "HYT01";
}

// The open query's single row, its columns by position.
class Row {
 public:
  explicit Row(platform::TQuery& query) : query_(query) {
    if (query_.Eof()) throw platform::EDatabaseError("The server answered a read with no row");
  }
  std::string Text(int column) const { return TrimRight(Field(column).AsString()); }
  // HAS_PERMS_BY_NAME and IS_MEMBER answer NULL for what they cannot judge: not held.
  bool Flag(int column) const {
    const platform::Variant v = Field(column);
    return !v.IsNull() && v.AsInteger() != 0;
  }
  int Integer(int column) const {
    const platform::Variant v = Field(column);
    return v.IsNull() ? 0 : v.AsInteger();
  }

 private:
  platform::Variant Field(int column) const {
    if (column >= query_.FieldCount())
      throw platform::EDatabaseError("The server answered a read with too few columns");
    return query_.Fields(column);
  }
  platform::TQuery& query_;
};

void Open(platform::TQuery& query, const std::string& select) {
  query.SQL.Clear();
  query.SQL.Add(select);
  query.Open();
}

// The first line of @@VERSION, or empty when the server does not answer it either.
std::string Banner(platform::TQuery& query) {
  try {
    Open(query, BannerSelect());
    const std::string text = query.Eof() ? "" : Row(query).Text(0);
    query.Close();
    return TrimBlanks(text.substr(0, text.find('\n')));
  } catch (const platform::EDatabaseError& e) {
    query.Close();
    if (!ServerRefused(e)) throw;
    return "";
  }
}

// "'SERVERPROPERTY' is not a recognized function name."
constexpr int kUnknownFunction = 195;

// What @@VERSION begins with on every SQL Server.
bool IsSqlServer(const std::string& banner) { return banner.rfind("Microsoft SQL Server", 0) == 0; }

void Lack(ServerFacts& f, bool held, NeededRight right) {
  if (!held) f.lacking.push_back(right);
}

std::string RightText(NeededRight right) {
  switch (right) {
    case NeededRight::CreateTable:
      return "CREATE TABLE（在数据库中建表）";
    case NeededRight::Alter:
      return "架构 dbo 上的 ALTER（修改、删除 dbo 的表并为它们建索引）";
    case NeededRight::Select:
      return "SELECT（读取 dbo 的表）";
    case NeededRight::Insert:
      return "INSERT（向 dbo 的表写入行）";
    case NeededRight::Update:
      return "UPDATE（修改 dbo 的表中的行）";
  }
  return "";
}

// A name inside [...] of a T-SQL statement the administrator is told to run.
std::string Bracketed(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

const char kOwnerFix2000[] =
    "解决办法：在 SQL Server 2000 上请用 sa、sysadmin 角色的成员或数据库的所有者（dbo）登录升级。";
const char kClientUsesDbo[] = "，而客户端只使用 dbo 的表，会找不到新建的计量单位字典和人员。";

}  // namespace

std::string ServerFacts::Name() const {
  static const struct {
    int major, minor;
    const char* name;
  } kNames[] = {{8, -1, "2000"},  {9, -1, "2005"},  {10, 50, "2008 R2"}, {10, -1, "2008"},
                {11, -1, "2012"}, {12, -1, "2014"}, {13, -1, "2016"},    {14, -1, "2017"},
                {15, -1, "2019"}, {16, -1, "2022"}};
  for (const auto& n : kNames)
    if (n.major == major && (n.minor < 0 || n.minor == minor))
      return std::string("SQL Server ") + n.name + "（" + product_version + "）";
  return "SQL Server（" + product_version + "）";
}

std::string ServerFacts::Summary() const {
  if (!Supported())
    return product_version.empty() ? "不是 SQL Server 2000 或更新的版本"
                                   : "版本 " + product_version + "，早于 SQL Server 2000";
  return Name() + "；登录在数据库中是用户 " + user + "，新建的表属于 " + names_owner;
}

std::string VersionSelect() {
  return "select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))";
}

std::string BannerSelect() { return "select @@VERSION"; }

std::string LoginSelect(int major) {
  if (major < 9)
    return "select USER_NAME(), PERMISSIONS(), IS_MEMBER('db_owner'), IS_MEMBER('db_ddladmin'), "
           "IS_MEMBER('db_datareader'), IS_MEMBER('db_datawriter')";
  return "select USER_NAME(), SCHEMA_NAME(), HAS_PERMS_BY_NAME(DB_NAME(), 'DATABASE', 'CREATE "
         "TABLE'), HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'ALTER'), HAS_PERMS_BY_NAME('dbo', 'SCHEMA', "
         "'SELECT'), HAS_PERMS_BY_NAME('dbo', 'SCHEMA', 'INSERT'), HAS_PERMS_BY_NAME('dbo', "
         "'SCHEMA', 'UPDATE'), HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')";
}

ServerFacts ReadServerFacts(platform::TQuery& query) {
  ServerFacts f;
  try {
    Open(query, VersionSelect());
    f.product_version = Row(query).Text(0);
    query.Close();
  } catch (const platform::EDatabaseError& e) {
    query.Close();
    if (!ServerRefused(e)) throw;
    // 195: the function is unknown, as it is before SQL Server 2000. Any other error of a
    // server that calls itself SQL Server stays what it is.
    f.banner = Banner(query);
    if (e.Number() != kUnknownFunction && (f.banner.empty() || IsSqlServer(f.banner))) throw;
    return f;
  }
  char* end = nullptr;
  f.major = static_cast<int>(std::strtol(f.product_version.c_str(), &end, 10));
  if (*end == '.') f.minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  if (!f.Supported()) return f;

  Open(query, LoginSelect(f.major));
  struct CloseOnExit {
    platform::TQuery& query;
    ~CloseOnExit() { query.Close(); }
  } close{query};
  const Row row(query);
  f.user = row.Text(0);
  if (f.HasSchemas()) {
    f.names_owner = row.Text(1);
    Lack(f, row.Flag(2), NeededRight::CreateTable);
    Lack(f, row.Flag(3), NeededRight::Alter);
    Lack(f, row.Flag(4), NeededRight::Select);
    Lack(f, row.Flag(5), NeededRight::Insert);
    Lack(f, row.Flag(6), NeededRight::Update);
    f.sees_other_sessions = row.Flag(7);
  } else {
    // PERMISSIONS()'s bit 0x2 is CREATE TABLE; what the fixed roles hold on every table comes
    // with membership (dbo is a member of db_owner).
    f.names_owner = f.user;
    const bool owner = row.Flag(2);
    Lack(f, (row.Integer(1) & 0x2) != 0, NeededRight::CreateTable);
    Lack(f, owner || row.Flag(3), NeededRight::Alter);
    Lack(f, owner || row.Flag(4), NeededRight::Select);
    Lack(f, owner || row.Flag(5), NeededRight::Insert);
    Lack(f, owner || row.Flag(5), NeededRight::Update);
    f.sees_other_sessions = true;
  }
  return f;
}

std::vector<std::string> Refusals(const ServerFacts& f) {
  std::vector<std::string> refusals;
  if (!f.Supported()) {
    std::string why = f.product_version.empty()
                          ? std::string(
                                "服务器不是 SQL Server 2000 或更新的版本：它不认识读取版本号的 "
                                "SERVERPROPERTY('ProductVersion')")
                          : "服务器的版本是 " + f.product_version + "，早于 SQL Server 2000";
    if (!f.banner.empty()) why += "。它报告的版本是：" + f.banner;
    refusals.push_back(why +
                       "。\n解决办法：UpVrek 支持 SQL Server 2000 到 2022，请先把数据库迁移到"
                       "其中一个版本，再升级。");
    return refusals;
  }
  if (!f.lacking.empty()) {
    std::string text = "数据库用户 " + f.user + " 缺少升级所需的权限：";
    for (std::size_t i = 0; i < f.lacking.size(); ++i)
      text += (i ? "、" : "") + RightText(f.lacking[i]);
    text += "。\n";
    if (f.HasSchemas())
      text +=
          "解决办法：请用 db_owner 角色的成员、默认架构为 dbo 的登录升级（例如 sa），或由"
          "管理员把用户 " +
          f.user + " 加入 db_owner：EXEC sp_addrolemember 'db_owner', N'" + QuoteBody(f.user) +
          "'。";
    else
      text += kOwnerFix2000;
    refusals.push_back(text);
  }
  if (Lower(f.names_owner) != "dbo") {
    if (f.HasSchemas())
      refusals.push_back("数据库用户 " + f.user + " 的默认架构是 " + f.names_owner +
                         "，不是 dbo：升级新建的表会建在架构 " + f.names_owner + " 中" +
                         kClientUsesDbo + "\n解决办法：用数据库的所有者登录升级（例如 sa），或由" +
                         "管理员执行 ALTER USER " + Bracketed(f.user) +
                         " WITH DEFAULT_SCHEMA = dbo。");
    else
      refusals.push_back("登录在数据库中是用户 " + f.user +
                         "，不是数据库的所有者 dbo：在 SQL Server 2000 上，升级新建的表将属于 " +
                         f.user + kClientUsesDbo + "\n" + kOwnerFix2000);
  }
  return refusals;
}

std::string RefusalText(const std::vector<std::string>& refusals) {
  std::string text = "升级之前检查了服务器和登录，发现以下问题，数据库未作任何改动：";
  for (const std::string& r : refusals) text += "\n" + r;
  return text;
}

}  // namespace upgrade
