// Every kind of path a host output file may be asked for, and what must hold
// after a writer ran on it: an absent path or a regular file is replaced
// whole (an existing file keeps its mode), a link's target is written and the
// link stays, a FIFO or a character device is written in place and stays what
// it was, "-" is standard output; a folder, a missing folder, a folder that takes no new files and
// any other kind of file are refused, with nothing created or changed. No
// writer leaves anything else in the folder.
//
// ExpectOutputPathRules(write, check) runs `write` over every kind; `write`
// returns whether it said it succeeded, `check` looks at the bytes written
// (the bytes read out of a FIFO included).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tv::test {

namespace output_paths {

namespace fs = std::filesystem;

enum class Expect { Replaced, InPlace, StandardOutput, Refused };

struct PathCase {
  const char* name;
  // Makes what lies there before and returns the path to write.
  std::function<fs::path(const fs::path& dir)> prepare;
  Expect expect;
  // The file whose bytes are the output (empty: the path itself, or nothing
  // to read for a device).
  std::function<fs::path(const fs::path& dir)> holder = {};
};

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

inline std::vector<PathCase> Cases() {
  std::vector<PathCase> cases = {
      {"absent", [](const fs::path& d) { return d / "new.out"; }, Expect::Replaced},
      {"a regular file keeps its mode",
       [](const fs::path& d) {
         std::ofstream(d / "old.out") << "old";
         fs::permissions(d / "old.out", fs::perms::owner_read | fs::perms::owner_write);
         return d / "old.out";
       },
       Expect::Replaced},
      {"a link stays, its target is written",
       [](const fs::path& d) {
         std::ofstream(d / "real.out") << "before";
         fs::create_symlink("real.out", d / "link.out");
         return d / "link.out";
       },
       Expect::Replaced, [](const fs::path& d) { return d / "real.out"; }},
      {"a link to a file not there yet",
       [](const fs::path& d) {
         fs::create_symlink("later.out", d / "dangling.out");
         return d / "dangling.out";
       },
       Expect::Replaced, [](const fs::path& d) { return d / "later.out"; }},
      {"a FIFO is written in place",
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
         return d / "pipe";
       },
       Expect::InPlace},
      {"a character device is written in place", [](const fs::path&) { return fs::path("/dev/null"); },
       Expect::InPlace},
      // Standard output here is a file the shell opened for appending: what
      // it held stays, the output follows it.
      {"- is standard output, written in place",
       [](const fs::path& d) {
         std::ofstream(d / "stdout.out") << "before";
         return fs::path("-");
       },
       Expect::StandardOutput, [](const fs::path& d) { return d / "stdout.out"; }},
      {"a folder", [](const fs::path& d) {
         fs::create_directory(d / "folder");
         std::ofstream(d / "folder" / "inside") << "kept";
         return d / "folder";
       },
       Expect::Refused},
      {"a missing folder", [](const fs::path& d) { return d / "missing" / "x.out"; }, Expect::Refused},
      {"a socket",
       [](const fs::path& d) {
         const fs::path p = d / "socket";
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
         ::close(s);
         return p;
       },
       Expect::Refused},
  };
  // A folder that takes no new files: root may write anywhere.
  if (::geteuid() != 0)
    cases.push_back({"a folder that takes no new files",
                     [](const fs::path& d) {
                       fs::create_directory(d / "locked");
                       fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                       return d / "locked" / "x.out";
                     },
                     Expect::Refused});
  return cases;
}

}  // namespace output_paths

inline void ExpectOutputPathRules(const std::function<bool(const std::string& path)>& write,
                                  const std::function<void(const std::string& bytes)>& check) {
  namespace fs = std::filesystem;
  using namespace output_paths;
  for (const PathCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string tmpl = (fs::temp_directory_path() / "tessvane-out-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const fs::path path = c.prepare(dir);
    const std::set<std::string> before = entries(dir);
    struct stat was {};
    const bool existed = c.expect != Expect::StandardOutput && ::lstat(path.c_str(), &was) == 0;
    const std::string oldBytes = existed && S_ISREG(was.st_mode) ? readAll(path) : "";

    // A reader for the FIFO, so that its writer does not wait for one.
    std::string fromPipe;
    std::thread reader;
    if (existed && S_ISFIFO(was.st_mode)) {
      reader = std::thread([&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) fromPipe.append(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
      });
    }
    // Standard output goes to the holder file while the writer runs.
    int savedStdout = -1;
    if (c.expect == Expect::StandardOutput) {
      std::fflush(stdout);
      savedStdout = ::dup(STDOUT_FILENO);
      const int fd = ::open(c.holder(dir).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
    const bool said = write(path.string());
    if (savedStdout >= 0) {
      std::fflush(stdout);
      ::dup2(savedStdout, STDOUT_FILENO);
      ::close(savedStdout);
    }
    if (reader.joinable()) {
      if (!said) {
        // Nothing opened the FIFO for writing: let the reader go.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      reader.join();
    }

    const fs::path holder = c.holder ? c.holder(dir) : path;
    struct stat now {};
    const bool exists = c.expect != Expect::StandardOutput && ::lstat(path.c_str(), &now) == 0;
    switch (c.expect) {
      case Expect::Replaced: {
        EXPECT_TRUE(said);
        EXPECT_TRUE(fs::is_regular_file(holder));
        if (existed) {
          EXPECT_EQ(now.st_mode & S_IFMT, was.st_mode & S_IFMT) << "the path changed its kind";
        }
        if (existed && S_ISREG(was.st_mode)) {
          EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777) << "mode changed";
        }
        check(readAll(holder));
        std::set<std::string> after = before;
        after.insert(holder.filename().string());
        after.insert(path.filename().string());
        EXPECT_EQ(entries(dir), after) << "another file left in the folder";
        break;
      }
      case Expect::InPlace:
        EXPECT_TRUE(said);
        EXPECT_TRUE(exists);
        EXPECT_EQ(now.st_mode & S_IFMT, was.st_mode & S_IFMT) << "the path changed its kind";
        if (S_ISFIFO(was.st_mode)) check(fromPipe);
        EXPECT_EQ(entries(dir), before) << "a file left in the folder";
        EXPECT_FALSE(fs::exists(path.string() + ".part"));
        break;
      case Expect::StandardOutput: {
        EXPECT_TRUE(said);
        const std::string held = readAll(holder);
        EXPECT_EQ(held.substr(0, 6), "before") << "standard output was not appended to";
        check(held.substr(std::min<size_t>(6, held.size())));
        EXPECT_EQ(entries(dir), before) << "a file left in the folder";
        EXPECT_FALSE(fs::exists("-")) << "a file named - was made";
        break;
      }
      case Expect::Refused:
        EXPECT_FALSE(said);
        EXPECT_EQ(exists, existed);
        if (existed) {
          EXPECT_EQ(now.st_mode & S_IFMT, was.st_mode & S_IFMT);
        }
        if (existed && S_ISREG(was.st_mode)) {
          EXPECT_EQ(readAll(path), oldBytes);
        }
        EXPECT_EQ(entries(dir), before) << "a file created for a refused path";
        break;
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& e : fs::directory_iterator(dir))
      if (fs::is_directory(fs::symlink_status(e))) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
}

}  // namespace tv::test
