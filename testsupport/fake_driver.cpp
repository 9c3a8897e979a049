#include "fake_driver.h"

#include <tuple>

#include "kept_copy.h"
#include "upgrade_table.h"

namespace {

class FakeConnection : public platform::Connection {
 public:
  explicit FakeConnection(FakeDriver& d) : d_(d) {}
  void Execute(std::string_view batch) override {
    d_.batches.emplace_back(batch);
    if (d_.before) d_.before(std::string(batch));
  }
  platform::ResultSet Open(std::string_view batch) override {
    Execute(batch);
    return d_.answer ? d_.answer(std::string(batch)) : platform::ResultSet{{"name"}, {}};
  }

 private:
  FakeDriver& d_;
};

}  // namespace

std::unique_ptr<platform::Connection> FakeDriver::Connect(const std::string&, const std::string&,
                                                          const std::string&) {
  return std::make_unique<FakeConnection>(*this);
}

platform::ResultSet Rows(size_t count) {
  platform::ResultSet rs{{"name"}, {}};
  for (size_t i = 0; i < count; ++i) rs.AddRow({platform::Variant::Text("x")});
  return rs;
}

namespace {

// The catalog's answer for the columns of a table about to be dropped: the eight person columns
// for lib_people, one column "name" char(10) (as Rows gives it) for any other.
std::optional<platform::ResultSet> KeptColumns(const std::string& batch) {
  using platform::Variant;
  for (const char* table : {"lib_unit", "lib_lsoutorder", "lib_people"}) {
    if (upgrade::BatchText(upgrade::KeptColumnsSelect(table)) != batch) continue;
    platform::ResultSet rs({"name", "xtype", "length", "prec", "scale", "isnullable", "status"});
    auto add = [&rs](const char* name, int xtype, int length) {
      rs.AddRow({Variant::Text(name), Variant::Integer(xtype), Variant::Integer(length),
                 Variant::Integer(xtype == 175 ? length : 10),
                 xtype == 175 ? Variant() : Variant::Integer(0), Variant::Integer(1),
                 Variant::Integer(8)});
    };
    if (std::string(table) != "lib_people") {
      add("name", 175, 10);
    } else {
      for (const auto& [name, xtype, length] : {std::tuple{"pe_no", 56, 4},
                                                {"pe_sign", 175, 1},
                                                {"pe_name", 175, 8},
                                                {"pe_sex", 175, 2},
                                                {"pe_bdate", 61, 8},
                                                {"pe_pass", 175, 9},
                                                {"pe_card", 175, 20},
                                                {"pe_dept", 56, 4}})
        add(name, xtype, length);
    }
    return rs;
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::ResultSet> PassingCheck(const std::string& batch) {
  if (auto kept = KeptColumns(batch)) return kept;
  // Two checks may send the same select (lib_vrek is checked by two steps): the table then has
  // the columns that either needs.
  std::optional<platform::ResultSet> answer;
  for (const upgrade::Step* step : upgrade::Steps())
    for (const upgrade::Block& block : step->blocks)
      for (const upgrade::Check& check : block.checks) {
        if (upgrade::BatchText(upgrade::CheckLines(check)) != batch) continue;
        switch (check.kind) {
          case upgrade::Check::Kind::Table:
            if (!answer) answer = platform::ResultSet({"name"}, {{platform::Variant::Text("x")}});
            for (const std::string& c : check.needs) answer->AddRow({platform::Variant::Text(c)});
            break;
          case upgrade::Check::Kind::NoObject:
            answer = Rows(0);
            break;
          case upgrade::Check::Kind::PersonNumbers:
            answer = platform::ResultSet(std::vector<std::string>{check.column});
            break;
          case upgrade::Check::Kind::AssetNames:
            break;
        }
      }
  return answer;
}

upgrade::ServerFacts SaOnTheStandin() {
  upgrade::ServerFacts f;
  f.product_version = "11.0.3128.0";
  f.major = 11;
  f.user = "dbo";
  f.names_owner = "dbo";
  f.collation = "Chinese_PRC_CI_AS";
  f.code_page = 936;
  return f;
}

void FakeWindow::Open() {
  app.Title = "Brantel资产管理系统";
  db.DatabaseName = "VrekDB";
  db.SetConnected(true);
  form = std::make_unique<TUpVrekMain>(app);
  // The fake answers no catalog: these runs check for nothing half-done, and the check is
  // tested against the stand-in.
  form->FindHalfDone = [](platform::TQuery&, bool) {
    return std::vector<upgrade::HalfDoneBlock>{};
  };
  // Nor does it answer the upgrade lock: the connection holds it already, and the lock is tested
  // against the stand-in.
  form->UpgradeLockHeld = true;
  // Nor the reads of what the server is: they are tested against the stand-in.
  form->Server = SaOnTheStandin();
  // What the drops destroy is read and counted, and written nowhere: the kept file is tested
  // against the stand-in.
  form->CreateKeptFile = nullptr;
  // Nor what depends on the dropped tables: nothing does; the read is tested against the stand-in.
  form->ReadDependents = nullptr;
}
