/*
 * Shows the performance monitor as a grid of settings and counters beside one graph per CPU, and
 * forwards the user's actions to it. FormShow starts a session by filling the monitor, creating
 * the graph views and starting the timer; FormClose ends it and saves the settings. On a timer
 * tick the monitor samples first, then refreshViews copies changed cells into the grid and
 * repaints changed graphs. The monitor holds the values, and the widgets are brought into line
 * with it after an action. The flag open_ marks a running session, which can outlast a temporary
 * hiding of the window.
 */
#include "perfmon/widgets/pmon_form.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "link/host_file.h"

namespace tv {

namespace {

// QImage wraps the graph's pixels without copying them, so the result must be used while the graph
// exists and its pixels stay in place. The stride is 4 bytes per pixel.
QImage graphImage(const PerfGraph& g) {
  return QImage(reinterpret_cast<const uchar*>(g.pixels().data()), PerfGraph::kWidth, PerfGraph::kHeight,
                PerfGraph::kWidth * 4, QImage::Format_RGB32);
}

QColor valueColour(int row, const QPalette& palette) {
  // The first performance row is 8, in the first CPU's block, so skipping rows 0 to 3 loses no
  // colour.
  if (row > 3) {
    switch (PerfRowKind(row)) {
      case PerfRow::MaxPerformance: return QColor(255, 63, 0);
      case PerfRow::AvgPerformance: return QColor(63, 255, 31);
      case PerfRow::MinPerformance: return QColor(0, 127, 255);
      default: break;
    }
  }
  return palette.color(QPalette::WindowText);
}

bool isCoreRow(int row) { return row >= kPerfFirstBlockRow && PerfRowKind(row) == PerfRow::Core; }

}  // namespace

// ----- graph view -----

TPerfGraphView::TPerfGraphView(TPMonForm* form, size_t block, QWidget* parent)
    : QWidget(parent), form_(form), block_(block) {
  // Qt no longer clears the background before painting, so both branches of paintEvent have to
  // cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Asks for a repaint when the graph's version differs from the one last painted, and tells whether
// it did. The version is recorded in paintEvent, so a request that has not been painted yet is
// simply made again.
bool TPerfGraphView::refresh() {
  if (block_ >= form_->monitor().graphCount()) return false;
  if (form_->monitor().graph(block_).version() == shownVersion_) return false;
  update();
  return true;
}

void TPerfGraphView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The monitor drops its graphs on close before FormClose deletes the views, so a view can
  // briefly have no graph behind it.
  if (block_ >= form_->monitor().graphCount()) {
    p.fillRect(rect(), palette().window());
    return;
  }
  const PerfGraph& g = form_->monitor().graph(block_);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The graph has a fixed pixel size and is stretched to whatever size layoutGraphs gave the view.
  p.drawImage(rect(), graphImage(g));
  shownVersion_ = g.version();
  ++paints_;
}

void TPerfGraphView::mouseDoubleClickEvent(QMouseEvent*) { form_->GraphDblClick(); }

void TPerfGraphView::contextMenuEvent(QContextMenuEvent* event) { form_->showGraphMenu(event->globalPos()); }

// ----- cell editor -----

QWidget* TPMonCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex& index) const {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  edit->setAlignment(Qt::AlignCenter);
  const int row = index.row();
  TPMonForm* form = form_;
  // textEdited fires for the user's typing and not for text set by the program, so filling the
  // editor does not write a setting. As each edit is forwarded at once, the monitor already holds
  // the last accepted text when the editor closes.
  connect(edit, &QLineEdit::textEdited, form, [form, row](const QString& text) { form->PMonGridSetEditText(row, text); });
  form->setEditingRow(row);
  connect(edit, &QObject::destroyed, form, [form, row] {
    // Qt deletes a closed editor later, when an editor on another row may already be open; the
    // comparison keeps the old one from clearing the new row.
    if (form->editingRow() == row) form->setEditingRow(-1);
  });
  return edit;
}

void TPMonCellDelegate::setModelData(QWidget*, QAbstractItemModel* model, const QModelIndex& index) const {
  // The cell shows what the monitor holds: the typed text when it was taken,
  // the setting when it was refused.
  if (index.row() < form_->monitor().rowCount())
    model->setData(index, QString::fromStdString(form_->monitor().cell(index.column(), index.row())));
}

// ----- the window -----

