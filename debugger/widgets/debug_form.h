// The debugger window: one tab per debug session; the code view on the left
// and, behind a splitter, the register, address and CSR grids on the right.
// It shows what the core Debugger holds and hands the user's commands to it;
// it reads nothing from the target itself.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <optional>

#include "debugger/context_image.h"
#include "debugger/debug_control.h"
#include "link/cpu_route.h"

class QAction;
class QMenu;
class QSplitter;
class QTabBar;
class QTableView;

namespace tv {

// The code view's rows with their colours.
class TCodeGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TCodeGridModel(Debugger& debugger, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void reload();

 private:
  Debugger& debugger_;
};

// One of the register display's grids: the title row as the header, the
// data rows striped (register and address grids) and centred.
class TContextGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TContextGridModel(bool striped, QObject* parent = nullptr);
  void setRows(GridRows rows);
  const GridRows& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  bool striped_;
  GridRows rows_;
};

class TDebugForm : public QWidget {
  Q_OBJECT

 public:
  // The debugger (its session table, link, log and instruction decoder)
  // outlives the window.
  explicit TDebugForm(Debugger& debugger, QWidget* parent = nullptr);
  ~TDebugForm() override;

  // "Debug process" on a process node: asks for the parameter ("Run process
  // with parameter"), then creates or opens the process and shows the
  // window. Returns what the command did.
  DebugProcessOutcome debugProcess(const DebugProcessTarget& target, CpuRoute currentPrefix,
                                   const Debugger::Hooks& hooks = {});
  // The handover of a process's full selector: shows the window and opens or
  // selects the process's session. The session's index, or -1.
  int openSession(uint32_t fullSelector);
  // Asks for the parameter; the default shows the input box. nullopt: cancelled.
  std::function<std::optional<QString>()> askParameter;

  // The parts, for the main window and tests.
  QTabBar* DebugTab() const { return tabs_; }
  QTableView* CodeGrid() const { return codeGrid_; }
  QTableView* GPRGrid() const { return gprGrid_; }
  QTableView* ADRGrid() const { return adrGrid_; }
  QTableView* CSRGrid() const { return csrGrid_; }
  QMenu* CodePopMenu() const { return popup_; }
  Debugger& debugger() { return debugger_; }

  // Fills the three grids from a session's image.
  void ShowPSO(int index);
  // Shapes the register grid for X16 (0) or X32 (1).
  void SetGPRGrid(int kind);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void rebuildTabs();
  void codeChanged();
  void DebugTabChange(int index);
  // The user chose the row of this instruction.
  void CodeGridSelectCell(uint32_t offset);
  std::optional<uint32_t> selectedOffset() const;

  Debugger& debugger_;
  QTabBar* tabs_;
  QSplitter* splitter_;
  QTableView* codeGrid_;
  QTableView* gprGrid_;
  QTableView* adrGrid_;
  QTableView* csrGrid_;
  TCodeGridModel* codeModel_;
  TContextGridModel* gprModel_;
  TContextGridModel* adrModel_;
  TContextGridModel* csrModel_;
  QMenu* popup_;
  int gprKind_ = -1;
  bool syncing_ = false;
};

}  // namespace tv
