#include "backup_media.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog_image.h"

namespace standin {
namespace {

constexpr std::string_view kMagic = "SQLSTANDIN BACKUP MEDIA 1\n";
constexpr uint64_t kHeaderFormat = 1;

std::string Hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::optional<uint64_t> ParseHex16(std::string_view s) {
  if (s.size() != 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

void PutOptional(ImageWriter& w, const std::optional<std::string>& s) {
  w.Bool(s.has_value());
  if (s) w.Str(*s);
}

std::optional<std::string> GetOptional(ImageReader& r) {
  if (!r.Bool()) return std::nullopt;
  return r.Str();
}

std::string EncodeHeader(const BackupSetHeader& h) {
  ImageWriter w;
  w.U64(kHeaderFormat);
  PutOptional(w, h.name);
  PutOptional(w, h.description);
  w.Str(h.user_name);
  w.Str(h.server_name);
  w.Str(h.database_name);
  w.I64(h.database_version);
  w.Time(h.database_created);
  w.Time(h.started);
  w.Time(h.finished);
  w.I64(h.first_lsn);
  w.I64(h.last_lsn);
  w.I64(h.checkpoint_lsn);
  w.I64(h.database_backup_lsn);
  w.I64(h.software_major);
  w.I64(h.software_minor);
  w.I64(h.software_build);
  w.I64(h.compatibility_level);
  w.Bool(h.copy_only);
  w.Str(h.payload_sha256);
  w.U64(h.payload_size);
  w.Str(h.binding_id);
  w.Str(h.family_guid);
  w.Str(h.backup_set_guid);
  return w.Bytes();
}

BackupSetHeader DecodeHeader(std::string_view bytes) {
  ImageReader r(bytes);
  if (r.U64() != kHeaderFormat) r.Malformed("a header of another format");
  BackupSetHeader h;
  h.name = GetOptional(r);
  h.description = GetOptional(r);
  h.user_name = r.Str();
  h.server_name = r.Str();
  h.database_name = r.Str();
  h.database_version = static_cast<int>(r.I64());
  h.database_created = r.Time();
  h.started = r.Time();
  h.finished = r.Time();
  h.first_lsn = r.I64();
  h.last_lsn = r.I64();
  h.checkpoint_lsn = r.I64();
  h.database_backup_lsn = r.I64();
  h.software_major = static_cast<int>(r.I64());
  h.software_minor = static_cast<int>(r.I64());
  h.software_build = static_cast<int>(r.I64());
  h.compatibility_level = static_cast<int>(r.I64());
  h.copy_only = r.Bool();
  h.payload_sha256 = r.Str();
  h.payload_size = r.U64();
  h.binding_id = r.Str();
  h.family_guid = r.Str();
  h.backup_set_guid = r.Str();
  if (!r.AtEnd()) r.Malformed("bytes after the header");
  return h;
}

// The sets of a file that begins with the magic line; nullopt when one does not check out.
std::optional<std::vector<BackupSet>> ParseSets(std::string_view file) {
  std::vector<BackupSet> sets;
  std::size_t pos = kMagic.size();
  while (pos < file.size()) {
    const std::size_t eol = file.find('\n', pos);
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view line = file.substr(pos, eol - pos);
    // "SET " + 16 + " " + 16 + " " + 64
    if (line.size() != 4 + 16 + 1 + 16 + 1 + 64 || line.substr(0, 4) != "SET " || line[20] != ' ' ||
        line[37] != ' ')
      return std::nullopt;
    const auto header_size = ParseHex16(line.substr(4, 16));
    const auto payload_size = ParseHex16(line.substr(21, 16));
    if (!header_size || !payload_size) return std::nullopt;
    const std::size_t start = eol + 1;
    if (*header_size > file.size() - start || *payload_size > file.size() - start - *header_size)
      return std::nullopt;
    const std::string_view header = file.substr(start, *header_size);
    if (Sha256Hex(header) != line.substr(38)) return std::nullopt;
    BackupSet set;
    try {
      set.header = DecodeHeader(header);
    } catch (const EImageError&) {
      return std::nullopt;
    }
    if (set.header.payload_size != *payload_size) return std::nullopt;
    set.payload = std::string(file.substr(start + *header_size, *payload_size));
    const std::size_t end = start + *header_size + *payload_size;
    set.bytes = end - pos;
    sets.push_back(std::move(set));
    pos = end;
  }
  return sets;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

bool PayloadIntact(const BackupSet& set) {
  return set.header.payload_sha256.empty() || Sha256Hex(set.payload) == set.header.payload_sha256;
}

OsError FromErrno(int error, bool creating) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return creating ? OsError{3, "The system cannot find the path specified."}
                      : OsError{2, "The system cannot find the file specified."};
    case ENOSPC:
      return {112, "There is not enough space on the disk."};
    default:
      return {5, "Access is denied."};
  }
}

std::optional<OsError> WindowsPathError(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive || path.find('\\') != std::string::npos)
    return OsError{3, "The system cannot find the path specified."};
  return std::nullopt;
}

Media ReadMedia(const std::string& path, std::optional<OsError>* error) {
  Media media;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = FromErrno(EISDIR, false);
    return media;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno;
    if (e != ENOENT) *error = FromErrno(e, false);
    return media;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    *error = FromErrno(errno, false);
    return media;
  }
  const std::string file = s.str();
  if (file.empty()) {
    media.state = Media::State::Empty;
    return media;
  }
  if (file.compare(0, kMagic.size(), kMagic) != 0) {
    media.state = Media::State::Foreign;
    return media;
  }
  auto sets = ParseSets(file);
  if (!sets) {
    media.state = Media::State::Malformed;
    return media;
  }
  media.state = Media::State::Sets;
  media.sets = std::move(*sets);
  return media;
}

std::optional<WriteFailure> WriteSet(const std::string& path, const BackupSetHeader& header,
                                     const std::string& payload, bool fresh) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return WriteFailure{FromErrno(errno, true), true};
  // A set that cannot be written whole is taken back off, so that the sets before it stay
  // readable.
  const off_t before = fresh ? 0 : ::lseek(fd, 0, SEEK_END);
  const std::string encoded = EncodeHeader(header);
  std::string bytes;
  if (fresh) bytes += kMagic;
  bytes += "SET " + Hex16(encoded.size()) + " " + Hex16(payload.size()) + " " + Sha256Hex(encoded) +
           "\n";
  bytes += encoded;
  bytes += payload;
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const int e = errno;
  if (!written && before >= 0 && ::ftruncate(fd, before) == 0) ::fsync(fd);
  ::close(fd);
  if (!written) return WriteFailure{FromErrno(e, true), false};
  return std::nullopt;
}

}  // namespace standin
