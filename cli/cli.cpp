#include "cli/cli.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "link/link.h"
#include "link/message_log.h"
#include "link/supervisor.h"
#include "link/text_parse.h"
#include "shell/settings.h"

namespace tv::cli {

namespace {

constexpr int kDefaultConnectTimeoutMs = 3000;

struct UsageError {
  std::string message;
};

struct Options {
  std::optional<std::string> device;
  std::optional<int> cpu;
  std::optional<bool> binary;
  std::optional<int32_t> blockSize;
  std::optional<std::string> settingsFile;
  bool trace = false;
  bool json = false;
  int timeoutMs = kDefaultConnectTimeoutMs;
  std::string outputFile;  // dump -o
  std::string command;
  std::vector<std::string> args;
};

std::string escapeBytes(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += digits[c >> 4];
          out += digits[c & 15];
        }
    }
  }
  return out;
}

std::string jsonString(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes outside printable ASCII are shown as code points of their
          // byte values, so any output stays valid JSON.
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
  return out + "]";
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

uint32_t parseHex32(const std::string& text, const char* what) {
  if (text.empty() || text.size() > 8)
    throw UsageError{std::string(what) + " must be 1 to 8 hexadecimal digits: \"" + text + "\""};
  for (char c : text)
    if (!isHexDigit(c)) throw UsageError{std::string(what) + " is not hexadecimal: \"" + text + "\""};
  return static_cast<uint32_t>(HexToInt64(text));
}

uint64_t parseDecimal(const std::string& text, const char* what, uint64_t min, uint64_t max) {
  if (text.empty() || text.size() > 12) throw UsageError{std::string(what) + " is not a decimal number: \"" + text + "\""};
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError{std::string(what) + " is not a decimal number: \"" + text + "\""};
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < min || v > max)
    throw UsageError{std::string(what) + " must be from " + std::to_string(min) + " to " + std::to_string(max) + ": " +
                     text};
  return v;
}

std::vector<uint8_t> parseHexBytes(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == ',') continue;
    if (!isHexDigit(c)) throw UsageError{std::string("HEXBYTES holds a character that is not hexadecimal: '") + c + "'"};
    digits += c;
  }
  if (digits.empty()) throw UsageError{"HEXBYTES is empty"};
  if (digits.size() % 2) throw UsageError{"HEXBYTES must have two digits per byte"};
  std::vector<uint8_t> bytes(digits.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(HexToInt64(digits.substr(2 * i, 2)));
  return bytes;
}

std::string programDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/Tessvane";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/Tessvane";
  return ".";
}

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  auto value = [&](size_t& i, const std::string& name) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
    return args[++i];
  };
  bool commandSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--device") {
      o.device = value(i, a);
    } else if (a == "--cpu") {
      const std::string& v = value(i, a);
      if (v.empty() || v.size() > 2 || !isHexDigit(v[0]) || (v.size() == 2 && !isHexDigit(v[1])))
        throw UsageError{"--cpu takes a CPU number as 1 or 2 hexadecimal digits: \"" + v + "\""};
      o.cpu = static_cast<int>(HexToInt64(v));
    } else if (a == "--binary") {
      o.binary = true;
    } else if (a == "--text") {
      o.binary = false;
    } else if (a == "--block-size") {
      o.blockSize = static_cast<int32_t>(parseDecimal(value(i, a), "--block-size", 0, 1u << 30));
    } else if (a == "--settings") {
      o.settingsFile = value(i, a);
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--timeout") {
      o.timeoutMs = static_cast<int>(parseDecimal(value(i, a), "--timeout", 1, 600000));
    } else if (a == "-o" && commandSeen) {
      o.outputFile = value(i, a);
    } else if (a == "--help" || a == "-h") {
      o.command = "help";
      return o;
    } else if (a == "--version") {
      o.command = "version";
      return o;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      throw UsageError{"unknown option " + a};
    } else if (!commandSeen) {
      o.command = a;
      commandSeen = true;
    } else {
      o.args.push_back(a);
    }
  }
  if (!commandSeen) throw UsageError{"no command given"};
  return o;
}

void requireArgs(const Options& o, size_t min, size_t max, const char* synopsis) {
  if (o.args.size() < min || o.args.size() > max) throw UsageError{std::string("usage: tessvane-cli ") + synopsis};
}

