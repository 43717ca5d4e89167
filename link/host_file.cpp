/*
 * Reads and writes host files, keeping the system's reason for a failure as text. CheckOutputPath
 * first settles a path into a target that is either replaced by rename or written in place, and
 * the writers then follow that choice. Bytes already in memory go through WriteOutputFile in one
 * call. Bytes that arrive piecemeal go through OutputFile, which gives them their final name only
 * on commit, or through SpoolFile, which holds them back until they can be replayed to a target as
 * a whole. Failures are reported through errno, so it has to be read or saved before any cleanup
 * call can change it.
 */
#include "link/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tv {

// Reads errno, so it has to run straight after the call that failed. A missing file gives "Cannot
// open file /x: No such file or directory".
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

bool HostFile::createInPlace(const OutputTarget& target) {
  if (!target.standardOutput()) return create(target.path);
  close();
  path_ = "standard output";
  // A duplicate descriptor is wrapped, so the later fclose() ends the duplicate and the process
  // keeps its own standard output.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!file_) {
    // The message is built before the descriptor is closed, because close() may change errno. Once
    // fdopen() has succeeded the stream owns the descriptor, so it is closed by hand only here.
    fail("Cannot write");
    if (fd >= 0) ::close(fd);
  }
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
  // fread() returns 0 both at the end of the file and on an error; only ferror() tells them apart.
  // After an error `out` still holds what was read before it.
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

// Asks by name, since path_ stays set after close() while the stream is gone. If the file has been
// renamed meanwhile, the old name is not found and the result is nullopt.
std::optional<uint64_t> HostFile::keptBytes() const {
  struct stat st {};
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool HostFile::sync() {
  if (!file_) return false;
  // Two stages in this order: fflush() moves the stream's buffer to the system, and fsync() then
  // moves the system's copy to the disk. Without the first, the second would miss the bytes still
  // buffered.
  if (std::fflush(file_) != 0) {
    fail("Cannot write");
    return false;
  }
  struct stat st {};
  // Only a file on a disk has anything to wait for.
  if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fileno(file_)) != 0) {
    fail("Cannot write");
    return false;
  }
  return true;
}

// With nothing open this succeeds, so the openers and the destructor can call it unconditionally.
// fclose() writes out the last buffered bytes, so a full disk may show only here. The pointer is
// cleared even on failure, because the stream may not be used after fclose() either way.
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
  // Decided before the file system is asked, so a real file named "-" has to be given as "./-".
  if (path == OutputTarget::kStandardOutputPath) {
    t.kind = OutputTarget::Kind::InPlace;
    return t;
  }
  struct stat st {};
  // A link stays; what it points to is written, also when that does not
  // exist yet (links to links are followed, a loop is refused).
  for (int hops = 0; ::lstat(t.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    const fs::path to = fs::read_symlink(t.path, ec);
    // Up to 40 links are followed; a 41st is refused, which also ends a loop of links.
    if (ec || hops == 40) {
      error = "cannot follow the link " + path + (ec ? ": " + ec.message() : ": too many levels of links");
      return std::nullopt;
    }
    // A relative link counts from the folder that holds it, not from the working directory: /a/b
    // pointing to c/d becomes /a/c/d.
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
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    t.mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    // ENOENT alone passes, as it means a new file. Other errors, such as a folder on the way that
    // may not be searched, end the check.
    error = "cannot write " + t.path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Replaced through a file beside it: the folder must take new files.
  fs::path folder = fs::path(t.path).parent_path();
  // A bare name such as "out.bin" has an empty parent path, which stands for the working
  // directory.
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

namespace {

// write() may take only part of the bytes: if it takes 60 of 100, the next round offers the other
// 40. An interrupted call is repeated, and a result of 0 counts as a failure so that the loop
// cannot spin. On false the callers read errno for the reason.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A rename made durable; a failure here no longer risks the data.
void syncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// A spool is read back in blocks of this size.
constexpr uint64_t kSpoolBlock = 1u << 20;

}  // namespace

bool WriteOutputFile(const OutputTarget& target, const uint8_t* data, size_t size, std::string& error) {
  if (target.kind == OutputTarget::Kind::InPlace) {
    // Opened without O_CREAT, so a device or FIFO that has gone since the check is reported, not
    // replaced by a new regular file.
    const int fd = target.standardOutput() ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                           : ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot write " + target.path + ": " + std::strerror(errno);
      return false;
    }
    const bool ok = writeAll(fd, data, size);
    // Saved before close(), which may overwrite it; the reason given is that of the write if it
    // failed, else that of close().
    const int err = errno;
    if (::close(fd) != 0 || !ok) {
      error = "cannot write " + target.path + ": " + std::strerror(ok ? errno : err);
      return false;
    }
    return true;
  }
  // A new file of its own beside the name (two writers never share one),
  // synced before the rename, so the name holds the old file or the whole new
  // one, also after a crash.
  static std::atomic<unsigned> serial{0};
  // The process id separates programs and the counter separates calls within one:
  // out.bin.1234-0.part, then out.bin.1234-1.part. O_EXCL makes the open fail if the name is taken
  // all the same.
  const std::string written =
      target.path + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".part";
  const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write " + written + ": " + std::strerror(errno);
    return false;
  }
  // Takes the error number as an argument, so close() and unlink() cannot change the reason
  // reported.
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(written.c_str());
    error = what + ": " + std::strerror(err);
    return false;
  };
  if (!writeAll(fd, data, size)) return fail("cannot write " + written, errno ? errno : EIO);
  // The mode given to open() is cut by the umask, so an existing file's mode is set explicitly,
  // and before the rename, so the name never shows a different one.
  if (target.keepMode && ::fchmod(fd, static_cast<mode_t>(target.mode)) != 0)
    return fail("cannot keep the mode of " + target.path, errno);
  if (::fsync(fd) != 0) return fail("cannot write " + written, errno);
  // Not handled through fail(), which would close the same descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(written.c_str());
    error = "cannot write " + written + ": " + std::strerror(err);
    return false;
  }
  if (::rename(written.c_str(), target.path.c_str()) != 0) {
    const int err = errno;
    ::unlink(written.c_str());
    error = "cannot write " + target.path + ": " + std::strerror(err);
    return false;
  }
  syncFolderOf(target.path);
  return true;
}

