// Process and storage operations in the main window: commands 9 to 12 and 16
// to 25, the tree menu's process and save items, and the flash file list,
// which a double-click on "Files" shows and hides. Every command goes to the
// CPU of the node (or view) it was started from, holds the link busy while it
// runs, and refreshes what it changed.
#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "host/view_host.h"
#include "link/outcome.h"
#include "ops/widgets/ops_dialogs.h"

namespace tv {

class AutorunEditor;

// The operations' lines in the command list.
enum OpsCommand : int {
  CmdLoadObject = 9,
  CmdSaveObject = 10,
  CmdSaveMemoryBlock = 11,
  CmdSaveObjectToFlash = 12,
  CmdRunProcess = 16,
  CmdCreateSuspended = 17,
  CmdStopProcess = 18,
  CmdKillProcess = 19,
  CmdPassParameter = 21,
  CmdEraseFlash = 22,
  CmdLoadFileToMemory = 23,
  CmdDeleteFile = 24,
  CmdAutorunList = 25,
};

class TOpsFeature : public QObject {
 public:
  explicit TOpsFeature(ViewHost& host);
  ~TOpsFeature() override;

  // Tests answer the file dialogs and questions through these.
  std::function<QString(const QString& caption)> askOpenFile;
  std::function<QString(const QString& caption)> askSaveFile;
  std::function<bool(const QString& question)> confirm;
  std::function<std::optional<QString>(const QString& caption, const QString& prompt, const QString& text, bool secret)>
      askText;

  ObjectPropertiesDialog* objectProperties() const { return objectProperties_; }
  BlockParametersDialog* blockParameters() const { return blockParameters_; }
  ProgressWindow* progressWindow() const { return progress_; }

  void loadObject();       // 9
  void saveObject();       // 10
  void saveMemoryBlock();  // 11
  void saveToFlash();      // 12
  void runProcess();       // 16
  void createSuspended();  // 17
  void stopProcess();      // 18
  void killProcess();      // 19
  void passParameter();    // 21
  void eraseFlash();       // 22
  void loadFile();         // 23
  void deleteFile();       // 24
  void autorunList();      // 25
  // The "Files" node: shows the list of its CPU, or hides it.
  void toggleFiles(const NodeRef& files);
  void refreshFiles();

 private:
  // The commands, their rules and their items in the tree's menu.
  void registerCommands();
  // The process node of the selection (the node itself or a parent).
  std::optional<NodeRef> processNode() const;
  int commandCpu() const;
  // The questions, asked with the link held busy.
  bool ask(const QString& question);
  std::optional<QString> askEntry(const QString& caption, const QString& prompt, const QString& text, bool secret);
  void logOutcome(const Outcome& outcome);
  void refreshAfter(int cpu);
  void pause(int ms);

  ViewHost& host_;
  ObjectPropertiesDialog* objectProperties_;
  BlockParametersDialog* blockParameters_;
  ProgressWindow* progress_;
  ProcessParameterEntry parameters_;
  AutorunEditor* autorun_ = nullptr;
  int filesCpu_ = -1;
};

TOpsFeature* AttachOperations(ViewHost& host);

}  // namespace tv
