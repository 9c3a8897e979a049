/*
 * Implements a small database access layer. Variant holds a null, integer, scaled decimal, text or
 * packed date-time value. ResultSet packs rows of such values into byte blocks and decodes cells
 * on demand. TDatabase opens a Connection through a Driver and registers itself by DatabaseName.
 * TQuery looks that database up by name, runs its SQL text and walks the result row by row,
 * reading fields by name or index. Rows are filled by BeginRow followed by exactly one append per
 * column, tracked by pending_. The connection password is wiped from Params and replaced by "***"
 * in error text.
 */
#include "platform/database.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "text/text.h"
#include "text/wipe.h"

namespace platform {

namespace {

// Used only to build the conversion error message, so Numeric reports as "BCD", Text as "String"
// and DateTime as "Date".
const char* KindName(Variant::Kind k) {
  switch (k) {
    case Variant::Kind::Null:
      return "Null";
    case Variant::Kind::Integer:
      return "Integer";
    case Variant::Kind::Numeric:
      return "BCD";
    case Variant::Kind::Text:
      return "String";
    case Variant::Kind::DateTime:
      return "Date";
  }
  return "Unknown";
}

[[noreturn]] void CannotConvert(Variant::Kind from, const char* to) {
  throw EVariantError(std::string("Could not convert variant of type (") + KindName(from) +
                      ") into type (" + to + ")");
}

// Range check for conversions to a 32-bit result; for example 3000000000 throws the conversion
// error naming the source kind instead of wrapping.
int32_t Narrow(int64_t v, Variant::Kind from) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CannotConvert(from, "Integer");
  return static_cast<int32_t>(v);
}

// Names compare as the server compares identifiers here: ASCII letters without regard to case,
// every other byte as it is. Looked up for every field read, so kept free of locale calls.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length check comes first, so strings of different lengths never reach the loop. "Ab" matches
// "aB", but bytes outside A–Z must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // as a reader mostly spells a name
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Function-local static map keyed by DatabaseName. std::less<> lets Find look up with a
// string_view without building a std::string.
std::map<std::string, TDatabase*, std::less<>>& Registry() {
  static std::map<std::string, TDatabase*, std::less<>> databases;
  return databases;
}

}  // namespace

Variant Variant::Integer(int64_t v) {
  Variant r;
  r.kind_ = Kind::Integer;
  r.i_ = v;
  return r;
}

// The value is mantissa divided by 10^scale, so mantissa 12345 with scale 2 stands for 123.45,
// which is how AsString renders it. The scale is narrowed to 16 bits.
Variant Variant::Numeric(int64_t mantissa, int scale) {
  Variant r;
  r.kind_ = Kind::Numeric;
  r.i_ = mantissa;
  r.scale_ = static_cast<std::int16_t>(scale);
  return r;
}

Variant Variant::Text(std::string utf8) {
  Variant r;
  r.kind_ = Kind::Text;
  r.s_ = std::move(utf8);
  return r;
}

Variant Variant::DateTime(const TDateTime& dt) {
  Variant r;
  r.kind_ = Kind::DateTime;
  // Fields in fixed bit ranges, the millisecond lowest; every field of a server datetime fits.
  auto field = [](int v, int bits) { return static_cast<int64_t>(v) & ((int64_t{1} << bits) - 1); };
  // Bit layout: year 42–57, month 38–41, day 33–37, hour 28–32, minute 22–27, second 16–21,
  // millisecond 0–15. Each field is masked so an oversized value cannot spill into its neighbour.
  // AsDateTime reads back with the same shifts.
  r.i_ = field(dt.Year, 16) << 42 | field(dt.Month, 4) << 38 | field(dt.Day, 5) << 33 |
         field(dt.Hour, 5) << 28 | field(dt.Minute, 6) << 22 | field(dt.Second, 6) << 16 |
         field(dt.Millisecond, 16);
  return r;
}

