#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_help.h"
#include "support/test_paths.h"

namespace tv {
namespace {

struct CliRun {
  int code;
  std::string out, err;
};

// In-process, without --device or a settings file: help must not need either.
CliRun cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = cli::run(args, out, err);
  return {code, out.str(), err.str()};
}

// Line ends are dropped and a final newline adds no extra entry, but blank lines inside the text
// stay as empty strings; callers rely on those to see where a list or an example ends.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void expectFitsInto80Columns(const std::string& text, const std::string& what) {
  for (const std::string& line : linesOf(text)) EXPECT_LE(line.size(), 80u) << what << ": " << line;
}

// An example's words, as a shell splits them ('...' quotes a word).
std::vector<std::string> shellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // inWord is kept apart from word.empty() so that '' still yields an empty word. For example, a
  // 'b c'  d gives three words: a, b c and d. Double quotes and backslashes are ordinary
  // characters here.
  bool quoted = false, inWord = false;
  for (char ch : text) {
    if (ch == '\'') {
      quoted = !quoted;
      inWord = true;
    } else if (ch == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += ch;
      inWord = true;
    }
  }
  // The last word has no blank after it to push it.
  if (inWord) words.push_back(word);
  return words;
}

TEST(CliHelpTest, EveryCommandHasItsOwnHelpThreeWays) {
  for (const cli::CommandSpec& spec : cli::registeredCommands()) {
    const CliRun help = cli({"help", spec.name});
    ASSERT_EQ(help.code, 0) << spec.name << ": " << help.err;
    EXPECT_EQ(help.err, "") << spec.name;
    // The name must be followed by a blank or a line end, otherwise the help of a command whose
    // name merely starts with this one would pass.
    EXPECT_EQ(help.out.rfind("Usage: tessvane-cli [OPTIONS] " + spec.name + " ", 0) == 0 ||
                  help.out.rfind("Usage: tessvane-cli [OPTIONS] " + spec.name + "\n", 0) == 0,
              true)
        << help.out;
    EXPECT_NE(help.out, cli::usage()) << spec.name;
    expectFitsInto80Columns(help.out, spec.name);
    // The same text after the command word, with arguments or without, and
    // whatever global options come first.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{spec.name, "--help"}, std::vector<std::string>{spec.name, "-h"},
          std::vector<std::string>{"--cpu", "02", spec.name, "3", "--help"}}) {
      const CliRun r = cli(args);
      EXPECT_EQ(r.code, 0) << spec.name << ": " << r.err;
      EXPECT_EQ(r.out, help.out) << args.back() << " " << spec.name;
    }
  }
}

TEST(CliHelpTest, EveryCommandNamesItsOptionsAndGivesAnExampleThatParses) {
  const std::regex optionPattern("(^|[ \\[(|])(--[a-z][a-z-]*|-o)\\b");
  for (const cli::CommandSpec& spec : cli::registeredCommands()) {
    const std::string text = cli({"help", spec.name}).out;
    // Every option the synopsis names is explained under Options.
    const size_t options = text.find("\nOptions:\n");
    for (std::sregex_iterator it(spec.synopsis.begin(), spec.synopsis.end(), optionPattern), end; it != end; ++it) {
      const std::string option = (*it)[2];
      ASSERT_NE(options, std::string::npos) << spec.name << " has " << option << " but no Options section";
      EXPECT_NE(text.find("\n  " + option, options), std::string::npos) << spec.name << " does not explain " << option;
    }
    // The example: one line after "Example:", for this command, and its
    // arguments are taken by the command (no usage error before connecting).
    const size_t example = text.find("\nExample:\n  tessvane-cli ");
    ASSERT_NE(example, std::string::npos) << spec.name;
    // The example's lines: the first, and those under it (indented further).
    std::string line;
    for (const std::string& l : linesOf(text.substr(example + 11))) {
      if (!line.empty() && l.rfind("    ", 0) != 0) break;
      line += (line.empty() ? "" : " ") + l;
    }
    std::vector<std::string> words = shellWords(line);
    ASSERT_GE(words.size(), 2u) << line;
    const std::set<std::string> takesValue = {"--device", "--cpu", "--block-size", "--settings", "--timeout"};
    size_t at = 1;
    while (at < words.size() && words[at] != spec.name) at += takesValue.count(words[at]) ? 2 : 1;
    ASSERT_LT(at, words.size()) << spec.name << ": the example runs another command: " << line;
    // A file the package installs among its examples is taken from the
    // source tree's examples folder, which is what gets installed.
    const std::string installed = "/usr/share/doc/tessvane/examples/";
    for (std::string& w : words)
      if (w.rfind(installed, 0) == 0) w = test::ExamplesDir() + "/" + w.substr(installed.size());
    cli::Args args(std::vector<std::string>(words.begin() + static_cast<long>(at) + 1, words.end()));
    try {
      EXPECT_TRUE(static_cast<bool>(spec.prepare(args))) << line;
    } catch (const cli::UsageError& e) {
      ADD_FAILURE() << spec.name << ": the example is refused: " << e.message;
    }
  }
}

