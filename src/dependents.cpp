#include "dependents.h"

#include <map>
#include <set>

#include "halfdone.h"
#include "kept_copy.h"
#include "sqltext.h"

namespace upgrade {

namespace {

// "(select id from sysobjects where xtype = 'U' and name in ('lib_unit', ...))": the ids of the
// user tables the upgrade drops.
std::string DroppedIds() {
  std::string list;
  for (const std::string& t : DroppedTables()) list += (list.empty() ? "'" : ", '") + t + "'";
  return "(select id from sysobjects where xtype = 'U' and name in (" + list + "))";
}

Lines ForeignKeysSelect() {
  return {
      "select object_name(constid), object_name(fkeyid), object_name(rkeyid) from "
      "sysforeignkeys where rkeyid in " +
      DroppedIds() + " and fkeyid <> rkeyid"};
}

Lines BoundSelect() {
  return {
      "select object_name(id), object_name(depid), objectproperty(id, 'IsSchemaBound'), "
      "objectproperty(id, 'IsView') from sysdepends where depid in " +
      DroppedIds() +
      " and id in (select id from sysobjects where xtype in ('V', 'FN', 'IF', "
      "'TF'))"};
}

Lines GrantsSelect() {
  return {
      "select object_name(id), user_name(uid), action, protecttype from sysprotects where id "
      "in " +
      DroppedIds()};
}

Lines TriggersSelect() {
  return {
      "select name, object_name(parent_obj), id from sysobjects where xtype = 'TR' and "
      "parent_obj in " +
      DroppedIds()};
}

// sysprotects.action as the statement spells the permission; empty for one of no table.
std::string Permission(int action) {
  switch (action) {
    case 26:
      return "REFERENCES";
    case 193:
      return "SELECT";
    case 195:
      return "INSERT";
    case 196:
      return "DELETE";
    case 197:
      return "UPDATE";
  }
  return "";
}

// The name as the upgrade writes it, when `name` is one of the dropped tables (the catalog may
// spell it otherwise); else `name`.
std::string AsDropped(const std::string& name) {
  for (const std::string& t : DroppedTables())
    if (Lower(t) == Lower(name)) return t;
  return name;
}

std::string Text(const platform::TQuery& q, int field) {
  const platform::Variant v = q.Fields(field);
  return v.IsNull() ? std::string() : TrimRight(v.AsString());
}

std::string Bracketed(const std::string& name) {
  std::string out = "[";
  for (const char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string Grantee(const std::string& name) {
  return Lower(name) == "public" ? std::string("public") : Bracketed(name);
}

bool Of(const Dependent& d, const std::string& table) { return Lower(d.table) == Lower(table); }

// The trigger's text as one batch of the file: as the catalog holds it, right after a GO (the
// server keeps what precedes CREATE in its batch, comments too, as part of the definition), with a
// line break before the GO that ends it; commented out, and said so, when a line of it would end
// the batch early (the client tools split at such a line).
std::string TriggerBatch(const Dependent& d) {
  const std::string head = "\n-- " + d.table + " 的触发器 " + d.name;
  if (d.text.empty()) return head + "：数据库没有给出它的定义（可能是加密的），无法保存。\n";
  bool splits = false;
  std::size_t at = 0;
  while (at <= d.text.size()) {
    const std::size_t end = d.text.find('\n', at);
    const std::string line =
        d.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    splits = splits || (at > 0 && EndsBatch(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (splits) {
    std::string out = head +
                      "：它的定义中有一行会被当作批的结束（GO），不能原样执行；以下是它的定义，请修"
                      "改后再执行：\n";
    std::size_t from = 0;
    while (from < d.text.size()) {
      const std::size_t end = d.text.find('\n', from);
      out += "-- " +
             d.text.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
    }
    return out;
  }
  return head + "\nGO\n" + d.text + (d.text.back() != '\n' ? "\n" : "") + "GO\n";
}

}  // namespace

std::vector<std::string> DroppedTables() {
  std::vector<std::string> tables;
  std::set<std::string> seen;
  for (const Step* step : Steps())
    for (const Block& block : step->blocks)
      for (const Statement& s : block.statements)
        for (const Change& c : s.changes)
          if (c.kind == Change::Kind::DropTable && seen.insert(Lower(c.table)).second)
            tables.push_back(c.table);
  return tables;
}

bool BlocksDrop(const Dependent& d) {
  return d.kind == Dependent::Kind::ForeignKey || d.kind == Dependent::Kind::BoundView ||
         d.kind == Dependent::Kind::BoundFunction;
}

std::vector<Lines> DependentsSelects() {
  return {ForeignKeysSelect(), BoundSelect(), GrantsSelect(), TriggersSelect()};
}

Lines TriggerTextSelect() {
  return {
      "select id, colid, text from syscomments where id in (select id from sysobjects where "
      "xtype = 'TR' and parent_obj in " +
      DroppedIds() + ") order by id, colid"};
}

std::vector<Dependent> ReadDependents(platform::TQuery& query) {
  std::vector<Dependent> found;
  std::set<std::string> keys;
  // A key of several columns has a row each; a view reading several columns has a row each.
  auto once = [&found, &keys](Dependent d) {
    const bool fresh = keys.insert(std::to_string(static_cast<int>(d.kind)) + "\n" +
                                   Lower(d.table) + "\n" + Lower(d.name) + "\n" + d.permission)
                           .second;
    if (fresh) found.push_back(std::move(d));
    return fresh;
  };
  EachRow(query, ForeignKeysSelect(), [&](platform::TQuery& q) {
    once({Dependent::Kind::ForeignKey, AsDropped(Text(q, 2)), Text(q, 0), Text(q, 1)});
  });
  EachRow(query, BoundSelect(), [&](platform::TQuery& q) {
    // Not known to be unbound (NULL: the server does not say) counts as bound: the drop is
    // refused rather than left to fail half-way.
    const platform::Variant bound = q.Fields(2);
    if (!bound.IsNull() && bound.AsInteger() == 0) return;
    const platform::Variant view = q.Fields(3);
    const bool is_view = !view.IsNull() && view.AsInteger() == 1;
    once({is_view ? Dependent::Kind::BoundView : Dependent::Kind::BoundFunction,
          AsDropped(Text(q, 1)), Text(q, 0)});
  });
  EachRow(query, GrantsSelect(), [&](platform::TQuery& q) {
    const std::string permission = Permission(q.Fields(2).AsInteger());
    const int type = q.Fields(3).AsInteger();
    if (permission.empty() || (type != 204 && type != 205 && type != 206)) return;
    Dependent d{type == 206 ? Dependent::Kind::Deny : Dependent::Kind::Grant, AsDropped(Text(q, 0)),
                Text(q, 1)};
    d.permission = permission;
    d.grant_option = type == 204;
    once(std::move(d));
  });
  std::map<int, std::size_t> triggers;  // by object id: the index in `found`
  EachRow(query, TriggersSelect(), [&](platform::TQuery& q) {
    const std::size_t index = found.size();
    if (once({Dependent::Kind::Trigger, AsDropped(Text(q, 1)), Text(q, 0)}))
      triggers[q.Fields(2).AsInteger()] = index;
  });
  if (!triggers.empty())
    EachRow(query, TriggerTextSelect(), [&](platform::TQuery& q) {
      const auto t = triggers.find(q.Fields(0).AsInteger());
      if (t == triggers.end() || t->second >= found.size()) return;
      const platform::Variant text = q.Fields(2);
      if (!text.IsNull()) found[t->second].text += text.AsString();
    });
  return found;
}

std::string BlockedDropsMessage(const std::vector<BlockedDrop>& blocked) {
  std::string text =
      "升级无法执行，已在改动数据库之前停止，数据库没有任何改动：其他对象依赖于升级要删除并重建的表"
      "，"
      "SQL Server 会拒绝删除它们，升级将在那里中断：";
  for (const BlockedDrop& b : blocked) {
    const Dependent& d = b.dependent;
    text += "\n  “" + b.statement + "”：";
    switch (d.kind) {
      case Dependent::Kind::ForeignKey:
        text += "表 " + d.holder + " 的外键 " + d.name + " 引用 " + d.table + "（错误 3726）";
        break;
      case Dependent::Kind::BoundView:
        text += "视图 " + d.name + " 以 WITH SCHEMABINDING 绑定 " + d.table + "（错误 3729）";
        break;
      case Dependent::Kind::BoundFunction:
        text += "函数 " + d.name + " 以 WITH SCHEMABINDING 绑定 " + d.table + "（错误 3729）";
        break;
      default:
        break;
    }
  }
  return text +
         "\n请先删除这些外键、视图或函数（升级完成后可按新表重新建立，见管理员手册），然后重新升级"
         "。";
}

std::vector<std::string> LostWith(const std::string& table, const std::vector<Dependent>& all) {
  std::vector<std::string> lines;
  for (const Dependent& d : all) {
    if (!Of(d, table)) continue;
    if (d.kind == Dependent::Kind::Grant)
      lines.push_back("将丢失：" + table + " 上授予 " + d.name + " 的 " + d.permission + " 权限" +
                      (d.grant_option ? "（可转授）" : ""));
    else if (d.kind == Dependent::Kind::Deny)
      lines.push_back("将丢失：" + table + " 上拒绝 " + d.name + " 的 " + d.permission + " 权限");
    else if (d.kind == Dependent::Kind::Trigger)
      lines.push_back("将丢失：" + table + " 的触发器 " + d.name);
  }
  return lines;
}

std::string KeptExtrasPath(const std::string& kept_script) {
  const std::string stem =
      kept_script.size() >= 4 && kept_script.compare(kept_script.size() - 4, 4, ".sql") == 0
          ? kept_script.substr(0, kept_script.size() - 4)
          : kept_script;
  return stem + "_权限与触发器.sql";
}

std::string KeptExtrasHead(const std::string& started) {
  return "\xEF\xBB\xBF"
         "-- UpVrek 保存的权限与触发器：升级（" +
         started +
         " 开始）删除并重建下列各表时，随表一起删除的权限和触发器，按数据库中原有的定义。\n"
         "-- "
         "升级不会执行本文件。升级完成之后，请先确认它们对新表仍然合适（新表的列可能与旧表不同），"
         "然后在同一数据库中以执行升级的登录名执行本文件（例如 sqlcmd -d 数据库 -i 本文件，"
         "或在 SQL Server Management Studio 中打开后执行），即可恢复它们。\n"
         "-- 若原来只授予了部分列的权限，这里写的是整个表的权限，请执行之前改回列的权限。\n";
}

std::string KeptExtrasPart(const std::string& table, const std::vector<Dependent>& all) {
  std::string grants, triggers;
  for (const Dependent& d : all) {
    if (!Of(d, table)) continue;
    if (d.kind == Dependent::Kind::Grant || d.kind == Dependent::Kind::Deny)
      grants += std::string(d.kind == Dependent::Kind::Deny ? "DENY " : "GRANT ") + d.permission +
                " ON " + Bracketed(table) + " TO " + Grantee(d.name) +
                (d.grant_option ? " WITH GRANT OPTION" : "") + "\nGO\n";
    else if (d.kind == Dependent::Kind::Trigger)
      triggers += TriggerBatch(d);
  }
  return (grants.empty() ? std::string() : "\n-- " + table + " 上的权限\n" + grants) + triggers;
}

}  // namespace upgrade
