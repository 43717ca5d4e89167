// CmdBox, the owner-drawn command list: its lines are the registered ones
// (CommandRegistry::items()), each drawn from what `describe` says at the
// moment it is painted (group headers bold and centred, the live texts of
// commands 1 to 8, unavailable commands grey). A double-click or Enter on a
// line asks for it to run.
#pragma once

#include <QListWidget>
#include <functional>

#include <vector>

#include "shell/command_registry.h"

namespace tv {

class TCommandBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TCommandBox(QWidget* parent = nullptr);

  // The lines, in list order (the current line is kept by its number).
  void setItems(const std::vector<CommandItem>& items);
  // How a line is drawn now; set by the window that owns the list.
  std::function<CommandLine(const CommandItem& item)> describe;

  // The height of one line.
  int lineHeight() const;
  // The command number of the current line (0: a group header or none).
  int currentNumber() const;
  // The row of the line of command `number` (the first header for 0); -1 when none.
  int rowOf(int number) const;

  // Each line carries its command number.
  static constexpr int kNumberRole = Qt::UserRole + 1;

 signals:
  // Double-click or Enter on the current line.
  void runRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace tv
