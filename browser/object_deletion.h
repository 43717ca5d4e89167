// Object deletion: the selector the operation acts on, its confirmation
// question, the "DO" exchange and its log line. The front end asks the
// question and runs the refreshes (descriptor table listing, process list).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/cpu_route.h"
#include "link/outcome.h"
#include "views/selection.h"

namespace tv {

class Link;
struct TreeNode;

// The selector to delete: with the descriptor table listing on show the
// selector of its selected row (`listed`); otherwise the selected tree node's
// selector; nullopt with neither.
std::optional<uint32_t> DeletionSelector(bool listingShown, std::optional<ListedObject> listed,
                                         const TreeNode* selectedNode);

// "Do you want to delete object: " + the selector in at least 6 hex digits.
std::string DeleteConfirmationText(uint32_t selector);
// "Object " + selector (6 hex digits) + " deleted."
std::string DeletedLogLine(uint32_t selector);
// "DO " + selector (6 hex digits) + CR.
std::string DeleteCommand(uint32_t selector);

inline constexpr size_t kDeleteReplyLength = 16;

struct DeleteResult {
  // Done when all 16 bytes came and the target did not refuse ("ER"): the
  // log then holds DeletedLogLine. Failed when the reply came short.
  Outcome outcome;
  std::string reply;      // the bytes that came after the echo (for the curious)
};

// Runs `checkReceiver`, sends "DO" with the routing header for `prefix`, reads
// 16 bytes; a complete reply that is not a refusal gives the log line, and a
// marker in its last byte runs the event fetch. The caller confirms before and
// refreshes after.
DeleteResult DeleteObject(Link& link, CpuRoute prefix, uint32_t selector,
                          const std::function<void()>& checkReceiver = {});
// DeleteObject, then "GL" of the selector: an object that still has a length
// was not deleted, whatever the reply said (failed at "GL").
DeleteResult DeleteObjectAndCheck(Link& link, CpuRoute prefix, uint32_t selector,
                                  const std::function<void()>& checkReceiver = {});

}  // namespace tv
