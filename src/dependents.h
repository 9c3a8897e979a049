// What depends on the tables the upgrade drops and creates anew (lib_unit, lib_lsoutorder,
// lib_people, lib_peopletmp), read before the run changes anything.
//
// Two kinds matter:
//   - what makes SQL Server refuse the drop: a FOREIGN KEY of another table that refers to it
//     (3726) and a view or function created WITH SCHEMABINDING that reads it (3729). The run
//     refuses before any change, naming each of them and the statement that would fail;
//   - what the drop takes with it, silently: the permissions granted (or denied) on the table and
//     its triggers. The run names each as a loss ("将丢失：…") and keeps them, as the catalog holds
//     them, in a second file beside its kept script (kept_copy.h): GRANT and DENY statements and
//     the CREATE TRIGGER texts, each its own batch, for an administrator to run after the upgrade.
//     Nothing of ours sends them.
// The reads are selects of the compatibility views every server from SQL Server 2000 on has:
// sysforeignkeys, sysdepends with OBJECTPROPERTY(id, 'IsSchemaBound'), sysprotects, sysobjects and
// syscomments, with OBJECT_NAME and USER_NAME for the names. From SQL Server 2005 on they show only
// what the login may see.
#pragma once

#include <string>
#include <vector>

#include "platform/database.h"
#include "upgrade_table.h"

namespace upgrade {

// The tables the upgrade's statements drop, each once, in the order the steps drop them.
std::vector<std::string> DroppedTables();

struct Dependent {
  enum class Kind {
    ForeignKey,     // name: the constraint; holder: the table that holds it
    BoundView,      // name: the view
    BoundFunction,  // name: the function
    Grant,          // name: the grantee (a user, a role or public); permission
    Deny,           // the same, denied
    Trigger,        // name: the trigger; text
  };
  Kind kind;
  std::string table;  // the dropped table it depends on, as the upgrade names it
  std::string name;
  std::string holder = {};
  std::string permission = {};  // SELECT, INSERT, UPDATE, DELETE, REFERENCES
  bool grant_option = false;    // Grant
  std::string text = {};        // Trigger: its definition, the rows of syscomments joined; empty
                                // when the catalog does not give it (an encrypted trigger)
};

// Whether the server refuses to drop the table while `d` exists.
bool BlocksDrop(const Dependent& d);

// The selects of the read, exactly as sent, in order; the trigger texts' is sent only when there
// are triggers.
std::vector<Lines> DependentsSelects();
Lines TriggerTextSelect();

// Every dependent of the dropped tables, by selects on `query`, which is left closed. Throws what
// the query throws.
std::vector<Dependent> ReadDependents(platform::TQuery& query);

// A drop the server would refuse: the statement and what makes it refuse.
struct BlockedDrop {
  std::string statement;  // the statement's text, as sent
  Dependent dependent;
};

// The refusal of a run that would meet these refused drops, naming each.
std::string BlockedDropsMessage(const std::vector<BlockedDrop>& blocked);

// The lines "将丢失：…" for what the drop of `table` takes with it, in the order read.
std::vector<std::string> LostWith(const std::string& table, const std::vector<Dependent>& all);

// The second file: the path beside a kept script ("….sql" gives "…_权限与触发器.sql"), its opening
// comments (UTF-8 byte-order mark first; `started` as "yyyy-mm-dd hh:mm:ss"), and the part of one
// table: its GRANT and DENY statements, then each trigger's text, each a batch ending in "GO"; a
// trigger's batch is its text alone, which the server keeps whole as the trigger's definition.
std::string KeptExtrasPath(const std::string& kept_script);
std::string KeptExtrasHead(const std::string& started);
std::string KeptExtrasPart(const std::string& table, const std::vector<Dependent>& all);

}  // namespace upgrade
