/*
 * Holds the static help entries and turns them into the texts the user reads. Two sources meet
 * here: the CommandSpec brings name, synopsis and summary, and the entry found under the same name
 * adds the list line, the options and an example. commandHelpText builds the page of one command
 * and commandListText the list; both cope with a command that has no entry. They share
 * appendWrapped, which goes on from wherever the string built so far ends, so a caller writes a
 * heading or a padded column first and then lets it fill in the text.
 */
#include "cli/command_help.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tv::cli {

namespace {

// Where an option's text starts in the help of a command.
constexpr size_t kOptionTextColumn = 22;
// Where a command's line starts in the command list.
constexpr size_t kListTextColumn = 15;

// The name is the lookup key and must equal the name in the CommandSpec. The line serves the
// command list alone, since the page of a command takes its summary from the spec. The order here
// has no effect on the list, which follows the command table. The vector is filled during static
// initialization, so static objects of other source files must not read it while they are being
// built.
const std::vector<CommandHelp> kHelp = {
    // ----- the link -----
    {"devices", "list the devices that can be chosen", {}, "devices"},
    {"connect", "connect; show the attached CPU and the CPU list", {}, "--device sim connect"},
    {"length", "the length of an object in bytes", {}, "--device sim length 3"},
    {"read",
     "a dump of an object, whole or in part",
     {{"--radix MODE",
       "show the bytes as byte, word, dword, qword, oword, int32, int64, float32 or float64 values, one row a "
       "line (default: 16 bytes a line in hexadecimal)"}},
     "--device sim --cpu 02 read 3 0 32"},
    {"dump",
     "the whole object as raw bytes",
     {{"-o FILE", "write the bytes to FILE (default: standard output, which must not be a terminal; with --json "
                  "give -o FILE, the object then says what was written)"}},
     "--device sim --binary dump 20 -o object.bin"},
    {"write",
     "write bytes into an object (read back to check)",
     {{"--no-verify", "do not read the bytes back to compare them (default: a difference fails the write)"}},
     "--device sim write 21 10 DEADBEEF"},
    {"send", "send a raw command line and show what comes back", {}, "--device sim send 'GL 000020'"},
    // ----- system state -----
    {"regs", "the system register block, decoded", {}, "--device sim --cpu 02 regs"},
    {"dt", "the descriptor table, one entry a row", {}, "--device sim dt"},
    {"interrupts", "the interrupt table with the entry points", {}, "--device sim interrupts"},
    {"errors",
     "the system error log, newest first",
     {{"--keep", "leave the records in the log (default: the records shown are cleared)"}},
     "--device sim errors --keep"},
    {"status", "the status report of the CPU", {}, "--device sim status"},
    {"ps", "the processes with a PSO, [active] or [suspended]", {}, "--device sim ps"},
    // ----- objects -----
    {"tree", "the process list as the object tree shows it", {}, "--device sim tree"},
    {"pso", "the PSO view of a process state object", {}, "--device sim pso 48"},
    {"process",
     "the process description of a code object",
     {{"--name NAME", "the process name to show in the title"}},
     "--device sim process 47 --name Demo16"},
    {"exports", "the export table of a code object", {}, "--device sim exports 47"},
    {"imports", "the import table of a code object", {}, "--device sim imports 47"},
    {"delete",
     "delete an object",
     {{"--yes", "delete without asking (default: ask on the terminal)"}},
     "--device sim delete 60 --yes"},
    // ----- performance -----
    {"perf",
     "performance of every CPU: maximum, average, minimum",
     {{"--samples N", "take N samples (default 1)"},
      {"--interval MS", "wait MS milliseconds between samples (default 1000)"},
      {"--csv", "one comma-separated row per sample"}},
     "--device sim perf --samples 5 --interval 200"},
    {"perf-setup",
     "set up a CPU's performance monitor and store it",
     {{"--accumulation US", "the accumulation time in microseconds, down to 0.01"},
      {"--state NAME", "the CPU state that counts, by name or as 0 to 5"},
      {"--switching yes|no", "count process switching"},
      {"--process HEX", "count one process only, by its PSO selector"},
      {"--code HEX", "count one code object only, by its selector"}},
     "--device sim perf-setup 01 --accumulation 100 --switching no"},
    // ----- the debugger -----
    {"decode", "decode bytes with an instruction-set file (no device)", {},
     "decode /usr/share/doc/tessvane/examples/first.isa 3412"},
    {"disasm",
     "read code from the target and decode it",
     {{"--isa FILE", "the instruction-set file to decode with"},
      {"--set N", "the instruction-set file at position N of the settings file's list instead"}},
     "--device sim disasm 47 0 64 --isa /usr/share/doc/tessvane/examples/x16.isa"},
    {"isa-check", "check an instruction-set file (no device)", {},
     "isa-check /usr/share/doc/tessvane/examples/x16.isa"},
    {"debug",
     "debug a process with commands from standard input",
     {{"--param HEX", "the 32-bit parameter of a process created for the session"},
      {"--isa FILE", "the instruction-set file for the code view"},
      {"--set N", "put the file given with --isa at position N of the list (default 0)"}},
     "--device sim debug 47 --isa /usr/share/doc/tessvane/examples/x16.isa"},
    {"events", "the breakpoint log of every CPU: CPU, code offset, PSO", {}, "--device sim events"},
    // ----- processes and storage -----
    {"run",
     "run a process (one not created yet is created first)",
     {{"--param HEX", "the 32-bit parameter of a process created here"}},
     "--device sim run 47"},
    {"create",
     "create a process suspended",
     {{"--param HEX", "the 32-bit parameter of the process"}},
     "--device sim create 47 --param 1F"},
    {"stop",
     "stop a process",
     {{"--yes", "stop without asking (default: ask on the terminal)"}},
     "--device sim stop 47 --yes"},
    {"kill",
     "kill a process, stopping it first",
     {{"--yes", "kill without asking (default: ask on the terminal)"}},
     "--device sim kill 47 --yes"},
    {"param", "pass a 32-bit parameter to a process", {}, "--device sim param 47 1F"},
    {"load-object",
     "create an object from a host file; prints its selector",
     {{"--dpl N", "the privilege level of the object, 0 to 3"},
      {"--no-read", "the object cannot be read"},
      {"--net", "the object is reachable over the network"},
      {"--task HEX", "the task ID of the object, up to 4 hexadecimal digits"},
      {"--no-verify", "do not read the object back to compare it with the file"}},
     "--device sim --binary load-object image.bin --dpl 3"},
    {"save-object", "save an object, all its segments, to a host file (- is stdout)", {},
     "--device sim --binary save-object 20 object.bin"},
    {"save-memory", "save a block of physical memory to a host file (- is stdout)", {},
     "--device sim --binary save-memory 0 65536 memory.bin"},
    {"flash",
     "the flash file store: ls, put, load, rm, erase",
     {{"--yes", "remove without asking (rm; default: ask on the terminal)"}},
     "--device sim flash put 20 boot.img"},
    {"autorun",
     "show or set the attached CPU's autorun list",
     {{"--yes", "replace the list without asking (set; default: ask)"},
      {"--no-verify", "do not read the block back to compare it (set; default: a difference fails the write)"}},
     "--device sim autorun show"},
    // ----- snapshots -----
    {"snapshot",
     "read every CPU (or those of --cpu) into FILE (- is stdout)",
     {{"--resume", "go on with an unfinished snapshot of the same file"}},
     "--device sim --binary snapshot system.tvs"},
    {"diff", "compare two snapshot files (no device)", {}, "diff before.tvs after.tvs"},
};

// Appends `text` broken at blanks so that no line passes `width` columns.
// The first word goes where `out` stands (after `indent` blanks on an empty
// line); each further line starts after `indent` blanks. A word longer than a
// line stays whole.
void appendWrapped(std::string& out, const std::string& text, size_t indent, size_t width = 80) {
  // The starting column is what already stands after the last line break, so a heading written by
  // the caller counts towards the width.
  const size_t lineStart = out.rfind('\n');
  size_t column = out.size() - (lineStart == std::string::npos ? 0 : lineStart + 1);
  bool first = true;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    // Runs of blanks yield empty words, which are dropped, so several blanks in the text come out
    // as one.
    if (word.empty()) continue;
    const size_t blank = first ? 0 : 1;
    // An empty line gets its indent, a full line is broken, and otherwise a blank parts the word
    // from the one before. A line may fill the width exactly: at column 75 a word of 4 ends at 80
    // and stays, one of 5 moves down. The test column > indent keeps an overlong word that stands
    // first from leaving an empty line behind.
    if (column == 0) {
      out.append(indent, ' ');
      column = indent;
    } else if (column > indent && column + blank + word.size() > width) {
      out += "\n";
      out.append(indent, ' ');
      column = indent;
    } else if (blank) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  // The line is closed even for an empty text, so callers add a further line break just where they
  // want a blank line.
  out += "\n";
}

}  // namespace

