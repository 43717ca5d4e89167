#include "cli/transfer_progress.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "link/clock.h"
#include "support/test_paths.h"

namespace tv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TransferProgressTest, ByteCountsInTheirUnit) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},    {1048524, "1023.9 KiB"},   {1048575, "1.0 MiB"},
      {4194304, "4.0 MiB"}, {uint64_t{5} << 30, "5.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(cli::ByteCountText(bytes), text) << bytes;
}

TEST(TransferProgressTest, ALineHasBytesRateAndTimeLeft) {
  struct Case {
    uint64_t done, total;
    double rate, elapsed;
    const char* line;
  };
  const Case cases[] = {
      // No rate yet: the bytes and the share only.
      {0, 4194304, 0, 0, "0 B of 4.0 MiB (0%)"},
      {1048576, 4194304, 0, 1, "1.0 MiB of 4.0 MiB (25%)"},
      // 3 MiB left at 64 KiB/s: 48 s.
      {1048576, 4194304, 65536, 16, "1.0 MiB of 4.0 MiB (25%), 64.0 KiB/s, 00:48 left"},
      // The time left is rounded up: 1 byte at 1000 B/s is a second.
      {999, 1000, 1000, 1, "999 B of 1000 B (99%), 1000 B/s, 00:01 left"},
      // The share is rounded down: 100% is the end only.
      {4194303, 4194304, 1048576, 4, "4.0 MiB of 4.0 MiB (99%), 1.0 MiB/s, 00:01 left"},
      // Done: how long it took instead of the time left.
      {4194304, 4194304, 55000, 76.4, "4.0 MiB of 4.0 MiB (100%), 53.7 KiB/s, took 01:16"},
      {1024, 1024, 0, 0.01, "1.0 KiB of 1.0 KiB (100%), took 00:00"},
      // Over an hour left.
      {0x10000, 512u << 20, 65536, 1, "64.0 KiB of 512.0 MiB (0%), 64.0 KiB/s, 2:16:31 left"},
      // No total known: the bytes and the rate.
      {2048, 0, 1024, 2, "2.0 KiB, 1.0 KiB/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cli::FormatTransferProgress(c.done, c.total, c.rate, c.elapsed), c.line) << c.done << " " << c.total;
}

// A transfer of 64 blocks of 1 KiB, one block a second of virtual time.
std::string runTransfer(cli::ProgressStyle style, uint64_t blocks = 64, uint64_t stopAt = UINT64_MAX) {
  VirtualClock clock;
  std::ostringstream err;
  {
    cli::ProgressLine line(err, clock, style);
    const TransferProgress progress = line.callback();
    const uint64_t total = blocks * 1024;
    for (uint64_t b = 1; b <= blocks && b <= stopAt; ++b) {
      clock.advance(seconds(1));
      EXPECT_TRUE(progress(b * 1024, total));
    }
  }
  return err.str();
}

TEST(TransferProgressTest, OnAPipeALineEveryFiveSecondsAndTheLast) {
  cli::ProgressStyle style;
  style.show = true;
  std::istringstream lines(runTransfer(style));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  // Reports at 1 s, 6 s, ... 61 s, then the end at 64 s.
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], "1.0 KiB of 64.0 KiB (1%)");
  // From the first report on: 5 KiB in 5 s, 58 KiB left.
  EXPECT_EQ(got[1], "6.0 KiB of 64.0 KiB (9%), 1.0 KiB/s, 00:58 left");
  EXPECT_EQ(got.back(), "64.0 KiB of 64.0 KiB (100%), 1.0 KiB/s, took 01:04");
}

TEST(TransferProgressTest, OnATerminalOneLineRewrittenAndClosed) {
  cli::ProgressStyle style;
  style.show = style.inPlace = true;
  const std::string done = runTransfer(style, 3);
  EXPECT_EQ(done,
            "\r1.0 KiB of 3.0 KiB (33%)"
            "\r2.0 KiB of 3.0 KiB (66%), 1.0 KiB/s, 00:01 left"
            "\r3.0 KiB of 3.0 KiB (100%), 1.0 KiB/s, took 00:03\n");
  // A transfer that stops half-way leaves no line open for the message after it.
  const std::string stopped = runTransfer(style, 3, 2);
  EXPECT_EQ(stopped.back(), '\n');
  EXPECT_EQ(stopped.find("100%"), std::string::npos);
}

TEST(TransferProgressTest, NothingShowsUnlessAskedOrBelowTheMinimum) {
  cli::ProgressStyle hidden;
  EXPECT_EQ(runTransfer(hidden), "");
  cli::ProgressStyle small;
  small.show = true;
  small.minTotal = 65537;
  EXPECT_EQ(runTransfer(small), "");
}

TEST(TransferProgressTest, ASlowTransferSaysWhichBlockSizeIsFaster) {
  struct Case {
    bool binary;
    int32_t block;
    uint64_t bytes;
    bool noted;
  };
  const Case cases[] = {
      {false, 256, 4u << 20, true},     // a 4 MiB dump in text mode with the default block
      {true, 32735, 4u << 20, false},   // the same with the largest binary block
      {false, 256, 4096, false},        // a small object
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    std::ostringstream err;
    cli::ProgressStyle style;  // the note shows even without progress lines
    style.binaryMode = c.binary;
    style.blockSize = c.block;
    cli::ProgressLine line(err, clock, style);
    line.update(c.bytes / 4, c.bytes);
    line.update(c.bytes / 2, c.bytes);
    const std::string text = err.str();
    if (!c.noted) {
      EXPECT_EQ(text, "") << c.block;
      continue;
    }
    EXPECT_EQ(text.rfind("tessvane-cli: ", 0), 0u) << text;
    EXPECT_NE(text.find("blocks of " + std::to_string(c.block) + " bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("--binary --block-size 32735"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "said once: " << text;
  }
}

// The program itself with standard error on a pipe.
struct Piped {
  int code;
  std::string err;
};
Piped runPiped(const std::string& args) {
  const std::string command = test::ProgramPath("tessvane-cli") + " " + args + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string err;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) err.append(buf, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(TransferProgressTest, ProgressFlagShowsTheTransfersOnAPipe) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tessvane-progress-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string settings = (dir / "Tessvane.ini").string();
  std::ofstream(settings) << "; test settings\n";
  const std::string common = "--settings " + settings + " --device sim --block-size 64 ";
  const std::string file = (dir / "object.bin").string();
  const std::regex last("(^|\n)1\\.0 KiB of 1\\.0 KiB \\(100%\\)(, [0-9.]+ [KMG]?i?B/s)?, took [0-9:]+\n");
  struct Case {
    std::string args;
    std::regex line;
  };
  const Case cases[] = {
      {"dump 20 -o " + file, last},
      {"save-object 20 " + file, last},
      {"save-memory 0 1024 " + file, last},
  };
  for (const Case& c : cases) {
    const Piped with = runPiped(common + "--progress " + c.args);
    EXPECT_EQ(with.code, 0) << c.args << ": " << with.err;
    EXPECT_TRUE(std::regex_search(with.err, c.line)) << c.args << ": " << with.err;
    EXPECT_EQ(with.err.find('\r'), std::string::npos) << with.err;
    const Piped without = runPiped(common + c.args);
    EXPECT_EQ(without.code, 0) << c.args << ": " << without.err;
    EXPECT_EQ(without.err, "") << c.args;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv
