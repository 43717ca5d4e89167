/*
 * Stores a snapshot of several CPUs in one SQLite database and reads it back. On the writing side
 * a file is made or resumed, extents are first recorded empty and later filled, and finishing
 * marks the file complete and renames it. On the reading side opening verifies the whole file
 * before queries are meant to run, and it refuses a file that lacks the complete mark. Both sides
 * share a small prepared-statement wrapper and the row readers for CPUs, descriptors and held
 * bytes. Object bytes sit in extent rows, where the done column tells how many leading bytes were
 * really read; large ones are fetched in parts through SQLite blob handles found by rowid.
 */
#include "snapshot/snapshot_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv::snapshot {

namespace {

// One prepared statement; finalized when it goes out of scope.
class Statement {
 public:
  // A null handle or a failed prepare leaves stmt_ null. Binds then do nothing and step() and
  // run() return false, so callers can chain binds and test only the end result.
  Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // Finalizing a null statement does nothing, so a failed prepare needs no special case here.
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Tells a failed prepare from a query that merely found no row; step() returns false for both.
  bool ok() const { return stmt_ != nullptr; }
  // Parameter numbers start at 1, while the column numbers of the readers below start at 0.
  Statement& bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be bound and
    // the statement stepped after it is gone.
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int i, const uint8_t* p, size_t n) {
    // An empty vector may hand over a null pointer, which SQLite would bind as NULL and a NOT NULL
    // column would reject. The pointer to an empty literal makes it a zero-length blob instead.
    if (stmt_) sqlite3_bind_blob64(stmt_, i, n ? p : reinterpret_cast<const uint8_t*>(""), n, SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindNull(int i) {
    if (stmt_) sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // True while a row is there.
  bool step() {
    if (!stmt_) return false;
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
  }
  // Runs a statement without rows.
  bool run() {
    // A null statement leaves rc_ at SQLITE_OK, which is not SQLITE_DONE, so a failed prepare also
    // counts as a failed run.
    step();
    return rc_ == SQLITE_DONE;
  }
  // The column readers use stmt_ unchecked and are meaningful only after step() returned true.
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    // The text must be fetched before its byte count, because the fetch may convert the value and
    // the count then refers to the converted form. Taking the count also keeps embedded zero
    // bytes.
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::vector<uint8_t> blob(int col) const {
    // A zero-length blob and NULL both come back as an empty vector; isNull() is needed where the
    // difference matters.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p && n > 0 ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  // Result of the last step; run() uses it to tell a finished statement from a failed one.
  int rc_ = SQLITE_OK;
};

// Fits a stored blob into a fixed array: a longer blob is cut and a shorter one is padded with
// zeros. With N = 8 and 6 stored bytes, the last two elements are 0.
template <size_t N>
std::array<uint8_t, N> fixedBlob(const std::vector<uint8_t>& v) {
  std::array<uint8_t, N> a{};
  std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
  return a;
}

// Run for new and resumed files alike, hence IF NOT EXISTS throughout. The extents table must keep
// its implicit rowid, since the blob handles address rows by it. SnapshotFile::open lists the
// table names again, so a table added here belongs there too if readers rely on it.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cpus(
  cpu INTEGER PRIMARY KEY, attached INTEGER NOT NULL, route TEXT NOT NULL,
  registers BLOB, table_address INTEGER NOT NULL, table_limit INTEGER NOT NULL, error TEXT);
CREATE TABLE IF NOT EXISTS descriptors(
  cpu INTEGER NOT NULL, selector INTEGER NOT NULL, entry BLOB NOT NULL,
  type INTEGER NOT NULL, base INTEGER NOT NULL, task_id INTEGER NOT NULL, type_byte INTEGER NOT NULL,
  lower_link INTEGER NOT NULL, upper_link INTEGER NOT NULL, lower_limit INTEGER NOT NULL,
  upper_limit INTEGER NOT NULL, owner INTEGER NOT NULL,
  PRIMARY KEY(cpu, selector));
CREATE TABLE IF NOT EXISTS objects(
  cpu INTEGER NOT NULL, selector INTEGER NOT NULL, length INTEGER NOT NULL, type_byte INTEGER NOT NULL,
  holding TEXT NOT NULL, error TEXT,
  PRIMARY KEY(cpu, selector));
CREATE TABLE IF NOT EXISTS extents(
  cpu INTEGER NOT NULL, selector INTEGER NOT NULL, offset INTEGER NOT NULL, length INTEGER NOT NULL,
  done INTEGER NOT NULL, position INTEGER NOT NULL, bytes BLOB NOT NULL,
  PRIMARY KEY(cpu, selector, offset));
CREATE TABLE IF NOT EXISTS aliases(
  cpu INTEGER NOT NULL, selector INTEGER NOT NULL, offset INTEGER NOT NULL, length INTEGER NOT NULL,
  holder TEXT NOT NULL, holder_selector INTEGER NOT NULL, holder_offset INTEGER NOT NULL,
  PRIMARY KEY(cpu, selector, offset));
CREATE TABLE IF NOT EXISTS processes(
  cpu INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, code_object INTEGER NOT NULL,
  pso INTEGER NOT NULL, state TEXT NOT NULL, PRIMARY KEY(cpu, position));
CREATE TABLE IF NOT EXISTS interrupts(
  cpu INTEGER NOT NULL, number INTEGER NOT NULL, process INTEGER NOT NULL, procedure_index INTEGER NOT NULL,
  PRIMARY KEY(cpu, number));
CREATE TABLE IF NOT EXISTS error_log(
  cpu INTEGER NOT NULL, slot INTEGER NOT NULL, record BLOB NOT NULL, selector INTEGER NOT NULL,
  process INTEGER NOT NULL, code INTEGER NOT NULL, PRIMARY KEY(cpu, slot));
CREATE TABLE IF NOT EXISTS flash_files(
  cpu INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(cpu, position));
CREATE TABLE IF NOT EXISTS failures(cpu INTEGER NOT NULL, what TEXT NOT NULL, message TEXT NOT NULL);
)SQL";

// Bytes of an object from the extent that holds [offset, offset + n).
bool readHeld(sqlite3* db, uint8_t cpu, uint32_t selector, uint64_t offset, uint8_t* dst, size_t n) {
  // The nearest extent starting at or before the offset is the only candidate. With extents at 0
  // and 8192, offset 8200 picks the one at 8192 and reads from byte 8 of it.
  Statement find(db,
                 "SELECT rowid, offset, done FROM extents WHERE cpu = ? AND selector = ? AND offset <= ? "
                 "ORDER BY offset DESC LIMIT 1");
  find.bind(1, cpu).bind(2, selector).bind(3, static_cast<int64_t>(offset));
  if (!find.step()) return false;
  const uint64_t start = static_cast<uint64_t>(find.integer(1));
  const uint64_t done = static_cast<uint64_t>(find.integer(2));
  const uint64_t at = offset - start;
  // Only the first done bytes count as held, so a range that runs past them fails as a whole, even
  // if the next extent would continue it. Comparing n with done - at, after at is known not to
  // exceed done, avoids an overflow in at + n.
  if (at > done || n > done - at) return false;
  if (n == 0) return true;
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "extents", "bytes", find.integer(0), 0, &blob) != SQLITE_OK) return false;
  // The blob handle copies just the wanted part instead of loading the whole extent as a column
  // read would.
  const bool ok = sqlite3_blob_read(blob, dst, static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK;
  sqlite3_blob_close(blob);
  return ok;
}

}  // namespace

