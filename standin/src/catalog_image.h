// The whole database as bytes and back: what a backup set holds and what RESTORE DATABASE puts
// back. Unlike DumpScript, which re-creates the tables by statements, the image keeps everything
// the catalog views show exactly: object ids, creation dates, index ids, the identity state and
// the ids still to be allocated, so that a restored database is the one backed up.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "catalog.h"
#include "standin/server_version.h"

namespace standin {

// Bytes that are no image: damaged, cut short, or of another format.
class EImageError : public std::runtime_error {
 public:
  EImageError(const std::string& what, std::size_t offset)
      : std::runtime_error(what), offset_(offset) {}
  // Where in the bytes reading failed.
  std::size_t Offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Variable-length numbers and length-prefixed strings, for the image and the backup file.
class ImageWriter {
 public:
  void U64(uint64_t v);
  void I64(int64_t v);
  void Bool(bool v) { U64(v ? 1 : 0); }
  void Str(std::string_view s);
  void Time(const DateTime& t);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Throws EImageError when the bytes run out or hold something impossible.
class ImageReader {
 public:
  explicit ImageReader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t U64();
  int64_t I64();
  bool Bool();
  std::string Str();
  // A datetime whose days and ticks are in range.
  DateTime Time();
  // A count of items that each take at least one byte: no more than the bytes left.
  std::size_t Count();
  bool AtEnd() const { return pos_ == bytes_.size(); }
  [[noreturn]] void Malformed(const char* what) const;

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The catalog's tables, rows, objects and ids, with the foreign keys, triggers and grants of each
// table and the views and functions. The per-batch parts (owners, users, search path,
// visibility) are not part of it: each batch sets them.
std::string SaveCatalog(const Catalog& catalog);
// A catalog as SaveCatalog wrote it, its defaults parsed and bound again and its indexes rebuilt.
// Throws EImageError.
Catalog LoadCatalog(std::string_view image, const ServerVersion& server);

}  // namespace standin
