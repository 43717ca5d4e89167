// The snapshot file: a whole processor system, as read over the link, in one
// SQLite database (docs/snapshots.md gives the schema). SnapshotWriter builds
// one, row by row and block by block, so an interrupted capture keeps what it
// had read; SnapshotFile opens a finished one read-only, checks that it is a
// snapshot this tool can read, and streams object bytes back without holding
// whole objects in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_blob;

namespace tv::snapshot {

inline constexpr const char* kFormatName = "tessvane-snapshot";
inline constexpr int kFormatVersion = 1;
// Object bytes are kept in extents of at most this many bytes: a blob is a
// chain of pages that SQLite walks from its start to reach an offset, so
// short blobs keep block-by-block writes and piecewise reads cheap.
inline constexpr uint64_t kMaxExtentBytes = 1u << 20;
inline constexpr size_t kRegisterBlockBytes = 128;
inline constexpr size_t kEntryBytes = 32;

// What happened to an object's bytes.
enum class Holding {
  Held,        // its bytes are in its extents, offset 0 to its length
  Alias,       // it shares memory other records hold (aliases rows); extents hold the rest
  Unreadable,  // not readable by the host (no RE attribute): nothing recorded
};
const char* HoldingName(Holding h);
std::optional<Holding> HoldingFromName(const std::string& name);

struct CpuRecord {
  uint8_t cpu = 0;
  bool attached = false;
  std::string route;  // the routing prefix used ("" for the attached CPU)
  std::vector<uint8_t> registers;  // 128 bytes, empty when they could not be read
  uint64_t tableAddress = 0;       // bytes
  uint32_t tableLimit = 0;         // entries
  std::string error;               // why the CPU could not be read; empty when it was
};

struct DescriptorRow {
  uint32_t selector = 0;
  std::array<uint8_t, kEntryBytes> entry{};
};

struct ObjectRow {
  uint32_t selector = 0;  // the first segment's selector
  uint64_t length = 0;
  uint8_t typeByte = 0;
  Holding holding = Holding::Held;
  std::string error;  // the last read failure; empty when every byte came
};

struct ExtentRow {
  uint32_t selector = 0;
  uint64_t offset = 0;  // object offset
  uint64_t length = 0;
  uint64_t done = 0;    // bytes read so far, from offset on
};

// An extent with the row that holds its bytes, for reading many of them.
struct StoredExtent {
  ExtentRow extent;
  int64_t row = 0;
};

struct AliasRow {
  uint32_t selector = 0;
  uint64_t offset = 0;  // object offset
  uint64_t length = 0;
  std::string holder;   // "object", "registers", "descriptor table" or "free"
  uint32_t holderSelector = 0;
  uint64_t holderOffset = 0;
};

struct ProcessRow {
  std::string name;
  uint32_t codeObject = 0;
  uint32_t pso = 0;
  std::string state;  // "active", "suspended" or "not created"
};

struct InterruptRow {
  uint32_t number = 0;
  uint32_t process = 0;
  uint32_t procedureIndex = 0;
};

struct ErrorLogRow {
  uint32_t slot = 0;
  std::array<uint8_t, 8> record{};
};

struct FailureRow {
  uint8_t cpu = 0;
  std::string what;
  std::string message;
};

// A thin owner of one SQLite connection with the statements both sides use.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool open(const std::string& path, bool readOnly, bool create, std::string* error);
  void close();
  bool isOpen() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  // Runs SQL without results; false with `error` set on failure.
  bool exec(const std::string& sql, std::string* error = nullptr);
  std::string lastError() const;

 private:
  sqlite3* db_ = nullptr;
};

class SnapshotWriter {
 public:
  SnapshotWriter();
  ~SnapshotWriter();

  // Creates a new database at `path` (a file there is replaced), or with
  // `resume` opens the unfinished one there and checks it.
  bool create(const std::string& path, std::string* error);
  bool resume(const std::string& path, std::string* error);
  const std::string& path() const { return path_; }

  bool begin();
  bool commit();

  bool setMeta(const std::string& key, const std::string& value);
  std::optional<std::string> meta(const std::string& key);

