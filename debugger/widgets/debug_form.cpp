/*
 * Shows the debugger in a window: session tabs, the code grid and three grids of registers, over a
 * Debugger that holds the sessions and the code rows. User actions go to the Debugger, which
 * answers through four callbacks set in the constructor; these rebuild the tabs, reload the code
 * or decode a context image into the grids. The code model keeps no copy and reads the Debugger's
 * rows directly, while the register models own the rows they are given. A flag and a signal
 * blocker keep updates made by the program from coming back as user choices.
 */
#include "debugger/widgets/debug_form.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

#include "link/text_parse.h"

namespace tv {

namespace {

// The numbers follow the order of the titles in TCodeGridModel::headerData.
enum CodeColumn { OffsetColumn = 0, CodeColumn = 1, InstructionColumn = 2 };

// Takes a colour as 0xRRGGBB and ignores the top byte.
QColor rgb(uint32_t v) { return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

// Draws the Instruction cells 4 pixels in from the cell's left edge.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant background = index.data(Qt::BackgroundRole);
    // The background is filled over the full cell first. The base class paints only the narrowed
    // rectangle, which would leave a 4-pixel strip in the wrong colour at the left.
    if (background.canConvert<QBrush>()) painter->fillRect(option.rect, background.value<QBrush>());
    QStyleOptionViewItem indented(option);
    indented.rect.adjust(4, 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }
};

// The parent owns the grid. The view does not take over the model, so the model needs an owner of
// its own; here that is the form.
QTableView* makeGrid(QWidget* parent, QAbstractItemModel* model) {
  auto* grid = new QTableView(parent);
  grid->setModel(model);
  grid->verticalHeader()->hide();
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setWordWrap(false);
  return grid;
}

int textWidth(const QWidget* w, const QString& text) { return w->fontMetrics().horizontalAdvance(text); }

// A grid as high as its header and `rows` rows and as wide as its columns,
// plus its frame: it never scrolls on its own.
void fitGrid(QTableView* grid, int rows, int rowHeight) {
  grid->verticalHeader()->setDefaultSectionSize(rowHeight);
  // Without this, the style's minimum section size could override a smaller rowHeight, and the
  // rows would no longer add up to the fixed height.
  grid->verticalHeader()->setMinimumSectionSize(1);
  const int height = grid->horizontalHeader()->sizeHint().height() + rows * rowHeight + 2 * grid->frameWidth();
  grid->setFixedHeight(height);
  int width = 2 * grid->frameWidth();
  // Adds up the widths as they are now, so the columns must be sized before this is called.
  for (int c = 0; c < grid->model()->columnCount(); ++c) width += grid->columnWidth(c);
  grid->setFixedWidth(width);
}

}  // namespace

// ----- the code grid's model -----

TCodeGridModel::TCodeGridModel(Debugger& debugger, QObject* parent) : QAbstractTableModel(parent), debugger_(debugger) {}

// The table is flat: a valid parent is a cell, and cells have no children.
int TCodeGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(debugger_.codeView().rows().size());
}

int TCodeGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TCodeGridModel::data(const QModelIndex& index, int role) const {
  const auto& rows = debugger_.codeView().rows();
  // The code view can change before the views are told, so an index from an older, longer list is
  // still possible here.
  if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
  const CodeRow& row = rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == OffsetColumn) return QString::fromStdString(Hex(row.offset, 8));
      if (index.column() == CodeColumn) return QString::fromStdString(row.code);
      return QString::fromStdString(row.instruction);
    case Qt::BackgroundRole: {
      // Row colours depend on the shown session; with none valid, the rows keep the plain window
      // colour.
      const int shown = debugger_.ShownSession;
      if (!debugger_.sessions().valid(shown)) return QBrush(QApplication::palette().color(QPalette::Base));
      switch (debugger_.codeView().colour(static_cast<size_t>(index.row()), debugger_.sessions()[shown])) {
        case RowColour::Current:
          return QBrush(rgb(kCurrentRowRgb));
        case RowColour::Breakpoint:
          return QBrush(rgb(kBreakpointRowRgb));
        case RowColour::Window:
          break;
      }
      return QBrush(QApplication::palette().color(QPalette::Base));
    }
    case Qt::ForegroundRole:
      return QBrush(Qt::black);
    case Qt::TextAlignmentRole:
      return index.column() == InstructionColumn ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                 : QVariant(Qt::AlignCenter);
    default:
      return {};
  }
}

