// sqlstandin: the stand-in engine behind a TDS listener on 127.0.0.1, for tests and demos.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "json_log.h"
#include "listener.h"
#include "standin/collation.h"
#include "standin/server_version.h"
#include "tls.h"

namespace {

struct Options {
  uint16_t port = 0;
  std::vector<std::string> loads;
  std::string log_path;
  std::string save_path;
  standin::tds::ListenerConfig listener;
  const standin::ServerVersion* server = &standin::DefaultServerVersion();
  bool played = false;  // --sql-server was given
  const standin::Collation* collation = &standin::DefaultCollation();
  bool force_encryption = false;
  bool tls12 = false;
  // --role and --schema, by login as written, in the order given.
  std::vector<std::pair<std::string, standin::LoginRights>> rights;
};

std::string UsageText() {
  std::string years;
  for (std::string_view name : standin::ServerVersionNames()) {
    years += years.empty() ? "" : ", ";
    years += name;
  }
  // The roles, wrapped to the width of the text around them.
  std::string roles;
  std::size_t line = 0;
  for (standin::Role r : standin::AllRoles()) {
    const std::string_view name = standin::RoleName(r);
    if (!roles.empty()) {
      const bool wrap = line + 2 + name.size() > 60;
      roles += wrap ? ",\n                   " : ", ";
      line = wrap ? 0 : line + 2;
    }
    roles += name;
    line += name.size();
  }
  // The collations, the default named so, two to a line.
  std::string collations;
  const auto names = standin::CollationNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) collations += i % 2 == 0 ? ",\n                   " : ", ";
    collations += names[i];
    if (i == 0) collations += " (the default)";
  }
  return "usage: sqlstandin --port N [--sql-server YEAR [--force-encryption] [--tls 1.2]]\n"
         "                  [--login USER:PASSWORD]... [--role USER=ROLE[,ROLE...]]...\n"
         "                  [--schema USER=SCHEMA]... [--load FILE]... [--log FILE]\n"
         "                  [--save FILE] [--fail N[:NUMBER]] [--drop N] [--hold N]\n"
         "                  [--collation NAME]\n"
         "       sqlstandin --help\n"
         "\n"
         "--sql-server YEAR  play that SQL Server version: its PRELOGIN and LOGINACK versions,\n"
         "                   the highest TDS version it speaks, @@VERSION, SERVERPROPERTY and\n"
         "                   the functions and views it lacks. YEAR is one of\n"
         "                   " +
         years +
         ".\n"
         "                   Every version agrees on the lower of the client's TDS version\n"
         "                   and its own. From 2005 on it encrypts as SQL Server does, with a\n"
         "                   self-signed certificate: the login alone in TLS when the client\n"
         "                   offers encryption off, the whole session when it asks for it;\n"
         "                   2005 to 2014 speak TLS 1.0, 2016 and later TLS 1.2.\n"
         "                   Without it the stand-in is SQL Server 2012 SP1 (11.0.3128) that\n"
         "                   never encrypts, as before it played versions.\n"
         "--force-encryption answer ENCRYPT_REQ: the whole session in TLS, and a client that\n"
         "                   offers no encryption is refused (2005 and later).\n"
         "--tls 1.2          2008 to 2014 with their TLS 1.2 update: TLS 1.2 instead of 1.0\n"
         "                   (2005 has none; 2016 and later have it already).\n"
         "--collation NAME   the database's default collation, which the server has too: the\n"
         "                   code page of its char data, how its names and text compare, and\n"
         "                   what its new char columns take. NAME is one of\n"
         "                   " +
         collations +
         ".\n"
         "--role USER=ROLE[,ROLE...]\n"
         "                   the roles of the --login USER; ROLE is one of\n"
         "                   " +
         roles +
         ".\n"
         "                   Without it a login is sysadmin; sysadmin members are dbo.\n"
         "--schema USER=SCHEMA\n"
         "                   from SQL Server 2005 on, where USER's unqualified names are\n"
         "                   created and first looked up (a schema USER owns); without it dbo.\n"
         "                   On 2000 a user who is not dbo owns what it creates.\n";
}

// A refused command line gets the short synopsis that scripts and tests already know; --help
// gives the whole usage.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "sqlstandin: " << why << "\n"
            << "usage: sqlstandin --port N [--login USER:PASSWORD]... [--load FILE]...\n"
               "                  [--log FILE] [--save FILE] [--fail N[:NUMBER]] [--drop N]\n"
               "                  [--hold N]\n";
  std::exit(2);
}

std::optional<unsigned long> Number(const std::string& s, unsigned long max) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long v = std::stoul(s);
  if (v > max) return std::nullopt;
  return v;
}

// --role USER=ROLE[,ROLE...] and --schema USER=SCHEMA: what a --login is in the database.
void ParseRights(const std::string& arg, const std::string& value, Options& o) {
  const auto eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
    Usage(arg + (arg == "--role" ? " takes USER=ROLE[,ROLE...]" : " takes USER=SCHEMA"));
  const std::string user = value.substr(0, eq);
  auto it = std::find_if(o.rights.begin(), o.rights.end(),
                         [&](const auto& r) { return r.first == user; });
  if (it == o.rights.end()) it = o.rights.insert(o.rights.end(), {user, standin::LoginRights{}});
  if (arg == "--schema") {
    it->second.default_schema = value.substr(eq + 1);
    return;
  }
  const auto roles = standin::ParseRoleList(value.substr(eq + 1));
  if (!roles) Usage("--role: unknown role in " + value);
  it->second.roles = *roles;
}

