// What depends on the dropped tables, read from the catalog's rows as a server answers them and
// written out: the dependents found (one per key, view, grant or trigger, however many rows the
// catalog gives it), the refusal, the losses and the second kept file, each compared whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dependents.h"
#include "fake_driver.h"

using platform::ResultSet;
using platform::Variant;

namespace {

Variant T(const char* s) { return Variant::Text(s); }
Variant I(int v) { return Variant::Integer(v); }

// A dependent on one line: kind, table, name, holder, permission, grant option, text.
std::string Line(const upgrade::Dependent& d) {
  static const char* const kKinds[] = {"key", "view", "function", "grant", "deny", "trigger"};
  return std::string(kKinds[static_cast<int>(d.kind)]) + "|" + d.table + "|" + d.name + "|" +
         d.holder + "|" + d.permission + "|" + (d.grant_option ? "with grant" : "") + "|" + d.text;
}

struct Read : ::testing::Test, FakeWindow {
  // Rows as a server gives them: a key of two columns (two rows), a schema-bound view reading two
  // columns, a view the server does not say is bound (NULL), an unbound one, grants of every
  // kind and an EXECUTE that is no table's, a trigger whose definition takes two rows and one
  // whose definition the catalog does not give.
  void SetUp() override {
    Open();
    const std::vector<upgrade::Lines> selects = upgrade::DependentsSelects();
    ASSERT_EQ(selects.size(), 4u);
    driver.answer = [selects](const std::string& batch) {
      if (batch == upgrade::BatchText(selects[0]))
        return ResultSet({"", "", ""}, {{T("FK_duty_people"), T("lib_duty"), T("LIB_PEOPLE")},
                                        {T("FK_duty_people"), T("lib_duty"), T("LIB_PEOPLE")}});
      if (batch == upgrade::BatchText(selects[1]))
        return ResultSet({"", "", "", ""}, {{T("v_unit"), T("lib_unit"), I(1), I(1)},
                                            {T("v_unit"), T("lib_unit"), I(1), I(1)},
                                            {T("f_orders"), T("lib_lsoutorder"), Variant(), I(0)},
                                            {T("v_plain"), T("lib_unit"), I(0), I(1)}});
      if (batch == upgrade::BatchText(selects[2]))
        return ResultSet({"", "", "action", "protecttype"},
                         {{T("lib_people"), T("clerk"), I(193), I(205)},
                          {T("lib_people"), T("clerk"), I(197), I(206)},
                          {T("lib_people"), T("a]b"), I(195), I(204)},
                          {T("lib_people"), T("public"), I(26), I(205)},
                          {T("lib_people"), T("clerk"), I(224), I(205)}});
      if (batch == upgrade::BatchText(selects[3]))
        return ResultSet({"name", "", "id"}, {{T("tr_audit"), T("lib_people"), I(101)},
                                              {T("tr_secret"), T("lib_people"), I(102)}});
      if (batch == upgrade::BatchText(upgrade::TriggerTextSelect()))
        return ResultSet(
            {"id", "colid", "text"},
            {{I(101), I(1), T("create trigger tr_audit on lib_people for delete as\n")},
             {I(101), I(2), T("select 1\ngo\nselect 2")}});
      return Rows(0);
    };
  }
};

TEST_F(Read, OneDependentEachAsTheCatalogGivesThem) {
  const std::vector<upgrade::Dependent> found = upgrade::ReadDependents(form->qrTmp);
  std::vector<std::string> lines;
  for (const upgrade::Dependent& d : found) lines.push_back(Line(d));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "key|lib_people|FK_duty_people|lib_duty|||",
                       "view|lib_unit|v_unit||||",
                       "function|lib_lsoutorder|f_orders||||",
                       "grant|lib_people|clerk||SELECT||",
                       "deny|lib_people|clerk||UPDATE||",
                       "grant|lib_people|a]b||INSERT|with grant|",
                       "grant|lib_people|public||REFERENCES||",
                       "trigger|lib_people|tr_audit||||create trigger tr_audit on lib_people for "
                       "delete as\nselect 1\ngo\nselect 2",
                       "trigger|lib_people|tr_secret||||",
                   }));
  std::vector<std::string> sent;
  for (const upgrade::Lines& s : upgrade::DependentsSelects())
    sent.push_back(upgrade::BatchText(s));
  sent.push_back(upgrade::BatchText(upgrade::TriggerTextSelect()));
  EXPECT_EQ(driver.batches, sent);

  std::vector<upgrade::BlockedDrop> blocked;
  for (const upgrade::Dependent& d : found)
    if (upgrade::BlocksDrop(d)) blocked.push_back({"drop table " + d.table, d});
  EXPECT_EQ(
      upgrade::BlockedDropsMessage(blocked),
      "升级无法执行，已在改动数据库之前停止，数据库没有任何改动：其他对象依赖于升级要删除并重建的表"
      "，"
      "SQL Server 会拒绝删除它们，升级将在那里中断：\n"
      "  “drop table lib_people”：表 lib_duty 的外键 FK_duty_people 引用 lib_people（错误 3726）\n"
      "  “drop table lib_unit”：视图 v_unit 以 WITH SCHEMABINDING 绑定 lib_unit（错误 3729）\n"
      "  “drop table lib_lsoutorder”：函数 f_orders 以 WITH SCHEMABINDING 绑定 lib_lsoutorder"
      "（错误 3729）\n"
      "请先删除这些外键、视图或函数（升级完成后可按新表重新建立，见管理员手册），然后重新升级。");

  EXPECT_EQ(upgrade::LostWith("lib_people", found),
            (std::vector<std::string>{"将丢失：lib_people 上授予 clerk 的 SELECT 权限",
                                      "将丢失：lib_people 上拒绝 clerk 的 UPDATE 权限",
                                      "将丢失：lib_people 上授予 a]b 的 INSERT 权限（可转授）",
                                      "将丢失：lib_people 上授予 public 的 REFERENCES 权限",
                                      "将丢失：lib_people 的触发器 tr_audit",
                                      "将丢失：lib_people 的触发器 tr_secret"}));
  EXPECT_TRUE(upgrade::LostWith("lib_unit", found).empty());
  EXPECT_EQ(
      upgrade::KeptExtrasPart("lib_people", found),
      "\n-- lib_people 上的权限\n"
      "GRANT SELECT ON [lib_people] TO [clerk]\nGO\n"
      "DENY UPDATE ON [lib_people] TO [clerk]\nGO\n"
      "GRANT INSERT ON [lib_people] TO [a]]b] WITH GRANT OPTION\nGO\n"
      "GRANT REFERENCES ON [lib_people] TO public\nGO\n"
      "\n-- lib_people 的触发器 tr_audit：它的定义中有一行会被当作批的结束（GO），不能原样执行；"
      "以下是它的定义，请修改后再执行：\n"
      "-- create trigger tr_audit on lib_people for delete as\n"
      "-- select 1\n"
      "-- go\n"
      "-- select 2\n"
      "\n-- lib_people 的触发器 tr_secret：数据库没有给出它的定义（可能是加密的），无法保存。\n");
  EXPECT_EQ(upgrade::KeptExtrasPath("/home/u/UpVrek/UpVrek_kept_20261213_090000_2.sql"),
            "/home/u/UpVrek/UpVrek_kept_20261213_090000_2_权限与触发器.sql");
}

// Nothing depends on the tables: four selects, no read of triggers' definitions.
TEST(ReadNothing, FourSelectsOnly) {
  FakeWindow w;
  w.Open();
  EXPECT_TRUE(upgrade::ReadDependents(w.form->qrTmp).empty());
  std::vector<std::string> sent;
  for (const upgrade::Lines& s : upgrade::DependentsSelects())
    sent.push_back(upgrade::BatchText(s));
  EXPECT_EQ(w.driver.batches, sent);
}

}  // namespace
