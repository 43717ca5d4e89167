// CmdBox, the owner-drawn command list: every line is drawn from what
// DescribeCommand() says at the moment it is painted (group headers bold and
// centred, the live texts of commands 1 to 8, unavailable commands grey).
// A double-click or Enter on a line asks for it to run.
#pragma once

#include <QListWidget>
#include <functional>

#include "shell/command_list.h"

namespace tv {

class TCommandBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TCommandBox(QWidget* parent = nullptr);

  // How a line is drawn now; set by the window that owns the list.
  std::function<CommandLine(std::string_view item)> describe;

  // The height of one line.
  int lineHeight() const;
  // The command number of the current line (0: a group header or none).
  int currentNumber() const;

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