// Sixteen bytes a line: the offset of the line's first byte in 8 hex digits,
// a blank, then the bytes as 2-digit hex separated by one blank.
void printDump(std::ostream& out, uint64_t offset, const uint8_t* data, size_t n) {
  std::string line;
  for (size_t i = 0; i < n; i += 16) {
    line = Hex(offset + i, 8);
    line += ' ';
    for (size_t j = i; j < n && j < i + 16; ++j) {
      if (j > i) line += ' ';
      line += Hex(data[j], 2);
    }
    line += '\n';
    out << line;
  }
}

std::string hexString(const uint8_t* data, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += Hex(data[i], 2);
  return s;
}

class Session {
 public:
  Session(const Options& o, std::ostream& out, std::ostream& err) : o_(o), out_(out), err_(err), sup_(link_, log_) {}

  int run() {
    if (o_.command == "devices") return devices();
    if (!knownCommand(o_.command)) throw UsageError{"unknown command \"" + o_.command + "\""};
    checkArgs();
    loadSettings();
    if (int rc = connect(); rc != kOk) return rc;
    if (o_.command == "connect") return connected();
    // Stale target output goes to the log, not into the command's reply.
    sup_.CheckReceiver();
    if (o_.command == "length") return length();
    if (o_.command == "read") return read();
    if (o_.command == "dump") return dump();
    if (o_.command == "write") return write();
    return send();
  }

 private:
  static bool knownCommand(const std::string& c) {
    return c == "connect" || c == "length" || c == "read" || c == "dump" || c == "write" || c == "send";
  }

  void checkArgs() {
    const std::string& c = o_.command;
    if (c == "connect") requireArgs(o_, 0, 0, "connect");
    if (c == "length") requireArgs(o_, 1, 1, "length SEL");
    if (c == "read") requireArgs(o_, 1, 3, "read SEL [OFFSET [COUNT]]");
    if (c == "dump") requireArgs(o_, 1, 1, "dump SEL [-o FILE]");
    if (c == "write") requireArgs(o_, 3, 3, "write SEL OFFSET HEXBYTES");
    if (c == "send") requireArgs(o_, 1, 1, "send TEXT");
    if (!o_.outputFile.empty() && c != "dump") throw UsageError{"-o is for the dump command"};
    if (c == "dump" && o_.outputFile.empty() && isatty(STDOUT_FILENO))
      throw UsageError{"dump writes raw bytes: give -o FILE or redirect the output"};
  }

  int devices() {
    std::vector<std::string> ids = DeviceFactory::instance().list();
    if (o_.json) {
      out_ << jsonList(ids) << "\n";
    } else {
      for (const auto& id : ids) out_ << id << "\n";
    }
    return kOk;
  }

  void loadSettings() {
    const std::string path = o_.settingsFile ? *o_.settingsFile : settingsPath(programDir(), userConfigDir());
    std::string error;
    if (o_.settingsFile && !std::filesystem::exists(*o_.settingsFile))
      err_ << "tessvane-cli: settings file " << path << " does not exist; using the defaults\n";
    if (!settings_.loadFile(path, WindowRect{}, &error))
      err_ << "tessvane-cli: cannot read the settings file " << path << ": " << error << "; using the defaults\n";

    link_.BinaryMode = o_.binary.value_or(settings_.binaryMode);
    int32_t block = settings_.blockSize;
    if (o_.blockSize) {
      block = *o_.blockSize;
      if (block < 1 || block > Link::MaxBlockSize(link_.BinaryMode))
        throw UsageError{"--block-size " + std::to_string(block) + " cannot be carried in " +
                         (link_.BinaryMode ? "binary" : "text") + " mode: use 1 to " +
                         std::to_string(Link::MaxBlockSize(link_.BinaryMode))};
    } else if (block < 1) {
      err_ << "tessvane-cli: the stored block size " << block << " moves nothing; using 256\n";
      block = 256;
    }
    link_.BlockSize = block;
    sup_.systemRegistersSelector = settings_.selectors.systemRegisters();
    sup_.deviceId = o_.device ? *o_.device : settings_.device;
    if (sup_.deviceId.empty())
      throw UsageError{"no device chosen: give --device ID ('tessvane-cli devices' lists them) or store one in the "
                       "settings file"};
    if (o_.trace) {
      link_.setTrace([this](const TraceEvent& e) {
        if (e.kind == TraceEvent::Sent) {
          err_ << "> " << escapeBytes(e.bytes.data(), e.bytes.size()) << "\n";
        } else {
          err_ << "< " << escapeBytes(e.bytes.data(), e.bytes.size()) << "  (" << e.bytes.size() << " of "
               << e.expected << ")\n";
        }
      });
    }
    if (isatty(STDERR_FILENO) && !o_.trace) {
      link_.setProgress([this](uint64_t done, uint64_t total) {
        if (total >= 65536) err_ << "\r" << done << " / " << total << " bytes" << (done == total ? "\n" : "") << std::flush;
        return true;
      });
    }
  }

