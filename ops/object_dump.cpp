#include "ops/object_dump.h"

#include <algorithm>
#include <optional>

#include "link/host_file.h"
#include "link/link.h"
#include "link/object_write.h"
#include "link/text_parse.h"

namespace tv {

ObjectDump DumpObject(Link& link, CpuRoute route, uint32_t selector, const std::string& path) {
  ObjectDump d;
  // The file is settled before the first exchange: a path that cannot be
  // written costs no transfer.
  std::optional<OutputTarget> out;
  if (!path.empty()) {
    std::string why;
    out = CheckOutputPath(path, why);
    if (!out) {
      d.outcome.fail(kStepHostFile, "cannot write " + path + ": " + why + "; nothing was read");
      return d;
    }
  }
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
  if (read < d.length) {
    // A short file must not pass for the object: what was read is kept
    // beside the name asked for, and nothing is written under it.
    std::string why = "the read of selector " + Hex(selector, 6) + " stopped at offset " + Hex(read, 8) + " after " +
                      std::to_string(read) + " of " + std::to_string(d.length) + " bytes";
    if (out && out->kind == OutputTarget::Kind::Replace && read > 0) {
      const std::string part = out->path + ".part";
      HostFile f;
      if (f.create(part) && f.append(d.bytes.data(), d.bytes.size()) && f.close())
        why += "; the " + std::to_string(read) + " bytes read are kept in " + part + ", nothing was written to " + path;
      else
        why += "; nothing was written (" + part + " could not be written either)";
    } else {
      why += "; nothing was written";
    }
    d.outcome.partial("RO", why, read, d.length);
    if (out) d.bytes.clear();
    return d;
  }
  if (!out) return d;
  // A replaced file is written beside its name and renamed when whole, so a
  // failed write never leaves a torn file under the name asked for.
  std::string why;
  if (!WriteOutputFile(*out, d.bytes.data(), d.bytes.size(), why)) {
    d.outcome.fail(kStepHostFile, why);
  } else {
    d.outcome.addLog("Saved " + std::to_string(d.bytes.size()) + " bytes of selector " + Hex(selector, 6) + " to " +
                     path);
  }
  d.bytes.clear();
  return d;
}

}  // namespace tv