TPMonForm::TPMonForm(Link& link, MessageLog& log, PerfMonitorSettings& settings, const std::vector<uint8_t>& cpus,
                     std::function<bool()> linkIdle, std::string settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      link_(link),
      log_(log),
      cpuSource_(cpus),
      settingsPath_(std::move(settingsPath)),
      monitor_(link, log, settings, std::move(linkIdle)) {
  setWindowTitle(kCaption);
  setObjectName("PMonForm");

  grid_ = new QTableWidget(0, 2, this);
  grid_->setObjectName("PMonGrid");
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  // The view does not take ownership of its delegate, so the form is made its parent.
  grid_->setItemDelegate(new TPMonCellDelegate(this));
  grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  // A child of the viewport, so the rectangle from visualItemRect can be used as its geometry
  // unchanged. It is also deleted together with the grid.
  comb_ = new QComboBox(grid_->viewport());
  comb_->setObjectName("Comb");
  comb_->hide();
  comb_->installEventFilter(this);

  panel_ = new QWidget(this);
  panel_->setObjectName("GraphPanel");
  panel_->installEventFilter(this);
  panel_->setMinimumWidth(200);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(grid_);
  layout->addWidget(panel_, 1);

  menu_ = new QMenu(this);
  connect(menu_->addAction("Save to file"), &QAction::triggered, this, [this] { Savetofile1Click(); });
  menu_->addSeparator();
  connect(menu_->addAction("Save samples as CSV..."), &QAction::triggered, this, [this] { SaveCsvClick(); });
  connect(menu_->addAction("Save as PNG, one file per CPU..."), &QAction::triggered, this,
          [this] { SavePngClick(false); });
  connect(menu_->addAction("Save as PNG, all graphs in one picture..."), &QAction::triggered, this,
          [this] { SavePngClick(true); });

  // While rebuildGrid changes the rows, the current cell may move by itself; syncing_ keeps that
  // from counting as a selection by the user.
  connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    if (!syncing_ && row >= 0) PMonGridSelectCell(row);
  });
  connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int) {
    // A second click on the cell whose list was chosen from brings it back.
    if (!comb_->isVisible() && (row == 1 || (row > 3 && PerfRowKind(row) == PerfRow::State))) PMonGridSelectCell(row);
  });
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { PMonGridDblClick(); });
  // activated comes from a choice by the user, even of the same item, and not from
  // setCurrentIndex, so filling the list does not apply anything.
  connect(comb_, &QComboBox::activated, this, [this](int item) { CombExit(item); });
  connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeDropDown(); });

  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { PMonTimerTimer(); });

  appliedStayOnTop_ = monitor_.stayOnTop();
  setWindowFlag(Qt::WindowStaysOnTopHint, appliedStayOnTop_);
  rebuildGrid();
  resize(1100, 640);
}

TPMonForm::~TPMonForm() {
  // FormClose has to come before the grid is deleted, because it still hides the drop-down list
  // living inside it.
  if (open_) FormClose();
  timer_.stop();
  // The grid's editors report to this window as they go: let them go while
  // it is whole.
  grid_->disconnect(this);
  delete grid_;
  grid_ = nullptr;
}

// A visible window is closed the normal way and reaches FormClose through closeEvent. A hidden one
// with a running session is ended directly, so its timer stops as well.
void TPMonForm::connectionLost() {
  if (isVisible()) {
    close();
  } else if (open_) {
    FormClose();
  }
}

void TPMonForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events also arrive when applyStayOnTop shows the window again; the running session must
  // not be restarted then, as that would take the CPU list and write the set-ups anew.
  if (!open_) FormShow();
}

void TPMonForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TPMonForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A size that arrives before the session starts can be ignored, since FormShow ends with a
  // layout of its own.
  if (open_) FormResize();
}

bool TPMonForm::eventFilter(QObject* watched, QEvent* event) {
  // The panel gets its final size from the layout after FormResize has set the grid's width, so
  // the graphs are placed again at that moment.
  if (watched == panel_ && event->type() == QEvent::Resize) layoutGraphs();
  return QWidget::eventFilter(watched, event);
}

void TPMonForm::FormShow() {
  open_ = true;
  // Comes before the grid and the views: it creates the rows and the graphs that both are built
  // from.
  monitor_.show(cpuSource_);
  rebuildGrid();
  for (TPerfGraphView* v : views_) delete v;
  views_.clear();
  for (size_t k = 0; k < monitor_.graphCount(); ++k) {
    auto* v = new TPerfGraphView(this, k, panel_);
    v->setObjectName(QString("Graph%1").arg(k));
    v->show();
    views_.push_back(v);
  }
  timer_.setInterval(monitor_.timerIntervalMs());
  timer_.start();
  setWindowTitle(kCaption);
  FormResize();
  // Changing the flag hides the window and shows it again, so it waits until the current show
  // event has been handled.
  QTimer::singleShot(0, this, [this] { applyStayOnTop(); });
}

