/*
 * Formats routes for command lines and messages; the attached CPU needs no prefix.
 */
#include "link/cpu_route.h"

#include <ostream>

#include "link/text_parse.h"

namespace tv {

std::string CpuRoute::text() const {
  return attached() ? std::string() : "@" + Hex(static_cast<uint64_t>(cpu_), 2);
}

// A line of 18 bytes for CPU 3 gets "@030012".
std::string CpuRoute::header(size_t length) const {
  return attached() ? std::string() : text() + Hex(length, 4);
}

std::ostream& operator<<(std::ostream& out, const CpuRoute& route) {
  return route.attached() ? out << "attached CPU" : out << "CPU " << route.text().substr(1);
}

}  // namespace tv
