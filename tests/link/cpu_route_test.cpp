#include "link/cpu_route.h"

#include <gtest/gtest.h>

#include <string>

namespace tv {
namespace {

// The routing prefix on the wire for each route: none for the attached CPU,
// "@" and two hex digits for any other, whichever way the route was made.
TEST(CpuRoute, GivesTheRoutingPrefixOnTheWire) {
  struct Case {
    const char* what;
    CpuRoute route;
    std::string prefix;
    int cpu;  // what cpu() says; -1 for the attached CPU
  };
  const Case cases[] = {
      {"nothing chosen", CpuRoute(), "", -1},
      {"the attached CPU", CpuRoute::Attached(), "", -1},
      {"the local CPU from itself", CpuRoute::To(1, 1), "", -1},
      {"local CPU 00 from itself", CpuRoute::To(0, 0), "", -1},
      {"local CPU FF from itself", CpuRoute::To(0xFF, 0xFF), "", -1},
      {"another CPU", CpuRoute::To(5, 1), "@05", 5},
      {"CPU 00 from another", CpuRoute::To(0, 1), "@00", 0},
      {"CPU FF from another", CpuRoute::To(0xFF, 1), "@FF", 0xFF},
      {"hex letters", CpuRoute::To(0xAB, 1), "@AB", 0xAB},
      {"routed", CpuRoute::Routed(2), "@02", 2},
      {"routed to the local CPU's number", CpuRoute::Routed(1), "@01", 1},
      {"routed: the low byte only", CpuRoute::Routed(0x102), "@02", 2},
      {"a number past a byte from CPU 02", CpuRoute::To(0x102, 2), "@02", 2},
      {"full selector, top byte 0", CpuRoute::OfFullSelector(0x00000036), "", -1},
      {"full selector of CPU 02", CpuRoute::OfFullSelector(0x02000036), "@02", 2},
      {"full selector of CPU FF", CpuRoute::OfFullSelector(0xFFFFFFFF), "@FF", 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.route.text(), c.prefix) << c.what;
    EXPECT_EQ(c.route.attached(), c.prefix.empty()) << c.what;
    EXPECT_EQ(c.route.cpu(), c.cpu) << c.what;
    EXPECT_EQ(c.route.cpuOr(7), c.cpu < 0 ? 7 : c.cpu) << c.what;
    EXPECT_EQ(c.route.topByte(), c.cpu < 0 ? 0u : static_cast<uint32_t>(c.cpu)) << c.what;
    // The header of a routed line: the prefix and the line's length in four
    // hex digits (more when it needs them); nothing for the attached CPU.
    EXPECT_EQ(c.route.header(0x16), c.prefix.empty() ? "" : c.prefix + "0016") << c.what;
    EXPECT_EQ(c.route.header(0x12345), c.prefix.empty() ? "" : c.prefix + "12345") << c.what;
  }
}

TEST(CpuRoute, EqualRoutesReachTheSameCpu) {
  struct Case {
    CpuRoute a, b;
    bool equal;
  };
  const Case cases[] = {
      {CpuRoute(), CpuRoute::To(1, 1), true},
      {CpuRoute::To(2, 1), CpuRoute::Routed(2), true},
      {CpuRoute::OfFullSelector(0x05000010), CpuRoute::Routed(5), true},
      {CpuRoute::OfFullSelector(0x00000010), CpuRoute(), true},
      {CpuRoute::Routed(1), CpuRoute(), false},  // the attached CPU's number, routed, still has a header
      {CpuRoute::Routed(0), CpuRoute(), false},
      {CpuRoute::Routed(2), CpuRoute::Routed(5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(c.a.text() == c.b.text(), c.equal) << c.a << " / " << c.b;
  }
  // Which CPU the commands reach, the device being attached to CPU 01.
  struct Reach {
    CpuRoute route;
    int cpu;
    bool reaches;
  };
  const Reach reaches[] = {{CpuRoute(), 1, true},          {CpuRoute(), 2, false},
                           {CpuRoute::Routed(2), 2, true}, {CpuRoute::Routed(2), 1, false},
                           {CpuRoute::Routed(5), 2, false}, {CpuRoute::Routed(2), 0x102, false}};
  for (const Reach& r : reaches) EXPECT_EQ(r.route.reaches(r.cpu, 1), r.reaches) << r.route << " " << r.cpu;
}

}  // namespace
}  // namespace tv
