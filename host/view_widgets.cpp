/*
 * Turns tables and styled lines into what Qt widgets show, and drives a progress dialog that can
 * be cancelled. A table goes into the model by setTable, and the grid then pulls texts, colours,
 * tips and titles from it on demand. AutoFitColumns reads a model through Qt's own interface and
 * keeps no link to it, so it has to run again when the content changes. For text,
 * ShowAlignedViewLines measures the labels first, lets ShowViewLines fill the document, then walks
 * the blocks in step with the lines to set tab stops.
 */
#include "host/view_widgets.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QProgressDialog>
#include <QSet>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <array>
#include <vector>

namespace tv {

// ----- model -----

TSysTableModel::TSysTableModel(QObject* parent) : QAbstractTableModel(parent) {}
TSysTableModel::~TSysTableModel() = default;

void TSysTableModel::setTable(std::shared_ptr<const TableView> table) {
  // The swap has to sit between begin and end: the reset makes attached views drop the indexes and
  // the selection they hold for the old table. A null table is allowed and leaves a model of 0
  // rows and 0 columns.
  beginResetModel();
  table_ = std::move(table);
  endResetModel();
}

int TSysTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  if (parent.isValid() || !table_) return 0;
  return static_cast<int>(std::min<size_t>(table_->rowCount(), INT32_MAX));
}

int TSysTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !table_) return 0;
  return static_cast<int>(table_->columnCount());
}

// A negative row asks for the column's title, which is how headerData uses it. The column is
// checked here, but a row past the end goes to cell() as it is.
QString TSysTableModel::text(int row, int column) const {
  if (!table_ || column < 0 || static_cast<size_t>(column) >= table_->columnCount()) return {};
  if (row < 0) return QString::fromStdString(table_->titles()[static_cast<size_t>(column)]);
  return QString::fromStdString(table_->cell(static_cast<size_t>(row), static_cast<size_t>(column)));
}

QString RowStateNote(RowState state) {
  switch (state) {
    // Complete gives the empty note, which data() takes as no tooltip.
    case RowState::Complete: break;
    case RowState::NotRead: return QStringLiteral("Not read: the reply for this row came short");
    case RowState::LookupFailed: return QStringLiteral("The export entry could not be read");
  }
  return {};
}

QVariant TSysTableModel::data(const QModelIndex& index, int role) const {
  if (!table_ || !index.isValid()) return {};
  const size_t row = static_cast<size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole: return text(index.row(), index.column());
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      // Rows that are not complete are greyed on a pale red ground. For the others the break leads
      // to the empty QVariant at the end, which leaves the view's own colours in place.
      if (table_->rowState(row) != RowState::Complete) return QColor(0x80, 0x80, 0x80);
      break;
    case Qt::BackgroundRole:
      if (table_->rowState(row) != RowState::Complete) return QColor(0xFB, 0xE9, 0xE9);
      break;
    case Qt::ToolTipRole: {
      const QString note = RowStateNote(table_->rowState(row));
      if (!note.isEmpty()) return note;
      break;
    }
    default: break;
  }
  return {};
}

QVariant TSysTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers, and a model without a table, get Qt's default, which numbers sections from 1.
  if (!table_ || orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  switch (role) {
    case Qt::DisplayRole: return text(-1, section);
    // AutoFitColumns asks for this role too, so that titles are measured in bold as they are
    // drawn.
    case Qt::FontRole: {
      QFont f;
      f.setBold(true);
      return f;
    }
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: break;
  }
  return {};
}

// ----- fitting the columns -----

namespace {

// A table of 4096 rows is still measured exactly; from 4097 on the estimates decide which texts
// are measured.
constexpr int kExactLimit = 4096;  // rows measured one by one
constexpr int kCandidates = 16;    // widest estimates measured exactly in a large table

// Estimates a text's width as the sum of its characters' advances, which ignores kerning and
// shaping but is cheap, as ASCII advances are looked up once and kept (-1: not asked yet). It
// holds a reference to the metrics, which must outlive it.
class Advances {
 public:
  explicit Advances(const QFontMetrics& fm) : fm_(fm) { ascii_.fill(-1); }
  int estimate(const QString& s) {
    int w = 0;
    for (QChar ch : s) {
      const char16_t u = ch.unicode();
      if (u < 128) {
        int& a = ascii_[u];
        if (a < 0) a = fm_.horizontalAdvance(ch);
        w += a;
      } else {
        w += fm_.horizontalAdvance(ch);
      }
    }
    return w;
  }

 private:
  const QFontMetrics& fm_;
  std::array<int, 128> ascii_;
};

}  // namespace

