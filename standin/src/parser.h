// Parses a batch into statements. Anything outside the subset is refused the way the server
// refuses invalid syntax: SqlError 102 / 156 (thrown), naming the token where parsing failed.
#pragma once

#include <string_view>
#include <vector>

#include "ast.h"
#include "standin/collation.h"
#include "standin/server_version.h"

namespace standin {

// What exists depends on the server version played: functions it lacks are refused as that
// version refuses them, and @@VERSION and SERVERPROPERTY are its constants. Text literals take
// the database's collation: '...' its code page ('?' for what it lacks), N'...' is Unicode; and
// variable names compare under it (the server's, which the stand-in's database shares).
std::vector<Statement> ParseBatch(std::string_view batch_utf8,
                                  const ServerVersion& server = DefaultServerVersion(),
                                  const Collation& collation = DefaultCollation());

}  // namespace standin