TEST(CliHelpTest, TheHelpTableAndTheCommandTableNameTheSameCommands) {
  std::set<std::string> registered, helped;
  for (const cli::CommandSpec& spec : cli::registeredCommands()) registered.insert(spec.name);
  for (const cli::CommandHelp& h : cli::commandHelpTable()) {
    // insert() returns false in second when the name is already in the set, which is how a
    // duplicate entry shows up.
    EXPECT_TRUE(helped.insert(h.name).second) << h.name << " has two help entries";
    EXPECT_STRNE(h.line, "") << h.name;
    EXPECT_STRNE(h.example, "") << h.name;
  }
  EXPECT_EQ(helped, registered);
}

TEST(CliHelpTest, TheGlobalHelpListsEveryCommandOnOneLineWithin80Columns) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                                               std::vector<std::string>{"help"}}) {
    const CliRun r = cli(args);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out, cli::usage());
  }
  const std::string text = cli::usage();
  expectFitsInto80Columns(text, "--help");
  const std::vector<std::string> lines = linesOf(text);
  for (const cli::CommandSpec& spec : cli::registeredCommands()) {
    int listed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("  " + spec.name + " ", 0) != 0) continue;
      ++listed;
      // One line each: the next line is another command or the list's end.
      ASSERT_LT(i + 1, lines.size());
      // A command's line has its name at index 2, so a blank there means the previous description
      // ran on. The size check must come first to keep the index in range.
      EXPECT_TRUE(lines[i + 1].empty() || (lines[i + 1].size() > 2 && lines[i + 1][2] != ' ')) << lines[i + 1];
    }
    EXPECT_EQ(listed, 1) << spec.name;
  }
  // The device forms and the exit codes the tool returns.
  for (const char* part : {"sim:FILE", "tty:PATH", "tcp:HOST:PORT", "rfc2217:HOST:PORT", "/dev", "--progress",
                           "XDG_CONFIG_HOME", "help COMMAND"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // The blanks on both sides keep a code from matching a digit within a longer number.
  for (int code : {cli::kOk, cli::kExchangeFailed, cli::kUsage, cli::kNoDevice})
    EXPECT_NE(text.find(" " + std::to_string(code) + " "), std::string::npos) << code;
}

TEST(CliHelpTest, HelpForAnUnknownCommandIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"help", "nosuch"}, "unknown command \"nosuch\""},
      {{"nosuch", "--help"}, "unknown command \"nosuch\""},
      {{"help", "read", "write"}, "help takes one command name"},
  };
  for (const Case& c : cases) {
    const CliRun r = cli(c.args);
    EXPECT_EQ(r.code, cli::kUsage) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tessvane-cli: " + c.message + "\n"), std::string::npos) << r.err;
  }
}

TEST(CliHelpTest, WrapBreaksAtBlanksWithinTheWidth) {
  struct Case {
    std::string text;
    size_t indent, width;
    std::string wrapped;
  };
  // The width includes the indent and may be filled exactly: "  one two" is 2 + 7 = 9 characters
  // and fits in 9. Runs of blanks shrink to one, and the last line also ends with a newline.
  const Case cases[] = {
      {"one two three", 0, 80, "one two three\n"},
      {"one two three", 2, 9, "  one two\n  three\n"},
      {"one two three", 0, 7, "one two\nthree\n"},
      // A word longer than the line stays whole, on a line of its own.
      {"a verylongword b", 1, 6, " a\n verylongword\n b\n"},
      {"  spaced   out  ", 0, 80, "spaced out\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::wrapText(c.text, c.indent, c.width), c.wrapped) << c.text;
}

}  // namespace
}  // namespace tv
