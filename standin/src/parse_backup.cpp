// USE, BACKUP DATABASE and RESTORE, with the options the stand-in models. An option the version
// played does not know is refused as SQL Server refuses it, when the batch is compiled: 155
// "'X' is not a recognized BACKUP option." (state 1 for a bare word, 2 for word = value), so
// SQL Server 2000 refuses COPY_ONLY and CHECKSUM. Options SQL Server knows but the stand-in does
// not model (DIFFERENTIAL, COMPRESSION, MOVE, NORECOVERY, ...) are refused the same way.
// docs/standin-versions.md ("Backups") gives the sources.
#include <functional>
#include <initializer_list>

#include "errors.h"
#include "parser_impl.h"
#include "text.h"

namespace standin {
namespace {

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (SameName(word, w)) return true;
  return false;
}

}  // namespace

StatementBody Parser::ParseUse() {
  ExpectWord("use");
  UseDatabase u;
  u.database = ParseSimpleName();
  return u;
}

std::string Parser::ParseDisk() {
  ExpectWord("disk");
  ExpectSymbol("=");
  const Token& t = Peek();
  if (t.kind != Token::Kind::String) Fail();
  Next();
  return t.text;
}

void Parser::ParseOptions(const char* statement,
                          const std::function<bool(const Token& word, bool valued)>& take) {
  do {
    const Token& word = Peek();
    if (word.kind != Token::Kind::Word) Fail();
    Next();
    const bool valued = Peek().IsSymbol("=");
    if (!take(word, valued))
      throw err::BatchError(155, 15, valued ? 2 : 1,
                            "'" + word.text + "' is not a recognized " + statement + " option.");
  } while (AcceptSymbol(","));
}

StatementBody Parser::ParseBackup() {
  ExpectWord("backup");
  ExpectWord("database");
  Backup b;
  b.database = ParseSimpleName();
  ExpectWord("to");
  b.disk = ParseDisk();
  if (!AcceptWord("with")) return b;
  const bool since2005 = server_.major >= 9;
  ParseOptions("BACKUP", [&](const Token& word, bool valued) {
    if (!valued) {
      if (SameName(word.text, "init")) {
        b.init = true;
      } else if (SameName(word.text, "format")) {
        b.format = true;
      } else if (SameName(word.text, "stats")) {
        b.stats = 10;
      } else if (since2005 && SameName(word.text, "copy_only")) {
        b.copy_only = true;
      } else if (since2005 && SameName(word.text, "checksum")) {
        b.checksum = true;
      } else if (since2005 && SameName(word.text, "no_checksum")) {
        b.checksum = false;
      } else {
        return OneOf(word.text, {"noinit", "noformat", "skip", "noskip", "rewind", "norewind",
                                 "unload", "nounload"});
      }
      return true;
    }
    if (!OneOf(word.text, {"stats", "name", "description"})) return false;
    Next();  // =
    const Token& value = Peek();
    if (SameName(word.text, "stats")) {
      const int64_t n = ParseInteger();
      if (n < 1 || n > 100) Fail();
      b.stats = static_cast<int>(n);
    } else {
      if (value.kind != Token::Kind::String) Fail();
      Next();
      (SameName(word.text, "name") ? b.name : b.description) = value.text;
    }
    return true;
  });
  return b;
}

StatementBody Parser::ParseRestore() {
  ExpectWord("restore");
  Restore r;
  if (AcceptWord("headeronly")) {
    r.kind = Restore::Kind::HeaderOnly;
  } else if (AcceptWord("verifyonly")) {
    r.kind = Restore::Kind::VerifyOnly;
  } else {
    ExpectWord("database");
    r.kind = Restore::Kind::Database;
    r.database = ParseSimpleName();
  }
  ExpectWord("from");
  r.disk = ParseDisk();
  if (!AcceptWord("with")) return r;
  const bool since2005 = server_.major >= 9;
  const bool database = r.kind == Restore::Kind::Database;
  const bool verify = r.kind == Restore::Kind::VerifyOnly;
  ParseOptions("RESTORE", [&](const Token& word, bool valued) {
    // SQL Server 2000's VERIFYONLY takes no STATS; its RESTORE DATABASE does.
    const bool stats = SameName(word.text, "stats") && (database || (verify && since2005));
    if (!valued) {
      if (stats) {
        r.stats = 10;
      } else if (database && SameName(word.text, "replace")) {
        r.replace = true;
      } else if (since2005 && SameName(word.text, "checksum")) {
        r.checksum = true;
      } else if (since2005 && SameName(word.text, "no_checksum")) {
        r.no_checksum = true;
      } else {
        return (database && SameName(word.text, "recovery")) ||
               (verify && SameName(word.text, "loadhistory")) ||
               OneOf(word.text, {"rewind", "norewind", "unload", "nounload"});
      }
      return true;
    }
    if (!stats && !SameName(word.text, "file")) return false;
    Next();  // =
    const int64_t n = ParseInteger();
    if (stats) {
      if (n < 1 || n > 100) Fail();
      r.stats = static_cast<int>(n);
    } else {
      if (n > 32767 || n < -32768) Fail();
      r.file = static_cast<int>(n);
    }
    return true;
  });
  if (r.checksum && r.no_checksum) Fail();
  return r;
}

}  // namespace standin