bool WriteOutputFile(const std::string& path, std::string_view data, std::string& error) {
  std::string why;
  const std::optional<OutputTarget> target = CheckOutputPath(path, why);
  if (!target) {
    error = "Cannot create file " + path + ": " + why;
    return false;
  }
  return WriteOutputFile(*target, reinterpret_cast<const uint8_t*>(data.data()), data.size(), error);
}

bool OutputFile::open(const std::string& path, std::string& error) {
  std::string why;
  const std::optional<OutputTarget> target = CheckOutputPath(path, why);
  if (!target) {
    error = "Cannot create file " + path + ": " + why;
    return false;
  }
  return open(*target, error);
}

bool OutputFile::open(const OutputTarget& target, std::string& error) {
  target_ = target;
  // A fixed name, without the process id and counter of WriteOutputFile: out.bin is collected in
  // out.bin.part, and opening it empties what an earlier save left there.
  written_ = target_.kind == OutputTarget::Kind::InPlace ? target_.path : target_.path + ".part";
  if (target_.kind == OutputTarget::Kind::InPlace ? !file_.createInPlace(target_) : !file_.create(written_)) {
    error = file_.error();
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) { return commit(error, false); }

bool OutputFile::commitSynced(std::string& error) { return commit(error, true); }

// The result of close() does not matter here, since the bytes are given up. The test for an empty
// name covers a call before any open(), when the target still has its default kind, Replace.
void OutputFile::discard() {
  file_.close();
  if (target_.kind == OutputTarget::Kind::Replace && !written_.empty()) ::unlink(written_.c_str());
}

// The sync needs the open stream, so it comes before close(). The rename waits until both have
// succeeded, so a file cut short by a write error never takes the target's name. On failure
// PATH.part stays until the caller calls discard().
bool OutputFile::commit(std::string& error, bool synced) {
  if ((synced && !file_.sync()) || !file_.close()) {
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
  if (synced) syncFolderOf(target_.path);
  return true;
}

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpoolFile::open(std::string& error) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  // A file without a name where the system offers one; else a named one,
  // removed at once, so that nothing stays behind even after a crash.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // mkostemp() fills in the X's within this string, so afterwards it holds the real name that
    // unlink() needs.
    std::string name = (folder / "tessvane-spool-XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) {
    error = "cannot make a temporary file in " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  size_ = 0;
  return true;
}

bool SpoolFile::append(const uint8_t* data, size_t n, std::string& error) {
  if (fd_ < 0 || !writeAll(fd_, data, n)) {
    error = std::string("cannot write the temporary file: ") + std::strerror(fd_ < 0 ? EBADF : errno ? errno : EIO);
    return false;
  }
  size_ += n;
  return true;
}

// pread() leaves the file position at the end, where append() writes, so a replay can be repeated.
// An empty spool succeeds without calling the sink. A spool of 2.5 MiB arrives as blocks of 1, 1
// and 0.5 MiB when each read is full; a short read only makes a block smaller, since `at` moves by
// what came.
bool SpoolFile::replay(const std::function<bool(const uint8_t* data, size_t n)>& sink, std::string& error) {
  error.clear();
  std::vector<uint8_t> block(std::min<uint64_t>(std::max<uint64_t>(size_, 1), kSpoolBlock));
  for (uint64_t at = 0; at < size_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size_ - at, block.size()));
    const ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot read the temporary file back: ") + (n < 0 ? std::strerror(errno) : "it ended early");
      return false;
    }
    if (!sink(block.data(), static_cast<size_t>(n))) return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteOutputFile(const OutputTarget& target, SpoolFile& spool, std::string& error) {
  if (target.kind == OutputTarget::Kind::Replace) {
    OutputFile out;
    std::string why;
    if (!out.open(target, error)) return false;
    const bool copied = spool.replay([&](const uint8_t* data, size_t n) { return out.file().append(data, n); }, why);
    if (!copied) {
      // An empty `why` means that the sink refused, so the reason lies with the output file.
      error = why.empty() ? out.file().error() : why;
      out.discard();
      return false;
    }
    if (!out.commitSynced(error)) {
      out.discard();
      return false;
    }
    return true;
  }
  const int fd = target.standardOutput() ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                         : ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + target.path + ": " + std::strerror(errno);
    return false;
  }
  int err = 0;
  std::string why;
  const bool ok = spool.replay(
      [&](const uint8_t* data, size_t n) {
        if (writeAll(fd, data, n)) return true;
        // replay() gives no reason when the sink refuses, so the error number is kept here for the
        // message below.
        err = errno ? errno : EIO;
        return false;
      },
      why);
  // An error from close() counts only if nothing failed before it, so the first reason is the one
  // reported.
  if (::close(fd) != 0 && ok && err == 0) err = errno;
  if (!ok || err != 0) {
    error = !why.empty() ? why : "cannot write " + target.path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace tv