void AutoFitColumns(QTableView* grid) {
  if (!grid || !grid->model()) return;
  QAbstractItemModel* model = grid->model();
  const QFontMetrics cellMetrics(grid->font());
  QFont headerFont = grid->horizontalHeader()->font();
  const QVariant modelFont = model->headerData(0, Qt::Horizontal, Qt::FontRole);
  // Only the boldness comes from the model; family and size stay those of the header widget. A
  // model that gives no font leaves the header font unchanged.
  if (modelFont.canConvert<QFont>()) headerFont.setBold(modelFont.value<QFont>().bold());
  const QFontMetrics headerMetrics(headerFont);
  Advances advances(cellMetrics);

  const int rows = model->rowCount();
  const int columns = model->columnCount();
  // A column whose cells are all empty is 10 pixels wide: no style minimum.
  grid->horizontalHeader()->setMinimumSectionSize(10);
  for (int c = 0; c < columns; ++c) {
    int widest = 0;
    const QString title = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    if (!title.isEmpty()) widest = headerMetrics.horizontalAdvance(title);
    if (rows <= kExactLimit) {
      // Columns often repeat a few values, so each distinct text is measured once per column.
      QSet<QString> seen;
      for (int r = 0; r < rows; ++r) {
        const QString s = model->data(model->index(r, c), Qt::DisplayRole).toString();
        if (s.isEmpty() || seen.contains(s)) continue;
        seen.insert(s);
        widest = std::max(widest, cellMetrics.horizontalAdvance(s));
      }
    } else {
      // Estimate every text, keep the widest few, measure those.
      std::vector<std::pair<int, QString>> best;
      // One place more than is kept, because a new text is added before the narrowest is dropped.
      best.reserve(kCandidates + 1);
      QString last;
      for (int r = 0; r < rows; ++r) {
        const QString s = model->data(model->index(r, c), Qt::DisplayRole).toString();
        // This catches runs of the same text cheaply; repeats further apart are caught by the
        // search through `best` below.
        if (s.isEmpty() || s == last) continue;
        last = s;
        const int e = advances.estimate(s);
        // The list is sorted widest first, so back() is the one to beat. With 16 kept and the
        // narrowest at 120, an estimate of 120 is skipped, while 121 goes in and pushes the 120
        // out.
        if (best.size() == kCandidates && e <= best.back().first) continue;
        // Without this, one frequent wide text could fill several of the 16 places.
        if (std::any_of(best.begin(), best.end(), [&](const auto& b) { return b.second == s; })) continue;
        best.emplace_back(e, s);
        std::sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (best.size() > kCandidates) best.pop_back();
      }
      // The estimate counts as well as the exact width: 130 estimated and 127 measured give 130.
      for (const auto& [estimate, s] : best) widest = std::max({widest, estimate, cellMetrics.horizontalAdvance(s)});
    }
    // A widest text of 73 pixels gives a section of 83. An empty column gets 0 + 10, exactly the
    // minimum set above.
    grid->horizontalHeader()->resizeSection(c, widest + 10);
  }
}

// ----- text views -----

void ShowViewLines(QTextEdit* edit, const ViewLines& lines) {
  if (!edit) return;
  edit->clear();
  QTextCursor cursor(edit->document());
  const QString family = edit->font().family();
  bool first = true;
  for (const ViewLine& line : lines) {
    const LineFormat f = FormatOf(line.style);
    QTextBlockFormat block;
    block.setAlignment(f.centred ? Qt::AlignHCenter : Qt::AlignLeft);
    QTextCharFormat chars;
    chars.setFontFamilies({family});
    chars.setFontPointSize(f.points);
    chars.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    // A cleared document still holds one empty block, so the first line formats that one;
    // inserting a block would leave a blank line on top. Lines without line breaks in their text
    // thus match the blocks one to one, which ShowAlignedViewLines relies on.
    if (first) {
      cursor.setBlockFormat(block);
      cursor.setBlockCharFormat(chars);
      first = false;
    } else {
      cursor.insertBlock(block, chars);
    }
    cursor.insertText(QString::fromStdString(line.text), chars);
  }
  edit->moveCursor(QTextCursor::Start);
}

namespace {

// A "label<tabs>value" line: one run of tabs, none after it. Returns the
// label's end (the run's start) or npos.
size_t labelledLineSplit(const ViewLine& line) {
  if (line.style != LineStyle::Body && line.style != LineStyle::Strong) return std::string::npos;
  const size_t first = line.text.find('\t');
  // "State\t\tRunning" gives 5. A line that starts with a tab, has nothing after its tabs, or has
  // a second run of tabs as in "a\tb\tc" gives npos and keeps the common tab stops.
  if (first == std::string::npos || first == 0) return std::string::npos;
  const size_t after = line.text.find_first_not_of('\t', first);
  if (after == std::string::npos || line.text.find('\t', after) != std::string::npos) return std::string::npos;
  return first;
}

}  // namespace