// These words are stored in the objects table, so changing one makes existing files read back
// differently.
const char* HoldingName(Holding h) {
  switch (h) {
    case Holding::Held: return "held";
    case Holding::Alias: return "alias";
    case Holding::Unreadable: return "unreadable";
  }
  // Reached only by a value outside the enumeration.
  return "held";
}

// Inverse of HoldingName by trying each kind. A new kind must be added to this list too, or its
// stored name will not be recognised.
std::optional<Holding> HoldingFromName(const std::string& name) {
  for (Holding h : {Holding::Held, Holding::Alias, Holding::Unreadable})
    if (name == HoldingName(h)) return h;
  // The caller decides what an unknown word means; objectFrom takes it as unreadable.
  return std::nullopt;
}

// ----- Database -----

Database::~Database() { close(); }

// Any database already open is closed first, so one object can be used for several files in turn.
// The create flag has no effect together with readOnly.
bool Database::open(const std::string& path, bool readOnly, bool create, std::string* error) {
  close();
  const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it carries the message. The
    // text must be taken before close() releases it; a null handle means there was no memory for
    // one.
    if (error) *error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    close();
    return false;
  }
  // Wait up to 2000 ms for another connection's lock before a statement reports busy.
  sqlite3_busy_timeout(db_, 2000);
  return true;
}

// May be called repeatedly: the handle is reset to null, so the destructor and open() can call it
// without checking.
void Database::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Runs one or more statements separated by semicolons and stops at the first that fails; earlier
// ones keep their effect unless a transaction encloses them.
bool Database::exec(const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (!db_) {
    if (error) *error = "no database open";
    return false;
  }
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    if (error) *error = message ? message : sqlite3_errmsg(db_);
    // The message was allocated by SQLite and has to be released with its own function, after the
    // text has been copied.
    sqlite3_free(message);
    return false;
  }
  return true;
}

std::string Database::lastError() const { return db_ ? sqlite3_errmsg(db_) : "no database open"; }

// ----- SnapshotWriter -----

SnapshotWriter::SnapshotWriter() = default;
SnapshotWriter::~SnapshotWriter() { close(); }

// The page size takes effect only while the database is still empty, so it has to come before the
// schema; on a resumed file it changes nothing. The negative cache size is in KiB, which makes 16
// MiB.
bool SnapshotWriter::prepareSchema(std::string* error) {
  // Large pages: object bytes are most of the file.
  return db_.exec("PRAGMA page_size=65536; PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL; "
                  "PRAGMA cache_size=-16384;",
                  error) &&
         db_.exec(kSchema, error);
}

// Starts from nothing: whatever stood at the path is removed, and the file is marked incomplete
// until finish().
bool SnapshotWriter::create(const std::string& path, std::string* error) {
  close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A journal left by an interrupted run could be taken for the new database's own and rolled back
  // into it. A missing file is no error here, so ec is not looked at.
  std::filesystem::remove(path + "-journal", ec);
  if (!db_.open(path, false, true, error)) return false;
  path_ = path;
  if (!prepareSchema(error)) return false;
  // With complete at 0, SnapshotFile::open refuses the file, so a half-written snapshot is not
  // mistaken for a whole one.
  return setMeta("format", kFormatName) && setMeta("format_version", std::to_string(kFormatVersion)) &&
         setMeta("complete", "0");
}