QVariant TCodeGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  static const char* const titles[] = {"Offset", "Code", "Instruction"};
  return section >= 0 && section < 3 ? QString(titles[section]) : QVariant();
}

// There is nothing to store, as the rows are read from the Debugger. The reset makes the view ask
// again for everything, but it also drops the current row and the selection, which codeChanged
// then restores.
void TCodeGridModel::reload() {
  beginResetModel();
  endResetModel();
}

// ----- the register display's models -----

TContextGridModel::TContextGridModel(bool striped, QObject* parent) : QAbstractTableModel(parent), striped_(striped) {}

// Takes a title row followed by the data rows. If the numbers of rows and columns stay the same,
// only the contents are announced as changed, so the view keeps its state; another shape needs a
// full reset.
void TContextGridModel::setRows(GridRows rows) {
  const bool sameShape = rows.size() == rows_.size() && (rows.empty() || rows[0].size() == rows_[0].size());
  if (sameShape) {
    rows_ = std::move(rows);
    // With a title row alone there is no valid cell to name, so only the header is announced.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// The first stored row holds the titles and is not counted; data() adds 1 to the view's row for
// the same reason.
int TContextGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || rows_.empty() ? 0 : static_cast<int>(rows_.size()) - 1;
}

// The title row sets the number of columns for the whole grid.
int TContextGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || rows_.empty() ? 0 : static_cast<int>(rows_[0].size());
}

QVariant TContextGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() + 1 >= static_cast<int>(rows_.size())) return {};
  const auto& row = rows_[static_cast<size_t>(index.row()) + 1];
  switch (role) {
    case Qt::DisplayRole:
      // A row shorter than the title row shows empty cells at its end.
      return index.column() < static_cast<int>(row.size()) ? QString::fromStdString(row[static_cast<size_t>(index.column())])
                                                           : QString();
    case Qt::BackgroundRole:
      // Grid row 1 is the first data row: odd grid rows light, even rows darker.
      if (striped_ && index.column() > 0) return QBrush(rgb(index.row() % 2 == 0 ? 0xF0F0F0 : 0xE0E0E0));
      return {};
    case Qt::ForegroundRole:
      return QBrush(Qt::black);
    case Qt::TextAlignmentRole:
      return QVariant(Qt::AlignCenter);
    default:
      return {};
  }
}

QVariant TContextGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || rows_.empty() || section < 0 || section >= columnCount()) return {};
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  return QString::fromStdString(rows_[0][static_cast<size_t>(section)]);
}

// ----- the window -----

