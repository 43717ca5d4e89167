// The settings file survives the tool being killed while it writes it: a
// child process saves the settings over and over, alternating between two
// sets of values, and is killed with SIGKILL at a random moment, hundreds of
// times. After every kill the file is the old one or the new one, whole,
// never torn, empty or missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "settings/settings.h"
#include "temp_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Two settings that differ in many places, so a torn file cannot pass for
// either.
Settings Variant(int which) {
  Settings s;
  s.device = which ? "FT4232H-B" : "sim";
  s.blockSize = which ? 4096 : 256;
  s.binaryMode = which != 0;
  for (int i = 0; i < 32; ++i)
    s.instructionSets.push_back("/home/bench/instruction-sets/" + std::string(which ? "x32" : "x16") + "/set-" +
                                std::to_string(i) + ".isa");
  return s;
}

TEST(SettingsFile, IsTheOldOrTheNewOneWheneverTheWriterIsKilled) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const fs::path file = dir.file("Tessvane.ini");
  // The texts the file may hold: as first written, and after each variant.
  ASSERT_TRUE(Variant(0).saveFile(file.string()));
  const std::string first = ReadAll(file);
  ASSERT_TRUE(Variant(1).saveFile(file.string()));
  const std::string one = ReadAll(file);
  ASSERT_TRUE(Variant(0).saveFile(file.string()));
  const std::string zero = ReadAll(file);
  const std::set<std::string> allowed = {first, one, zero};
  ASSERT_NE(one, zero);

  // Kills fall anywhere in the span of two saves, however fast this build is.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) Variant(i % 2).saveFile(file.string());
  const auto perSave =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / 10;
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> delayUs(0, std::max<long>(2 * perSave, 100));
  // At least 300 kills, and on until 20 of them have hit a write (a slow
  // or loaded build spends more of each save before the write starts).
  int killedMidWrite = 0;
  constexpr int kKills = 300, kMidWrite = 20, kMaxKills = 3000;
  int round = 0;
  for (; round < kMaxKills && (round < kKills || killedMidWrite < kMidWrite); ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // One save first: the copy-on-write faults of a fresh child are behind it.
      Variant(1).saveFile(file.string());
      const char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(1);
      for (int i = 0;; ++i) Variant(i % 2).saveFile(file.string());
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);  // the child is saving from now on
    close(ready[0]);
    // The child is a real process saving in real time, so the moment of the
    // kill is a real wait too (a random part of two saves): the one wall-time
    // wait of this program.
    usleep(static_cast<useconds_t>(delayUs(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(fs::exists(file)) << "round " << round;
    const std::string now = ReadAll(file);
    ASSERT_TRUE(allowed.count(now)) << "round " << round << ": torn file of " << now.size() << " bytes";
    Settings back;
    ASSERT_TRUE(back.loadFile(file.string()));
    EXPECT_TRUE(back.blockSize == 256 || back.blockSize == 4096);
    EXPECT_EQ(back.instructionSets.size(), 32u);

    // A kill in the middle of a write leaves its unfinished copy beside the
    // file, never in its place.
    for (const auto& e : fs::directory_iterator(fs::path(dir.path()))) {
      if (e.path() == file) continue;
      ++killedMidWrite;
      fs::remove(e.path());
    }
  }
  // Enough of the kills landed inside a write for the test to mean something.
  EXPECT_GE(killedMidWrite, kMidWrite);
  std::printf("%d of %d kills landed in the middle of a write\n", killedMidWrite, round);
}

}  // namespace
}  // namespace tv
