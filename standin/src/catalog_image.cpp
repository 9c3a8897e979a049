#include "catalog_image.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "exec.h"
#include "parser.h"

namespace standin {
namespace {

// 2: collations (the database's, each text column's, each text value's code page), and the
// database's owners and users. 3: each table's foreign keys, triggers and grants, and the views
// and functions.
constexpr uint64_t kFormat = 3;

void PutCollation(ImageWriter& w, const Collation* c) { w.Str(c ? c->name : std::string_view()); }

// nullptr for "", as the engine leaves a collation unset; a name the stand-in lacks is malformed.
const Collation* GetCollation(ImageReader& r) {
  const std::string name = r.Str();
  if (name.empty()) return nullptr;
  const Collation* c = FindCollation(name);
  if (!c) r.Malformed("an unknown collation");
  return c;
}

int GetInt(ImageReader& r) {
  const int64_t v = r.I64();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    r.Malformed("a number out of range");
  return static_cast<int>(v);
}

void PutValue(ImageWriter& w, const Value& v) {
  w.U64(static_cast<uint64_t>(v.kind));
  switch (v.kind) {
    case Value::Kind::Null:
      return;
    case Value::Kind::Int:
      w.I64(v.i);
      return;
    case Value::Kind::Numeric:
      w.I64(v.i);
      w.I64(v.scale);
      return;
    case Value::Kind::String:
      w.Str(v.s);
      w.U64(v.code_page);
      return;
    case Value::Kind::DateTime:
      w.Time(v.dt);
      return;
  }
}

Value GetValue(ImageReader& r) {
  Value v;
  const uint64_t kind = r.U64();
  if (kind > static_cast<uint64_t>(Value::Kind::DateTime)) r.Malformed("an unknown value kind");
  v.kind = static_cast<Value::Kind>(kind);
  switch (v.kind) {
    case Value::Kind::Null:
      break;
    case Value::Kind::Int:
      v.i = r.I64();
      break;
    case Value::Kind::Numeric:
      v.i = r.I64();
      v.scale = GetInt(r);
      break;
    case Value::Kind::String: {
      v.s = r.Str();
      const uint64_t code_page = r.U64();
      if (code_page > 0xFFFF) r.Malformed("a code page out of range");
      v.code_page = static_cast<uint16_t>(code_page);
      break;
    }
    case Value::Kind::DateTime:
      v.dt = r.Time();
      break;
  }
  return v;
}

void PutColumn(ImageWriter& w, const TableColumn& c) {
  w.Str(c.column.name);
  w.U64(static_cast<uint64_t>(c.column.type.type));
  w.I64(c.column.type.length);
  w.I64(c.column.type.precision);
  w.I64(c.column.type.scale);
  w.Bool(c.column.type.national);
  PutCollation(w, c.column.type.collation);
  w.Bool(c.column.nullable);
  w.Bool(c.identity);
  w.I64(c.seed);
  w.I64(c.increment);
  w.Bool(c.default_constraint.has_value());
  if (!c.default_constraint) return;
  const DefaultConstraint& d = *c.default_constraint;
  w.Str(d.name);
  w.I64(d.object_id);
  w.Time(d.created);
  w.Str(d.text);
}

// The default's expression as CREATE TABLE bound it: parsed from the text it was written with.
std::shared_ptr<Expr> DefaultExpr(const std::string& text, const Catalog& catalog,
                                  const ServerVersion& server, ImageReader& r) {
  try {
    std::vector<Statement> st = ParseBatch("select " + text, server);
    auto* select = st.size() == 1 ? std::get_if<SelectStmt>(&st[0].body) : nullptr;
    if (!select || select->items.size() != 1 || !select->items[0].expr) throw SqlError{};
    std::shared_ptr<Expr> e(std::move(select->items[0].expr));
    BindExpr(*e, Scope{}, catalog, false);
    return e;
  } catch (const SqlError&) {
    r.Malformed("a default that does not parse");
  } catch (const Deferred&) {
    r.Malformed("a default that does not bind");
  }
}

TableColumn GetColumn(ImageReader& r, const Catalog& catalog, const ServerVersion& server) {
  TableColumn c;
  c.column.name = r.Str();
  const uint64_t type = r.U64();
  if (type > static_cast<uint64_t>(Type::DateTime)) r.Malformed("an unknown type");
  c.column.type.type = static_cast<Type>(type);
  c.column.type.length = GetInt(r);
  c.column.type.precision = GetInt(r);
  c.column.type.scale = GetInt(r);
  c.column.type.national = r.Bool();
  c.column.type.collation = GetCollation(r);
  c.column.nullable = r.Bool();
  c.identity = r.Bool();
  c.seed = r.I64();
  c.increment = r.I64();
  if (!r.Bool()) return c;
  DefaultConstraint d;
  d.name = r.Str();
  d.object_id = GetInt(r);
  d.created = r.Time();
  d.text = r.Str();
  d.expr = DefaultExpr(d.text, catalog, server, r);
  c.default_constraint = std::move(d);
  return c;
}

void PutIndex(ImageWriter& w, const Index& ix) {
  w.Str(ix.name);
  w.I64(ix.constraint_id);
  w.Time(ix.created);
  w.I64(ix.indid);
  w.Bool(ix.unique);
  w.Bool(ix.clustered);
  w.Bool(ix.primary_key);
  w.Bool(ix.pad_index);
  w.I64(ix.fillfactor);
  w.U64(ix.columns.size());
  for (int c : ix.columns) w.I64(c);
}

Index GetIndex(ImageReader& r, std::size_t columns) {
  Index ix;
  ix.name = r.Str();
  ix.constraint_id = GetInt(r);
  ix.created = r.Time();
  ix.indid = GetInt(r);
  ix.unique = r.Bool();
  ix.clustered = r.Bool();
  ix.primary_key = r.Bool();
  ix.pad_index = r.Bool();
  ix.fillfactor = GetInt(r);
  for (std::size_t n = r.Count(); n > 0; --n) {
    const int c = GetInt(r);
    if (c < 0 || static_cast<std::size_t>(c) >= columns) r.Malformed("an index on no column");
    ix.columns.push_back(c);
  }
  return ix;
}

void PutColumnList(ImageWriter& w, const std::vector<int>& columns) {
  w.U64(columns.size());
  for (int c : columns) w.I64(c);
}

// Column numbers, each below `columns` when it is given (the table's own columns are known; a
// referenced table may come later).
std::vector<int> GetColumnList(ImageReader& r, std::optional<std::size_t> columns) {
  std::vector<int> list;
  for (std::size_t n = r.Count(); n > 0; --n) {
    const int c = GetInt(r);
    if (c < 0 || (columns && static_cast<std::size_t>(c) >= *columns))
      r.Malformed("a key on no column");
    list.push_back(c);
  }
  return list;
}

void PutDependents(ImageWriter& w, const Table& t) {
  w.U64(t.foreign_keys.size());
  for (const ForeignKey& fk : t.foreign_keys) {
    w.Str(fk.name);
    w.I64(fk.object_id);
    w.Time(fk.created);
    PutColumnList(w, fk.columns);
    w.I64(fk.referenced);
    PutColumnList(w, fk.referenced_columns);
    w.Bool(fk.column_level);
  }
  w.U64(t.triggers.size());
  for (const Trigger& tr : t.triggers) {
    w.Str(tr.name);
    w.I64(tr.object_id);
    w.Time(tr.created);
    w.Str(tr.text);
    w.Bool(tr.on_insert);
    w.Bool(tr.on_update);
    w.Bool(tr.on_delete);
  }
  w.U64(t.grants.size());
  for (const Grant& g : t.grants) {
    w.Str(g.grantee);
    w.U64(static_cast<uint64_t>(g.right));
    w.Bool(g.grant_option);
  }
}

void GetDependents(ImageReader& r, Table& t) {
  for (std::size_t n = r.Count(); n > 0; --n) {
    ForeignKey fk;
    fk.name = r.Str();
    fk.object_id = GetInt(r);
    fk.created = r.Time();
    fk.columns = GetColumnList(r, t.columns.size());
    fk.referenced = GetInt(r);
    fk.referenced_columns = GetColumnList(r, std::nullopt);
    if (fk.columns.empty() || fk.columns.size() != fk.referenced_columns.size())
      r.Malformed("a foreign key whose columns do not pair");
    fk.column_level = r.Bool();
    t.foreign_keys.push_back(std::move(fk));
  }
  for (std::size_t n = r.Count(); n > 0; --n) {
    Trigger tr;
    tr.name = r.Str();
    tr.object_id = GetInt(r);
    tr.created = r.Time();
    tr.text = r.Str();
    tr.on_insert = r.Bool();
    tr.on_update = r.Bool();
    tr.on_delete = r.Bool();
    t.triggers.push_back(std::move(tr));
  }
  for (std::size_t n = r.Count(); n > 0; --n) {
    Grant g;
    g.grantee = r.Str();
    const uint64_t right = r.U64();
    if (right > static_cast<uint64_t>(Right::ViewServerState)) r.Malformed("an unknown right");
    g.right = static_cast<Right>(right);
    g.grant_option = r.Bool();
    t.grants.push_back(std::move(g));
  }
}

void PutModule(ImageWriter& w, const Module& m) {
  w.U64(static_cast<uint64_t>(m.kind));
  w.Str(m.owner);
  w.Str(m.name);
  w.I64(m.uid);
  w.I64(m.object_id);
  w.Time(m.created);
  w.Str(m.text);
  w.Bool(m.schemabinding);
  w.U64(m.reads.size());
  for (const Module::Reference& ref : m.reads) {
    w.I64(ref.table);
    w.I64(ref.column);
  }
}

Module GetModule(ImageReader& r) {
  Module m;
  const uint64_t kind = r.U64();
  if (kind > static_cast<uint64_t>(CreateModule::Kind::Function))
    r.Malformed("an unknown kind of module");
  m.kind = static_cast<CreateModule::Kind>(kind);
  m.owner = r.Str();
  m.name = r.Str();
  m.uid = GetInt(r);
  m.object_id = GetInt(r);
  m.created = r.Time();
  m.text = r.Str();
  m.schemabinding = r.Bool();
  for (std::size_t n = r.Count(); n > 0; --n) {
    Module::Reference ref;
    ref.table = GetInt(r);
    ref.column = GetInt(r);
    m.reads.push_back(ref);
  }
  return m;
}

}  // namespace

void ImageWriter::U64(uint64_t v) {
  while (v >= 0x80) {
    bytes_ += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  bytes_ += static_cast<char>(v);
}

void ImageWriter::I64(int64_t v) {
  // Zigzag, so that small negative numbers stay short.
  U64((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void ImageWriter::Str(std::string_view s) {
  U64(s.size());
  bytes_.append(s);
}

void ImageWriter::Time(const DateTime& t) {
  I64(t.days);
  U64(t.ticks);
}

DateTime ImageReader::Time() {
  DateTime t;
  const int64_t days = I64();
  const uint64_t ticks = U64();
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max() ||
      ticks >= 300u * 86400u)
    Malformed("a date out of range");
  t.days = static_cast<int32_t>(days);
  t.ticks = static_cast<uint32_t>(ticks);
  return t;
}

void ImageReader::Malformed(const char* what) const { throw EImageError(what, pos_); }

uint64_t ImageReader::U64() {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= bytes_.size()) Malformed("the bytes end inside a number");
    const auto b = static_cast<unsigned char>(bytes_[pos_++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  Malformed("a number too long");
}

int64_t ImageReader::I64() {
  const uint64_t u = U64();
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

bool ImageReader::Bool() {
  const uint64_t v = U64();
  if (v > 1) Malformed("a flag that is neither 0 nor 1");
  return v == 1;
}

std::string ImageReader::Str() {
  const uint64_t n = U64();
  if (n > bytes_.size() - pos_) Malformed("a text longer than the bytes left");
  std::string s(bytes_.substr(pos_, n));
  pos_ += n;
  return s;
}

std::size_t ImageReader::Count() {
  const uint64_t n = U64();
  if (n > bytes_.size() - pos_) Malformed("more items than bytes left");
  return static_cast<std::size_t>(n);
}

std::string SaveCatalog(const Catalog& catalog) {
  ImageWriter w;
  w.U64(kFormat);
  PutCollation(w, catalog.collation);
  for (const auto* list : {&catalog.owners, &catalog.users}) {
    w.U64(list->size());
    for (const Catalog::Owner& o : *list) {
      w.Str(o.name);
      w.I64(o.id);
    }
  }
  w.I64(catalog.next_id);
  w.U64(catalog.objects.size());
  for (const auto& [key, id] : catalog.objects) {
    w.Str(key);
    w.I64(id);
  }
  const std::vector<const Table*> tables = catalog.InCreationOrder();
  w.U64(tables.size());
  for (const Table* t : tables) {
    w.Str(t->owner);
    w.Str(t->name);
    w.I64(t->uid);
    w.I64(t->id);
    w.Time(t->created);
    w.Bool(t->identity_used);
    w.I64(t->identity_current);
    w.U64(t->columns.size());
    for (const TableColumn& c : t->columns) PutColumn(w, c);
    w.U64(t->indexes.size());
    for (const Index& ix : t->indexes) PutIndex(w, ix);
    w.U64(t->rows.size());
    for (const Row& row : t->rows)
      for (const Value& v : row) PutValue(w, v);
    PutDependents(w, *t);
  }
  w.U64(catalog.modules.size());
  for (const Module& m : catalog.modules) PutModule(w, m);
  return w.Bytes();
}

Catalog LoadCatalog(std::string_view image, const ServerVersion& server) {
  ImageReader r(image);
  if (r.U64() != kFormat) r.Malformed("an image of another format");
  Catalog catalog;
  const Collation* collation = GetCollation(r);
  if (!collation) r.Malformed("a database without a collation");
  catalog.collation = collation;
  for (auto* list : {&catalog.owners, &catalog.users}) {
    list->clear();
    for (std::size_t n = r.Count(); n > 0; --n) {
      Catalog::Owner o;
      o.name = r.Str();
      o.id = GetInt(r);
      list->push_back(std::move(o));
    }
  }
  catalog.next_id = GetInt(r);
  for (std::size_t n = r.Count(); n > 0; --n) {
    std::string key = r.Str();
    catalog.objects[std::move(key)] = GetInt(r);
  }
  for (std::size_t n = r.Count(); n > 0; --n) {
    auto t = std::make_unique<Table>();
    t->names = catalog.collation;
    t->owner = r.Str();
    t->name = r.Str();
    t->uid = GetInt(r);
    t->id = GetInt(r);
    t->created = r.Time();
    t->identity_used = r.Bool();
    t->identity_current = r.I64();
    for (std::size_t c = r.Count(); c > 0; --c) t->columns.push_back(GetColumn(r, catalog, server));
    if (t->columns.empty()) r.Malformed("a table without columns");
    for (std::size_t i = r.Count(); i > 0; --i)
      t->indexes.push_back(GetIndex(r, t->columns.size()));
    for (std::size_t rows = r.Count(); rows > 0; --rows) {
      Row row;
      row.reserve(t->columns.size());
      for (std::size_t c = 0; c < t->columns.size(); ++c) row.push_back(GetValue(r));
      t->rows.push_back(std::move(row));
    }
    GetDependents(r, *t);
    if (t->RebuildIndexes(nullptr)) r.Malformed("a unique index holding a key twice");
    const std::string key = catalog.Key(t->owner, t->name);
    if (catalog.tables.count(key)) r.Malformed("a table twice");
    catalog.tables[key] = std::move(t);
  }
  for (std::size_t n = r.Count(); n > 0; --n) catalog.modules.push_back(GetModule(r));
  if (!r.AtEnd()) r.Malformed("bytes after the last view or function");
  return catalog;
}

}  // namespace standin