TDebugForm::TDebugForm(Debugger& debugger, QWidget* parent) : QWidget(parent, Qt::Window), debugger_(debugger) {
  setWindowTitle("Debugger");
  setObjectName("TDebugForm");
  resize(1000, 640);

  tabs_ = new QTabBar(this);
  tabs_->setObjectName("DebugTab");
  tabs_->setExpanding(false);
  splitter_ = new QSplitter(Qt::Horizontal, this);

  codeModel_ = new TCodeGridModel(debugger_, this);
  codeGrid_ = new QTableView(splitter_);
  codeGrid_->setObjectName("CodeGrid");
  codeGrid_->setModel(codeModel_);
  codeGrid_->verticalHeader()->hide();
  codeGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  codeGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
  codeGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  codeGrid_->setWordWrap(false);
  // The view does not own a delegate, so the grid is passed as its parent to have it deleted along
  // with it.
  codeGrid_->setItemDelegateForColumn(InstructionColumn, new IndentDelegate(codeGrid_));
  codeGrid_->setColumnWidth(OffsetColumn, textWidth(codeGrid_, "WWWWWWWW"));
  codeGrid_->setColumnWidth(CodeColumn, textWidth(codeGrid_, "WWWWWWWW"));
  codeGrid_->horizontalHeader()->setStretchLastSection(true);
  codeGrid_->verticalHeader()->setDefaultSectionSize(codeGrid_->fontMetrics().height() + 4);
  codeGrid_->setContextMenuPolicy(Qt::CustomContextMenu);

  // The register, address and CSR grids scroll together, as one page.
  auto* rightScroll = new QScrollArea(splitter_);
  rightScroll->setObjectName("ContextScroll");
  rightScroll->setWidgetResizable(true);
  rightScroll->setFrameShape(QFrame::NoFrame);
  auto* right = new QWidget(rightScroll);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  // Holds the page to the size its layout needs. The grids have fixed sizes, so a small window
  // makes the scroll area scroll instead of squeezing them.
  rightLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
  gprModel_ = new TContextGridModel(true, this);
  adrModel_ = new TContextGridModel(true, this);
  csrModel_ = new TContextGridModel(false, this);
  gprGrid_ = makeGrid(right, gprModel_);
  gprGrid_->setObjectName("GPRGrid");
  adrGrid_ = makeGrid(right, adrModel_);
  adrGrid_->setObjectName("ADRGrid");
  csrGrid_ = makeGrid(right, csrModel_);
  csrGrid_->setObjectName("CSRGrid");
  for (QTableView* grid : {gprGrid_, adrGrid_, csrGrid_}) {
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rightLayout->addWidget(grid, 0, Qt::AlignLeft);
  }
  rightLayout->addStretch(1);
  rightScroll->setWidget(right);
  splitter_->addWidget(codeGrid_);
  splitter_->addWidget(rightScroll);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(0);
  layout->addWidget(tabs_);
  layout->addWidget(splitter_, 1);

  // The grids' shapes: an empty image, X16 layout.
  const ContextImage empty{};
  // The models need rows before the columns can be sized, since an empty model has no columns.
  // Later images of the same shape replace just the contents and leave these widths alone.
  SetGPRGrid(0);
  adrModel_->setRows(DecodeAdrGrid(empty, false));
  adrGrid_->setColumnWidth(0, textWidth(adrGrid_, "WWWW (WWWW:WWWW)"));
  adrGrid_->setColumnWidth(1, textWidth(adrGrid_, "XXXXXXXX") + 10);
  adrGrid_->setColumnWidth(2, textWidth(adrGrid_, "XXXXXXXXXX") + 10);
  fitGrid(adrGrid_, 8, adrGrid_->fontMetrics().height() + 4);
  csrModel_->setRows(DecodeCsrGrid(empty));
  // The CSR columns take their widths from the titles, so the rows must be set first.
  for (int c = 0; c < csrModel_->columnCount(); ++c)
    csrGrid_->setColumnWidth(c, textWidth(csrGrid_, csrModel_->headerData(c, Qt::Horizontal).toString()) + 10);
  fitGrid(csrGrid_, 1, csrGrid_->fontMetrics().height() + 4);

  // The code view's popup menu; its shortcuts work anywhere in the window.
  popup_ = new QMenu(this);
  popup_->setObjectName("CodePopMenu");
  // Each action is added twice: to the menu, which shows it, and to the form, so that its shortcut
  // works while the menu is closed. The form owns the action.
  auto addItem = [this](const char* name, const QString& text, const QKeySequence& key, auto handler) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    a->setShortcut(key);
    connect(a, &QAction::triggered, this, handler);
    popup_->addAction(a);
    addAction(a);
    return a;
  };
  addItem("RunItem", "Run process", QKeySequence(Qt::Key_F9), [this] { debugger_.run(); });
  addItem("StepItem", "Step", QKeySequence(Qt::Key_F7), [this] { debugger_.step(); });
  // Without a selected row the item does nothing; the same goes for the breakpoint item.
  addItem("RTCItem", "Run to cursor", QKeySequence(Qt::Key_F4), [this] {
    if (auto offset = selectedOffset()) debugger_.runToCursor(*offset);
  });
  addItem("BKPTItem", "Toggle breakpoint", QKeySequence(Qt::Key_F5), [this] {
    if (auto offset = selectedOffset()) debugger_.toggleBreakpoint(*offset);
  });
  // The tab's index is used as the session's index, which holds because rebuildTabs adds one tab
  // per session in table order.
  addItem("CloseItem", "Close session", QKeySequence(Qt::CTRL | Qt::Key_F2),
          [this] { debugger_.closeSession(tabs_->currentIndex()); });
  connect(codeGrid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { popup_->popup(codeGrid_->viewport()->mapToGlobal(pos)); });

  connect(tabs_, &QTabBar::currentChanged, this, &TDebugForm::DebugTabChange);
  // The view may grow or be refilled when a row is chosen; that waits until
  // the grid has finished with the click or key, and then finds the chosen
  // instruction again by its offset.
  connect(codeGrid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // codeChanged moves the current row itself while syncing_ is set; passing that on
            // would select the row in the Debugger a second time.
            if (syncing_ || !current.isValid()) return;
            const auto& rows = debugger_.codeView().rows();
            if (current.row() >= static_cast<int>(rows.size())) return;
            const uint32_t offset = rows[static_cast<size_t>(current.row())].offset;
            // The offset is copied because the row number may be stale by the time the timer
            // fires. With the form as context object, the call is dropped if the form is destroyed
            // first.
            QTimer::singleShot(0, this, [this, offset] { CodeGridSelectCell(offset); });
          });

  // Kept in a member so that debugProcess can be given another way to ask. No value means that the
  // dialog was cancelled.
  askParameter = [this]() -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(this, "Run process with parameter", "Enter 32-bit parameter in HEX:",
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return text;
  };

  // The callbacks hold a pointer to this form, and the destructor takes them back. They are set
  // only now, when the widgets and models they use exist.
  debugger_.onShowContext = [this](int index) { ShowPSO(index); };
  debugger_.onCodeChanged = [this] { codeChanged(); };
  debugger_.onSessionsChanged = [this] { rebuildTabs(); };
  debugger_.onAllClosed = [this] { close(); };
  // The Debugger may already hold sessions and code from before this form, so both are shown once
  // without waiting for a callback.
  rebuildTabs();
  codeChanged();
}