const std::vector<CommandHelp>& commandHelpTable() { return kHelp; }

// The pointer goes into kHelp, which is never changed, so it stays good until the program ends.
const CommandHelp* findCommandHelp(const std::string& name) {
  auto it = std::find_if(kHelp.begin(), kHelp.end(), [&](const CommandHelp& h) { return name == h.name; });
  return it == kHelp.end() ? nullptr : &*it;
}

std::string wrapText(const std::string& text, size_t indent, size_t width) {
  std::string out;
  appendWrapped(out, text, indent, width);
  return out;
}

// Puts the page together from top to bottom: usage, summary, options, the notes on global options
// and JSON, then the example. Without an entry the example is left out and the rest still appears.
std::string commandHelpText(const CommandSpec& spec) {
  const CommandHelp* help = findCommandHelp(spec.name);
  // The synopsis's continuation lines start under the command word.
  const std::string lead = "Usage: tessvane-cli [OPTIONS] ";
  std::string text = lead;
  appendWrapped(text, spec.synopsis, lead.size());
  text += "\n";
  std::string summary = spec.summary;
  // toupper is undefined for negative values, which a plain char can hold, hence the detour over
  // unsigned char.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  // A summary that ends in a period keeps it and any other gets one; the empty test comes first
  // because back() needs a character.
  appendWrapped(text, summary + (summary.empty() || summary.back() == '.' ? "" : "."), 0);
  text += "\n";
  if (help && !help->options.empty()) {
    text += "Options:\n";
    for (const OptionHelp& o : help->options) {
      std::string head = std::string("  ") + o.name;
      // The name has two blanks in front and needs at least two behind it. "--switching yes|no"
      // has 18 characters, so 2 + 18 + 2 = 22 just fits the column; a name of 19 goes on a line of
      // its own and the text starts below it.
      if (head.size() + 2 > kOptionTextColumn) {
        text += head + "\n";
        appendWrapped(text, o.text, kOptionTextColumn);
      } else {
        head.resize(kOptionTextColumn, ' ');
        text += head;
        appendWrapped(text, o.text, kOptionTextColumn);
      }
    }
  } else {
    text += "No options of its own.\n";
  }
  text += "\nThe global options (tessvane-cli --help) apply as well.\n";
  appendWrapped(text,
                "With --json the result is JSON Lines on standard output, one object a line with \"schema\": 1 "
                "(numbers as numbers, states and kinds as names); a failure prints the one line {\"schema\": 1, "
                "\"error\": {\"message\": ..., \"exit\": N}} and exits with N.",
                0);
  if (help) {
    text += "\nExample:\n";
    // The command starts after 2 blanks and continues after 4. The disasm example reaches column
    // 48 with "--isa"; its path of 40 characters would end at 89, so it moves to a second line.
    text += "  ";
    appendWrapped(text, std::string("tessvane-cli ") + help->example, 4);
  }
  return text;
}

std::string commandListText(const CommandTable& table) {
  std::string text;
  for (const CommandSpec& c : table) {
    const CommandHelp* help = findCommandHelp(c.name);
    std::string head = "  " + c.name;
    // At least two blanks separate name and text. "load-object" gives 2 + 11 + 2 = 15, the column
    // itself; a longer name pushes its own first line to the right, while wrapped lines still
    // start at 15.
    head.resize(std::max(head.size() + 2, kListTextColumn), ' ');
    text += head;
    appendWrapped(text, help ? help->line : c.summary, kListTextColumn);
  }
  return text;
}

}  // namespace tv::cli
