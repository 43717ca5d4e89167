// A simulated world built from a snapshot file (snapshot/snapshot_file.h):
// each CPU that was read gets its register block, its descriptor table and
// the captured object bytes back at their physical addresses, so every view
// and read command sees what the real system showed. Free memory and what was
// not captured read as zeros. Processes keep their recorded state (active or
// suspended, with their PSOs) but nothing runs until the host starts it.
// The file is only read: writes through the protocol change the loaded copy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

// Null with `error` set when the file cannot be read as a snapshot.
// `warnings` receives what the file lacks (objects whose reads had failed).
std::unique_ptr<World> LoadSnapshotWorld(const std::string& path, std::string* error,
                                         std::vector<std::string>* warnings = nullptr);

}  // namespace tv::sim
