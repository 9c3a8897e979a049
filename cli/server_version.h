// Which SQL Server our programs talk to, read the one way every version from 2000 on answers.
#pragma once

#include <string>
#include <string_view>

#include "platform/database.h"

namespace vrekcli {

// The select that reads it: SERVERPROPERTY exists from SQL Server 2000 on, and the CAST gives
// every driver a character column rather than a sql_variant.
inline constexpr char kProductVersionSelect[] =
    "select CAST(SERVERPROPERTY('ProductVersion') AS varchar(128))";

struct ServerVersion {
  std::string product_version;  // "16.0.1000.6", "8.00.2039"
  int major = 0;                // 8 is SQL Server 2000, 9 2005, 10 2008 and 2008 R2, ... 16 2022
};

// Sends kProductVersionSelect over `connection`. Throws what the connection throws, and
// platform::EDatabaseError when the answer is no product version.
ServerVersion ReadServerVersion(platform::Connection& connection);

// The major version of a product version text ("10.50.6000.34" gives 10); 0 when it has none.
int MajorVersion(std::string_view product_version);

}  // namespace vrekcli
