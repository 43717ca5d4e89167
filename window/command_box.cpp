/*
 * Draws a command list whose lines store only a caption and a number. At each paint the delegate
 * rebuilds a CommandItem from these two and asks the box's describe for the text and look, so a
 * changed state shows on the next repaint without refilling the list. Enter and double-click both
 * end in runRequested, which carries no number; currentNumber tells which line is meant.
 */
#include "window/command_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace tv {

namespace {

constexpr int kDesignLineHeight = 16;
constexpr int kTextMargin = 4;

class CommandDelegate : public QStyledItemDelegate {
 public:
  explicit CommandDelegate(TCommandBox* box) : QStyledItemDelegate(box), box_(box) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The view asks for one size and uses it for all lines, because uniform item sizes are set.
    return QSize(box_->viewport()->width(), box_->lineHeight());
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const CommandItem item{index.data(TCommandBox::kNumberRole).toInt(),
                           index.data(Qt::DisplayRole).toString().toLatin1().toStdString()};
    // Without a describe callback the stored caption is drawn as it is.
    const CommandLine line = box_->describe ? box_->describe(item) : CommandLine{item.number, item.caption};
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;

    p->save();
    p->fillRect(option.rect, selected ? pal.brush(QPalette::Highlight) : pal.brush(QPalette::Base));
    QColor color = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    // Grey wins over everything, even on the selected line. Headers and numbers up to CmdBlockSize
    // keep the palette's text colours.
    if (line.grey) {
      color = QColor::fromRgb(kUnavailableColor);
    } else if (!line.header && line.number > CmdBlockSize) {
      // Available commands: black, or the button face on the selected line.
      color = selected ? pal.color(QPalette::Button) : QColor(Qt::black);
    }
    QFont font = option.font;
    if (line.header) font.setBold(true);
    p->setFont(font);
    p->setPen(color);
    const QString text = QString::fromLatin1(line.text.data(), static_cast<qsizetype>(line.text.size()));
    const QFontMetrics fm(font);
    int x = option.rect.left() + kTextMargin;
    if (line.header) {
      const int w = fm.horizontalAdvance(text);
      x = option.rect.left() + std::max(0, (option.rect.width() - w) / 2);
    }
    const QRect textRect(x, option.rect.top(), option.rect.right() - x, option.rect.height());
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (option.state & QStyle::State_HasFocus && box_->hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(box_);
      focus.rect = option.rect;
      focus.backgroundColor = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
      box_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, box_);
    }
    p->restore();
  }

 private:
  TCommandBox* box_;
};

}  // namespace

TCommandBox::TCommandBox(QWidget* parent) : QListWidget(parent) {
  setObjectName("CmdBox");
  setItemDelegate(new CommandDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TCommandBox::setItems(const std::vector<CommandItem>& items) {
  // Read before clear(), which deletes the items.
  const int current = currentItem() ? currentNumber() : -1;
  clear();
  for (const CommandItem& item : items) {
    auto* line = new QListWidgetItem(QString::fromLatin1(item.caption.data(), static_cast<qsizetype>(item.caption.size())), this);
    line->setData(kNumberRole, item.number);
  }
  // Headers share number 0, so a current header can't be found again and is not restored. A
  // command that is gone gives row -1, which leaves no current line.
  if (current > 0) setCurrentRow(rowOf(current));
}

int TCommandBox::rowOf(int number) const {
  for (int row = 0; row < count(); ++row)
    if (item(row)->data(kNumberRole).toInt() == number) return row;
  return -1;
}

int TCommandBox::currentNumber() const {
  const QListWidgetItem* line = currentItem();
  return line ? line->data(kNumberRole).toInt() : 0;
}

int TCommandBox::lineHeight() const {
  // The design height, unless the font needs more.
  return std::max(kDesignLineHeight, fontMetrics().height() + 2);
}

void TCommandBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The key is consumed even with no current line, so neither the base list nor the parent
    // window acts on it.
    if (currentItem()) emit runRequested();
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

void TCommandBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  // A double-click on the empty area below the lines must not run the line that is still current.
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr) emit runRequested();
}

}  // namespace tv