void TPMonForm::FormClose() {
  // Makes a second call harmless, such as the destructor's after a normal close; the settings are
  // then not saved twice.
  if (!open_) return;
  open_ = false;
  timer_.stop();
  comb_->hide();
  monitor_.close();
  std::string error;
  if (!monitor_.settings().saveFile(settingsPath_, &error))
    log_.addLine("Performance monitor: the settings could not be written: " + error);
  for (TPerfGraphView* v : views_) delete v;
  views_.clear();
}

// Recreates every cell from the monitor. Only the value column of the accumulation and selector
// rows is made editable, and a block's Core row is bold and centred in both columns.
void TPMonForm::rebuildGrid() {
  syncing_ = true;
  const int rows = monitor_.rowCount();
  grid_->clearContents();
  grid_->setRowCount(rows);
  QFont bold = grid_->font();
  bold.setBold(true);
  for (int r = 0; r < rows; ++r) {
    const bool core = isCoreRow(r);
    for (int c = 0; c < 2; ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(monitor_.cell(c, r)));
      Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      if (c == 1 && PerfRowEditable(r)) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
      if (core) item->setFont(bold);
      item->setTextAlignment(c == 1 || core ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
      item->setForeground(c == 1 ? valueColour(r, grid_->palette()) : grid_->palette().color(QPalette::WindowText));
      grid_->setItem(r, c, item);
    }
  }
  syncing_ = false;
}

void TPMonForm::syncRow(int row) {
  for (int c = 0; c < 2; ++c) {
    QTableWidgetItem* item = grid_->item(row, c);
    if (!item) continue;
    const QString text = QString::fromStdString(monitor_.cell(c, row));
    // Writing only changed texts spares the grid a change notice and a repaint for each cell on
    // each tick.
    if (item->text() != text) item->setText(text);
  }
}

void TPMonForm::syncCells() {
  // With a different number of rows the existing cells no longer match the blocks, so they are all
  // made anew.
  if (grid_->rowCount() != monitor_.rowCount()) {
    rebuildGrid();
    return;
  }
  for (int r = 0; r < monitor_.rowCount(); ++r) {
    // The row being typed into shows the editor's text until it closes.
    if (r == editingRow_) continue;
    syncRow(r);
  }
}

void TPMonForm::refreshViews() {
  syncCells();
  for (TPerfGraphView* v : views_) v->refresh();
}

void TPMonForm::applyStayOnTop() {
  const bool want = monitor_.stayOnTop();
  if (want == appliedStayOnTop_) return;
  appliedStayOnTop_ = want;
  // setWindowFlag hides the window, so its visibility is read beforehand and restored afterwards.
  // The new state is noted before that, so a nested call finds nothing left to do.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, want);
  if (visible) show();
}

void TPMonForm::PMonTimerTimer() {
  applyStayOnTop();
  // The result is not needed: when the link was busy nothing was sampled, and the refresh below
  // just finds fewer changes.
  monitor_.tick();
  refreshViews();
}

// Hides the old list, tells the monitor which row was selected, and shows a new list when it asks
// for one. A row of -1 means that the cell has no choices.
void TPMonForm::PMonGridSelectCell(int row) {
  comb_->hide();
  const PerfMonitor::ListRequest list = monitor_.selectCell(row);
  refreshViews();
  if (list.row < 0) return;
  comb_->clear();
  for (const std::string& item : list.items) comb_->addItem(QString::fromStdString(item));
  comb_->setCurrentIndex(list.selected);
  // Positioned before it is shown, so it does not appear at its former cell first.
  placeDropDown();
  comb_->show();
}

void TPMonForm::placeDropDown() {
  const int row = monitor_.listRow();
  // Without a list, or with a row the grid does not have, there is no item to measure.
  if (row < 0 || row >= grid_->rowCount()) return;
  const QRect cell = grid_->visualItemRect(grid_->item(row, 1));
  comb_->setGeometry(cell.x(), cell.y(), grid_->columnWidth(1), grid_->verticalHeader()->defaultSectionSize());
}

// Runs for each edit while typing, so an unfinished text such as a lone sign can already be
// refused; the setting then stays as it was.
void TPMonForm::PMonGridSetEditText(int row, const QString& text) {
  if (const auto error = monitor_.setEditText(row, text.toStdString())) showError(*error);
}