// On an rvalue, text is moved out instead of copied; other kinds fall through to the const
// overload.
std::string Variant::AsString() && {
  if (kind_ == Kind::Text) return std::move(s_);
  return static_cast<const Variant&>(*this).AsString();
}

std::string Variant::AsString() const& {
  switch (kind_) {
    case Kind::Null:
      return "";
    case Kind::Integer:
      return std::to_string(i_);
    case Kind::Text:
      return s_;
    case Kind::Numeric: {
      // Digits of the magnitude are padded with zeros so that one digit precedes the point.
      // Mantissa -5 with scale 3 gives "5", then "0005", then "0.005", then "-0.005". A scale of
      // zero or less prints the mantissa digits alone.
      std::string digits = std::to_string(i_ < 0 ? -i_ : i_);
      if (scale_ > 0) {
        if (digits.size() <= static_cast<size_t>(scale_))
          digits.insert(0, static_cast<size_t>(scale_) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale_), ".");
      }
      return (i_ < 0 ? "-" : "") + digits;
    }
    case Kind::DateTime: {
      char buf[32];
      const TDateTime dt = AsDateTime();
      // Milliseconds are not part of the text form.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.Year, dt.Month, dt.Day,
                    dt.Hour, dt.Minute, dt.Second);
      return buf;
    }
  }
  return "";
}

int32_t Variant::AsInteger() const {
  switch (kind_) {
    case Kind::Integer:
      return Narrow(i_, kind_);
    case Kind::Numeric: {
      // Rounds half to even. p is 10^scale, q is the truncated quotient and r is the remainder
      // with the sign of i_. For scale 2: 250 gives q=2, twice=100=p, q even, so 2; 350 gives 4;
      // -251 gives twice=102>100, so -3.
      int64_t p = 1;
      for (int k = 0; k < scale_; ++k) p *= 10;
      int64_t q = i_ / p, r = i_ % p;
      int64_t twice = 2 * (r < 0 ? -r : r);
      if (twice > p || (twice == p && q % 2 != 0)) q += (i_ < 0 ? -1 : 1);
      return Narrow(q, kind_);
    }
    case Kind::Text: {
      // Bytes at or below space are trimmed from both ends, then the whole remainder must parse. "
      // 42 " gives 42; "4x", "+4" and "" throw. Values in int64 range but beyond int32 fail in
      // Narrow.
      std::string_view t = s_;
      while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
      while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
      int64_t v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw EVariantError("'" + s_ + "' is not a valid integer value");
      return Narrow(v, kind_);
    }
    case Kind::Null:
    case Kind::DateTime:
      break;
  }
  // Null and DateTime have no integer form and end here.
  CannotConvert(kind_, "Integer");
}

TDateTime Variant::AsDateTime() const {
  // Only a DateTime variant converts; the bit ranges mirror Variant::DateTime.
  if (kind_ != Kind::DateTime) CannotConvert(kind_, "Date");
  auto field = [this](int shift, int bits) {
    return static_cast<int>((i_ >> shift) & ((int64_t{1} << bits) - 1));
  };
  return TDateTime{field(42, 16), field(38, 4), field(33, 5), field(28, 5),
                   field(22, 6),  field(16, 6), field(0, 16)};
}

namespace {

// Cell kinds as stored in a packed result; the values are part of the layout.
enum Tag : std::uint8_t { kNull = 0, kInteger = 1, kNumeric = 2, kText = 3, kDateTime = 4 };

// Rows are packed into blocks of this size (a larger row gets a block of its own), small enough
// that the last block's unused tail does not matter and large enough that allocations are rare.
constexpr size_t kBlockBytes = size_t{64} << 10;
// The most bytes one variable-length number takes.
constexpr size_t kMaxVarint = 10;

// Maps signed values to unsigned so that small magnitudes encode short: 0→0, -1→1, 1→2, -2→3.
// UnZigZag inverts it.
uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Seven bits per byte, lowest group first, high bit set on every byte but the last. 300 becomes
// 0xAC 0x02, and a 64-bit value needs at most 10 bytes, hence kMaxVarint.
char* PutVarint(char* out, uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<char>(v);
  return out;
}

// Advances the caller's pointer past the number, so successive calls read consecutive fields.
uint64_t GetVarint(const char*& in) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return v;
  }
}

