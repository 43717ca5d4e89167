#include "ops/ops_common.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "link/text_parse.h"

namespace tv {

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

}  // namespace tv