void TPMonForm::showError(const std::string& message) {
  // A sink, when set, takes the message in place of the box, and gets each one at once.
  if (errorSink_) {
    errorSink_(QString::fromStdString(message));
    return;
  }
  // The warning opens once the editor's key handling is over: the box takes
  // the focus, which closes (and deletes) the cell editor that reported.
  if (warningPending_) return;
  // Stays set until the user has closed the box, so a run of refused keystrokes opens a single box
  // with the first message.
  warningPending_ = true;
  QTimer::singleShot(0, this, [this, text = QString::fromStdString(message)] {
    QMessageBox::warning(this, kCaption, text);
    warningPending_ = false;
  });
}

void TPMonForm::PMonGridDblClick() {
  const int row = grid_->currentRow();
  if (row < 0) return;
  const PerfMonitor::DoubleClick effect = monitor_.doubleClick(row);
  if (effect == PerfMonitor::DoubleClick::StayOnTop) {
    applyStayOnTop();
    // Besides the layout, this rewrites the two monitor-wide cells from the settings and measures
    // the value column again.
    FormResize();
  }
  refreshViews();
}

void TPMonForm::CombExit(int item) {
  // Read before comboExit, so the answer does not depend on what that call does to the list's row.
  const bool refreshRow = monitor_.listRow() == 1;
  monitor_.comboExit(item);
  // Setting the interval of a running timer restarts its period, hence the comparison. On a
  // stopped timer it only stores the value, so a paused monitor stays paused.
  if (refreshRow && timer_.interval() != monitor_.timerIntervalMs()) timer_.setInterval(monitor_.timerIntervalMs());
  comb_->hide();
  refreshViews();
}

// Pauses or resumes sampling, with the title showing which. Resuming passes the interval again, so
// a refresh rate chosen during the pause takes effect.
void TPMonForm::GraphDblClick() {
  if (timer_.isActive()) {
    timer_.stop();
    setWindowTitle(kCaptionStopped);
  } else {
    timer_.start(monitor_.timerIntervalMs());
    setWindowTitle(kCaption);
  }
}

// Fits the grid to its texts and leaves the rest of the width to the graphs. The cells are brought
// up to date first because the column widths are measured from them.
void TPMonForm::FormResize() {
  monitor_.refreshWideCells();
  syncCells();
  const QFontMetrics fm(grid_->font());
  QFont boldFont = grid_->font();
  boldFont.setBold(true);
  const QFontMetrics bold(boldFont);
  const int rowHeight = fm.height() + 2;
  // The minimum is set first, since Qt does not let a section be smaller than it and the font's
  // row height may be below the style's default.
  grid_->verticalHeader()->setMinimumSectionSize(rowHeight);
  grid_->verticalHeader()->setDefaultSectionSize(rowHeight);
  for (int r = 0; r < grid_->rowCount(); ++r) grid_->setRowHeight(r, rowHeight);
  comb_->setFixedHeight(rowHeight);
  // Room for the longest label: the cell keeps a few pixels of padding.
  const int padding = 2 * (grid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid_) + 1);
  int col0 = fm.horizontalAdvance("Include proc. switching time");
  int col1 = 0;
  for (int r = 0; r < monitor_.rowCount(); ++r) {
    // Core rows are drawn bold and need the wider metrics, or their text would be cut off.
    const QFontMetrics& m = isCoreRow(r) ? bold : fm;
    col0 = std::max(col0, m.horizontalAdvance(QString::fromStdString(monitor_.cell(0, r))) + padding);
    col1 = std::max(col1, m.horizontalAdvance(QString::fromStdString(monitor_.cell(1, r))));
  }
  grid_->setColumnWidth(0, col0 + 10);
  grid_->setColumnWidth(1, col1 + 20);
  const int frame = 2 * grid_->frameWidth();
  // Room for the scroll bar only when the rows do not fit.
  const bool scrolls = rowHeight * grid_->rowCount() + frame > height();
  // Example: with rows of 18 pixels, a frame of 2 and a height of 640, three CPUs need 29 x 18 + 2
  // = 524 and fit, while four need 38 x 18 + 2 = 686 and get room for the scroll bar.
  grid_->setFixedWidth(col0 + 10 + col1 + 20 + frame + (scrolls ? grid_->verticalScrollBar()->sizeHint().width() : 0));
  layoutGraphs();
  placeDropDown();
}

void TPMonForm::layoutGraphs() {
  // Also keeps the division below from dividing by zero when the panel is resized without a
  // session.
  if (views_.empty()) return;
  const int n = static_cast<int>(views_.size());
  // The remainder stays unused at the bottom: 640 pixels for three graphs give 213 each and leave
  // 1.
  const int h = panel_->height() / n;
  for (int k = 0; k < n; ++k) views_[static_cast<size_t>(k)]->setGeometry(0, k * h, panel_->width(), h);
}

