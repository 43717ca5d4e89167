/*
 * Decides which selector a deletion acts on, builds the question, command and log texts for it,
 * and runs the exchange. Control goes from DeletionSelector to the caller's confirmation and then
 * to DeleteObjectAndCheck, which wraps DeleteObject and asks for the length afterwards. Nothing
 * here asks the user, so callers confirm first.
 */
#include "browser/object_deletion.h"

#include <algorithm>

#include "link/link.h"
#include "link/text_parse.h"
#include "views/tree_nodes.h"

namespace tv {

std::optional<uint32_t> DeletionSelector(bool listingShown, std::optional<ListedObject> listed,
                                         const TreeNode* selectedNode) {
  if (listingShown) {
    // The tree's selection is no fallback here: with the listing on show and no object row
    // selected, nothing is deleted.
    if (!listed) return std::nullopt;
    return listed->selector;
  }
  if (selectedNode) return selectedNode->selector;
  return std::nullopt;
}

std::string DeleteConfirmationText(uint32_t selector) { return "Do you want to delete object: " + Hex(selector, 6); }

std::string DeletedLogLine(uint32_t selector) { return "Object " + Hex(selector, 6) + " deleted."; }

std::string DeleteCommand(uint32_t selector) { return "DO " + Hex(selector, 6) + "\r"; }

DeleteResult DeleteObject(Link& link, CpuRoute prefix, uint32_t selector,
                          const std::function<void()>& checkReceiver) {
  DeleteResult r;
  if (checkReceiver) checkReceiver();
  const std::string command = DeleteCommand(selector);
  const size_t got = link.Exchange(command, prefix, kDeleteReplyLength);
  if (got < kDeleteReplyLength) {
    if (link.lastExchangeFault() == LinkFault::Refused)
      r.outcome.refuse("DO", "the target refused to delete object " + Hex(selector, 6));
    else
      r.outcome.fail("DO", "the reply to " + command.substr(0, command.size() - 1) + " came short");
    return r;
  }
  const Link::Answer answer = link.checkAnswer(command);
  if (answer == Link::Answer::Garbled) {
    r.outcome.fail("DO", "the reply to " + command.substr(0, command.size() - 1) + " is not an answer");
    return r;
  }
  if (answer == Link::Answer::Refused) {
    r.outcome.refuse("DO", "the target refused to delete object " + Hex(selector, 6));
  } else {
    r.outcome.addLog(DeletedLogLine(selector));
  }
  // Selector 0x1234 gives "DO 001234" and CR, 10 bytes, so 6 of the 16 are kept as the reply. The
  // min keeps the subtraction below from wrapping should the command ever outgrow the reply.
  const size_t echo = std::min(command.size(), kDeleteReplyLength);
  r.reply.assign(reinterpret_cast<const char*>(link.RxBuffer.data()) + echo, kDeleteReplyLength - echo);
  if (link.RxBuffer[kDeleteReplyLength - 1] == EventMarker) link.signalEvent();
  return r;
}

DeleteResult DeleteObjectAndCheck(Link& link, CpuRoute prefix, uint32_t selector,
                                  const std::function<void()>& checkReceiver) {
  DeleteResult r = DeleteObject(link, prefix, selector, checkReceiver);
  if (r.outcome.done() && link.GetObjectLength(prefix, selector) > 0) {
    // DeleteObject has already logged the deletion, so that line goes before the failure is set.
    r.outcome.log.clear();
    r.outcome.fail("GL", "object " + Hex(selector, 6) + " is still there: the target did not delete it");
  }
  return r;
}

}  // namespace tv