// The byte after the cell that starts at p.
const char* SkipCell(const char* p) {
  // Mirrors the layouts written by the Append methods: a Numeric cell holds two varints (scale,
  // then mantissa), and a Text cell holds a length followed by that many bytes.
  switch (static_cast<unsigned char>(*p++)) {
    case kNull:
      return p;
    case kNumeric:
      GetVarint(p);
      GetVarint(p);
      return p;
    case kText: {
      const uint64_t length = GetVarint(p);
      return p + length;
    }
    default:  // kInteger, kDateTime
      GetVarint(p);
      return p;
  }
}

}  // namespace

namespace {

// Pairwise check with SameName. The ColumnIndex guess shortcut is only used when this holds, since
// with duplicate names a guess could return a later column than the first match.
bool DistinctNames(const std::vector<std::string>& columns) {
  for (size_t a = 0; a < columns.size(); ++a)
    for (size_t b = a + 1; b < columns.size(); ++b)
      if (SameName(columns[a], columns[b])) return false;
  return true;
}

}  // namespace

ResultSet::ResultSet(std::vector<std::string> columns)
    : columns_(std::move(columns)), distinct_names_(DistinctNames(columns_)) {}

ResultSet::ResultSet(std::vector<std::string> columns,
                     std::initializer_list<std::vector<Variant>> rows)
    : ResultSet(std::move(columns)) {
  // Each row passes through AddRow, so a row of the wrong width throws invalid_argument.
  for (const auto& row : rows) AddRow(row);
}

ResultSet::ResultSet(const ResultSet& other) { Copy(other); }

