#include "server_version.h"

namespace vrekcli {

int MajorVersion(std::string_view product_version) {
  int major = 0;
  std::size_t i = 0;
  for (; i < product_version.size() && i < 3; ++i) {
    const char c = product_version[i];
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
  }
  const bool whole = i > 0 && (i == product_version.size() || product_version[i] == '.');
  return whole ? major : 0;
}

ServerVersion ReadServerVersion(platform::Connection& connection) {
  const platform::ResultSet rs = connection.Open(kProductVersionSelect);
  ServerVersion v;
  if (rs.RowCount() == 1 && rs.ColumnCount() == 1) v.product_version = rs.Value(0, 0).AsString();
  v.major = MajorVersion(v.product_version);
  if (v.major == 0)
    throw platform::EDatabaseError("服务器没有给出它的版本（SERVERPROPERTY('ProductVersion')）。");
  return v;
}

}  // namespace vrekcli
