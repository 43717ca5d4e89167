#include "ops/ops_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

std::string SendRawLine(Link& link, const std::string& text) {
  const std::string line = text + "\r";
  link.WriteRaw(line.data(), line.size());
  std::string got;
  for (;;) {
    const size_t n = link.ReadRaw(0, kLinkBufferSize - 1);
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(link.RxBuffer.data()), n);
    if (got.size() > (16u << 20)) break;
  }
  return got;
}

HexEntryNote DescribeHexEntry(std::string_view entry, int digits) {
  const uint64_t mask = digits >= 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * digits)) - 1;
  const std::string value = Hex(HexToInt64(entry) & mask, digits);
  std::string_view t = entry;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  const bool clean = !t.empty() && t.size() <= static_cast<size_t>(digits) &&
                     std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (clean) return {true, "Sends " + value};
  return {false, "Not a hexadecimal number of up to " + std::to_string(digits) + " digits: sends " + value};
}

void RunPause(const Pause& pause, int milliseconds, Clock& clock) {
  if (pause) {
    pause(milliseconds);
  } else {
    clock.sleepMs(milliseconds);
  }
}

void HostFile::fail(const char* what) {
  error_ = std::string(what) + " file " + path_ + ": " + std::strerror(errno);
}

bool HostFile::openForReading(const std::string& path) {
  close();
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) fail("Cannot open");
  return file_ != nullptr;
}

bool HostFile::create(const std::string& path) {
  close();
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) fail("Cannot create");
  return file_ != nullptr;
}

bool HostFile::size(uint64_t& bytes) {
  struct stat st {};
  if (!file_ || fstat(fileno(file_), &st) != 0) {
    fail("Cannot read");
    return false;
  }
  bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

bool HostFile::readAll(std::string& out) {
  out.clear();
  if (!file_) return false;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
  if (std::ferror(file_)) {
    fail("Cannot read");
    return false;
  }
  return true;
}

bool HostFile::append(const uint8_t* data, size_t n) {
  if (!file_) return false;
  if (n > 0 && std::fwrite(data, 1, n, file_) != n) {
    fail("Cannot write");
    return false;
  }
  return true;
}

std::optional<uint64_t> HostFile::keptBytes() const {
  struct stat st {};
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool HostFile::close() {
  if (!file_) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok) fail("Cannot write");
  return ok;
}

std::optional<OutputTarget> CheckOutputPath(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    error = "no file name given";
    return std::nullopt;
  }
  std::error_code ec;
  OutputTarget t;
  t.path = path;
  struct stat st {};
  // A link stays; what it points to is written, also when that does not
  // exist yet (links to links are followed, a loop is refused).
  for (int hops = 0; ::lstat(t.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    const fs::path to = fs::read_symlink(t.path, ec);
    if (ec || hops == 40) {
      error = "cannot follow the link " + path + (ec ? ": " + ec.message() : ": too many levels of links");
      return std::nullopt;
    }
    t.path = (to.is_absolute() ? to : fs::path(t.path).parent_path() / to).string();
  }
  if (::stat(t.path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = t.path + " is a folder";
      return std::nullopt;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      if (::access(t.path.c_str(), W_OK) != 0) {
        error = "cannot write " + t.path + ": " + std::strerror(errno);
        return std::nullopt;
      }
      t.kind = OutputTarget::Kind::InPlace;
      return t;
    }
    if (!S_ISREG(st.st_mode)) {
      error = t.path + " is neither a regular file nor a FIFO or character device";
      return std::nullopt;
    }
    t.keepMode = true;
    t.mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    error = "cannot write " + t.path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Replaced through a file beside it: the folder must take new files.
  fs::path folder = fs::path(t.path).parent_path();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "the folder " + folder.string() + " does not exist";
    return std::nullopt;
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    error = "cannot write in the folder " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return t;
}

bool WriteOutputFile(const OutputTarget& target, const uint8_t* data, size_t size, std::string& error) {
  const bool inPlace = target.kind == OutputTarget::Kind::InPlace;
  const std::string written = inPlace ? target.path : target.path + ".part";
  {
    std::ofstream f(written, std::ios::binary | (inPlace ? std::ios::out : std::ios::trunc | std::ios::out));
    if (!f) {
      error = "cannot write " + written + ": " + std::strerror(errno);
      return false;
    }
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    f.flush();
    if (!f) {
      error = "cannot write " + written + ": " + std::strerror(errno ? errno : EIO);
      if (!inPlace) std::remove(written.c_str());
      return false;
    }
  }
  if (inPlace) return true;
  if (target.keepMode && ::chmod(written.c_str(), static_cast<mode_t>(target.mode)) != 0) {
    error = "cannot keep the mode of " + target.path + ": " + std::strerror(errno);
    std::remove(written.c_str());
    return false;
  }
  if (std::rename(written.c_str(), target.path.c_str()) != 0) {
    error = "cannot write " + target.path + ": " + std::strerror(errno);
    std::remove(written.c_str());
    return false;
  }
  return true;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  std::string why;
  const std::optional<OutputTarget> target = CheckOutputPath(path, why);
  if (!target) {
    error = "Cannot create file " + path + ": " + why;
    return false;
  }
  target_ = *target;
  written_ = target_.kind == OutputTarget::Kind::InPlace ? target_.path : target_.path + ".part";
  if (!file_.create(written_)) {
    error = file_.error();
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (!file_.close()) {
    error = file_.error();
    return false;
  }
  if (target_.kind == OutputTarget::Kind::InPlace) return true;
  if (target_.keepMode && ::chmod(written_.c_str(), static_cast<mode_t>(target_.mode)) != 0) {
    error = "Cannot keep the mode of " + target_.path + ": " + std::strerror(errno);
    return false;
  }
  if (std::rename(written_.c_str(), target_.path.c_str()) != 0) {
    error = "Cannot write file " + target_.path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tv