  int connect() {
    const int state = sup_.connect(o_.timeoutMs);
    if (state == Connected) {
      if (o_.cpu) {
        prefix_ = RoutingPrefixFor(*o_.cpu, link_.LocalCpu);
        const auto& cpus = sup_.cpus();
        if (std::find(cpus.begin(), cpus.end(), static_cast<uint8_t>(*o_.cpu)) == cpus.end())
          err_ << "tessvane-cli: CPU " << Hex(static_cast<uint64_t>(*o_.cpu), 2)
               << " is not in the target's CPU list (" << cpuListText() << "); sending anyway\n";
      }
      return kOk;
    }
    const std::string& id = sup_.deviceId;
    if (state == Disconnected) {
      err_ << "tessvane-cli: cannot open device " << id;
      if (!sup_.openError().empty()) err_ << ": " << sup_.openError();
      err_ << "\n";
    } else if (state == PortOpened) {
      err_ << "tessvane-cli: the target on " << id << " does not answer (no reply to the wake-up prompt within "
           << o_.timeoutMs << " ms)\n";
    } else {
      err_ << "tessvane-cli: the target on " << id << " answered but its CPU number could not be read\n";
    }
    link_.closeDevice();
    return kNoDevice;
  }

  std::string cpuListText() const {
    std::string s;
    for (uint8_t c : sup_.cpus()) s += (s.empty() ? "" : " ") + Hex(c, 2);
    return s;
  }

  std::string cpuName() const {
    return Hex(o_.cpu ? static_cast<uint64_t>(*o_.cpu) : link_.LocalCpu, 2);
  }

  int connected() {
    if (o_.json) {
      std::vector<std::string> cpus;
      for (uint8_t c : sup_.cpus()) cpus.push_back(Hex(c, 2));
      out_ << "{\"device\":" << jsonString(sup_.deviceId) << ",\"log\":" << jsonList(splitLines(log_.text()))
           << ",\"status\":" << jsonString(sup_.statusText()) << ",\"attachedCpu\":" << jsonString(Hex(link_.LocalCpu, 2))
           << ",\"cpus\":" << jsonList(cpus) << "}\n";
    } else {
      out_ << log_.text();
      out_ << sup_.statusText() << "\n";
      out_ << "Attached CPU: " << Hex(link_.LocalCpu, 2) << "\n";
      out_ << "CPU list: " << cpuListText() << "\n";
    }
    return kOk;
  }

  int32_t lengthOf(uint32_t sel) { return link_.GetObjectLength(prefix_, sel); }

  int failNoLength(uint32_t sel) {
    err_ << "tessvane-cli: no length for selector " << Hex(sel, 6) << " on CPU " << cpuName()
         << " (no such object, or the reply did not come)\n";
    return kExchangeFailed;
  }

  int length() {
    const uint32_t sel = parseHex32(o_.args[0], "SEL");
    const int32_t len = lengthOf(sel);
    if (o_.json) {
      out_ << "{\"selector\":" << jsonString(Hex(sel, 6)) << ",\"length\":" << len << "}\n";
    } else {
      out_ << len << "\n";
    }
    return len > 0 ? kOk : failNoLength(sel);
  }