// The form only refers to the Debugger, which can live longer. A callback left in place would then
// call into a destroyed form.
TDebugForm::~TDebugForm() {
  debugger_.onShowContext = nullptr;
  debugger_.onCodeChanged = nullptr;
  debugger_.onSessionsChanged = nullptr;
  debugger_.onAllClosed = nullptr;
}

// Asks for the parameter first, then starts the process, and brings the window to the front only
// if a session was opened; for other outcomes the window stays as it is.
DebugProcessOutcome TDebugForm::debugProcess(const DebugProcessTarget& target, CpuRoute currentPrefix,
                                             const Debugger::Hooks& hooks) {
  // Stays 0 if the question is cancelled or there is nothing to ask with; the process is started
  // in either case. The cast below keeps the low 32 bits of a longer number.
  uint32_t parameter = 0;
  if (askParameter) {
    if (const auto text = askParameter()) parameter = static_cast<uint32_t>(HexToInt64(text->trimmed().toStdString()));
  }
  const DebugProcessOutcome outcome = debugger_.DebugProcess(target, currentPrefix, parameter, hooks);
  if (outcome == DebugProcessOutcome::Opened) {
    show();
    raise();
    activateWindow();
  }
  return outcome;
}

// Unlike debugProcess, this shows the window before the session is opened, so it appears whatever
// the result. Showing a hidden window also sets DebuggerActive ahead of the call.
int TDebugForm::openSession(uint32_t fullSelector) {
  show();
  raise();
  activateWindow();
  return debugger_.openSession(fullSelector);
}

void TDebugForm::showEvent(QShowEvent* event) {
  debugger_.DebuggerActive = true;
  QWidget::showEvent(event);
}

// A window that is already visible gets no show event when the user returns to it, so activation
// has to set the flag as well.
bool TDebugForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) debugger_.DebuggerActive = true;
  return QWidget::event(event);
}

// Reached from the user's close button and also from onAllClosed, which calls close(). The
// Debugger is told before the event is accepted and the window hides.
void TDebugForm::closeEvent(QCloseEvent* event) {
  // The sessions, their breakpoints and tabs stay.
  debugger_.windowClosed();
  event->accept();
}

void TDebugForm::rebuildTabs() {
  // Removing and adding tabs changes the current tab and would emit currentChanged, which selects
  // a session through DebugTabChange. The blocker keeps a mere redraw from switching sessions.
  const QSignalBlocker block(tabs_);
  while (tabs_->count() > 0) tabs_->removeTab(tabs_->count() - 1);
  const DebugSessionTable& table = debugger_.sessions();
  for (int i = 0; i < table.count(); ++i)
    tabs_->addTab(QString::fromStdString(SessionCaption(table[i].ProcessSelector)));
  // Still under the blocker: the Debugger's choice is shown in the bar but not sent back to it.
  if (table.valid(debugger_.CurrentSession)) tabs_->setCurrentIndex(debugger_.CurrentSession);
}

void TDebugForm::DebugTabChange(int index) { debugger_.selectSession(index); }

// Runs after the click or key is done. The first row with the offset is chosen; if the view was
// refilled without it, nothing happens.
void TDebugForm::CodeGridSelectCell(uint32_t offset) {
  const auto& rows = debugger_.codeView().rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].offset != offset) continue;
    debugger_.selectCodeRow(static_cast<int>(r));
    return;
  }
}

