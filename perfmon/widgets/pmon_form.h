// The performance monitor window: the parameter grid on the left, one graph
// per CPU on the right, and the sampling timer. Everything it shows comes
// from a PerfMonitor (perfmon/perf_monitor.h); this class only shows it and
// passes the user's actions on.
//
// Hooking it into a host: construct it once (it reads nothing from the
// device until shown), call show() to open it (it takes the CPU list then),
// and call connectionLost() when the device goes away; it closes and writes
// its settings section as a user's close does.
#pragma once

#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/message_log.h"
#include "perfmon/perf_monitor.h"
#include "settings/settings.h"

class QMenu;

namespace tv {

class TPMonForm;

// One graph, its bitmap stretched over the control.
class TPerfGraphView : public QWidget {
  Q_OBJECT

 public:
  TPerfGraphView(TPMonForm* form, size_t block, QWidget* parent);
  size_t block() const { return block_; }
  // Schedules a repaint when the graph changed since the last one; true then.
  bool refresh();
  uint64_t paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  TPMonForm* form_;
  size_t block_;
  uint64_t shownVersion_ = UINT64_MAX;
  uint64_t paints_ = 0;
};

class TPMonForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Performance monitor";
  static constexpr const char* kCaptionStopped = "Performance monitor /stopped/";

  // `cpus` is read each time the window is shown (the tree's CPU numbers in
  // tree order); `linkIdle` says when the link is free for a sample;
  // `settingsPath` is where the section "Performance monitor" is written
  // when the window closes.
  TPMonForm(Link& link, MessageLog& log, PerfMonitorSettings& settings, const std::vector<uint8_t>& cpus,
            std::function<bool()> linkIdle, std::string settingsPath, QWidget* parent = nullptr);
  ~TPMonForm() override;

  // The device is gone: the window closes (settings written, graphs dropped).
  void connectionLost();

  PerfMonitor& monitor() { return monitor_; }
  QTableWidget* grid() const { return grid_; }
  QComboBox* dropDown() const { return comb_; }
  QTimer* timer() { return &timer_; }
  const std::vector<TPerfGraphView*>& graphViews() const { return views_; }
  QWidget* graphPanel() const { return panel_; }

  // ----- the window's handlers (public so tests and hosts can drive them) -----
  void PMonTimerTimer();
  void PMonGridSelectCell(int row);
  void PMonGridSetEditText(int row, const QString& text);
  void PMonGridDblClick();
  void CombExit(int item);
  void GraphDblClick();
  void FormResize();

  // Save to file: one Windows bitmap per CPU, `name` + the CPU number.
  // Returns the files written; failures are logged and reported in *error.
  std::vector<std::string> saveBitmaps(const std::string& name, std::string* error = nullptr);
  // The samples since the window was shown as CSV.
  bool saveCsv(const std::string& path, std::string* error = nullptr);
  // PNG pictures: one per CPU (the CPU number inserted before the
  // extension: perf.png gives perf1.png, perf5.png) or all graphs stacked in
  // one picture.
  std::vector<std::string> savePng(const std::string& name, bool oneFile, std::string* error = nullptr);

  // Repaints the grid cells whose text changed and the graphs that changed.
  void refreshViews();
  // Test hook: what the next save dialog answers (empty: cancelled).
  void setSaveNameProvider(std::function<QString(const QString& filter)> provider) {
    saveName_ = std::move(provider);
  }
  // Where refused input is reported; a warning box when unset.
  void setErrorSink(std::function<void(const QString&)> sink) { errorSink_ = std::move(sink); }
  void showGraphMenu(const QPoint& globalPos);
  QMenu* graphMenu() const { return menu_; }
  // The row whose cell editor is open (-1: none); it keeps its typed text.
  int editingRow() const { return editingRow_; }
  void setEditingRow(int row) { editingRow_ = row; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void FormClose();
  void rebuildGrid();
  void syncRow(int row);
  void syncCells();
  void placeDropDown();
  void applyStayOnTop();
  void layoutGraphs();
  QString askSaveName(const QString& filter);
  void Savetofile1Click();
  void SaveCsvClick();
  void SavePngClick(bool oneFile);
  void showError(const std::string& message);

  Link& link_;
  MessageLog& log_;
  const std::vector<uint8_t>& cpuSource_;
  std::string settingsPath_;
  PerfMonitor monitor_;

  QTableWidget* grid_ = nullptr;
  QComboBox* comb_ = nullptr;
  QWidget* panel_ = nullptr;
  QMenu* menu_ = nullptr;
  std::vector<TPerfGraphView*> views_;
  QTimer timer_;
  bool open_ = false;
  bool appliedStayOnTop_ = false;
  bool syncing_ = false;
  int editingRow_ = -1;
  bool warningPending_ = false;  // a warning is queued or open
  std::function<QString(const QString&)> saveName_;
  std::function<void(const QString&)> errorSink_;
};

// The editor of the accumulation and selector cells: every change of its
// text goes to the form at once.
class TPMonCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TPMonCellDelegate(TPMonForm* form) : QStyledItemDelegate(form), form_(form) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 private:
  TPMonForm* form_;
};

}  // namespace tv
