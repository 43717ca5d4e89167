#include "ops/ops_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tv {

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