  bool putCpu(const CpuRecord& cpu);
  std::vector<CpuRecord> cpus();
  // Replaces the CPU's descriptor rows (entries that are not all zeros).
  bool putDescriptors(uint8_t cpu, const std::vector<DescriptorRow>& rows);
  std::vector<DescriptorRow> descriptors(uint8_t cpu);
  bool putObject(uint8_t cpu, const ObjectRow& object);
  bool setObjectError(uint8_t cpu, uint32_t selector, const std::string& error);
  // Plans an extent: no bytes yet, none done.
  bool putExtent(uint8_t cpu, const ExtentRow& extent);
  bool putAlias(uint8_t cpu, const AliasRow& alias);
  // Stores an extent's bytes (its full length; those past `done` are not
  // read and stored as zeros) and its done mark.
  bool storeExtent(uint8_t cpu, uint32_t selector, uint64_t offset, const std::vector<uint8_t>& bytes, uint64_t done);
  // Every extent not read in full, in reading order (CPU, then the plan's order).
  struct PendingExtent {
    uint8_t cpu;
    ExtentRow extent;
  };
  std::vector<PendingExtent> pendingExtents();
  bool putProcesses(uint8_t cpu, const std::vector<ProcessRow>& rows);
  bool putInterrupts(uint8_t cpu, const std::vector<InterruptRow>& rows);
  bool putErrorLog(uint8_t cpu, const std::vector<ErrorLogRow>& rows);
  bool putFlashFiles(uint8_t cpu, const std::vector<std::string>& names);
  bool putFailure(const FailureRow& failure);
  // Removes the failures recorded under `what` for the CPU (a retry worked).
  bool clearFailures(uint8_t cpu, const std::string& what);
  // Before a resumed capture retries them: forgets the failures of objects,
  // process lists and flash lists (a CPU that could not be read stays so).
  bool clearRetriedFailures();
  // n bytes at object offset `offset` of (cpu, selector), from what its
  // extents hold so far; false when they are not all there.
  bool readObjectBytes(uint8_t cpu, uint32_t selector, uint64_t offset, uint8_t* dst, size_t n);

  // Marks the snapshot complete, closes it, gives it `mode` (the mode of the
  // file it replaces) and renames it to `finalPath`.
  bool finish(const std::string& finalPath, std::string* error, std::optional<unsigned> mode = std::nullopt);
  void close();
  std::string lastError() const { return db_.lastError(); }

 private:
  bool prepareSchema(std::string* error);
  Database db_;
  std::string path_;
};

// A finished snapshot, opened read-only.
class SnapshotFile {
 public:
  // False with a message naming what is wrong: not there, not a database, not
  // a snapshot, a newer format version, unfinished, or inconsistent (an
  // extent whose bytes are missing).
  bool open(const std::string& path, std::string* error);
  const std::string& path() const { return path_; }

  std::optional<std::string> meta(const std::string& key) const;
  int formatVersion() const { return version_; }

  std::vector<CpuRecord> cpus() const;
  std::optional<CpuRecord> cpu(uint8_t number) const;
  std::vector<DescriptorRow> descriptors(uint8_t cpu) const;
  std::vector<ObjectRow> objects(uint8_t cpu) const;
  std::optional<ObjectRow> object(uint8_t cpu, uint32_t selector) const;
  std::vector<ExtentRow> extents(uint8_t cpu) const;  // by selector, then offset
  std::vector<ExtentRow> extents(uint8_t cpu, uint32_t selector) const;
  std::vector<AliasRow> aliases(uint8_t cpu) const;
  std::vector<ProcessRow> processes(uint8_t cpu) const;
  std::vector<InterruptRow> interrupts(uint8_t cpu) const;
  std::vector<ErrorLogRow> errorLog(uint8_t cpu) const;
  std::vector<std::string> flashFiles(uint8_t cpu) const;
  std::vector<FailureRow> failures() const;

  // Reads n bytes at `at` (relative to the extent's offset) of the extent of
  // (cpu, selector) that starts at object offset `offset`. False when they are
  // not all there.
  bool readExtent(uint8_t cpu, uint32_t selector, uint64_t offset, uint64_t at, uint8_t* dst, size_t n) const;
  // n bytes at object offset `offset`, from the extent that holds them.
  bool readObjectBytes(uint8_t cpu, uint32_t selector, uint64_t offset, uint8_t* dst, size_t n) const;
  // Calls `sink` with the extent's bytes in pieces of at most `piece` bytes.
  bool forEachPiece(uint8_t cpu, const ExtentRow& extent, size_t piece,
                    const std::function<void(uint64_t at, const uint8_t*, size_t)>& sink) const;

  // For passes over many objects (diff): every extent of the CPU in one
  // query, by selector, then offset, each with the row of its bytes.
  std::vector<StoredExtent> storedExtents(uint8_t cpu) const;

  // One read transaction while it lives: the file is locked and checked once
  // for everything read meanwhile, not again for every statement.
  class ReadTransaction {
   public:
    explicit ReadTransaction(const SnapshotFile& file);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

   private:
    sqlite3* db_ = nullptr;
  };

  // Reads the bytes of stored extents by row through one blob handle, which
  // moves from row to row instead of being opened anew for each.
  class ExtentBytes {
   public:
    explicit ExtentBytes(const SnapshotFile& file);
    ~ExtentBytes();
    ExtentBytes(const ExtentBytes&) = delete;
    ExtentBytes& operator=(const ExtentBytes&) = delete;
    // n bytes from `at` within the row's bytes; false when they are not there.
    bool read(int64_t row, uint64_t at, uint8_t* dst, size_t n);

   private:
    sqlite3* db_ = nullptr;
    sqlite3_blob* blob_ = nullptr;
    int64_t row_ = 0;
  };

 private:
  Database db_;
  std::string path_;
  int version_ = 0;
};

}  // namespace tv::snapshot