void ShowAlignedViewLines(QTextEdit* edit, const ViewLines& lines) {
  if (!edit) return;
  QFont body(edit->font().family());
  body.setPointSize(FormatOf(LineStyle::Body).points);
  const QFontMetricsF metrics(body);
  QFont strong = body;
  strong.setBold(true);
  const QFontMetricsF strongMetrics(strong);
  // Label and value lines count their tabs for one font; shown in another,
  // a label a little wider than a tab stop pushes its value a column on. So
  // each such line gets tab stops of its own that take every tab of its run
  // to one value column past the widest label; the text keeps its tabs.
  // Lines with several columns keep stops of six and a half digits, about
  // half an inch.
  struct Labelled {
    qreal width = -1;  // -1: not a label and value line
    int tabs = 0;
  };
  // Entry i belongs to line i, and later to block i of the document, so lines without a label keep
  // their place with width -1.
  std::vector<Labelled> labelled(lines.size());
  qreal widestLabel = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t split = labelledLineSplit(lines[i]);
    if (split == std::string::npos) continue;
    const QString label = QString::fromStdString(lines[i].text.substr(0, split));
    // Bold labels are wider, so they are measured in bold; otherwise one could run past the value
    // column.
    const QFontMetricsF& m = lines[i].style == LineStyle::Strong ? strongMetrics : metrics;
    labelled[i].width = m.horizontalAdvance(label);
    // For "State\t\tRunning" this is 7 - 5 = 2 tabs.
    labelled[i].tabs = static_cast<int>(lines[i].text.find_first_not_of('\t', split) - split);
    widestLabel = std::max(widestLabel, labelled[i].width);
  }
  ShowViewLines(edit, lines);
  const qreal digit = metrics.horizontalAdvance(QLatin1Char('0'));
  // Two digits of space keep the widest label off its value: a label of 90 with digits of 7 puts
  // the column at 104.
  const qreal valueColumn = widestLabel + 2 * digit;
  QList<QTextOption::Tab> tabs;
  for (int i = 1; i <= 32; ++i) tabs.append(QTextOption::Tab(digit * 6.5 * i, QTextOption::LeftTab));
  QTextCursor cursor(edit->document());
  // Grouping the changes lets the document treat them as one edit instead of one for every block.
  cursor.beginEditBlock();
  size_t index = 0;
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next(), ++index) {
    QTextBlockFormat f = b.blockFormat();
    // The size check covers an empty `lines`, where the document still has one block.
    if (index < labelled.size() && labelled[index].width >= 0) {
      // A tab moves to the next stop beyond the current position, so the stops must rise. With the
      // column at 104 and three tabs they are 103.8, 103.9 and 104.
      QList<QTextOption::Tab> own;
      // Every tab but the last stops a hair before the column.
      for (int t = labelled[index].tabs - 1; t >= 0; --t)
        own.append(QTextOption::Tab(valueColumn - 0.1 * t, QTextOption::LeftTab));
      f.setTabPositions(own);
    } else {
      f.setTabPositions(tabs);
    }
    cursor.setPosition(b.position());
    cursor.setBlockFormat(f);
  }
  cursor.endEditBlock();
  edit->moveCursor(QTextCursor::Start);
}

QTableView* NewDataTable(QWidget* parent) {
  auto* table = new QTableView(parent);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->hide();
  table->verticalHeader()->hide();
  // The row height is taken from the font at this moment; a font set later does not change it.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 3);
  table->hide();
  return table;
}

// ----- progress -----

BuildProgress::BuildProgress(QWidget* parent, const QString& label) {
  dialog_ = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 100, parent);
  dialog_->setWindowTitle(QStringLiteral("Tessvane"));
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setMinimumDuration(400);
  // Reaching the maximum must neither close nor reset the dialog, as the work may report again;
  // the destructor takes it down.
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->setValue(0);
}

BuildProgress::~BuildProgress() {
  // The parent may have deleted the dialog already, in which case the guarded pointer is null.
  if (dialog_) {
    dialog_->hide();
    delete dialog_.data();
  }
}

ViewProgress BuildProgress::callback() {
  // The callback holds its own guarded pointer and not `this`, so it may outlive this object; once
  // the dialog is gone it returns false, which asks the work to stop.
  QPointer<QProgressDialog> dialog = dialog_;
  return [dialog](uint64_t done, uint64_t total) {
    if (!dialog) return false;
    // A total of 0 leaves the bar alone, but events still run and Cancel is still checked.
    if (total > 0) {
      // The bar counts in int, so a total of 3000000000 becomes 2147483647, and the bar stays full
      // for whatever is done beyond that.
      const int max = static_cast<int>(std::min<uint64_t>(total, INT32_MAX));
      if (dialog->maximum() != max) dialog->setMaximum(max);
      dialog->setValue(static_cast<int>(std::min<uint64_t>(done, static_cast<uint64_t>(max))));
    }
    // A modal progress window lets events run in setValue once it shows;
    // before that, let the window paint at least.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return !dialog->wasCanceled();
  };
}

// Without a dialog this is false, although the callback then asks to stop.
bool BuildProgress::canceled() const { return dialog_ && dialog_->wasCanceled(); }

}  // namespace tv
