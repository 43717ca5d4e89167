#include "browser/widgets/object_browser.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <algorithm>

#include "browser/browser_views.h"
#include "browser/widgets/memory_grid.h"
#include "browser/object_deletion.h"
#include "host/progress_window.h"
#include "host/view_widgets.h"
#include "link/text_parse.h"
#include "settings/settings.h"
#include "workspace/workspace.h"

namespace tv {

namespace {

// Blocks of the PSO read without a progress window.
constexpr uint64_t kPsoQuietBlocks = 16;

}  // namespace

TObjectBrowser::TObjectBrowser(ViewHost& host)
    : QObject(host.dialogParent()), host_(host), grid_(new TMemoryGrid(host)) {
  setObjectName("ObjectBrowser");
  // No is the preset button, so an Enter pressed without reading deletes nothing.
  confirm = [this](const QString& question) {
    return QMessageBox::question(host_.dialogParent(), QStringLiteral("Confirm"), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  host_.setTableActivated([this] { GridDblClick(); });
  // The selected CPU is looked up when the refresh happens, not when the callback is stored.
  host_.setTreeRefresh([this] { RefreshTree(host_.workspace().selectedCpu()); });
  // The memory grid is the browser's own table: the table's menu, and a
  // double click does nothing there.
  QTableView* memory = grid_->table();
  // Without this policy Qt does not emit customContextMenuRequested for the table.
  memory->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area such as a table Qt gives the position in viewport coordinates, so the
  // viewport maps it to the screen. exec blocks until the menu closes; the menu is freed after
  // that.
  connect(memory, &QWidget::customContextMenuRequested, this, [this, memory](const QPoint& pos) {
    std::unique_ptr<QMenu> menu = host_.popupMenu(CommandPlace::Table);
    menu->exec(memory->viewport()->mapToGlobal(pos));
  });

  host_.registerNodeView(NodeProcesses, NodeEvent::Expanding, [this](const NodeRef& n) { TreeExpanding(n); });
  // These kinds match the cases in TreeChange; a kind added here without a case there would fall
  // into its default and open nothing.
  for (NodeKind kind : {NodeProcess, NodePso, NodeOwnedObject, NodeExportTable, NodeImportTable})
    host_.registerNodeView(kind, NodeEvent::Selected, [this](const NodeRef& n) { TreeChange(n); });
  registerCommands();
}

// Each command carries one rule per place it is offered in. The two view commands also receive the
// place, because the object comes from the node in the tree but from the selected row in the table
// and the command list.
void TObjectBrowser::registerCommands() {
  using C = const CommandContext&;
  // The listing's selected row is an object (and not the title row).
  const CommandRule listedObjectRow = [](C c) {
    return c.nodeIs(NodeDescriptorTable) && c.listedObjectSelected() && c.gridRow > 0;
  };
  const CommandRule tableObjectRow = [](C c) { return c.nodeSelected && c.listedObjectSelected(); };
  const CommandRule ownedObject = [](C c) { return c.nodeIs(NodeOwnedObject); };
  host_.registerCommand(
      CommandSpec::Line("view-object", CmdViewObject, "View object", CommandGroup::Objects, listedObjectRow)
          .inTree(kTreeMenuObjects, CmdViewObject, [](C c) { return c.nodeIs(NodeProcess); })
          .inTable(0, CmdViewObject, tableObjectRow),
      [this](CommandPlace place) {
        // The table's item takes the same route as a double click, with the same checks on node,
        // grid and row.
        if (place == CommandPlace::Table) return GridDblClick();
        if (place == CommandPlace::List) return viewObject(selectedGridSelector(), gridCpu());
        // The CPU is that of the node's own branch, which need not be the selected CPU.
        if (auto n = host_.selectedNode()) viewObject(n->node.selector, n->cpu);
      });
  host_.registerCommand(
      CommandSpec::Line("view-as-pso", CmdViewAsPso, "View as PSO", CommandGroup::Objects, listedObjectRow)
          .inTree(kTreeMenuObjects, CmdViewAsPso, ownedObject)
          .inTable(0, CmdViewAsPso, tableObjectRow),
      [this](CommandPlace place) {
        if (place == CommandPlace::List) return showPso(selectedGridSelector(), gridCpu());
        if (place == CommandPlace::Table) {
          const std::optional<ListedObject> listed = host_.selectedListing();
          return showPso(listed ? listed->selector : 0, gridCpu());
        }
        if (auto n = host_.selectedNode()) showPso(n->node.selector, n->cpu);
      });
  // An owned object in the tree, or an object row of the listing that is not
  // a pre-defined selector.
  host_.registerCommand(
      CommandSpec::Line("delete-object", CmdDeleteObject, "Delete object", CommandGroup::Objects,
                        [](C c) {
                          return c.nodeIs(NodeOwnedObject) ||
                                 (c.nodeIs(NodeDescriptorTable) && c.listedObjectSelected() && !c.listedProtected());
                        })
          .inTree(kTreeMenuObjects, CmdDeleteObject, ownedObject)
          .inTable(0, CmdDeleteObject,
                   [](C c) { return c.nodeSelected && c.listedObjectSelected() && !c.listedProtected(); }),
      [this] { Deleteobject1Click(); });
  host_.registerCommand(
      CommandSpec::MenuItem("refresh-tree").inTree(kTreeMenuRefresh, 0, [](C c) { return c.connected(); }, "Refresh"),
      [this] { host_.refreshTree(); });
  // The memory grid's radix, in the table's menu while the grid shows memory.
  host_.registerSubmenu(
      CommandSpec::MenuItem("radix").inTable(1, 0, [](C c) { return c.widgetShown; }, "Radix").asSubmenu(),
      [this](QMenu& radix) { fillRadixMenu(radix); });
}

TObjectBrowser::~TObjectBrowser() = default;

bool TObjectBrowser::gridShown() const { return grid_->active() || host_.shownView() == DataView::Table; }

uint32_t TObjectBrowser::selectedGridSelector() const {
  const std::optional<ListedObject> listed = host_.selectedListing();
  // The mask drops the top byte: 01000123h becomes 123h.
  return listed ? listed->selector & 0xFFFFFFu : 0;
}

// Tries the memory grid's CPU, then that of the host's view, then the selected CPU. CPU 0 is a
// valid number, so only a negative one from the host counts as no CPU.
int TObjectBrowser::gridCpu() const {
  if (grid_->active()) return grid_->cpu();
  const int cpu = host_.shownViewCpu();
  return cpu >= 0 ? cpu : host_.workspace().selectedCpu();
}

// The view runs before it is stored: std::move leaves the local function unspecified, so the two
// steps cannot be swapped.
void TObjectBrowser::show(int cpu, std::function<void()> view) {
  lastVerdict_.clear();  // a view newly chosen says what it came to
  view();
  host_.setViewRefresh(std::move(view), cpu);
}

// ----- the tree -----

void TObjectBrowser::TreeExpanding(const NodeRef& node) {
  Workspace& ws = host_.workspace();
  // Set across the fetch and the replacement, so that a selection reported meanwhile is dropped by
  // TreeChange instead of starting another view in the middle of this one.
  building_ = true;
  // The process list of the CPU whose node expands, whichever node is selected.
  const ProcessListBuild build = BuildProcessList(ws.link, ws.prefixFor(node.cpu), host_.selectors(), ws.receiver());
  host_.replaceChildren(node, build.nodes);
  building_ = false;
  // Called only once building_ is cleared, so a selection handled during this call opens its view.
  ws.letWindowRun();
}

void TObjectBrowser::TreeChange(const NodeRef& node) {
  if (building_ || !node.id) return;
  switch (node.node.kind) {
    case NodeProcess: showProcess(node.node.selector, node.node.text, node.cpu); break;
    case NodePso: showPso(node.node.selector, node.cpu); break;
    case NodeOwnedObject: viewObject(node.node.selector, node.cpu); break;
    // The two tables are found through the parent node's selector, not one of their own.
    case NodeExportTable: showExportTable(node.parentSelector, node.cpu); break;
    case NodeImportTable: showImportTable(node.parentSelector, node.cpu); break;
    default: break;
  }
}

// Nothing is fetched here; the list is read by TreeExpanding when the host reports the node as
// expanding.
void TObjectBrowser::RefreshTree(int cpu) { host_.reexpand(NodeProcesses, cpu); }

// ----- views -----

void TObjectBrowser::showLines(const ViewLines& lines) {
  // The model reads the grid's MemoryView by reference, so the view leaves memory mode before
  // relayout makes the table ask for its cells again.
  grid_->view().leave();
  grid_->model()->relayout();
  host_.showLines(lines, LineLayout::LabelColumns);
}

void TObjectBrowser::showView(const std::function<TextViewResult()>& view) {
  host_.showLines({});
  const TextViewResult r = view();
  showLines(r.lines);
  // A refresh that comes to the same as the fetch before it adds nothing to the log.
  const std::string verdict = r.outcome.verdict();
  if (verdict != lastVerdict_) host_.workspace().logOutcome(r.outcome);
  lastVerdict_ = verdict;
}

void TObjectBrowser::showPso(uint32_t selector, int cpu) {
  show(cpu, [this, selector, cpu] {
    Workspace& ws = host_.workspace();
    // The progress window comes up once the frames to read pass
    // kPsoQuietBlocks blocks; a PSO of a few frames is read without it.
    const uint64_t quiet = kPsoQuietBlocks * static_cast<uint64_t>(std::max(ws.link.EffectiveBlockSize(), 1));
    ProgressWindow window(host_.dialogParent());
    TransferProgress shown;
    const TransferProgress progress = [&](uint64_t done, uint64_t total) {
      if (!shown) {
        if (total <= quiet) return true;
        window.start("Reading the PSO " + QString::fromStdString(Hex(selector, 6)));
        shown = window.progress();
      }
      return shown(done, total);
    };
    showView([&] { return PsoView(ws.link, ws.prefixFor(cpu), selector, ws.receiver(), progress); });
    if (shown) window.finish();
  });
}

void TObjectBrowser::showProcess(uint32_t selector, const std::string& text, int cpu) {
  // The text is copied as well, so a refresh does not depend on the tree node, which a rebuilt
  // process list may have replaced.
  show(cpu, [this, selector, text, cpu] {
    Workspace& ws = host_.workspace();
    showView([&] { return ProcessView(ws.link, ws.prefixFor(cpu), selector, text, ws.receiver()); });
  });
}

void TObjectBrowser::showExportTable(uint32_t codeSelector, int cpu) {
  show(cpu, [this, codeSelector, cpu] {
    Workspace& ws = host_.workspace();
    showView([&] { return ExportTableView(ws.link, ws.prefixFor(cpu), codeSelector, ws.receiver()); });
  });
}

void TObjectBrowser::showImportTable(uint32_t codeSelector, int cpu) {
  show(cpu, [this, codeSelector, cpu] {
    Workspace& ws = host_.workspace();
    showView([&] { return ImportTableView(ws.link, ws.prefixFor(cpu), codeSelector, ws.receiver()); });
  });
}

// Does not use show, because opening and refreshing differ here: enter starts the object afresh,
// while refresh reads the same window of rows again and so keeps the place the user has paged to.
void TObjectBrowser::viewObject(uint32_t selector, int cpu) {
  grid_->enter(selector, cpu);
  host_.setViewRefresh([this] { grid_->refresh(); }, cpu);
}

// ----- the grid -----

void TObjectBrowser::GridDblClick() {
  const std::optional<NodeRef> node = host_.selectedNode();
  // While the memory grid is active the listing is not on show, so its selected row must not be
  // opened.
  if (!node || node->node.kind != NodeDescriptorTable || grid_->active()) return;
  const std::optional<ListedObject> listed = host_.selectedListing();
  if (!listed || !listed->object) return;
  viewObject(listed->selector, gridCpu());
}

void TObjectBrowser::fillRadixMenu(QMenu& radix) {
  // The group is a child of the menu and is deleted with it.
  auto* group = new QActionGroup(&radix);
  group->setExclusive(true);
  for (const RadixInfo& info : RadixModes()) {
    // The length is passed along, so the text need not end in a NUL.
    QAction* a = radix.addAction(QString::fromLatin1(info.menuText.data(), static_cast<qsizetype>(info.menuText.size())));
    a->setCheckable(true);
    // setChecked does not emit triggered, so filling the menu does not choose a radix.
    a->setChecked(grid_->view().radix == info.mode);
    group->addAction(a);
    const RadixMode mode = info.mode;
    connect(a, &QAction::triggered, this, [this, mode] { grid_->chooseRadix(mode); });
  }
}

// ----- deletion -----

void TObjectBrowser::Deleteobject1Click() {
  Workspace& ws = host_.workspace();
  BusyLease busy = ws.busy();
  const std::optional<NodeRef> selected = host_.selectedNode();
  const TreeNode* node = selected ? &selected->node : nullptr;
  const bool fromGrid = gridShown();
  const std::optional<uint32_t> selector = DeletionSelector(host_.listingShown(), host_.selectedListing(), node);
  if (!selector || !confirm(QString::fromLatin1(DeleteConfirmationText(*selector)))) return;
  // The CPU the object belongs to: that of the view it was chosen in.
  const int cpu = fromGrid ? gridCpu() : (selected ? selected->cpu : ws.selectedCpu());
  const DeleteResult r = DeleteObject(ws.link, ws.prefixFor(cpu), *selector, ws.receiver());
  ws.logOutcome(r.outcome);
  if (r.outcome.done() && grid_->active() && grid_->view().selector == *selector && grid_->cpu() == cpu) {
    // The object on show is gone: its bytes are not shown any longer.
    host_.hideDataViews();
  } else if (host_.shownViewCpu() == cpu) {
    host_.refreshView();
  }
  RefreshTree(cpu);
}

TObjectBrowser* AttachObjectBrowser(ViewHost& host) { return new TObjectBrowser(host); }

}  // namespace tv