// Opens an existing file to go on writing; pendingExtents() then tells what is left to read.
bool SnapshotWriter::resume(const std::string& path, std::string* error) {
  close();
  if (!std::filesystem::exists(path)) {
    if (error) *error = path + " does not exist";
    return false;
  }
  // Opened without the create flag, so a path that vanished in the meantime fails instead of
  // yielding an empty database.
  if (!db_.open(path, false, false, error)) return false;
  path_ = path;
  // A database without a meta table ends up here as well, since the query then cannot be prepared
  // and meta() gives nullopt.
  auto format = meta("format");
  if (!format || *format != kFormatName) {
    if (error) *error = path + " is not an unfinished Tessvane snapshot";
    close();
    return false;
  }
  auto version = meta("format_version");
  // Writing needs exactly the current version, whereas SnapshotFile::open also accepts older ones.
  if (!version || *version != std::to_string(kFormatVersion)) {
    if (error) *error = path + " was written in another format version (" + version.value_or("none") + ")";
    close();
    return false;
  }
  // Runs only after the marks were checked, so a foreign database does not get these tables added.
  return prepareSchema(error);
}

// Outside begin() and commit() each statement is a transaction of its own, which makes many small
// writes slow and lets a group of them be cut off halfway.
bool SnapshotWriter::begin() { return db_.exec("BEGIN"); }
bool SnapshotWriter::commit() { return db_.exec("COMMIT"); }

bool SnapshotWriter::setMeta(const std::string& key, const std::string& value) {
  return Statement(db_.handle(), "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)").bind(1, key).bind(2, value).run();
}

