// Commands of the object browser: tree, pso, process, exports, imports,
// delete. The texts are the views' own lines, one output line per view line
// with its tabs kept; --json gives every line with its style, and the tree's
// nodes with their kinds by name.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <ostream>

#include "browser/browser_views.h"
#include "browser/object_deletion.h"
#include "browser/process_list.h"
#include "cli/command.h"
#include "cli/confirm.h"
#include "link/text_parse.h"

namespace tv::cli {

namespace {

std::istream* gInput = nullptr;
bool gInputIsTerminal = false;

// The callable refers to the Context and does not copy it, so it must not be kept beyond the
// command that passed it on.
std::function<void()> receiverCheck(Context& c) {
  return [&c] { c.supervisor.CheckReceiver(); };
}

// Prints the lines (with --json unless nothing could be read) and says what
// the view came to.
int printLines(Context& c, const TextViewResult& r, const char* view, uint32_t sel) {
  const ViewLines& lines = r.lines;
  // With --json a failed view writes no object here and is left to reportOutcome. Without --json
  // the lines are printed even then, as they may say what went wrong.
  if (c.json && r.outcome.kind != Outcome::Kind::Failed) {
    c.out << kJsonOpen << "\"view\":" << jsonString(view) << ",\"cpu\":" << c.cpu << ",\"selector\":" << sel
          << ",\"outcome\":" << jsonString(OutcomeKindName(r.outcome.kind)) << ",\"lines\":[";
    for (size_t i = 0; i < lines.size(); ++i) {
      c.out << (i ? "," : "") << "{\"style\":" << jsonString(std::string(LineStyleName(lines[i].style)))
            << ",\"text\":" << jsonString(lines[i].text) << "}";
    }
    c.out << "]}\n";
  } else if (!c.json) {
    for (const ViewLine& l : lines) c.out << l.text << "\n";
  }
  // The lines are already out, so OutcomeLines::None is passed and the call mainly serves to turn
  // the outcome into the exit status.
  return reportOutcome(c, r.outcome, OutcomeLines::None);
}

void printNode(std::ostream& out, const TreeNode& n, int depth) {
  // Two spaces a level: a node at depth 2 starts after four spaces.
  out << std::string(static_cast<size_t>(2 * depth), ' ') << n.text << "\n";
  for (const TreeNode& child : n.children) printNode(out, child, depth + 1);
}

std::string nodeJson(const TreeNode& n) {
  std::string s = "{\"text\":" + jsonString(n.text) + ",\"kind\":" + jsonString(NodeKindName(n.kind)) +
                  ",\"selector\":" + std::to_string(n.selector) + ",\"ref\":" + std::to_string(n.ref);
  // Name and state are given for process nodes only, so a reader of the JSON must test the kind
  // before using them.
  if (n.kind == NodeProcess)
    s += ",\"name\":" + jsonString(ProcessNodeName(n)) + ",\"state\":" + jsonString(ProcessStateName(n.state));
  s += ",\"children\":[";
  // The recursion puts complete child objects into the array; a leaf gets an empty array, not a
  // missing member.
  for (size_t i = 0; i < n.children.size(); ++i) s += (i ? "," : "") + nodeJson(n.children[i]);
  return s + "]}";
}

Runner prepareTree(Args& args) {
  args.positional(0, 0, "tree");
  return [](Context& c) {
    const ProcessListBuild build = BuildProcessList(c.link, c.prefix, c.settings.selectors, receiverCheck(c));
    // Without the head of the reply there is nothing to show, so nothing goes to c.out, not even
    // an empty JSON object.
    if (!build.reply.headArrived) {
      c.err << "tessvane-cli: CPU " << c.cpuName() << " did not answer the process list command (PL)\n";
      return static_cast<int>(kExchangeFailed);
    }
    if (c.json) {
      c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"complete\":" << jsonBool(build.reply.complete)
            << ",\"processes\":[";
      for (size_t i = 0; i < build.nodes.size(); ++i) c.out << (i ? "," : "") << nodeJson(build.nodes[i]);
      c.out << "]}\n";
    } else {
      for (const TreeNode& n : build.nodes) printNode(c.out, n, 0);
    }
    // The following checks come after the output on purpose: a partial tree is still printed, and
    // each gap is named on c.err. Any one of the three gaps makes the exit status kExchangeFailed.
    if (!build.ownersRead) c.err << "tessvane-cli: the descriptor table could not be read: no owned objects shown\n";
    if (!build.activeSet) c.err << "tessvane-cli: the process table could not be read: no process shows as active\n";
    if (!build.reply.complete) {
      c.err << "tessvane-cli: the process list reply came " << (build.reply.garbled ? "garbled" : "short") << " ("
            << build.reply.problem << "); the list ends with the processes parsed so far\n";
      return static_cast<int>(kExchangeFailed);
    }
    // Shown in part: what is missing was said above.
    return static_cast<int>(build.ownersRead && build.activeSet ? kOk : kExchangeFailed);
  };
}

Runner preparePso(Args& args) {
  const auto& p = args.positional(1, 1, "pso SEL");
  // A bad selector is rejected here, before the Runner exists. The Runner takes its own copy of
  // the number because it runs after this function has returned.
  const uint32_t sel = parseHex32(p[0], "SEL");
  return [sel](Context& c) {
    return printLines(c, PsoView(c.link, c.prefix, sel, receiverCheck(c)), "pso", sel);
  };
}

Runner prepareProcess(Args& args) {
  const std::optional<std::string> name = args.option("--name");
  const auto& p = args.positional(1, 1, "process SEL [--name NAME]");
  const uint32_t sel = parseHex32(p[0], "SEL");
  return [sel, name](Context& c) {
    std::string text = name.value_or("");
    bool listFailed = false;  // the title lacks the name because the list did not come
    // Any --name, even an empty one, skips the reading of the process list, which saves an
    // exchange and means listFailed stays false.
    if (!name) {
      // The title names the process: find it in the process list.
      const ProcessListReply reply = ReadProcessList(c.link, c.prefix, receiverCheck(c));
      auto it = std::find_if(reply.records.begin(), reply.records.end(),
                             [&](const ProcessRecord& r) { return r.codeSelector == sel; });
      // The match is tested before the link state, so a process found in a list that broke off
      // later still gives its name.
      if (it != reply.records.end()) {
        text = it->name;
      } else if (c.link.connectionLost()) {
        // With the connection gone the view could not be read either, so the command ends before
        // trying it.
        return static_cast<int>(kNoDevice);
      } else if (c.link.lastFailure().failed()) {
        c.err << "tessvane-cli: the process list of CPU " << c.cpuName() << " could not be read ("
              << c.link.lastFailure().text() << "); the title shows no name (give --name NAME)\n";
        listFailed = true;
      } else {
        // The list came but does not hold the selector. This is only a remark: listFailed stays
        // false and the view alone decides the exit status.
        c.err << "tessvane-cli: no process of CPU " << c.cpuName() << " has the code object " << Hex(sel, 6)
              << "; the title shows no name (give --name NAME)\n";
      }
    }
    const int rc = printLines(c, ProcessView(c.link, c.prefix, sel, text, receiverCheck(c)), "process", sel);
    // Shown in part: the missing name was said above.
    return rc == kOk && listFailed ? static_cast<int>(kExchangeFailed) : rc;
  };
}

Runner prepareExports(Args& args) {
  const auto& p = args.positional(1, 1, "exports SEL");
  const uint32_t sel = parseHex32(p[0], "SEL");
  return [sel](Context& c) { return printLines(c, ExportTableView(c.link, c.prefix, sel, receiverCheck(c)), "exports", sel);
  };
}

Runner prepareImports(Args& args) {
  const auto& p = args.positional(1, 1, "imports SEL");
  const uint32_t sel = parseHex32(p[0], "SEL");
  return [sel](Context& c) { return printLines(c, ImportTableView(c.link, c.prefix, sel, receiverCheck(c)), "imports", sel);
  };
}

// The question mark is added here, so the text passed in must come without one.
bool askYes(Context& c, const std::string& question) { return confirm(c.err, question + "?"); }

}  // namespace

bool confirm(std::ostream& err, const std::string& question) {
  const ConfirmationInput input = confirmationInput();
  // The prompt goes to the error stream to keep it out of the command's output, and is flushed
  // because no newline follows it.
  err << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as no.
  if (!std::getline(*input.in, answer)) return false;
  // On a line of blanks the search gives npos, which erases the whole line, and the empty answer
  // then counts as no. An answer of "  YES" followed by a carriage return ends up as "yes".
  answer.erase(0, answer.find_first_not_of(" \t"));
  while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t' || answer.back() == '\r')) answer.pop_back();
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII input.
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return answer == "y" || answer == "yes";
}

namespace {

Runner prepareDelete(Args& args) {
  const bool yes = args.flag("--yes");
  const auto& p = args.positional(1, 1, "delete SEL [--yes]");
  const uint32_t sel = parseHex32(p[0], "SEL");
  // Checked while the arguments are prepared, so a script without --yes fails with a usage error
  // before anything is sent, instead of having its input taken as the answer.
  if (!yes && !confirmationInput().isTerminal)
    throw UsageError{"delete asks for confirmation and standard input is not a terminal: give --yes to delete without asking"};
  return [sel, yes](Context& c) {
    // Taken before the question, so the lease covers the wait for the answer as well as the delete
    // and its check.
    BusyLease busy = c.ws.busy();
    if (!yes && !askYes(c, DeleteConfirmationText(sel))) {
      if (c.json) {
        c.out << kJsonOpen << "\"cpu\":" << c.cpu << ",\"selector\":" << sel << ",\"deleted\":false,\"confirmed\":false}\n";
      } else {
        c.out << "Object " << Hex(sel, 6) << " was not deleted.\n";
      }
      // Declining is a normal end, so it returns kOk; with --json a caller tells it apart by
      // "confirmed":false.
      return static_cast<int>(kOk);
    }
    const DeleteResult r = DeleteObjectAndCheck(c.link, c.prefix, sel, receiverCheck(c));
    // Released as soon as the exchange is over, so it is not held while the result is printed.
    busy.release();
    return reportOutcome(c, r.outcome, OutcomeLines::ByVerdict,
                         "\"cpu\":" + std::to_string(c.cpu) + ",\"selector\":" + std::to_string(sel) +
                             ",\"deleted\":true,\"reply\":" + jsonString(r.reply));
  };
}

}  // namespace

ConfirmationInput confirmationInput() {
  // A stream set by setConfirmationInput wins together with its own terminal flag; isatty is asked
  // only for the real standard input.
  if (gInput) return {gInput, gInputIsTerminal};
  return {&std::cin, isatty(STDIN_FILENO) != 0};
}

void setConfirmationInput(std::istream* in, bool isTerminal) {
  // Only the pointer is kept: the caller still owns the stream and must keep it alive while it is
  // set. Null goes back to standard input, and isTerminal then has no effect.
  gInput = in;
  gInputIsTerminal = isTerminal;
}

void addBrowserCommands(CommandTable& table) {
  table.push_back({"tree", "tree", "the process list as the object tree shows it", true, prepareTree});
  table.push_back({"pso", "pso SEL", "the PSO view of a process state object", true, preparePso});
  table.push_back({"process", "process SEL [--name NAME]", "the process description of a code object", true,
                   prepareProcess});
  table.push_back({"exports", "exports SEL", "the export table of a code object", true, prepareExports});
  table.push_back({"imports", "imports SEL", "the import table of a code object", true, prepareImports});
  table.push_back({"delete", "delete SEL [--yes]", "delete an object (asks first unless --yes)", true, prepareDelete});
}

}  // namespace tv::cli
