// dump and the saves as writers of host files: every kind of output path,
// and a dump that stops part-way, which keeps the bytes that came in
// FILE.part beside a replaced file and gives a pipe, a device or standard
// output nothing at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sim/target.h"
#include "sim/world.h"
#include "support/cli_fixture.h"
#include "support/output_paths.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kObject = 0x20;  // 1 KiB, one segment
constexpr size_t kObjectLength = 1024;
constexpr size_t kBlock = 256;      // four blocks of the object

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DumpTest : public test::SimCliTest {
 protected:
  std::string objectBytes(size_t n = kObjectLength) {
    std::string v(n, '\0');
    EXPECT_EQ(target->world().cpu(1)->readObject(kObject, 0, reinterpret_cast<uint8_t*>(v.data()), n),
              sim::Access::Ok);
    return v;
  }
  // The "RO" replies the connection itself reads before the dump's first block.
  unsigned connectionReads() {
    const size_t before = target->received().size();
    EXPECT_EQ(simCli({"connect"}).code, 0);
    unsigned reads = 0;
    for (size_t i = before; i < target->received().size(); ++i)
      if (target->received()[i].text.rfind("RO ", 0) == 0) ++reads;
    return reads;
  }
};

// Every writer of a host file over every kind of path: a replaced file whole
// with its mode, a link's target, a FIFO and a device in place, "-" standard
// output, refusals with nothing made.
TEST_F(DumpTest, EveryWriterKeepsTheRulesOfHostFiles) {
  struct Writer {
    const char* name;
    std::vector<std::string> args;  // "PATH" is replaced by the path
    std::string bytes;              // what the file must hold
  };
  std::string memory(256, '\0');
  ASSERT_TRUE(target->world().cpu(1)->memory().read(0x8000, reinterpret_cast<uint8_t*>(memory.data()), memory.size()));
  const Writer writers[] = {
      {"dump, binary", {"--binary", "dump", "20", "-o", "PATH"}, objectBytes()},
      {"dump, text, small blocks", {"--text", "--block-size", "100", "dump", "20", "-o", "PATH"}, objectBytes()},
      {"save-object", {"--binary", "save-object", "20", "PATH"}, objectBytes()},
      {"save-memory", {"save-memory", "8000", "256", "PATH"}, memory},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    test::ExpectOutputPathRules(
        [&](const std::string& path) {
          std::vector<std::string> args = {"--device", "sim"};
          for (const std::string& a : w.args) args.push_back(a == "PATH" ? path : a);
          const test::CliResult r = runCli(args);
          // The program's standard output is the stream the command line
          // writes to: what the command gave it goes to the real one.
          if (path == "-" && !r.out.empty()) {
            EXPECT_EQ(::write(STDOUT_FILENO, r.out.data(), r.out.size()), static_cast<ssize_t>(r.out.size()));
          }
          return r.code == 0;
        },
        [&](const std::string& bytes) { EXPECT_EQ(bytes, w.bytes); });
  }
}