ResultSet& ResultSet::operator=(const ResultSet& other) {
  // Copies into a temporary first and only then moves it in, so a throwing copy leaves *this
  // unchanged.
  if (this != &other) {
    ResultSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Repacks row by row rather than copying blocks, so the copy's rows share blocks densely.
void ResultSet::Copy(const ResultSet& other) {
  columns_ = other.columns_;
  distinct_names_ = other.distinct_names_;
  rows_.reserve(other.rows_.size());
  for (size_t r = 0; r < other.rows_.size(); ++r) {
    const char* begin = other.rows_[r];
    // A partial last row holds only columns_.size() - pending_ cells. Cell at that count is the
    // address just past its last written cell, which gives the row's byte length.
    const size_t cells = columns_.size() - (r + 1 == other.rows_.size() ? other.pending_ : 0);
    const size_t bytes = cells == 0 ? 0 : static_cast<size_t>(other.Cell(r, cells) - begin);
    BeginRow();
    // Clears the count BeginRow just set, so the next BeginRow does not throw. The real pending_
    // is restored after the loop, so a partial last row can still be completed.
    pending_ = 0;
    if (bytes == 0) continue;
    char* out = Reserve(bytes);
    // Reserve may have started a new block, so the row start is set to where the bytes actually
    // go.
    rows_.back() = out;
    std::memcpy(out, begin, bytes);
    blocks_.back().size += bytes;
  }
  pending_ = other.pending_;
}

// Returns the first match in column order, or npos.
size_t ResultSet::ColumnIndex(std::string_view name) const {
  for (size_t c = 0; c < columns_.size(); ++c)
    if (SameName(columns_[c], name)) return c;
  return npos;
}

size_t ResultSet::ColumnIndex(std::string_view name, size_t guess) const {
  // The guess is the column after the previous lookup (TQuery::next_column_), so reading fields in
  // column order costs one comparison each.
  if (distinct_names_ && guess < columns_.size() && SameName(columns_[guess], name)) return guess;
  return ColumnIndex(name);
}

// Walks from the row start, skipping cells. The cache lets reads of one row in rising column order
// resume from the last position, so columns 0..n-1 cost n skips in total. A lower column restarts
// from the row start. The cache is only used and updated while no row is pending, because Reserve
// can move a pending row to a new block.
const char* ResultSet::Cell(size_t row, size_t column) const {
  const bool complete = pending_ == 0;
  const bool on = complete && row == cached_row_ && column >= cached_column_;
  const char* p = on ? cached_cell_ : rows_[row];
  for (size_t c = on ? cached_column_ : 0; c < column; ++c) p = SkipCell(p);
  if (complete) {
    cached_row_ = row;
    cached_column_ = column;
    cached_cell_ = p;
  }
  return p;
}

Variant ResultSet::Value(size_t row, size_t column) const {
  // A partial last row exposes only its first columns_.size() - pending_ cells. With 4 columns and
  // pending_ 1, columns 0–2 pass, but column 3 fails because 1 > 4-1-3.
  if (row >= rows_.size() || column >= columns_.size() ||
      (row + 1 == rows_.size() && pending_ > columns_.size() - 1 - column))
    throw std::out_of_range("No field " + std::to_string(column) + " in row " +
                            std::to_string(row) + " of the result");
  const char* p = Cell(row, column);
  Variant v;
  switch (static_cast<unsigned char>(*p++)) {
    case kNull:
      break;
    case kInteger:
      v.kind_ = Variant::Kind::Integer;
      v.i_ = UnZigZag(GetVarint(p));
      break;
    case kNumeric:
      v.kind_ = Variant::Kind::Numeric;
      v.scale_ = static_cast<std::int16_t>(UnZigZag(GetVarint(p)));
      v.i_ = UnZigZag(GetVarint(p));
      break;
    case kText: {
      v.kind_ = Variant::Kind::Text;
      const auto length = static_cast<size_t>(GetVarint(p));
      v.s_.assign(p, length);
      break;
    }
    case kDateTime:
      v.kind_ = Variant::Kind::DateTime;
      // Date-time bits are stored as a raw varint without ZigZag, as Append writes them.
      v.i_ = static_cast<int64_t>(GetVarint(p));
      break;
  }
  return v;
}

// Decodes the full value, including copying text, just to test for null.
bool ResultSet::IsNull(size_t row, size_t column) const { return Value(row, column).IsNull(); }

std::vector<Variant> ResultSet::Row(size_t row) const {
  std::vector<Variant> values;
  values.reserve(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) values.push_back(Value(row, c));
  return values;
}

void ResultSet::AddRow(const std::vector<Variant>& values) {
  // Checked before BeginRow, so a rejected row adds nothing.
  if (values.size() != columns_.size())
    throw std::invalid_argument("A row of " + std::to_string(values.size()) +
                                " values for a result of " + std::to_string(columns_.size()) +
                                " columns");
  BeginRow();
  for (const Variant& v : values) Append(v);
}

// Adds a row whose every cell is null.
void ResultSet::AddRow() {
  BeginRow();
  while (pending_ > 0) AppendNull();
}

// A row starts at the current end of the last block, or nullptr before any block exists; Reserve
// replaces that pointer when the first cell is written. Clearing cached_row_ keeps Cell from
// reusing a stale position.
void ResultSet::BeginRow() {
  if (pending_ > 0) throw std::logic_error("The previous row of the result is incomplete");
  cached_row_ = npos;
  rows_.push_back(blocks_.empty() ? nullptr : blocks_.back().bytes.get() + blocks_.back().size);
  pending_ = columns_.size();
}

// Returns free space at the end of the last block without advancing its size; callers add only the
// bytes they actually wrote, so reserving kMaxVarint extra is harmless.
char* ResultSet::Reserve(size_t bytes) {
  if (!blocks_.empty() && blocks_.back().capacity - blocks_.back().size >= bytes)
    return blocks_.back().bytes.get() + blocks_.back().size;
  // The row under construction moves to the new block whole, so that its cells stay together.
  size_t partial = 0;
  // Cells already written for the pending row are cut from the old block and copied over, because
  // Cell walks a row assuming its cells are adjacent. A begun row with no cells yet just has its
  // start moved.
  if (!blocks_.empty() && !rows_.empty() && pending_ > 0 && pending_ < columns_.size()) {
    Block& last = blocks_.back();
    partial = static_cast<size_t>(last.bytes.get() + last.size - rows_.back());
    last.size -= partial;
  }
  Block block;
  // An oversized need gets a block of its own size; for example a 100 KiB text cell gets a block
  // of partial plus 100 KiB plus 11 bytes.
  block.capacity = std::max(kBlockBytes, partial + bytes);
  block.bytes.reset(new char[block.capacity]);
  if (partial > 0) std::memcpy(block.bytes.get(), rows_.back(), partial);
  block.size = partial;
  if (!rows_.empty() && pending_ > 0) rows_.back() = block.bytes.get();
  blocks_.push_back(std::move(block));
  return blocks_.back().bytes.get() + blocks_.back().size;
}

void ResultSet::Append(const Variant& value) {
  switch (value.kind_) {
    case Variant::Kind::Null:
      return AppendNull();
    case Variant::Kind::Integer:
      return AppendInteger(value.i_);
    case Variant::Kind::Numeric:
      return AppendNumeric(value.i_, value.scale_);
    case Variant::Kind::Text:
      return AppendText(value.s_);
    case Variant::Kind::DateTime: {
      // Already packed: stored as it is.
      if (pending_ == 0) throw std::logic_error("More fields than columns in a result row");
      // i_ is already the packed date-time, so it is written as is rather than rebuilt from
      // fields.
      char* out = Reserve(1 + kMaxVarint);
      char* end = PutVarint(out + 1, static_cast<uint64_t>(value.i_));
      *out = static_cast<char>(kDateTime);
      blocks_.back().size += static_cast<size_t>(end - out);
      --pending_;
      return;
    }
  }
}

void ResultSet::AppendNull() {
  if (pending_ == 0) throw std::logic_error("More fields than columns in a result row");
  *Reserve(1) = static_cast<char>(kNull);
  ++blocks_.back().size;
  --pending_;
}

void ResultSet::AppendInteger(int64_t value) {
  if (pending_ == 0) throw std::logic_error("More fields than columns in a result row");
  char* out = Reserve(1 + kMaxVarint);
  *out = static_cast<char>(kInteger);
  blocks_.back().size += static_cast<size_t>(PutVarint(out + 1, ZigZag(value)) - out);
  --pending_;
}

void ResultSet::AppendNumeric(int64_t mantissa, int scale) {
  if (pending_ == 0) throw std::logic_error("More fields than columns in a result row");
  char* out = Reserve(1 + 2 * kMaxVarint);
  *out = static_cast<char>(kNumeric);
  // Scale first, then mantissa, the order Value and SkipCell read. The scale is ZigZagged because
  // it may be negative.
  char* end = PutVarint(out + 1, ZigZag(static_cast<std::int16_t>(scale)));
  end = PutVarint(end, ZigZag(mantissa));
  blocks_.back().size += static_cast<size_t>(end - out);
  --pending_;
}

void ResultSet::AppendText(std::string_view utf8) {
  if (pending_ == 0) throw std::logic_error("More fields than columns in a result row");
  // Reserves room for the tag, the length varint and the bytes themselves.
  char* out = Reserve(1 + kMaxVarint + utf8.size());
  *out = static_cast<char>(kText);
  char* end = PutVarint(out + 1, utf8.size());
  if (!utf8.empty()) std::memcpy(end, utf8.data(), utf8.size());
  blocks_.back().size += static_cast<size_t>(end + utf8.size() - out);
  --pending_;
}

void ResultSet::AppendDateTime(const TDateTime& value) { Append(Variant::DateTime(value)); }

// Joins lines with "\n" and no trailing newline. The reserve counts one byte per line for
// separators.
std::string TStrings::Text() const {
  std::string out;
  size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 1;
  out.reserve(size);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += "\n";
    out += lines_[i];
  }
  return out;
}

// Matches the text before the first '=' ignoring ASCII case and returns everything after it, so
// "Password=a=b" yields "a=b". Without a match it returns "", the same as an empty value.
std::string TStrings::Value(std::string_view name) const {
  for (const auto& line : lines_) {
    auto eq = line.find('=');
    if (eq != std::string::npos && SameName(std::string_view(line).substr(0, eq), name))
      return line.substr(eq + 1);
  }
  return "";
}

// Treats every matching line, not just the first.
void TStrings::WipeValue(std::string_view name) {
  for (auto& line : lines_) {
    auto eq = line.find('=');
    if (eq == std::string::npos || !SameName(std::string_view(line).substr(0, eq), name)) continue;
    line.resize(line.capacity());  // the spare capacity may hold an older value
    text::Wipe(line.data() + eq + 1, line.size() - eq - 1);
    // Leaves "NAME=" so the line keeps its name with an empty value.
    line.resize(eq + 1);
  }
}

void Driver::SetBatchTimeout(int seconds) {
  // Zero is accepted as no bound; any other value is refused by this default driver.
  if (seconds != 0) throw EDatabaseError("This database driver cannot bound the time of a batch");
}

// The default driver ignores the sink.
void Driver::SetInfoSink(InfoSink) {}

TDatabase::TDatabase(Driver& driver) : driver_(driver) {}

// Removes only the entry pointing at this object, so a name since taken by another database stays
// registered.
TDatabase::~TDatabase() {
  auto& reg = Registry();
  for (auto it = reg.begin(); it != reg.end(); ++it)
    if (it->second == this) {
      reg.erase(it);
      break;
    }
}

// The base message is built before records_ takes the vector, joining record texts with newlines.
// An empty vector yields one default record, so Records() is never empty.
EDatabaseError::EDatabaseError(std::vector<DiagnosticRecord> records)
    : std::runtime_error([&records] {
        std::string text;
        for (const DiagnosticRecord& r : records) text += (text.empty() ? "" : "\n") + r.text;
        return text;
      }()),
      records_(std::move(records)) {
  if (records_.empty()) records_.push_back({});
}

namespace {

// Throws the error again with every occurrence of the password, as the driver was given it (code
// page 936 bytes) and as UTF-8, replaced by "***"; returns when no text holds it.
void HidePassword(const EDatabaseError& e, const std::string& password) {
  // An empty password would match everywhere, so nothing is searched.
  if (password.empty()) return;
  std::string utf8 = text::GbkToUtf8(password, text::Mode::kLossy);
  text::WipeOnExit wipe(utf8);
  std::vector<DiagnosticRecord> records = e.Records();
  bool hidden = false;
  for (DiagnosticRecord& r : records)
    for (const std::string* form : {&password, static_cast<const std::string*>(&utf8)})
      for (std::size_t at; (at = r.text.find(*form)) != std::string::npos; hidden = true)
        r.text.replace(at, form->size(), "***");
  // When nothing matched this returns, and the caller rethrows the original exception.
  if (hidden) throw EDatabaseError(std::move(records));
}

}  // namespace

// Requesting the current state does nothing. Disconnecting only releases the connection, so the
// registry entry stays, Find still returns this database, and Link then throws "not connected".
void TDatabase::SetConnected(bool value) {
  if (value == Connected()) return;
  if (!value) {
    connection_.reset();
    return;
  }
  // Runs before Params is read, so the callback can still set USER NAME or PASSWORD.
  if (BeforeConnect) BeforeConnect(*this);
  {
    // Its destructor runs when the block exits, whether Connect returns or throws, so the password
    // is wiped from Params either way.
    struct WipeParams {
      TStrings& params;
      ~WipeParams() { params.WipeValue("PASSWORD"); }
    } wipe_params{Params};
    std::string password = Params.Value("PASSWORD");
    text::WipeOnExit wipe_copy(password);
    try {
      connection_ = driver_.Connect(AliasName, Params.Value("USER NAME"), password);
    } catch (const EDatabaseError& e) {
      // Throws a copy with the password replaced if any text held it; otherwise the bare throw
      // rethrows the original.
      HidePassword(e, password);
      throw;
    }
  }
  // Registers only after a successful connect; an earlier database under the same name is
  // replaced.
  Registry()[DatabaseName] = this;
  if (AfterConnect) AfterConnect(*this);
}

Connection& TDatabase::Link() {
  if (!connection_) throw EDatabaseError("Database '" + DatabaseName + "' is not connected");
  return *connection_;
}

TDatabase* TDatabase::Find(std::string_view database_name) {
  auto& reg = Registry();
  auto it = reg.find(database_name);
  return it == reg.end() ? nullptr : it->second;
}

Connection& TQuery::Link() const {
  // The database is resolved by name on every call, so a query can be set up before its database
  // connects.
  TDatabase* db = TDatabase::Find(DatabaseName);
  if (!db) throw EDatabaseError("Database '" + DatabaseName + "' not found");
  return db->Link();
}

void TQuery::ExecSQL() { Link().Execute(SQL.Text()); }

void TQuery::Open() {
  // Closing first means a failing Open leaves the query closed and empty.
  Close();
  result_ = Link().Open(SQL.Text());
  row_ = 0;
  active_ = true;
}

void TQuery::Close() {
  active_ = false;
  result_ = ResultSet{};
  row_ = 0;
}

// True when closed or past the last row; Next never moves beyond RowCount.
bool TQuery::Eof() const { return !active_ || row_ >= result_.RowCount(); }

void TQuery::Next() {
  if (!Eof()) ++row_;
}

void TQuery::First() { row_ = 0; }

Variant TQuery::Current(std::string_view name) const {
  if (!active_) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  // Passes the column after the previous lookup as the guess. With columns A, B, C, reading A then
  // B matches B at index 1 in one comparison.
  const size_t column = result_.ColumnIndex(name, next_column_);
  if (column == ResultSet::npos)
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
  // Wraps to 0 after the last column. The update happens before the row check, so it also takes
  // effect when that check throws.
  next_column_ = column + 1 < result_.ColumnCount() ? column + 1 : 0;
  if (row_ >= result_.RowCount())
    throw EDatabaseError("Cannot perform this operation on an empty dataset");
  return result_.Value(row_, column);
}

TField TQuery::FieldByName(std::string_view name) const { return TField(Current(name)); }

Variant TQuery::GetFieldValue(std::string_view name) const { return Current(name); }

int TQuery::FieldIndex(std::string_view name) const {
  // Returns -1 both when closed and when the name is unknown.
  const size_t column = active_ ? result_.ColumnIndex(name) : ResultSet::npos;
  return column == ResultSet::npos ? -1 : static_cast<int>(column);
}

int TQuery::FieldCount() const { return active_ ? static_cast<int>(result_.ColumnCount()) : 0; }

const std::string& TQuery::FieldName(int index) const {
  // at() bounds-checks the index; a negative index converts to a huge size_t and throws
  // out_of_range.
  return result_.Columns().at(static_cast<size_t>(index));
}

Variant TQuery::Fields(int index) const {
  if (!active_) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  if (row_ >= result_.RowCount())
    throw EDatabaseError("Cannot perform this operation on an empty dataset");
  // A negative index also converts to a huge column number, which Value rejects with out_of_range.
  return result_.Value(row_, static_cast<size_t>(index));
}

}  // namespace platform
