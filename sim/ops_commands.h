// The process and storage commands of the protocol engine (the reply after
// the echo; every one ends with the status byte S):
//
// "CP SSSSSS PPPPPPPP" (create process): builds the PSO of a listed process
// that has none, with one context frame whose message parameter is P;
// "\nOK\r\n" S, or "\nER\r\n" S.
// "KP SSSSSS" (kill process): frees a suspended process's PSO and the objects
// it owns; "\nER\r\n" S for an active process (stop it first) or none.
// "RP"/"SP" on a listed process: RP needs a PSO and makes the process active,
// SP makes it suspended (see ProcessStateCommand).
// "CO size AA TTTT " (create object): "\nOK " + the selector in 16 hex digits
// + "\r\n" S; "\nER " + 16 zeros + "\r\n" S when it cannot be made.
// "GC" (list files): "\n", the list length n in 16 hex digits, "\r\n", then n
// bytes of names each ended by "\r\n", then S.
// "WF SSSSSS NAME", "RF NAME": "\r\n" + the CPU's message + "\r\n" S.
// "DF NAME": "\r\n" + message + "\r\n" at once, S after kDeleteTime.
// "EA CODE": "\r\nFlash erased\r\n" S, or "\r\nWrong security code\r\n" S.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

inline constexpr std::chrono::milliseconds kDeleteTime{300};

std::string CreateProcessReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status);
std::string KillProcessReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status);
// What RP (run = true) and SP do to a listed process beyond the running set;
// true when the selector is no listed process (nothing to do) or it worked.
bool ProcessStateCommand(Cpu& cpu, bool run, uint32_t selector);
std::string CreateObjectReply(Cpu& cpu, const std::vector<std::string>& args, uint8_t status);
std::string FileListReply(const Cpu& cpu, uint8_t status);
// `text` is the command line (CR included); names may hold blanks.
std::string FlashCommandReply(Cpu& cpu, const std::string& word, const std::string& text, uint8_t status);
// DF: the message without the status byte, which follows later.
std::string DeleteFileMessage(Cpu& cpu, const std::string& text);

}  // namespace tv::sim
