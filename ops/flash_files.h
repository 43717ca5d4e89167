// The flash file store of a CPU: the file list ("GC"), saving an object as a
// flash file ("WF"), loading a file back into memory ("RF"), deleting a file
// ("DF") and erasing the whole flash ("EA"). Every command goes with the
// routing header for `prefix`, after `checkReceiver`. Except for the list the
// tool reads only part of the answer and leaves the target's messages to the
// receiver check, which puts them into the message log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/cpu_route.h"
#include "link/outcome.h"
#include "ops/ops_common.h"

namespace tv {

class Link;
struct TreeNode;

// The dialogs' texts.
inline constexpr const char* kSaveToFlashCaption = "Save object to the flash";
inline constexpr const char* kFlashFileNamePrompt = "Filename :";
inline constexpr const char* kLoadFileQuestion = "Load object to the memory ?";
inline constexpr const char* kEraseFlashCaption = "Entire flash erase";
inline constexpr const char* kSecurityCodePrompt = "Security code :";
// "Do You want to delete file: " + name.
std::string DeleteFileQuestion(const std::string& name);

inline constexpr size_t kFileListHeadLength = 23;
inline constexpr int kFlashPauseMs = 500;
inline constexpr int kDeleteWaitReads = 100;

struct FlashFileList {
  bool headArrived = false;   // the first 23 bytes came
  uint64_t announced = 0;     // the list length the target gave
  std::vector<std::string> names;
  // Done when the list (or the single byte of an empty one) came in full;
  // else failed at "GC", with why.
  Outcome outcome;
};

// `RefreshFiles`: "GC \r", 23 bytes, then the list of n + 1 bytes (or one
// byte when n is 0). A length field that is not 16 hex digits, or one whose
// list would not fit the receive buffer, is refused: the list stays empty.
FlashFileList RefreshFiles(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver = {});
// The names of a list text: each CR, LF or CR LF ends one.
std::vector<std::string> SplitFileNames(std::string_view text);

// The defaults of "Save object to the flash" for the selected node: a node of
// kind 100 or more gives its text cut before " [" and its selector (6 hex
// digits); any other the selector text of the descriptor table's selected row
// and an empty name.
struct FlashSaveDefaults {
  std::string fileName;
  std::string selectorText;
};
FlashSaveDefaults FlashSaveDefaultsFor(const TreeNode* node, std::string_view tableRowSelector);

// A name or code goes into a command line as typed; a control character (a
// CR would end the line and start another command) is refused. nullopt when
// the text is fine, else the reason.
std::optional<std::string> CheckCommandText(std::string_view text, const char* what);

struct FlashCommandResult {
  bool sent = false;          // the command was written
  size_t replyBytes = 0;      // bytes of the partial echo that came
  bool marker = false;        // the event fetch ran
  std::optional<uint8_t> status;  // the delete's status byte, when it came
  std::string consumed;       // what the delete's wait read before the status byte
  FlashFileList listAfter;    // the file list read for the verdict (put, delete, erase)
  uint32_t created = 0;       // the object a load made (0: none found)
  // The single commands below fail it only when nothing could be sent; the
  // flash operations further down judge it from what the target holds
  // afterwards, never from the wording of its messages.
  Outcome outcome;
};

// Save object to the flash (12): "WF " + selector text + " " + name + CR;
// pause; read L − 1 bytes.
FlashCommandResult SaveObjectToFlash(Link& link, CpuRoute prefix, const std::string& selectorText,
                                     const std::string& fileName, const std::function<void()>& checkReceiver = {},
                                     const Pause& pause = {});
// Load file to the memory (23): "RF " + name + CR; read L − 1 bytes; pause;
// receiver check. The caller refreshes the descriptor table and the tree.
FlashCommandResult LoadFlashFile(Link& link, CpuRoute prefix, const std::string& fileName,
                                 const std::function<void()>& checkReceiver = {}, const Pause& pause = {});
// Delete file (24): "DF " + name + CR; read L − 1 bytes; then single bytes
// until 9Bh or BBh, at most 100 reads.
FlashCommandResult DeleteFlashFile(Link& link, CpuRoute prefix, const std::string& fileName,
                                   const std::function<void()>& checkReceiver = {});
// Erase entire flash (22): "EA " + code + CR; pause. The code is masked in
// the protocol trace and kept nowhere; the target's echo of the line (which
// repeats the code) is read here, masked too, so that it cannot reach the
// message log. What follows the echo is left to the receiver check.
FlashCommandResult EraseEntireFlash(Link& link, CpuRoute prefix, const std::string& securityCode,
                                    const std::function<void()>& checkReceiver = {}, const Pause& pause = {});

// ----- the flash operations with their verdicts -----
// Each runs its command as above and then asks the target what it holds: the
// target's messages reach the log through `checkReceiver` as they are, and
// the verdict comes from the file list ("GC") or the descriptor table alone.

// Save: done when the file list lists the name afterwards and did not before.
FlashCommandResult FlashPut(Link& link, CpuRoute prefix, const std::string& selectorText,
                            const std::string& fileName, const std::function<void()>& checkReceiver = {},
                            const Pause& pause = {});
// Load: done when the descriptor table (the object `descriptorTable`) holds
// an object afterwards that it did not hold before; `created` names it.
FlashCommandResult FlashLoad(Link& link, CpuRoute prefix, uint32_t descriptorTable,
                             const std::string& fileName, const std::function<void()>& checkReceiver = {},
                             const Pause& pause = {});
// Delete: nothing is sent when the list read first lacks the name; done when
// the list read afterwards came in full without it.
FlashCommandResult FlashRemove(Link& link, CpuRoute prefix, const std::string& fileName,
                               const std::function<void()>& checkReceiver = {});
// Erase: done when the list read afterwards came in full and is empty; the
// log holds EraseVerdict's line for CPU `cpu`. The list is read before as
// well: a flash that listed no file before cannot show whether the target
// took the erase, and the line says so instead of calling it erased.
FlashCommandResult FlashErase(Link& link, CpuRoute prefix, int cpu, const std::string& securityCode,
                              const std::function<void()>& checkReceiver = {}, const Pause& pause = {});

// What the tool says after an erase of CPU `cpu`'s flash, from the file list
// read back afterwards: erased only when that list came in full and is empty
// and the flash listed a file before (`listedNoneBefore`: it listed none).
std::string EraseVerdict(int cpu, const FlashFileList& listAfter, bool listedNoneBefore = false);

}  // namespace tv
