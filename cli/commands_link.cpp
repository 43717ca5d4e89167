// Commands over the link itself: devices, connect, length, read, dump, write,
// send.
#include <filesystem>
#include <optional>
#include <ostream>

#include "cli/command.h"
#include "cli/transfer_progress.h"
#include "link/object_write.h"
#include "link/text_parse.h"
#include "ops/object_dump.h"
#include "ops/ops_common.h"
#include "views/radix.h"

namespace tv::cli {

namespace {

int failNoLength(Context& c, uint32_t sel) {
  return reportOutcome(c, NoObjectLength(c.link, sel, c.cpu), OutcomeLines::Stderr);
}

// Two hex digits for each CPU, separated by spaces: CPUs 1 and 16 give "01 10". The JSON answer of
// connect does not use this and lists them in decimal.
std::string cpuListText(const Supervisor& s) {
  std::string text;
  for (uint8_t c : s.cpus()) text += (text.empty() ? "" : " ") + Hex(c, 2);
  return text;
}

Runner prepareDevices(Args& args) {
  args.positional(0, 0, "devices");
  return [](Context& c) {
    std::vector<std::string> ids = DeviceFactory::instance().list();
    if (c.json) {
      c.out << kJsonOpen << "\"devices\":" << jsonList(ids) << "}\n";
    } else {
      for (const auto& id : ids) c.out << id << "\n";
    }
    return static_cast<int>(kOk);
  };
}

// The runner opens no connection itself. It reports what the log, the supervisor and the link hold
// at the time it is called.
Runner prepareConnect(Args& args) {
  args.positional(0, 0, "connect");
  return [](Context& c) {
    if (c.json) {
      std::string cpus;
      // std::to_string promotes the uint8_t to int, so CPU 16 is written as the digits 16.
      // Streamed directly, a uint8_t would come out as a character; the int{} below guards against
      // the same.
      for (uint8_t n : c.supervisor.cpus()) cpus += (cpus.empty() ? "" : ",") + std::to_string(n);
      c.out << kJsonOpen << "\"device\":" << jsonString(c.supervisor.deviceId) << ",\"log\":" << jsonList(splitLines(c.log.text()))
            << ",\"status\":" << jsonString(c.supervisor.statusText())
            << ",\"attachedCpu\":" << int{c.link.LocalCpu} << ",\"cpus\":[" << cpus << "]}\n";
    } else {
      c.out << c.log.text() << c.supervisor.statusText() << "\n"
            << "Attached CPU: " << Hex(c.link.LocalCpu, 2) << "\n"
            << "CPU list: " << cpuListText(c.supervisor) << "\n";
    }
    return static_cast<int>(kOk);
  };
}

Runner prepareLength(Args& args) {
  const auto& p = args.positional(1, 1, "length SEL");
  const uint32_t sel = parseHex32(p[0], "SEL");
  return [sel](Context& c) {
    const int32_t len = c.link.GetObjectLength(c.prefix, sel);
    if (len <= 0) {
      // In text form the number reported is still printed, zero or negative as it is, before the
      // error goes to c.err. With --json standard output stays empty on failure.
      if (!c.json) c.out << len << "\n";
      return failNoLength(c, sel);
    }
    if (c.json) {
      c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"selector\":" << sel << ",\"length\":" << len << "}\n";
    } else {
      c.out << len << "\n";
    }
    return static_cast<int>(kOk);
  };
}

Runner prepareRead(Args& args) {
  std::optional<RadixMode> radix;
  if (auto name = args.option("--radix")) {
    radix = ParseRadixName(*name);
    if (!radix)
      throw UsageError{"--radix takes byte, word, dword, qword, oword, int32, int64, float32 or float64: \"" + *name +
                       "\""};
  }
  const auto& p = args.positional(1, 3, "read SEL [OFFSET [COUNT]] [--radix MODE]");
  const uint32_t sel = parseHex32(p[0], "SEL");
  const uint32_t offset = p.size() > 1 ? parseHex32(p[1], "OFFSET") : 0;
  std::optional<uint64_t> count;
  if (p.size() > 2) count = parseDecimal(p[2], "COUNT", 1, 0xFFFFFFFFu);
  return [sel, offset, count, radix](Context& c) mutable {
    const int32_t len = c.link.GetObjectLength(c.prefix, sel);
    if (len <= 0) return failNoLength(c, sel);
    if (offset > static_cast<uint32_t>(len) || (offset == static_cast<uint32_t>(len) && !count)) {
      c.err << "tessvane-cli: offset " << Hex(offset, 8) << " is past the end of the object (length " << len << ")\n";
      return static_cast<int>(kExchangeFailed);
    }
    if (!count) count = static_cast<uint64_t>(len) - offset;
    if (offset + *count > static_cast<uint64_t>(len)) {
      c.err << "tessvane-cli: " << *count << " bytes from offset " << Hex(offset, 8)
            << " pass the end of the object (length " << len << ")\n";
      return static_cast<int>(kExchangeFailed);
    }
    std::vector<uint8_t> data(*count, 0);
    const uint64_t got = c.link.ReadBlocks(sel, offset, *count, c.prefix, data.data());
    data.resize(got);
    const bool ok = got == *count;
    if (!ok)
      c.err << "tessvane-cli: the read of selector " << Hex(sel, 6) << " stopped at offset " << Hex(offset + got, 8)
            << " after " << got << " of " << *count << " bytes: " << linkFaultText(c, "the reply did not come in full")
            << "\n";
    if (c.json) {
      c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"selector\":" << sel << ",\"offset\":" << offset
            << ",\"count\":" << data.size() << ",\"complete\":" << jsonBool(ok)
            << ",\"data\":" << jsonString(hexString(data.data(), data.size()));
      if (radix)
        c.out << ",\"radix\":" << jsonString(std::string(InfoOf(*radix).cliName))
              << ",\"lines\":" << jsonList(RadixDumpLines(offset, data, *radix));
      c.out << "}\n";
    } else if (radix) {
      for (const std::string& line : RadixDumpLines(offset, data, *radix)) c.out << line << "\n";
    } else {
      printDump(c.out, offset, data.data(), data.size());
    }
    return ok ? static_cast<int>(kOk) : static_cast<int>(kExchangeFailed);
  };
}

Runner prepareDump(Args& args) {
  const std::string file = args.option("-o").value_or("");
  const auto& p = args.positional(1, 1, "dump SEL [-o FILE]");
  const uint32_t sel = parseHex32(p[0], "SEL");
  return [sel, file](Context& c) {
    const bool toStdout = file.empty() || file == "-";
    if (toStdout && c.json) {
      c.err << "tessvane-cli: dump writes raw bytes, which JSON lines cannot carry: give -o FILE\n";
      return static_cast<int>(kUsage);
    }
    if (toStdout && c.stdoutIsTerminal) {
      c.err << "tessvane-cli: dump writes raw bytes: give -o FILE or redirect the output\n";
      return static_cast<int>(kUsage);
    }
    ProgressLine progress(c);
    c.link.setProgress(progress.callback());
    // Standard output sees nothing of a read that fails: the bytes wait on
    // the disk, out of memory, until all of them came.
    const ObjectDump d = toStdout ? DumpObjectToSpool(c.link, c.prefix, sel) : DumpObject(c.link, c.prefix, sel, file);
    c.link.setProgress({});
    progress.end();
    if (!d.outcome.done()) return reportOutcome(c, d.outcome);
    if (toStdout) {
      std::string why;
      const bool copied = d.spool->replay(
          [&c](const uint8_t* data, size_t n) {
            c.out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
            return static_cast<bool>(c.out);
          },
          why);
      c.out.flush();
      if (copied && c.out) return static_cast<int>(kOk);
      c.err << "tessvane-cli: " << (why.empty() ? "standard output did not take the bytes" : why) << "\n";
      return static_cast<int>(kExchangeFailed);
    }
    return reportOutcome(c, d.outcome, OutcomeLines::ByVerdict,
                         "\"cpu\":" + std::to_string(c.cpu) + ",\"selector\":" + std::to_string(sel) +
                             ",\"file\":" + jsonString(file) + ",\"bytes\":" + std::to_string(d.length));
  };
}

Runner prepareWrite(Args& args) {
  // The flag is turned round: comparing is the default and --no-verify switches it off.
  const bool verify = !args.flag("--no-verify");
  const auto& p = args.positional(3, 3, "write SEL OFFSET HEXBYTES [--no-verify]");
  const uint32_t sel = parseHex32(p[0], "SEL");
  const uint32_t offset = parseHex32(p[1], "OFFSET");
  const std::vector<uint8_t> bytes = parseHexBytes(p[2]);
  return [sel, offset, bytes, verify](Context& c) {
    // Unlike read, this runner does not ask for the length first. Whatever stops the write comes
    // back in w.outcome, and the success lines below are reached only when that is done.
    const ObjectWrite w = WriteWithinObject(c.link, sel, offset, bytes.data(), bytes.size(), c.prefix, verify);
    if (!w.outcome.done()) return reportOutcome(c, w.outcome);
    if (c.json) {
      // "verified" repeats whether the comparison was asked for. It is false after --no-verify
      // even though the write succeeded.
      c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"selector\":" << sel << ",\"offset\":" << offset
            << ",\"bytes\":" << w.written << ",\"verified\":" << jsonBool(verify) << "}\n";
    } else {
      c.out << "Wrote " << w.written << " bytes to selector " << Hex(sel, 6) << " at offset " << Hex(offset, 8)
            << "\n";
    }
    return static_cast<int>(kOk);
  };
}

Runner prepareSend(Args& args) {
  const auto& p = args.positional(1, 1, "send TEXT");
  const std::string text = p[0];
  return [text](Context& c) {
    const std::string line = text + "\r";
    const std::string got = SendRawLine(c.link, text);
    if (c.json) {
      if (!got.empty())
        c.out << kJsonOpen << "\"sent\":" << jsonString(line) << ",\"received\":" << jsonString(got) << "}\n";
    } else {
      c.out << escapeBytes(reinterpret_cast<const uint8_t*>(got.data()), got.size()) << "\n";
    }
    // Nothing back from a device that has gone is a lost connection.
    if (got.empty() && c.link.checkLost()) return static_cast<int>(kNoDevice);
    if (got.empty()) {
      c.err << "tessvane-cli: nothing came back within the read time-out (" << kReadTimeoutMs << " ms)\n";
      return static_cast<int>(kExchangeFailed);
    }
    return static_cast<int>(kOk);
  };
}

}  // namespace

// The boolean is false only for devices, which asks the device factory and needs no link. The
// other runners here use c.link.
void addLinkCommands(CommandTable& table) {
  table.push_back({"devices", "devices", "list the devices that can be chosen", false, prepareDevices});
  table.push_back({"connect", "connect", "connect and show the attached CPU and the CPU list", true, prepareConnect});
  table.push_back({"length", "length SEL", "length of an object in bytes", true, prepareLength});
  table.push_back({"read", "read SEL [OFFSET [COUNT]] [--radix MODE]",
                   "dump of an object, whole or in part; MODE: byte, word, dword, qword, oword, int32, int64, "
                   "float32, float64",
                   true, prepareRead});
  table.push_back({"dump", "dump SEL [-o FILE]", "the whole object as raw bytes", true, prepareDump});
  table.push_back({"write", "write SEL OFFSET HEXBYTES [--no-verify]",
                   "write bytes into an object and read them back to compare", true, prepareWrite});
  table.push_back({"send", "send TEXT", "send a raw command line and show what comes back", true, prepareSend});
}

}  // namespace tv::cli