void TPMonForm::showGraphMenu(const QPoint& globalPos) { menu_->popup(globalPos); }

// Returns an empty name when the dialog is cancelled, which the callers take as "do nothing".
// saveName_, when set, answers instead of the dialog.
QString TPMonForm::askSaveName(const QString& filter) {
  if (saveName_) return saveName_(filter);
  return QFileDialog::getSaveFileName(this, "Save to file", QString(), filter);
}

namespace {

// The files of a multi-file export, each checked before the first is written:
// one that cannot be written stops the export with nothing written.
bool checkAll(const std::vector<std::string>& files, std::string& why) {
  for (const std::string& file : files) {
    std::string reason;
    if (!CheckOutputPath(file, reason)) {
      why = "Cannot create file " + file + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> TPMonForm::saveBitmaps(const std::string& name, std::string* error) {
  std::vector<std::string> written;
  const auto files = monitor_.bitmapFileNames(name);
  std::vector<std::string> paths;
  for (const auto& entry : files) paths.push_back(entry.second);
  if (std::string why; !checkAll(paths, why)) {
    log_.addLine("Performance monitor: " + why);
    if (error) *error = why;
    return written;
  }
  // The names can cover fewer CPUs than there are graphs, so each carries its block number. A file
  // that fails here does not stop the others; the log gets each failure and *error keeps the last.
  for (const auto& [block, file] : files) {
    std::string why;
    if (monitor_.graph(block).saveBmp(file, &why)) {
      written.push_back(file);
    } else {
      log_.addLine("Performance monitor: " + why);
      if (error) *error = why;
    }
  }
  return written;
}

bool TPMonForm::saveCsv(const std::string& path, std::string* error) {
  std::string why;
  if (WriteOutputFile(path, monitor_.csv(), why)) return true;
  log_.addLine("Performance monitor: " + why);
  if (error) *error = why;
  return false;
}

// Returns the files actually written, either one picture with the graphs stacked in list order or
// one file per CPU. Failures are logged, and *error keeps the last of them.
std::vector<std::string> TPMonForm::savePng(const std::string& name, bool oneFile, std::string* error) {
  std::vector<std::string> written;
  auto fail = [&](const std::string& why) {
    log_.addLine("Performance monitor: " + why);
    if (error) *error = why;
  };
  // The picture encoded in memory, then written through the checked writer.
  auto save = [&](const QImage& image, const std::string& file) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    std::string why;
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
      fail("cannot encode the picture for " + file);
    } else if (WriteOutputFile(file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), why)) {
      written.push_back(file);
    } else {
      fail(why);
    }
  };
  const size_t n = monitor_.graphCount();
  if (n == 0) return written;
  if (oneFile) {
    QImage all(PerfGraph::kWidth, PerfGraph::kHeight * static_cast<int>(n), QImage::Format_RGB32);
    QPainter p(&all);
    for (size_t k = 0; k < n; ++k)
      p.drawImage(0, PerfGraph::kHeight * static_cast<int>(k), graphImage(monitor_.graph(k)));
    p.end();
    save(all, name);
    return written;
  }
  const QFileInfo info(QString::fromStdString(name));
  const QString suffix = info.suffix().isEmpty() ? QString("png") : info.suffix();
  // The CPU number goes between stem and suffix: for CPU 3, "graph.png" becomes "graph3.png",
  // "a.b.png" becomes "a.b3.png", and a plain "graph" becomes "graph3.png".
  const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
  std::vector<std::string> files;
  for (size_t k = 0; k < n; ++k)
    files.push_back(info.dir().filePath(stem + QString::number(monitor_.cpus()[k]) + "." + suffix).toStdString());
  if (std::string why; !checkAll(files, why)) {
    fail(why);
    return written;
  }
  for (size_t k = 0; k < n; ++k) save(graphImage(monitor_.graph(k)), files[k]);
  return written;
}

void TPMonForm::Savetofile1Click() {
  const QString name = askSaveName("Bitmaps (*.bmp);;All files (*)");
  // No error string is passed, so a failed export is reported in the message log and not in a box;
  // the CSV and PNG commands do the same.
  if (!name.isEmpty()) saveBitmaps(name.toStdString());
}

void TPMonForm::SaveCsvClick() {
  const QString name = askSaveName("CSV files (*.csv);;All files (*)");
  if (!name.isEmpty()) saveCsv(name.toStdString());
}

void TPMonForm::SavePngClick(bool oneFile) {
  const QString name = askSaveName("PNG pictures (*.png);;All files (*)");
  if (!name.isEmpty()) savePng(name.toStdString(), oneFile);
}

}  // namespace tv