// Every --role and --schema must name a login the server accepts.
void CheckRights(const Options& o) {
  for (const auto& [user, rights] : o.rights) {
    // Login names compare without regard to case, as the listener compares them.
    auto same = [](const std::string& a, const std::string& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
      });
    };
    bool known = o.listener.logins.empty() && same(user, "sa");
    for (const auto& [login, password] : o.listener.logins) known = known || same(login, user);
    if (!known) Usage(user + " has --role or --schema but no --login");
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << UsageText();
      std::exit(0);
    }
    if (arg == "--force-encryption") {
      o.force_encryption = true;
      continue;
    }
    if (i + 1 >= argc) Usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--port") {
      const auto p = Number(value, 65535);
      if (!p) Usage("bad port " + value);
      o.port = static_cast<uint16_t>(*p);
      have_port = true;
    } else if (arg == "--sql-server") {
      o.server = standin::FindServerVersion(value);
      if (o.server == nullptr) Usage("unknown SQL Server version " + value);
      o.played = true;
    } else if (arg == "--collation") {
      o.collation = standin::FindCollation(value);
      if (o.collation == nullptr) Usage("unknown collation " + value);
    } else if (arg == "--tls") {
      if (value != "1.2") Usage("--tls takes 1.2");
      o.tls12 = true;
    } else if (arg == "--login") {
      const auto colon = value.find(':');
      if (colon == std::string::npos || colon == 0) Usage("--login takes USER:PASSWORD");
      o.listener.logins.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (arg == "--role" || arg == "--schema") {
      ParseRights(arg, value, o);
    } else if (arg == "--load") {
      o.loads.push_back(value);
    } else if (arg == "--log") {
      o.log_path = value;
    } else if (arg == "--save") {
      o.save_path = value;
    } else if (arg == "--fail") {
      const auto colon = value.find(':');
      const auto n = Number(value.substr(0, colon), 1u << 30);
      if (!n || *n == 0) Usage("bad --fail " + value);
      o.listener.fail_seq = *n;
      if (colon != std::string::npos) {
        const auto e = Number(value.substr(colon + 1), 2147483647);
        if (!e) Usage("bad --fail " + value);
        o.listener.fail_number = static_cast<int>(*e);
      }
    } else if (arg == "--drop") {
      const auto n = Number(value, 1u << 30);
      if (!n || *n == 0) Usage("bad --drop " + value);
      o.listener.drop_seq = *n;
    } else if (arg == "--hold") {
      const auto n = Number(value, 1u << 30);
      if (!n || *n == 0) Usage("bad --hold " + value);
      o.listener.hold_seq = *n;
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (!have_port) Usage("--port is required");
  if (o.played) {
    std::string why;
    o.listener.encryption = standin::tds::PolicyFor(*o.server, o.force_encryption, o.tls12, why);
    if (!o.listener.encryption) Usage(why);
  } else if (o.force_encryption || o.tls12) {
    Usage("--force-encryption and --tls need --sql-server");
  }
  CheckRights(o);
  return o;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for SIGTERM or SIGINT, saves the database when asked to, and ends the process without
// waiting for connection threads.
void WaitForSignal(const sigset_t* signals, standin::Database* db, std::string save_path) {
  int sig = 0;
  sigwait(signals, &sig);
  int rc = 0;
  if (!save_path.empty()) {
    try {
      const std::string script = db->DumpScript();
      std::ofstream out(save_path, std::ios::binary | std::ios::trunc);
      out << script;
      out.close();
      if (!out) throw std::runtime_error("cannot write " + save_path);
    } catch (const std::exception& e) {
      std::cerr << "sqlstandin: save failed: " << e.what() << std::endl;
      rc = 1;
    }
  }
  std::fflush(nullptr);
  std::_Exit(rc);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // Blocked here so that every thread inherits the mask and only the waiter receives them.
  static sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  static standin::Database db;
  db.PlayServer(*o.server);
  db.SetCollation(*o.collation);
  for (const auto& [user, rights] : o.rights) db.DefineLogin(user, rights);
  // Every other login is sysadmin; the database knows it too, as IS_SRVROLEMEMBER asks of
  // another login. Defined after the others: sysadmin members are dbo and take no user id.
  for (const auto& login : o.listener.logins) {
    // Named: clang before 16 does not let a lambda capture a structured binding.
    const std::string& user = login.first;
    const bool has_rights = std::any_of(o.rights.begin(), o.rights.end(), [&](const auto& r) {
      return std::equal(r.first.begin(), r.first.end(), user.begin(), user.end(),
                        [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
    });
    if (!has_rights) db.DefineLogin(user, standin::LoginRights{});
  }
  std::unique_ptr<standin::tds::JsonLog> log;
  try {
    for (const std::string& path : o.loads) db.LoadScript(ReadFile(path));
    if (!o.log_path.empty()) log = std::make_unique<standin::tds::JsonLog>(o.log_path);
  } catch (const std::exception& e) {
    std::cerr << "sqlstandin: " << e.what() << std::endl;
    return 1;
  }
  o.listener.log = log.get();
  std::unique_ptr<standin::tds::Listener> listener;
  try {
    listener = std::make_unique<standin::tds::Listener>(db, o.listener);
    const uint16_t port = listener->Bind(o.port);
    std::thread(WaitForSignal, &signals, &db, o.save_path).detach();
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "sqlstandin: " << e.what() << std::endl;
    return 1;
  }
  listener->Run();
}
