// The widget side of the system state views: the grid's model over a table
// view of the core, fitting the grid's columns to their texts, the styled
// lines of a text view in a rich-text control, and the progress of a long
// listing that keeps the window painting between exchanges.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <functional>
#include <memory>

#include "views/view_line.h"
#include "views/table.h"
#include "views/view_session.h"

class QProgressDialog;
class QTableView;
class QTextEdit;
class QWidget;

namespace tv {

// The grid's content in table mode: the title row is the horizontal header
// (bold), the data rows are the table's rows. Rows not read in full are drawn
// grey on a light red ground, with a tooltip saying why.
class TSysTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TSysTableModel(QObject* parent = nullptr);
  ~TSysTableModel() override;

  // Takes the table (null: no rows, no columns).
  void setTable(std::shared_ptr<const TableView> table);
  const TableView* table() const { return table_.get(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The text of a cell, or of the title when row is -1.
  QString text(int row, int column) const;

 private:
  std::shared_ptr<const TableView> table_;
};

// Why a row is marked (the tooltip).
QString RowStateNote(RowState state);

// Sets every column of the grid to the width of its widest text + 10 pixels,
// the title included (measured in the header's bold font). Large tables are
// measured by an estimate from per-character advances first; only the
// widest candidates of a column are then measured exactly.
void AutoFitColumns(QTableView* grid);

// Replaces the content of `edit` with the lines, one paragraph each: Title
// centred bold 10 points, Header centred bold 9 points, Strong left bold 9
// points, Body left regular 9 points, in the control's font family.
void ShowViewLines(QTextEdit* edit, const ViewLines& lines);
// The same, with the values of "label<tabs>value" lines lined up one column
// past the widest label (in the font they are drawn in); other lines get tab
// stops every six and a half digits.
void ShowAlignedViewLines(QTextEdit* edit, const ViewLines& lines);

// A table for the data area: read-only, no headers, rows as high as the
// font needs; hidden until shown.
QTableView* NewDataTable(QWidget* parent);

// A modal progress window for a long listing. The progress callback it hands
// out updates the window and lets queued events run (painting, the window
// manager), while the modality keeps the user's input away from the other
// windows; Cancel stops the listing. The window appears only when the
// listing takes a while.
class BuildProgress {
 public:
  BuildProgress(QWidget* parent, const QString& label);
  ~BuildProgress();
  BuildProgress(const BuildProgress&) = delete;
  BuildProgress& operator=(const BuildProgress&) = delete;

  ViewProgress callback();
  bool canceled() const;

 private:
  QPointer<QProgressDialog> dialog_;
};

}  // namespace tv