// A dump that stops after some blocks, under each fault: FILE.part holds
// exactly the blocks that came, nothing is under FILE (an existing file keeps
// its bytes and mode), and a dump whose first block fails keeps no file.
TEST_F(DumpTest, ADumpStoppedPartWayKeepsWhatCameInFilePart) {
  struct Fault {
    const char* name;
    sim::FaultKind kind;
    int exit;  // 1 an exchange failed, 3 the connection was lost
  };
  const Fault faults[] = {
      {"a truncated reply", sim::FaultKind::Truncate, 1},
      {"no reply", sim::FaultKind::Drop, 1},
      {"a refusal", sim::FaultKind::Refuse, 1},
      {"a garbled reply", sim::FaultKind::Garble, 1},
      {"the link closed mid-reply", sim::FaultKind::Close, 3},
  };
  struct Destination {
    const char* name;
    std::function<fs::path(const fs::path& dir)> prepare;  // returns the path given to dump
    const char* written;                                   // the file a whole dump replaces
    std::string before;                                    // what it holds before ("" absent)
  };
  const Destination destinations[] = {
      {"an absent file", [](const fs::path& d) { return d / "out.bin"; }, "out.bin", ""},
      {"an existing file",
       [](const fs::path& d) {
         std::ofstream(d / "old.bin") << "old bytes";
         fs::permissions(d / "old.bin", fs::perms::owner_read | fs::perms::owner_write);
         return d / "old.bin";
       },
       "old.bin", "old bytes"},
      {"a link",
       [](const fs::path& d) {
         fs::create_symlink("pointed.bin", d / "link.bin");
         return d / "link.bin";
       },
       "pointed.bin", ""},
  };
  const std::string object = objectBytes();
  const unsigned blocksBefore[] = {0, 1, 3};
  for (const Fault& f : faults) {
    for (const Destination& to : destinations) {
      for (const unsigned blocks : blocksBefore) {
        SCOPED_TRACE(std::string(f.name) + ", " + to.name + ", after " + std::to_string(blocks) + " blocks");
        freshTarget();  // on the test's virtual clock: the lost replies time out at once
        const unsigned skip = connectionReads();
        const fs::path case_ = dir / "case";
        fs::remove_all(case_);
        fs::create_directories(case_);
        const fs::path path = to.prepare(case_);
        sim::Fault fault;
        fault.kind = f.kind;
        fault.word = "RO";
        fault.keep = sim::kHalfReply;
        fault.after = skip + blocks;
        target->injectFault(fault);
        const test::CliResult r =
            simCli({"--block-size", std::to_string(kBlock), "dump", "20", "-o", path.string()});
        EXPECT_EQ(r.code, f.exit) << r.err;
        EXPECT_NE(r.err.find("after " + std::to_string(blocks * kBlock) + " of 1024 bytes"), std::string::npos)
            << r.err;
        const fs::path written = case_ / to.written;
        const fs::path part = written.string() + ".part";
        if (to.before.empty()) {
          EXPECT_FALSE(fs::exists(written)) << "a short file under the name asked for";
        } else {
          EXPECT_EQ(contents(written), to.before);
          EXPECT_EQ(fs::status(written).permissions() & fs::perms::all,
                    fs::perms::owner_read | fs::perms::owner_write);
        }
        if (blocks == 0) {
          EXPECT_FALSE(fs::exists(part)) << "a file kept for a dump that read nothing";
          EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        } else {
          EXPECT_EQ(contents(part), object.substr(0, blocks * kBlock));
          EXPECT_NE(r.err.find("kept in " + part.string()), std::string::npos) << r.err;
        }
        if (fs::is_symlink(path)) {
          EXPECT_TRUE(fs::is_symlink(path)) << "the link was replaced";
        }
        // Nothing else in the folder.
        size_t others = 0;
        for (const auto& e : fs::directory_iterator(case_)) {
          const std::string name = e.path().filename().string();
          if (name != path.filename().string() && name != to.written && e.path() != part) ++others;
        }
        EXPECT_EQ(others, 0u);
      }
    }
  }
}

// A pipe, a device and standard output keep whatever reaches them: a dump
// that stops part-way gives them nothing, and one that completes gives them
// the whole object.
TEST_F(DumpTest, AStoppedDumpGivesAPipeOrStandardOutputNothing) {
  const std::string object = objectBytes();
  struct Case {
    const char* name;
    bool fifo;  // else standard output
    bool stopped;
  };
  const Case cases[] = {
      {"a FIFO, stopped", true, true},
      {"a FIFO, whole", true, false},
      {"standard output, stopped", false, true},
      {"standard output, whole", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshTarget();
    const unsigned skip = connectionReads();
    const fs::path fifo = dir / "pipe";
    fs::remove(fifo);
    std::string fromPipe;
    std::thread reader;
    std::atomic<bool> readerDone{false};
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      reader = std::thread([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) fromPipe.append(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        readerDone = true;
      });
    }
    if (c.stopped) {
      sim::Fault fault;
      fault.kind = sim::FaultKind::Truncate;
      fault.word = "RO";
      fault.keep = sim::kHalfReply;
      fault.after = skip + 2;
      target->injectFault(fault);
    }
    const test::CliResult r =
        simCli({"--block-size", std::to_string(kBlock), "dump", "20", "-o", c.fifo ? fifo.string() : "-"});
    if (reader.joinable()) {
      if (c.stopped) {
        // Nothing opened the FIFO for writing: let the reader go. The dump
        // may be over before the reader has opened its end, and until then
        // a writer cannot open the FIFO without blocking.
        while (!readerDone) {
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            ::close(fd);
            break;
          }
          std::this_thread::yield();
        }
      }
      reader.join();
    }
    const std::string got = c.fifo ? fromPipe : r.out;
    if (c.stopped) {
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("after 512 of 1024 bytes; nothing was written"), std::string::npos) << r.err;
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(got, object);
    }
    if (c.fifo) {
      EXPECT_FALSE(fs::exists(fifo.string() + ".part"));
    }
  }
}

}  // namespace
}  // namespace tv
