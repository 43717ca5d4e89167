// The autorun editor ("Autorun") and the flash file list (`FilesBox`), each a
// self-contained widget over a Link. The editor works on the attached CPU
// whatever the tree shows; the file list on the CPU whose prefix it is given.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QString>
#include <functional>
#include <string>

#include "link/cpu_route.h"
#include "ops/autorun.h"
#include "ops/flash_files.h"

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;

namespace tv {

class Link;
class PredefinedSelectors;

class AutorunEditor : public QDialog {
  Q_OBJECT
 public:
  using Log = std::function<void(const std::string&)>;
  using Confirm = std::function<bool()>;
  // `confirm` asks "Do You want to erase old and write new autorun block ?"
  // (a Yes/No box unless given); `log` takes the lines of a failed write.
  AutorunEditor(Link& link, const PredefinedSelectors& selectors, Log log = {}, Confirm confirm = {},
                Pause pause = {}, QWidget* parent = nullptr);

  // Reads the list from the flash into the grid (each time the editor opens).
  void load();
  // OK: writes when the list changed and the user agrees; closes.
  void commit();

  const AutorunList& list() const { return list_; }
  QTableWidget* grid() const { return grid_; }
  // The line under the grid that says why an entry was refused.
  QString status() const;
  // The result of the last write (none before).
  const AutorunWriteResult& lastWrite() const { return lastWrite_; }
  bool wrote() const { return wrote_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fillGrid();
  // The columns: "CPU", "Parameter" and "Run" as wide as their texts,
  // "Process name" the rest, at least its widest text.
  void sizeColumns();
  void cellEdited(int row, int column);
  void cellDoubleClicked(int row, int column);

  Link& link_;
  const PredefinedSelectors& selectors_;
  Log log_;
  Confirm confirm_;
  Pause pause_;
  AutorunList list_;
  AutorunWriteResult lastWrite_;
  bool wrote_ = false;
  bool filling_ = false;
  QTableWidget* grid_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QLabel* status_;
};

// The file list: one name a line, with the context menu "Load to memory",
// "Delete", a separator and "Refresh". The menu's actions only signal; the
// host runs the commands (they ask their questions and refresh the tree).
class FlashFilesBox : public QListWidget {
  Q_OBJECT
 public:
  explicit FlashFilesBox(QWidget* parent = nullptr);
  // `RefreshFiles` on the CPU of `prefix`; a problem goes to `problem`.
  FlashFileList refresh(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver = {});
  // The menu as it is just before it opens.
  QMenu* menu();
  QString selectedName() const;

 signals:
  void loadRequested(const QString& name);
  void deleteRequested(const QString& name);
  void refreshRequested();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QMenu* menu_;
  QAction* load_;
  QAction* delete_;
};

}  // namespace tv
