// Runs tessvane-cli in-process against a fresh shared simulated target, with
// an empty settings file of its own so the user's settings stay out of tests.
// The target runs on a virtual clock: a read time-out, a slow reply or a
// pause of the tool costs no wall time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/clock.h"
#include "sim/sim_channel.h"
#include "support/device_backends.h"

namespace tv::test {

struct CliResult {
  int code;
  std::string out, err;
};

class SimCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installDeviceBackends(); }
  void SetUp() override {
    freshTarget();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("tessvane-cli-" + std::string(info->test_suite_name()) + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    settings = (dir / "Tessvane.ini").string();
    std::ofstream(settings) << "; test settings\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Forgets every shared target and takes a fresh "sim", on the test's clock.
  void freshTarget() {
    sim::resetSharedTargets();
    target = sim::sharedTarget("sim");
    target->setClock(clock);
  }

  // tessvane-cli with these arguments after --settings.
  CliResult runCli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", settings});
    std::ostringstream out, err;
    const int code = cli::run(args, out, err);
    return {code, out.str(), err.str()};
  }
  // The same on the simulated target.
  CliResult simCli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", "sim"});
    return runCli(std::move(args));
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<sim::Target> target;
  std::filesystem::path dir;
  std::string settings;
};

}  // namespace tv::test
