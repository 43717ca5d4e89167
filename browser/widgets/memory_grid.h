// The memory grid in the main window: the browser's own table, placed in
// the data area by the view host, a table model over `MemoryView` and the
// grid's input (cursor keys, page keys, Ctrl+Home/End, the wheel) and
// layout (font metrics, resizing). Row 0 and column 0 of the model are the
// header cells (offsets within a row, offsets of the rows, the selector in
// the top-left cell), drawn like fixed cells; only the visible rows exist, so
// a 16 MiB object pages as fast as a small one. The last column shows each
// row's bytes as characters. Ctrl+G goes to an offset, Ctrl+F finds bytes or
// text in the whole object and F3 finds the next match.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "browser/memory_view.h"
#include "host/view_host.h"

class QTableView;

namespace tv {


class TMemoryGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TMemoryGridModel(const MemoryView& view, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The layout changed (rebuild): the views start again.
  void relayout();
  // The same layout with new texts (a scroll by one row).
  void textsChanged();

 private:
  const MemoryView& view_;
};

class TMemoryGrid : public QObject {
  Q_OBJECT

 public:
  explicit TMemoryGrid(ViewHost& host);
  ~TMemoryGrid() override;

  MemoryView& view() { return view_; }
  TMemoryGridModel* model() const { return model_; }
  // The grid's table (the host places it in the data area).
  QTableView* table() const { return grid_; }
  // The grid is on show in memory mode.
  bool active() const;

  // Entering memory mode for `selector` of `cpu`: the host places the grid
  // in the data area; the layout follows once the grid has its size.
  void enter(uint32_t selector, int cpu);
  // The CPU whose object the grid shows.
  int cpu() const { return cpu_; }
  // A radix item was chosen.
  void chooseRadix(RadixMode mode);
  // Reads the rows on show again (the same window start and length).
  void refresh();
  // Lays out and fetches now when the grid waits for it.
  void rebuildNow();

  // The metrics the layout is measured with.
  GridMetrics metrics() const;

  // Go to the offset typed as hexadecimal; the cell that shows it becomes
  // the selected one. Returns the line for the log.
  std::string goToOffset(const QString& typed);

  // What Ctrl+F looks for: the typed text's bytes, or hexadecimal bytes.
  struct FindQuery {
    QString typed;
    bool hex = false;
  };
  // Finds the query from the selected cell on (`next`: from the byte after
  // it), wrapping once; a match becomes the selected cell. A search of more
  // than one read shows the progress window, whose Cancel stops it. Returns
  // what the search came to, with the line for the log when it ran to its
  // end (found or not); a query that cannot be searched for fails at
  // kStepInput.
  Outcome find(const FindQuery& query, bool next);
  const FindQuery& lastQuery() const { return lastQuery_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRebuild();
  bool pagingKey(GridKey key);
  // The dialogs of Ctrl+G and Ctrl+F, then the log line.
  void askOffset();
  void askFind();
  void findNext();
  void showOffset(uint32_t offset);
  LinkMemorySource source();

  // Widens the data columns whose shown texts the layout's width would clip.
  void widenClippedColumns();

  ViewHost& host_;
  QTableView* grid_;
  int cpu_ = -1;
  MemoryView view_;
  TMemoryGridModel* model_;
  bool rebuildPosted_ = false;
  FindQuery lastQuery_;
  std::optional<uint32_t> lastFound_;
};

}  // namespace tv
