// Host files: reading and writing with the system's own reason when a file
// cannot be opened, created or written, and the one checked way every host
// output file is written (object and memory saves, dumps, snapshots, the
// performance monitor's exports, the settings file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// Where a host output file goes, settled before the first exchange, so that
// a path that cannot be written costs no transfer and nothing but the file
// asked for is ever created, replaced or changed in mode:
// - absent, or a regular file: written to FILE.part beside it and renamed
//   over it when complete (an existing file keeps its mode);
// - a symbolic link: the same for the file it points to, the link stays;
// - a character device or a FIFO (/dev/null, /dev/stdout, a pipe): written
//   in place;
// - "-": the program's standard output, written in place whatever it is (a
//   pipe, a terminal, a file the shell opened, for appending too);
// - a folder or any other kind of file: refused.
struct OutputTarget {
  enum class Kind { Replace, InPlace };
  Kind kind = Kind::Replace;
  std::string path;       // the file written (a link's target); "-" for standard output
  bool keepMode = false;  // an existing regular file: its mode stays
  unsigned mode = 0;
  bool standardOutput() const { return kind == Kind::InPlace && path == kStandardOutputPath; }
  static constexpr const char* kStandardOutputPath = "-";
};
// The target for `path`, or nullopt with the reason in `error` ("the folder
// /x does not exist", "/tmp is a folder", ...).
std::optional<OutputTarget> CheckOutputPath(const std::string& path, std::string& error);
// Writes the whole of `data` to the target; false with the reason in `error`.
// A replaced file is written to a new file beside it, synced and renamed over
// the name, so it is never left short or torn: on a failure the old file (or
// no file) stays under the name.
bool WriteOutputFile(const OutputTarget& target, const uint8_t* data, size_t size, std::string& error);
// The same for a path not yet checked: CheckOutputPath, then the write;
// "Cannot create file P: why" when the path cannot be written.
bool WriteOutputFile(const std::string& path, std::string_view data, std::string& error);

// A host file opened for the whole of one operation, closed on destruction.
class HostFile {
 public:
  HostFile() = default;
  ~HostFile() { close(); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // False with error() set ("Cannot open file F: reason").
  bool openForReading(const std::string& path);
  bool create(const std::string& path);
  // Opens the file a checked target writes in place: its path, or standard
  // output for "-".
  bool createInPlace(const OutputTarget& target);
  // The size of the open file; false with error() set.
  bool size(uint64_t& bytes);
  // Reads the whole file; false with error() set.
  bool readAll(std::string& out);
  // Appends; false with error() set when not all bytes could be written.
  bool append(const uint8_t* data, size_t n);
  // Closes; false with error() set when buffered bytes could not be written.
  bool close();
  // Hands the buffered bytes to the system and waits until they are on the
  // disk (a device or a pipe only takes them); false with error() set.
  bool sync();

  // After close(): what the file holds, when it is a regular file; nullopt
  // for a device, pipe or anything else that keeps no bytes to count.
  std::optional<uint64_t> keptBytes() const;

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  void fail(const char* what);
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
};

// A host output file written as the bytes come (a save of an object, a memory
// block, a snapshot): the path is settled with CheckOutputPath before the
// first exchange; a replaced file is written to PATH.part and renamed over
// PATH only by commit(), so a save that stops early leaves its bytes in
// PATH.part and nothing under the name asked for; a FIFO or a character
// device is written in place.
class OutputFile {
 public:
  // False with the reason in `error` ("Cannot create file P: ...").
  bool open(const std::string& path, std::string& error);
  // The same for a target CheckOutputPath settled already: false with the
  // reason in `error` when PATH.part (or PATH in place) cannot be created.
  bool open(const OutputTarget& target, std::string& error);
  HostFile& file() { return file_; }
  // Closes the file; a replaced file takes the old file's mode and its name.
  // False with the reason in `error`.
  bool commit(std::string& error);
  // The same, with the bytes synced to the disk before the rename and the
  // rename itself after it, so that the name holds the old file or the whole
  // new one also after a crash.
  bool commitSynced(std::string& error);
  // Gives up a file that holds nothing worth keeping: closes it and removes
  // PATH.part (a file written in place is only closed).
  void discard();
  const OutputTarget& target() const { return target_; }
  // Where the bytes are until commit() (PATH.part, or PATH in place).
  const std::string& writtenPath() const { return written_; }

 private:
  bool commit(std::string& error, bool synced);
  OutputTarget target_;
  std::string written_;
  HostFile file_;
};

// Bytes held on the disk, out of memory, until they can all go at once (a
// dump to a pipe or a device, which must see nothing of a read that fails):
// a file without a name in the temporary folder ($TMPDIR, else /tmp), gone
// when the spool is destroyed.
class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // False with the reason in `error` ("cannot make a temporary file in F: why").
  bool open(std::string& error);
  // False with the reason in `error` (the disk is full, ...).
  bool append(const uint8_t* data, size_t n, std::string& error);
  uint64_t size() const { return size_; }
  // Hands the bytes from the start to `sink` in blocks of at most 1 MiB;
  // stops at the first block the sink refuses. False with the reason in
  // `error` when the spool could not be read back; a sink that refuses
  // leaves `error` empty.
  bool replay(const std::function<bool(const uint8_t* data, size_t n)>& sink, std::string& error);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Writes what `spool` holds to a target written in place (a FIFO, a
// character device, standard output), in blocks; false with the reason in
// `error`. A replaced target takes the bytes as WriteOutputFile gives them.
bool WriteOutputFile(const OutputTarget& target, SpoolFile& spool, std::string& error);

}  // namespace tv