void TDebugForm::codeChanged() {
  // Must be set before the reload, since both the reset and the new current row can reach the
  // handler for row changes.
  syncing_ = true;
  codeModel_->reload();
  const int row = debugger_.codeView().selectedRow();
  // The code view may have no selected row; the grid is then left without one after the reset.
  if (row >= 0 && row < codeModel_->rowCount()) {
    const QModelIndex index = codeModel_->index(row, 0);
    codeGrid_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    codeGrid_->scrollTo(index);
  }
  syncing_ = false;
}

std::optional<uint32_t> TDebugForm::selectedOffset() const {
  // The row the grid shows selected, whatever the view did meanwhile.
  const QModelIndexList chosen = codeGrid_->selectionModel()->selectedRows();
  // The code view's own row serves only when the grid has no selection. The result is checked
  // against the rows as they are now, so a row past the end gives no offset.
  const int row = !chosen.isEmpty() ? chosen.front().row() : debugger_.codeView().selectedRow();
  const auto& rows = debugger_.codeView().rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return std::nullopt;
  return rows[static_cast<size_t>(row)].offset;
}

// Lays out the register grid for one mode: kind 1 is X32, anything else X16. An empty image
// supplies rows of the right shape, and they must be set first because the widths are measured
// from the titles and cells.
void TDebugForm::SetGPRGrid(int kind) {
  const bool x32 = kind == 1;
  const ContextImage empty{};
  gprModel_->setRows(DecodeGprGrid(empty, x32));
  gprKind_ = kind;
  // The specified width, widened where the cells' own margins or the title
  // would otherwise clip the text.
  auto fit = [this](int column, const QString& text, int extra) {
    // QTableView makes sizeHintForColumn protected, while the base class has it public; the call
    // has to go through a base pointer.
    const QAbstractItemView* view = gprGrid_;
    const int title = textWidth(gprGrid_, gprModel_->headerData(column, Qt::Horizontal).toString()) + 10;
    gprGrid_->setColumnWidth(column, std::max({textWidth(gprGrid_, text) + extra, view->sizeHintForColumn(column), title}));
  };
  fit(0, x32 ? "R32" : "R15", 4);
  fit(1, QString(21, 'W'), 4);
  // A value is 32 hexadecimal digits: the column holds 32 of the widest
  // digit in the grid's font, with the cell's margins.
  {
    const QFontMetrics fm(gprGrid_->font());
    int digit = 0;
    // Digits need not be equally wide in a proportional font, so the widest one is measured and
    // taken 32 times.
    for (const QChar c : QString("0123456789ABCDEF")) digit = std::max(digit, fm.horizontalAdvance(c));
    const int margins = 2 * (gprGrid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, gprGrid_) + 1);
    // Only ever widens the column: the width set by fit above stays if it is the larger one.
    gprGrid_->setColumnWidth(1, std::max(gprGrid_->columnWidth(1), 32 * digit + margins + 8));
  }
  // The modes differ in their columns: X32 has 10, numbered 0 to 9, and X16 has 13, numbered 0 to
  // 12.
  if (x32) {
    for (int c = 2; c <= 8; ++c) fit(c, "DF", 6);
    fit(9, "CF[15:0]", 8);
  } else {
    fit(2, "DWORD", 4);
    fit(3, "[R+AR]+os", 4);
    fit(4, "00", 4);
    fit(5, "DBF", 6);
    for (int c = 6; c <= 11; ++c) fit(c, "NF", 6);
    fit(12, "CF[15:0]", 8);
  }
  // Comes last because the grid's fixed width is the sum of the column widths set above.
  fitGrid(gprGrid_, gprModel_->rowCount(), gprGrid_->fontMetrics().height() + 4);
}

void TDebugForm::ShowPSO(int index) {
  // An index without a session leaves the grids showing what they had.
  if (!debugger_.sessions().valid(index)) return;
  const DebugSession& s = debugger_.sessions()[index];
  const int kind = s.x32() ? 1 : 0;
  // The columns are laid out again only when the mode changes. Between sessions of one mode the
  // shape is the same, so setRows swaps the values in place.
  if (gprKind_ != kind) SetGPRGrid(kind);
  gprModel_->setRows(DecodeGprGrid(s.Image, s.x32()));
  adrModel_->setRows(DecodeAdrGrid(s.Image, s.x32()));
  csrModel_->setRows(DecodeCsrGrid(s.Image));
}

}  // namespace tv