std::optional<std::string> SnapshotWriter::meta(const std::string& key) {
  Statement s(db_.handle(), "SELECT value FROM meta WHERE key = ?");
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// Replaces the whole row of that CPU. Empty registers and an empty error are stored as NULL, and
// readCpus turns both back into empty values.
bool SnapshotWriter::putCpu(const CpuRecord& c) {
  Statement s(db_.handle(),
              "INSERT OR REPLACE INTO cpus(cpu, attached, route, registers, table_address, table_limit, error) "
              "VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, c.cpu).bind(2, c.attached ? 1 : 0).bind(3, c.route);
  if (c.registers.empty()) s.bindNull(4);
  else s.bindBlob(4, c.registers.data(), c.registers.size());
  s.bind(5, static_cast<int64_t>(c.tableAddress)).bind(6, c.tableLimit);
  if (c.error.empty()) s.bindNull(7);
  else s.bind(7, c.error);
  return s.run();
}

namespace {

std::vector<CpuRecord> readCpus(sqlite3* db) {
  std::vector<CpuRecord> out;
  // Attached CPUs come first, then the others, each group by number.
  Statement s(db, "SELECT cpu, attached, route, registers, table_address, table_limit, error FROM cpus "
                  "ORDER BY attached DESC, cpu");
  while (s.step()) {
    CpuRecord c;
    c.cpu = static_cast<uint8_t>(s.integer(0));
    c.attached = s.integer(1) != 0;
    c.route = s.text(2);
    c.registers = s.blob(3);
    c.tableAddress = static_cast<uint64_t>(s.integer(4));
    c.tableLimit = static_cast<uint32_t>(s.integer(5));
    c.error = s.isNull(6) ? std::string() : s.text(6);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<DescriptorRow> readDescriptors(sqlite3* db, uint8_t cpu) {
  std::vector<DescriptorRow> out;
  // Only the raw entry is read back; the decoded columns beside it exist for queries on the file.
  Statement s(db, "SELECT selector, entry FROM descriptors WHERE cpu = ? ORDER BY selector");
  s.bind(1, cpu);
  while (s.step()) out.push_back({static_cast<uint32_t>(s.integer(0)), fixedBlob<kEntryBytes>(s.blob(1))});
  return out;
}

}  // namespace

std::vector<CpuRecord> SnapshotWriter::cpus() { return readCpus(db_.handle()); }
std::vector<DescriptorRow> SnapshotWriter::descriptors(uint8_t cpu) { return readDescriptors(db_.handle(), cpu); }

// Replaces the CPU's whole table. The delete and the inserts hold together only inside begin() and
// commit(); otherwise a failed insert leaves the rows written so far.
bool SnapshotWriter::putDescriptors(uint8_t cpu, const std::vector<DescriptorRow>& rows) {
  if (!Statement(db_.handle(), "DELETE FROM descriptors WHERE cpu = ?").bind(1, cpu).run()) return false;
  for (const DescriptorRow& r : rows) {
    const uint8_t* e = r.entry.data();
    Statement row(db_.handle(),
                  "INSERT INTO descriptors(cpu, selector, entry, type, base, task_id, type_byte, lower_link, "
                  "upper_link, lower_limit, upper_limit, owner) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The type is the low two bits of byte 7, while the type_byte column keeps all of it: 82h
    // gives type 2.
    row.bind(1, cpu).bind(2, r.selector).bindBlob(3, e, kEntryBytes).bind(4, e[7] & 3);
    // The fields lie end to end: base in bytes 0 to 4, task id in 5 and 6, the type byte at 7,
    // then five 4-byte fields from 8 to 27. The entry must therefore hold at least 28 bytes.
    row.bind(5, static_cast<int64_t>(ReadLE(e, 5))).bind(6, static_cast<int64_t>(ReadLE(e + 5, 2))).bind(7, e[7]);
    row.bind(8, static_cast<int64_t>(ReadLE(e + 8, 4))).bind(9, static_cast<int64_t>(ReadLE(e + 12, 4)));
    row.bind(10, static_cast<int64_t>(ReadLE(e + 16, 4))).bind(11, static_cast<int64_t>(ReadLE(e + 20, 4)));
    row.bind(12, static_cast<int64_t>(ReadLE(e + 24, 4)));
    if (!row.run()) return false;
  }
  return true;
}

bool SnapshotWriter::putObject(uint8_t cpu, const ObjectRow& o) {
  Statement s(db_.handle(),
              "INSERT OR REPLACE INTO objects(cpu, selector, length, type_byte, holding, error) VALUES(?, ?, ?, ?, ?, ?)");
  s.bind(1, cpu).bind(2, o.selector).bind(3, static_cast<int64_t>(o.length)).bind(4, o.typeByte);
  s.bind(5, std::string(HoldingName(o.holding)));
  if (o.error.empty()) s.bindNull(6);
  else s.bind(6, o.error);
  return s.run();
}

// True means that the statement ran, also when no object has that selector. An empty error clears
// the column.
bool SnapshotWriter::setObjectError(uint8_t cpu, uint32_t selector, const std::string& error) {
  Statement s(db_.handle(), "UPDATE objects SET error = ? WHERE cpu = ? AND selector = ?");
  if (error.empty()) s.bindNull(1);
  else s.bind(1, error);
  return s.bind(2, cpu).bind(3, selector).run();
}

// Records an extent that is still to be read: no bytes and done = 0. The position is the number of
// rows present before the insert, so the first extent gets 0 and the second 1, and
// pendingExtents() returns them in that order. Putting an existing extent again discards its
// stored bytes.
bool SnapshotWriter::putExtent(uint8_t cpu, const ExtentRow& x) {
  Statement s(db_.handle(),
              "INSERT OR REPLACE INTO extents(cpu, selector, offset, length, done, position, bytes) "
              "VALUES(?, ?, ?, ?, 0, (SELECT COUNT(*) FROM extents), X'')");
  s.bind(1, cpu).bind(2, x.selector).bind(3, static_cast<int64_t>(x.offset)).bind(4, static_cast<int64_t>(x.length));
  return s.run();
}

bool SnapshotWriter::putAlias(uint8_t cpu, const AliasRow& a) {
  Statement s(db_.handle(),
              "INSERT OR REPLACE INTO aliases(cpu, selector, offset, length, holder, holder_selector, holder_offset) "
              "VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, cpu).bind(2, a.selector).bind(3, static_cast<int64_t>(a.offset)).bind(4, static_cast<int64_t>(a.length));
  s.bind(5, a.holder).bind(6, a.holderSelector).bind(7, static_cast<int64_t>(a.holderOffset));
  return s.run();
}

// Fills an extent recorded by putExtent(). The buffer must have the extent's full length even when
// fewer bytes were read; done then says how many of them count.
bool SnapshotWriter::storeExtent(uint8_t cpu, uint32_t selector, uint64_t offset, const std::vector<uint8_t>& bytes,
                                 uint64_t done) {
  Statement s(db_.handle(),
              "UPDATE extents SET bytes = ?, done = ? WHERE cpu = ? AND selector = ? AND offset = ? AND length = ?");
  // done is capped at the buffer size, because SnapshotFile::open rejects a file where it exceeds
  // the length.
  s.bindBlob(1, bytes.data(), bytes.size()).bind(2, static_cast<int64_t>(std::min<uint64_t>(done, bytes.size())));
  s.bind(3, cpu).bind(4, selector).bind(5, static_cast<int64_t>(offset)).bind(6, static_cast<int64_t>(bytes.size()));
  // An update that matches no row still succeeds in SQLite. The change count catches an unknown
  // extent or a buffer of the wrong length.
  return s.run() && sqlite3_changes(db_.handle()) == 1;
}

// Gives the extents not yet fully read, partly read ones included with their done count. The list
// is complete before it is returned, so the caller can store extents while walking it.
std::vector<SnapshotWriter::PendingExtent> SnapshotWriter::pendingExtents() {
  std::vector<PendingExtent> out;
  Statement s(db_.handle(),
              "SELECT cpu, selector, offset, length, done FROM extents WHERE done < length ORDER BY position");
  while (s.step()) {
    out.push_back({static_cast<uint8_t>(s.integer(0)),
                   {static_cast<uint32_t>(s.integer(1)), static_cast<uint64_t>(s.integer(2)),
                    static_cast<uint64_t>(s.integer(3)), static_cast<uint64_t>(s.integer(4))}});
  }
  return out;
}

// The vector index becomes the position column, which keeps the caller's order when reading back.
// Names may repeat, since the key is the position.
bool SnapshotWriter::putProcesses(uint8_t cpu, const std::vector<ProcessRow>& rows) {
  if (!Statement(db_.handle(), "DELETE FROM processes WHERE cpu = ?").bind(1, cpu).run()) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    Statement s(db_.handle(),
                "INSERT INTO processes(cpu, position, name, code_object, pso, state) VALUES(?, ?, ?, ?, ?, ?)");
    s.bind(1, cpu).bind(2, static_cast<int64_t>(i)).bind(3, rows[i].name).bind(4, rows[i].codeObject);
    s.bind(5, rows[i].pso).bind(6, rows[i].state);
    if (!s.run()) return false;
  }
  return true;
}

bool SnapshotWriter::putInterrupts(uint8_t cpu, const std::vector<InterruptRow>& rows) {
  if (!Statement(db_.handle(), "DELETE FROM interrupts WHERE cpu = ?").bind(1, cpu).run()) return false;
  for (const InterruptRow& r : rows) {
    Statement s(db_.handle(), "INSERT INTO interrupts(cpu, number, process, procedure_index) VALUES(?, ?, ?, ?)");
    if (!s.bind(1, cpu).bind(2, r.number).bind(3, r.process).bind(4, r.procedureIndex).run()) return false;
  }
  return true;
}

// Replaces the CPU's log; two rows with the same slot make the second insert fail.
bool SnapshotWriter::putErrorLog(uint8_t cpu, const std::vector<ErrorLogRow>& rows) {
  if (!Statement(db_.handle(), "DELETE FROM error_log WHERE cpu = ?").bind(1, cpu).run()) return false;
  for (const ErrorLogRow& r : rows) {
    Statement s(db_.handle(),
                "INSERT INTO error_log(cpu, slot, record, selector, process, code) VALUES(?, ?, ?, ?, ?, ?)");
    s.bind(1, cpu).bind(2, r.slot).bindBlob(3, r.record.data(), r.record.size());
    // Selector in bytes 0 to 3, process in bytes 4 to 6 and code in byte 7. These columns repeat
    // what the record holds; errorLog() reads only the record.
    s.bind(4, static_cast<int64_t>(ReadLE(r.record.data(), 4))).bind(5, static_cast<int64_t>(ReadLE(r.record.data() + 4, 3)));
    s.bind(6, r.record[7]);
    if (!s.run()) return false;
  }
  return true;
}

bool SnapshotWriter::putFlashFiles(uint8_t cpu, const std::vector<std::string>& names) {
  if (!Statement(db_.handle(), "DELETE FROM flash_files WHERE cpu = ?").bind(1, cpu).run()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    Statement s(db_.handle(), "INSERT INTO flash_files(cpu, position, name) VALUES(?, ?, ?)");
    if (!s.bind(1, cpu).bind(2, static_cast<int64_t>(i)).bind(3, names[i]).run()) return false;
  }
  return true;
}

// The table has no key, so the same failure put twice is there twice unless clearFailures()
// removes the first.
bool SnapshotWriter::putFailure(const FailureRow& f) {
  return Statement(db_.handle(), "INSERT INTO failures(cpu, what, message) VALUES(?, ?, ?)")
      .bind(1, f.cpu)
      .bind(2, f.what)
      .bind(3, f.message)
      .run();
}

bool SnapshotWriter::clearFailures(uint8_t cpu, const std::string& what) {
  return Statement(db_.handle(), "DELETE FROM failures WHERE cpu = ? AND what = ?").bind(1, cpu).bind(2, what).run();
}

// Prepares for another attempt: object errors and failures are wiped so that only those that occur
// again remain. Failures recorded under 'cpu' are kept.
bool SnapshotWriter::clearRetriedFailures() {
  return db_.exec("DELETE FROM failures WHERE what <> 'cpu'; UPDATE objects SET error = NULL");
}

bool SnapshotWriter::readObjectBytes(uint8_t cpu, uint32_t selector, uint64_t offset, uint8_t* dst, size_t n) {
  return readHeld(db_.handle(), cpu, selector, offset, dst, n);
}

// Call it after commit(): closing the database rolls back an open transaction, and the complete
// mark would go with it. The writer is closed afterwards, and also when setting the mode or
// renaming fails.
bool SnapshotWriter::finish(const std::string& finalPath, std::string* error, std::optional<unsigned> mode) {
  if (!setMeta("complete", "1")) {
    if (error) *error = "cannot mark the snapshot complete: " + db_.lastError();
    return false;
  }
  // The database is closed before the rename so that SQLite is done with the file and its journal,
  // which is tied to the old name.
  db_.close();
  std::error_code ec;
  if (mode) {
    // Set before the rename, so the file never appears under its final name with other
    // permissions.
    std::filesystem::permissions(path_, static_cast<std::filesystem::perms>(*mode), ec);
    if (ec) {
      if (error) *error = "cannot keep the mode of " + finalPath + ": " + ec.message();
      return false;
    }
  }
  // Rename does not copy between file systems, so both paths must be on the same one.
  std::filesystem::rename(path_, finalPath, ec);
  if (ec) {
    if (error) *error = "cannot rename " + path_ + " to " + finalPath + ": " + ec.message();
    return false;
  }
  return true;
}

void SnapshotWriter::close() { db_.close(); }

// ----- SnapshotFile -----

bool SnapshotFile::open(const std::string& path, std::string* error) {
  // Every refusal goes through here, so a failed open leaves no database open. The message is
  // built before the call, while lastError() can still ask the open handle.
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    db_.close();
    return false;
  };
  path_ = path;
  std::error_code ec;
  // Checked first to give a plain message for a missing path or a directory.
  if (!std::filesystem::is_regular_file(path, ec)) return fail(path + ": no such snapshot file");
  std::string openError;
  if (!db_.open(path, true, false, &openError)) return fail(path + ": cannot open: " + openError);
  // A foreign or truncated file shows here: SQLite reads its header and schema.
  {
    Statement probe(db_.handle(), "SELECT COUNT(*) FROM sqlite_master");
    if (!probe.ok() || !probe.step()) {
      // Tells a damaged database from a file that is no SQLite database at all.
      const bool corrupt = sqlite3_errcode(db_.handle()) == SQLITE_CORRUPT;
      return fail(path + (corrupt ? " is damaged (" : " is not a Tessvane snapshot (") + db_.lastError() + ")");
    }
  }
  {
    // A cut-off or overwritten file can still show its first pages; the
    // check walks every page.
    Statement check(db_.handle(), "PRAGMA quick_check");
    if (!check.ok() || !check.step()) return fail(path + " is damaged (" + db_.lastError() + ")");
    // A sound database gives the single row "ok"; otherwise the first row describes a problem and
    // goes into the message.
    if (check.text(0) != "ok") return fail(path + " is damaged (" + check.text(0) + ")");
  }
  auto format = meta("format");
  if (!format || *format != kFormatName)
    return fail(path + " is not a Tessvane snapshot (no \"" + std::string(kFormatName) + "\" format mark)");
  auto version = meta("format_version");
  int v = 0;
  try {
    // stoi throws on text without a leading number and on one too large for int. Both end as 0,
    // like a missing version, and are refused below.
    v = version ? std::stoi(*version) : 0;
  } catch (...) {
    v = 0;
  }
  if (v <= 0) return fail(path + ": the snapshot's format version is unreadable");
  // Older versions pass; a newer one may hold things this reader does not know.
  if (v > kFormatVersion)
    return fail(path + " is a snapshot of format version " + std::to_string(v) + "; this tool reads versions up to " +
                std::to_string(kFormatVersion));
  version_ = v;
  if (meta("complete").value_or("0") != "1")
    return fail(path + " is an unfinished snapshot (continue it with snapshot --resume)");
  // Every table must be there and every extent whole.
  for (const char* table : {"cpus", "descriptors", "objects", "extents", "aliases", "processes", "interrupts",
                            "error_log", "flash_files", "failures"}) {
    Statement t(db_.handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    t.bind(1, std::string(table));
    if (!t.step()) return fail(path + " is damaged: its table \"" + table + "\" is missing");
  }
  // Two states are valid: all bytes stored, or none stored with done = 0 for an extent never read.
  // For a length of 4096, 4096 or 0 stored bytes pass, while 1000 do not. Bytes stored in full
  // with a smaller done are a partial read and pass too.
  Statement bad(db_.handle(),
                "SELECT cpu, selector, offset, length, done, length(bytes) FROM extents "
                "WHERE (length(bytes) <> length AND NOT (done = 0 AND length(bytes) = 0)) OR done > length LIMIT 1");
  if (!bad.ok()) return fail(path + " is damaged (" + db_.lastError() + ")");
  if (bad.step()) {
    return fail(path + " is damaged: the bytes of object " + Hex(static_cast<uint64_t>(bad.integer(1)), 6) +
                " of CPU " + Hex(static_cast<uint64_t>(bad.integer(0)), 2) + " at offset " +
                Hex(static_cast<uint64_t>(bad.integer(2)), 8) + " are missing (" + std::to_string(bad.integer(5)) +
                " of " + std::to_string(bad.integer(3)) + " bytes stored)");
  }
  // A CPU whose row carries an error is exempt, as its registers may not have been read.
  Statement cpusOk(db_.handle(), "SELECT cpu FROM cpus WHERE error IS NULL AND length(registers) <> 128 LIMIT 1");
  if (cpusOk.step())
    return fail(path + " is damaged: the system registers of CPU " + Hex(static_cast<uint64_t>(cpusOk.integer(0)), 2) +
                " are not 128 bytes");
  return true;
}

std::optional<std::string> SnapshotFile::meta(const std::string& key) const {
  Statement s(db_.handle(), "SELECT value FROM meta WHERE key = ?");
  s.bind(1, key);
  if (!s.ok() || !s.step()) return std::nullopt;
  return s.text(0);
}

std::vector<CpuRecord> SnapshotFile::cpus() const { return readCpus(db_.handle()); }

std::optional<CpuRecord> SnapshotFile::cpu(uint8_t number) const {
  // The vector is a temporary of this call, so the match can be moved out of it.
  for (CpuRecord& c : cpus())
    if (c.cpu == number) return std::move(c);
  return std::nullopt;
}

std::vector<DescriptorRow> SnapshotFile::descriptors(uint8_t cpu) const { return readDescriptors(db_.handle(), cpu); }

namespace {

// Expects the columns in the order selector, length, type byte, holding, error; both object
// queries must keep to it.
ObjectRow objectFrom(const Statement& s) {
  ObjectRow o;
  o.selector = static_cast<uint32_t>(s.integer(0));
  o.length = static_cast<uint64_t>(s.integer(1));
  o.typeByte = static_cast<uint8_t>(s.integer(2));
  // An unknown word counts as unreadable rather than as bytes that could be used.
  o.holding = HoldingFromName(s.text(3)).value_or(Holding::Unreadable);
  o.error = s.isNull(4) ? std::string() : s.text(4);
  return o;
}

// Expects selector, offset, length and done as columns 0 to 3. A query may add more after them, as
// storedExtents() does with the rowid.
ExtentRow extentFrom(const Statement& s) {
  return {static_cast<uint32_t>(s.integer(0)), static_cast<uint64_t>(s.integer(1)), static_cast<uint64_t>(s.integer(2)),
          static_cast<uint64_t>(s.integer(3))};
}

}  // namespace

std::vector<ObjectRow> SnapshotFile::objects(uint8_t cpu) const {
  std::vector<ObjectRow> out;
  Statement s(db_.handle(),
              "SELECT selector, length, type_byte, holding, error FROM objects WHERE cpu = ? ORDER BY selector");
  s.bind(1, cpu);
  while (s.step()) out.push_back(objectFrom(s));
  return out;
}

std::optional<ObjectRow> SnapshotFile::object(uint8_t cpu, uint32_t selector) const {
  Statement s(db_.handle(),
              "SELECT selector, length, type_byte, holding, error FROM objects WHERE cpu = ? AND selector = ?");
  s.bind(1, cpu).bind(2, selector);
  if (!s.step()) return std::nullopt;
  return objectFrom(s);
}

// Sorted by selector and then offset, so the extents of one object stand together and in address
// order.
std::vector<ExtentRow> SnapshotFile::extents(uint8_t cpu) const {
  std::vector<ExtentRow> out;
  Statement s(db_.handle(),
              "SELECT selector, offset, length, done FROM extents WHERE cpu = ? ORDER BY selector, offset");
  s.bind(1, cpu);
  while (s.step()) out.push_back(extentFrom(s));
  return out;
}

std::vector<ExtentRow> SnapshotFile::extents(uint8_t cpu, uint32_t selector) const {
  std::vector<ExtentRow> out;
  Statement s(db_.handle(),
              "SELECT selector, offset, length, done FROM extents WHERE cpu = ? AND selector = ? ORDER BY offset");
  s.bind(1, cpu).bind(2, selector);
  while (s.step()) out.push_back(extentFrom(s));
  return out;
}

std::vector<AliasRow> SnapshotFile::aliases(uint8_t cpu) const {
  std::vector<AliasRow> out;
  Statement s(db_.handle(),
              "SELECT selector, offset, length, holder, holder_selector, holder_offset FROM aliases WHERE cpu = ? "
              "ORDER BY selector, offset");
  s.bind(1, cpu);
  while (s.step()) {
    out.push_back({static_cast<uint32_t>(s.integer(0)), static_cast<uint64_t>(s.integer(1)),
                   static_cast<uint64_t>(s.integer(2)), s.text(3), static_cast<uint32_t>(s.integer(4)),
                   static_cast<uint64_t>(s.integer(5))});
  }
  return out;
}

std::vector<ProcessRow> SnapshotFile::processes(uint8_t cpu) const {
  std::vector<ProcessRow> out;
  Statement s(db_.handle(), "SELECT name, code_object, pso, state FROM processes WHERE cpu = ? ORDER BY position");
  s.bind(1, cpu);
  while (s.step())
    out.push_back({s.text(0), static_cast<uint32_t>(s.integer(1)), static_cast<uint32_t>(s.integer(2)), s.text(3)});
  return out;
}

std::vector<InterruptRow> SnapshotFile::interrupts(uint8_t cpu) const {
  std::vector<InterruptRow> out;
  Statement s(db_.handle(), "SELECT number, process, procedure_index FROM interrupts WHERE cpu = ? ORDER BY number");
  s.bind(1, cpu);
  while (s.step())
    out.push_back({static_cast<uint32_t>(s.integer(0)), static_cast<uint32_t>(s.integer(1)),
                   static_cast<uint32_t>(s.integer(2))});
  return out;
}

std::vector<ErrorLogRow> SnapshotFile::errorLog(uint8_t cpu) const {
  std::vector<ErrorLogRow> out;
  Statement s(db_.handle(), "SELECT slot, record FROM error_log WHERE cpu = ? ORDER BY slot");
  s.bind(1, cpu);
  while (s.step()) out.push_back({static_cast<uint32_t>(s.integer(0)), fixedBlob<8>(s.blob(1))});
  return out;
}

std::vector<std::string> SnapshotFile::flashFiles(uint8_t cpu) const {
  std::vector<std::string> out;
  Statement s(db_.handle(), "SELECT name FROM flash_files WHERE cpu = ? ORDER BY position");
  s.bind(1, cpu);
  while (s.step()) out.push_back(s.text(0));
  return out;
}

std::vector<FailureRow> SnapshotFile::failures() const {
  std::vector<FailureRow> out;
  Statement s(db_.handle(), "SELECT cpu, what, message FROM failures ORDER BY rowid");
  while (s.step()) out.push_back({static_cast<uint8_t>(s.integer(0)), s.text(1), s.text(2)});
  return out;
}

// Here offset must be the exact start of an extent and at counts from there; readObjectBytes()
// instead finds the extent that contains an object offset.
bool SnapshotFile::readExtent(uint8_t cpu, uint32_t selector, uint64_t offset, uint64_t at, uint8_t* dst,
                              size_t n) const {
  Statement find(db_.handle(), "SELECT rowid, done FROM extents WHERE cpu = ? AND selector = ? AND offset = ?");
  find.bind(1, cpu).bind(2, selector).bind(3, static_cast<int64_t>(offset));
  if (!find.step()) return false;
  const uint64_t done = static_cast<uint64_t>(find.integer(1));
  // Bytes beyond done were not read from the CPU and are refused, even though the stored blob may
  // be longer.
  if (at > done || n > done - at) return false;
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_.handle(), "main", "extents", "bytes", find.integer(0), 0, &blob) != SQLITE_OK) return false;
  const bool ok = sqlite3_blob_read(blob, dst, static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK;
  sqlite3_blob_close(blob);
  return ok;
}

bool SnapshotFile::readObjectBytes(uint8_t cpu, uint32_t selector, uint64_t offset, uint8_t* dst, size_t n) const {
  return readHeld(db_.handle(), cpu, selector, offset, dst, n);
}

// Adds each extent's rowid, which is what ExtentBytes::read() takes to reach the bytes without a
// further query.
std::vector<StoredExtent> SnapshotFile::storedExtents(uint8_t cpu) const {
  std::vector<StoredExtent> out;
  Statement s(db_.handle(),
              "SELECT selector, offset, length, done, rowid FROM extents WHERE cpu = ? ORDER BY selector, offset");
  s.bind(1, cpu);
  while (s.step()) out.push_back({extentFrom(s), s.integer(4)});
  return out;
}

// db_ is taken over only when BEGIN succeeded. SQLite refuses a BEGIN inside a transaction, so an
// inner object does not end the outer one's transaction when it goes away.
SnapshotFile::ReadTransaction::ReadTransaction(const SnapshotFile& file) {
  // Without a transaction every statement takes the file's lock and checks
  // it for changes on its own.
  if (file.db_.handle() && sqlite3_exec(file.db_.handle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
    db_ = file.db_.handle();
}

SnapshotFile::ReadTransaction::~ReadTransaction() {
  if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// Borrows the file's database handle, so the file must stay open as long as this object is used.
SnapshotFile::ExtentBytes::ExtentBytes(const SnapshotFile& file) : db_(file.db_.handle()) {}

// The open blob handle belongs to this object; closing a null one does nothing.
SnapshotFile::ExtentBytes::~ExtentBytes() { sqlite3_blob_close(blob_); }

// Keeps one blob handle and moves it from row to row, which is cheaper than opening one each time.
// Repeated reads of the same row reuse it as it is.
bool SnapshotFile::ExtentBytes::read(int64_t row, uint64_t at, uint8_t* dst, size_t n) {
  if (!db_) return false;
  if (!blob_ || row != row_) {
    // A handle that failed to move is closed; the next read opens a new one.
    if (blob_ && sqlite3_blob_reopen(blob_, row) != SQLITE_OK) {
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
    }
    if (!blob_ && sqlite3_blob_open(db_, "main", "extents", "bytes", row, 0, &blob_) != SQLITE_OK) {
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
      return false;
    }
    // Set only once the handle really stands on the row, so a failed move cannot pass for a hit at
    // the next read.
    row_ = row;
  }
  // The limit is the stored blob size, not done, which is not looked up here. The caller must
  // itself stay within the extent's done count.
  const auto size = static_cast<uint64_t>(sqlite3_blob_bytes(blob_));
  if (at > size || n > size - at) return false;
  if (n == 0) return true;
  return sqlite3_blob_read(blob_, dst, static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK;
}

// Hands the first done bytes to the sink piece by piece, with the offset of each inside the
// extent. The pointer is valid only during the call, because the buffer is used again. When a read
// fails the result is false, but the sink has already received the earlier pieces.
bool SnapshotFile::forEachPiece(uint8_t cpu, const ExtentRow& extent, size_t piece,
                                const std::function<void(uint64_t, const uint8_t*, size_t)>& sink) const {
  Statement find(db_.handle(), "SELECT rowid FROM extents WHERE cpu = ? AND selector = ? AND offset = ?");
  find.bind(1, cpu).bind(2, extent.selector).bind(3, static_cast<int64_t>(extent.offset));
  if (!find.step() || piece == 0) return false;
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_.handle(), "main", "extents", "bytes", find.integer(0), 0, &blob) != SQLITE_OK) return false;
  // The buffer is no larger than the extent needs, so a big piece size costs nothing for a small
  // extent. The minimum of 1 keeps it from being empty when nothing was read.
  std::vector<uint8_t> buf(std::min<uint64_t>(piece, std::max<uint64_t>(extent.done, 1)));
  bool ok = true;
  for (uint64_t at = 0; at < extent.done && ok; at += buf.size()) {
    // The last piece takes what is left: with done = 10000 and pieces of 4096, the sink gets 4096,
    // 4096 and 1808 bytes. With done = 0 it is not called and the result is true.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), extent.done - at));
    ok = sqlite3_blob_read(blob, buf.data(), static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK;
    if (ok) sink(at, buf.data(), n);
  }
  sqlite3_blob_close(blob);
  return ok;
}

}  // namespace tv::snapshot