  // Reads [offset, offset + count) of the object, all or as much as came.
  // Returns false (after saying where it stopped) when a block failed.
  bool readRange(uint32_t sel, uint32_t offset, uint64_t count, std::vector<uint8_t>& data) {
    data.assign(count, 0);
    const uint64_t got = link_.ReadBlocks(sel, offset, count, prefix_, data.data());
    if (got == count) return true;
    data.resize(got);
    err_ << "tessvane-cli: the read of selector " << Hex(sel, 6) << " stopped at offset " << Hex(offset + got, 8)
         << " after " << got << " of " << count << " bytes: the reply did not come in full\n";
    return false;
  }

  int read() {
    const uint32_t sel = parseHex32(o_.args[0], "SEL");
    const uint32_t offset = o_.args.size() > 1 ? parseHex32(o_.args[1], "OFFSET") : 0;
    std::optional<uint64_t> count;
    if (o_.args.size() > 2) count = parseDecimal(o_.args[2], "COUNT", 1, 0xFFFFFFFFu);
    const int32_t len = lengthOf(sel);
    if (len <= 0) return failNoLength(sel);
    if (offset > static_cast<uint32_t>(len) || (offset == static_cast<uint32_t>(len) && !count)) {
      err_ << "tessvane-cli: offset " << Hex(offset, 8) << " is past the end of the object (length " << len << ")\n";
      return kExchangeFailed;
    }
    if (!count) count = static_cast<uint64_t>(len) - offset;
    if (offset + *count > static_cast<uint64_t>(len)) {
      err_ << "tessvane-cli: " << *count << " bytes from offset " << Hex(offset, 8)
           << " pass the end of the object (length " << len << ")\n";
      return kExchangeFailed;
    }
    std::vector<uint8_t> data;
    const bool ok = readRange(sel, offset, *count, data);
    if (o_.json) {
      out_ << "{\"selector\":" << jsonString(Hex(sel, 6)) << ",\"offset\":" << jsonString(Hex(offset, 8))
           << ",\"count\":" << data.size() << ",\"complete\":" << (ok ? "true" : "false")
           << ",\"data\":" << jsonString(hexString(data.data(), data.size())) << "}\n";
    } else {
      printDump(out_, offset, data.data(), data.size());
    }
    return ok ? kOk : kExchangeFailed;
  }

