#include "ops/object_dump.h"

#include <algorithm>
#include <optional>

#include "link/link.h"
#include "link/object_write.h"
#include "link/text_parse.h"

namespace tv {

namespace {

std::string stoppedText(uint32_t selector, uint64_t read, uint64_t length) {
  return "the read of selector " + Hex(selector, 6) + " stopped at offset " + Hex(read, 8) + " after " +
         std::to_string(read) + " of " + std::to_string(length) + " bytes";
}

// What a dump read into: the file the blocks go to, or the spool that holds
// them until they all came.
struct DumpSink {
  OutputFile* file = nullptr;
  SpoolFile* spool = nullptr;
  std::string error;  // why the host side stopped the read ("" when it did not)

  bool take(const uint8_t* data, size_t n) {
    if (file) {
      if (file->file().append(data, n)) return true;
      error = file->file().error();
    } else if (spool->append(data, n, error)) {
      return true;
    }
    return false;
  }
};

// The read of the whole object into `sink`, with the verdicts of a dump;
// `written` says what became of the bytes read when the read stopped early
// (set before the verdict). True when every byte came and the sink took it.
bool readInto(Link& link, CpuRoute route, uint32_t selector, DumpSink& sink, ObjectDump& d,
              const std::function<std::string(uint64_t read)>& written) {
  int32_t length = 0;
  const int32_t got = link.ReadWholeObject(
      selector, route, [&sink](const uint8_t* data, size_t n) { return sink.take(data, n); }, &length);
  if (length <= 0) {
    d.outcome = NoObjectLength(link, selector, route.cpuOr(link.LocalCpu));
    return false;
  }
  d.length = static_cast<uint64_t>(length);
  const uint64_t read = got > 0 ? static_cast<uint64_t>(got) : 0;
  if (!sink.error.empty()) {
    d.outcome.fail(kStepHostFile, sink.error + "; the read stopped at offset " + Hex(read, 8) + ", nothing was written");
    return false;
  }
  if (read < d.length) {
    // A short file must not pass for the object: what was read is kept
    // beside the name asked for, and nothing is written under it.
    d.outcome.partial("RO", stoppedText(selector, read, d.length) + written(read), read, d.length);
    return false;
  }
  return true;
}

// The bytes stay in memory (a dump without a path).
ObjectDump dumpToMemory(Link& link, CpuRoute route, uint32_t selector) {
  ObjectDump d;
  int32_t length = 0;
  const int32_t got = link.ReadWholeObject(selector, route, d.bytes, &length);
  if (length <= 0) {
    d.bytes.clear();
    d.outcome = NoObjectLength(link, selector, route.cpuOr(link.LocalCpu));
    return d;
  }
  d.length = static_cast<uint64_t>(length);
  const uint64_t read = got > 0 ? static_cast<uint64_t>(got) : 0;
  d.bytes.resize(std::min<uint64_t>(d.bytes.size(), read));
  if (read < d.length)
    d.outcome.partial("RO", stoppedText(selector, read, d.length) + "; nothing was written", read, d.length);
  return d;
}

std::string nothingWritten(uint64_t) { return "; nothing was written"; }

}  // namespace

ObjectDump DumpObject(Link& link, CpuRoute route, uint32_t selector, const std::string& path) {
  if (path.empty()) return dumpToMemory(link, route, selector);
  ObjectDump d;
  // The file is settled before the first exchange: a path that cannot be
  // written costs no transfer.
  std::string why;
  const std::optional<OutputTarget> out = CheckOutputPath(path, why);
  if (!out) {
    d.outcome.fail(kStepHostFile, "cannot write " + path + ": " + why + "; nothing was read");
    return d;
  }
  const std::string saved = "Saved ";

  if (out->kind == OutputTarget::Kind::InPlace) {
    // A pipe or a device keeps whatever reaches it: it gets the bytes only
    // when all of them came.
    SpoolFile spool;
    if (!spool.open(why)) {
      d.outcome.fail(kStepHostFile, "cannot write " + path + ": " + why + "; nothing was read");
      return d;
    }
    DumpSink sink{nullptr, &spool, {}};
    if (!readInto(link, route, selector, sink, d, nothingWritten)) return d;
    if (!WriteOutputFile(*out, spool, why)) {
      d.outcome.fail(kStepHostFile, why);
      return d;
    }
    d.outcome.addLog(saved + std::to_string(spool.size()) + " bytes of selector " + Hex(selector, 6) + " to " + path);
    return d;
  }

  // A replaced file grows in FILE.part as the blocks come and is renamed over
  // the name only when whole, so a failed dump never leaves a torn or short
  // file under the name asked for.
  OutputFile file;
  if (!file.open(*out, why)) {
    d.outcome.fail(kStepHostFile, "cannot write " + path + ": " + why + "; nothing was read");
    return d;
  }
  const std::string part = file.writtenPath();
  DumpSink sink{&file, nullptr, {}};
  bool partKept = false;
  const bool whole = readInto(link, route, selector, sink, d, [&](uint64_t read) -> std::string {
    if (read == 0) return "; nothing was written";
    partKept = file.file().close();
    if (partKept)
      return "; the " + std::to_string(read) + " bytes read are kept in " + part + ", nothing was written to " + path;
    return "; nothing was written (" + part + " could not be written either)";
  });
  if (!whole) {
    // The bytes read stay in FILE.part; a file that holds nothing worth
    // keeping goes.
    if (!partKept) file.discard();
    return d;
  }
  if (!file.commitSynced(why)) {
    file.discard();
    d.outcome.fail(kStepHostFile, why);
    return d;
  }
  d.outcome.addLog(saved + std::to_string(d.length) + " bytes of selector " + Hex(selector, 6) + " to " + path);
  return d;
}

ObjectDump DumpObjectToSpool(Link& link, CpuRoute route, uint32_t selector) {
  ObjectDump d;
  auto spool = std::make_unique<SpoolFile>();
  std::string why;
  if (!spool->open(why)) {
    d.outcome.fail(kStepHostFile, "cannot hold the dump: " + why + "; nothing was read");
    return d;
  }
  DumpSink sink{nullptr, spool.get(), {}};
  if (readInto(link, route, selector, sink, d, nothingWritten)) d.spool = std::move(spool);
  return d;
}

}  // namespace tv
