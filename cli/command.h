// The command table of tessvane-cli. Each subsystem adds its commands from a
// file of its own (cli/commands_*.cpp) through an add*Commands function that
// cli.cpp calls; a command parses its arguments before the device is opened
// (usage errors never touch the target) and returns the runner that does the
// work once connected.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/link.h"
#include "link/message_log.h"
#include "link/outcome.h"
#include "link/supervisor.h"
#include "settings/settings.h"
#include "workspace/workspace.h"

namespace tv::cli {

// A usage error: exit status 2 with this message.
struct UsageError {
  std::string message;
};

// The arguments after the command word. Commands take their own flags first,
// then check the positional count.
class Args {
 public:
  explicit Args(std::vector<std::string> items) : items_(std::move(items)) {}
  // Removes "--name" (or "-n") when present.
  bool flag(const std::string& name);
  // Removes "name VALUE" and returns VALUE when present.
  std::optional<std::string> option(const std::string& name);
  // The positional arguments; throws UsageError when an unknown flag is left
  // or the count is outside min..max.
  const std::vector<std::string>& positional(size_t min, size_t max, const std::string& synopsis);

 private:
  std::vector<std::string> items_;
};

// What a runner works with: the connected link and everything around it.
struct Context {
  Workspace& ws;
  Link& link;
  Supervisor& supervisor;
  MessageLog& log;
  const Settings& settings;
  CpuRoute prefix;         // routing prefix of the chosen CPU
  int cpu;                 // the chosen CPU's number
  bool json;
  std::ostream& out;
  std::ostream& err;
  bool stdoutIsTerminal;
  std::string settingsPath = {};  // the settings file in use
  std::vector<int> cpus = {};     // every --cpu given, in order (empty: none)
  bool progress = false;          // --progress: transfer progress even on a pipe
  bool stderrIsTerminal = false;
  bool lossReported = false;      // a verdict has said that the connection was lost
  LinkFault fault = LinkFault::None;  // the link's fault behind the last verdict reported
  std::string cpuName() const;
};

using Runner = std::function<int(Context&)>;

struct CommandSpec {
  std::string name;
  std::string synopsis;  // e.g. "read SEL [OFFSET [COUNT]]"
  std::string summary;   // one line for --help
  bool connects = true;  // false: runs without a device (devices)
  std::function<Runner(Args&)> prepare;
};

using CommandTable = std::vector<CommandSpec>;

void addLinkCommands(CommandTable& table);
void addSysviewCommands(CommandTable& table);
void addBrowserCommands(CommandTable& table);
void addPerfmonCommands(CommandTable& table);
void addDebuggerCommands(CommandTable& table);
void addDebugCommands(CommandTable& table);
void addOpsCommands(CommandTable& table);
void addSnapshotCommands(CommandTable& table);

// ----- outcomes -----
// Where the log lines of an outcome go: standard output when it is done and
// standard error otherwise (ByVerdict), always standard error (Stderr: the
// command prints its own result), or nowhere (None: the command has shown
// them itself; the verdict still goes to standard error).
enum class OutcomeLines { ByVerdict, Stderr, None };
// The exit status of an outcome: 0 done; 2 a host file that could not be
// used before anything moved; 1 anything else.
int exitStatus(const Outcome& outcome);
// Shows the outcome and "tessvane-cli: " + its verdict on standard error when
// it is not done; returns exitStatus. With --json a done outcome is one object
// {"schema", "outcome", "log"} followed by `fields` (JSON members the command
// adds: what was done), unless `lines` is None (the command shows its own);
// one that is not done prints nothing on standard output, since the run ends
// with the error object.
int reportOutcome(Context& c, const Outcome& outcome, OutcomeLines lines = OutcomeLines::ByVerdict,
                  const std::string& fields = {});

// ----- standard output as a host file -----
// FILE "-" is standard output: the bytes go there, written by the core, so
// the run's own words go to standard error. Refused before anything is sent,
// with kUsage and the message given, when JSON lines would share the stream
// or standard output is a terminal.
std::optional<int> refuseStandardOutputFile(Context& c, const std::string& file, const char* command);
// Runs `body` with a context whose words go to standard error when `file` is
// "-" (standard output flushed first), else with `c` itself.
int withOutputFile(Context& c, const std::string& file, const char* command,
                   const std::function<int(Context&)>& body);

// ----- JSON Lines -----
// Every line of --json output is one object whose first member is the schema
// number: the line starts with kJsonOpen and goes on with the members.
inline constexpr int kJsonSchema = 1;
inline constexpr const char* kJsonOpen = "{\"schema\":1,";
// An object written elsewhere ("{...}") as a line of this schema.
std::string withSchema(const std::string& object);
// The one line a failed run prints with --json:
// {"schema":1,"error":{"message":MESSAGE,"exit":EXIT}}.
std::string jsonErrorLine(const std::string& message, int exit, LinkFault fault = LinkFault::None);
const char* jsonBool(bool value);
// The standard error of a run with --json: passes everything on and keeps the
// last message the tool gave ("tessvane-cli: ..."), which the error object of
// a failed run carries.
class MessageTap : public std::streambuf {
 public:
  explicit MessageTap(std::ostream& to) : to_(to) {}
  const std::string& lastMessage() const { return last_; }
  // The link's fault behind the run's failure, when one was (the error
  // object names it as "fault").
  LinkFault fault = LinkFault::None;

 protected:
  int overflow(int ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::ostream& to_;
  std::string line_;
  std::string last_;
};
// Ends a run with --json: the error object when `exit` is not 0 (the message
// the tap kept, or a general one). Returns `exit`.
int finishJsonRun(std::ostream& out, const MessageTap& tap, int exit);

// ----- shared helpers -----
// What made the link's last exchange fail, as the verdicts word it ("garbled
// reply to RO: ..."); `fallback` when the link names no fault.
std::string linkFaultText(const Context& c, const std::string& fallback);
bool isHexDigit(char c);
uint32_t parseHex32(const std::string& text, const char* what);
uint64_t parseDecimal(const std::string& text, const char* what, uint64_t min, uint64_t max);
std::vector<uint8_t> parseHexBytes(const std::string& text);
std::string escapeBytes(const uint8_t* p, size_t n);
std::string jsonString(const std::string& s);
std::string jsonList(const std::vector<std::string>& items);
std::vector<std::string> splitLines(const std::string& text);
std::string hexString(const uint8_t* data, size_t n);
// Sixteen bytes a line: the offset of the line's first byte in 8 hex digits,
// a blank, then the bytes as 2-digit hex separated by one blank.
void printDump(std::ostream& out, uint64_t offset, const uint8_t* data, size_t n);

}  // namespace tv::cli