  int dump() {
    const uint32_t sel = parseHex32(o_.args[0], "SEL");
    std::vector<uint8_t> data;
    int32_t length = 0;
    const int32_t got = link_.ReadWholeObject(sel, prefix_, data, &length);
    if (length <= 0) return failNoLength(sel);
    if (got < length) {
      // Nothing partial is written: a short file would pass for the object.
      err_ << "tessvane-cli: the read of selector " << Hex(sel, 6) << " stopped at offset "
           << Hex(static_cast<uint64_t>(got), 8) << " after " << got << " of " << length
           << " bytes; nothing was written\n";
      return kExchangeFailed;
    }
    if (o_.outputFile.empty()) {
      out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      out_.flush();
      return out_ ? kOk : kExchangeFailed;
    }
    // Written beside the target name, then renamed: a failed write never
    // leaves a torn file under the name asked for.
    const std::string tmp = o_.outputFile + ".part";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      f.flush();
      if (!f) {
        std::filesystem::remove(tmp);
        err_ << "tessvane-cli: cannot write " << o_.outputFile << "\n";
        return kExchangeFailed;
      }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, o_.outputFile, ec);
    if (ec) {
      std::filesystem::remove(tmp);
      err_ << "tessvane-cli: cannot write " << o_.outputFile << ": " << ec.message() << "\n";
      return kExchangeFailed;
    }
    if (o_.json) {
      out_ << "{\"selector\":" << jsonString(Hex(sel, 6)) << ",\"file\":" << jsonString(o_.outputFile)
           << ",\"bytes\":" << data.size() << "}\n";
    } else {
      out_ << "Saved " << data.size() << " bytes of selector " << Hex(sel, 6) << " to " << o_.outputFile << "\n";
    }
    return kOk;
  }

  int write() {
    const uint32_t sel = parseHex32(o_.args[0], "SEL");
    const uint32_t offset = parseHex32(o_.args[1], "OFFSET");
    const std::vector<uint8_t> bytes = parseHexBytes(o_.args[2]);
    const int32_t len = lengthOf(sel);
    if (len <= 0) return failNoLength(sel);
    if (static_cast<uint64_t>(offset) + bytes.size() > static_cast<uint64_t>(len)) {
      err_ << "tessvane-cli: " << bytes.size() << " bytes from offset " << Hex(offset, 8)
           << " pass the end of the object (length " << len << "); nothing was written\n";
      return kExchangeFailed;
    }
    const uint64_t done = link_.WriteBlocks(sel, offset, bytes.size(), prefix_, bytes.data());
    if (done < bytes.size()) {
      const char* why = link_.WriteStatus == 1 ? "the command's echo did not arrive" : "the data were not acknowledged";
      err_ << "tessvane-cli: the write to selector " << Hex(sel, 6) << " stopped at offset " << Hex(offset + done, 8)
           << " after " << done << " of " << bytes.size() << " bytes: " << why << "\n";
      return kExchangeFailed;
    }
    if (o_.json) {
      out_ << "{\"selector\":" << jsonString(Hex(sel, 6)) << ",\"offset\":" << jsonString(Hex(offset, 8))
           << ",\"bytes\":" << done << "}\n";
    } else {
      out_ << "Wrote " << done << " bytes to selector " << Hex(sel, 6) << " at offset " << Hex(offset, 8) << "\n";
    }
    return kOk;
  }

  int send() {
    // Written exactly as typed with a CR, never routed; the answer is whatever
    // arrives within the read time-out.
    const std::string line = o_.args[0] + "\r";
    link_.WriteRaw(line.data(), line.size());
    std::string got;
    for (;;) {
      const size_t n = link_.ReadRaw(0, kLinkBufferSize - 1);
      if (n == 0) break;
      got.append(reinterpret_cast<const char*>(link_.RxBuffer.data()), n);
      if (got.size() > (16u << 20)) break;
    }
    if (o_.json) {
      out_ << "{\"sent\":" << jsonString(line) << ",\"received\":" << jsonString(got) << "}\n";
    } else {
      out_ << escapeBytes(reinterpret_cast<const uint8_t*>(got.data()), got.size()) << "\n";
    }
    return kOk;
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  Link link_;
  MessageLog log_;
  Supervisor sup_;
  Settings settings_;
  std::string prefix_;
};

}  // namespace

std::string usage() {
  return "Usage: tessvane-cli [OPTIONS] COMMAND [ARGS]\n"
         "\n"
         "Options:\n"
         "  --device ID       device to use: a USB serial number, sim, tty:PATH or tcp:HOST:PORT\n"
         "                    (default: \"Device\" in the settings file)\n"
         "  --cpu NN          send every command to CPU NN (hexadecimal)\n"
         "  --binary, --text  transfer mode (default: \"RAW Data\" in the settings file)\n"
         "  --block-size N    bytes per read or write command (default: the settings file)\n"
         "  --settings FILE   settings file to use (default: Tessvane.ini)\n"
         "  --timeout MS      how long to wait for the target when connecting (default 3000)\n"
         "  --trace           print every exchange on standard error\n"
         "  --json            structured output\n"
         "  --help, --version\n"
         "\n"
         "Commands (selectors and offsets hexadecimal, counts decimal):\n"
         "  devices                      list the devices that can be chosen\n"
         "  connect                      connect and show the attached CPU and the CPU list\n"
         "  length SEL                   length of an object in bytes\n"
         "  read SEL [OFFSET [COUNT]]    hex dump of an object, whole or in part\n"
         "  dump SEL [-o FILE]           the whole object as raw bytes\n"
         "  write SEL OFFSET HEXBYTES    write bytes into an object\n"
         "  send TEXT                    send a raw command line and show what comes back\n"
         "\n"
         "Exit status: 0 success, 1 an exchange failed, 2 usage error, 3 no device or no answer.\n";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    Options o = parseOptions(args);
    if (o.command == "help") {
      out << usage();
      return kOk;
    }
    if (o.command == "version") {
      out << "tessvane-cli 0.1.0\n";
      return kOk;
    }
    Session session(o, out, err);
    return session.run();
  } catch (const UsageError& e) {
    err << "tessvane-cli: " << e.message << "\n"
        << "Try 'tessvane-cli --help'.\n";
    return kUsage;
  }
}

}  // namespace tv::cli
