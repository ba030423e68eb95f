#include "quillo/markdown/table_view.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "platform/core/main_queue.hpp"
#include "platform/ui/announced_as_whole.hpp"
#include "platform/ui/appearance.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

// The cells placed by the plan, with the border and the dividers drawn
// behind them. A cell keeps what it shows and its measured size: an update
// sets and measures only the cells whose content changed, and places only
// the rows the plan placed again. Rows are built in order, a budget's worth
// per call; the rows of the content not yet built wait in pending_. The
// cells of a row stand in a strip of their own, shown once with them: in a
// shown window each widget shown by itself asks the X server where the
// pointer is, a round trip.
class TableView::Grid : public QWidget {
public:
    using Row = std::vector<MarkupContent::Inlines>;
    using Deadline = std::chrono::steady_clock::time_point;

    explicit Grid(QWidget* parent) : QWidget(parent), headStrip_(new QWidget(this)) {}

    // The head, then the rows in order until the budget is spent; true once
    // every row is built.
    bool setTable(const MarkupContent::Table& table, const MarkdownEnvironment& environment, Deadline deadline) {
        if (!environment_ || !(*environment_ == environment)) {
            environment_ = environment;
            ++generation_;
        }
        // The rows a table comes with keep their room while they are built.
        if (body_.empty() && pending_.empty()) reserved_ = table.body.size();
        rows_ = table.body.size();
        Budget budget{deadline};
        setHead(table, budget);
        while (body_.size() > table.body.size()) {
            delete strips_.back();  // with its cells
            strips_.pop_back();
            body_.pop_back();
        }
        layout_.setRowCount(body_.size());
        const size_t reached = buildRows(table.body, 0, budget);
        pending_.assign(table.body.begin() + long(reached), table.body.end());
        pendingFrom_ = reached;
        place();
        return isBuilt();
    }

    // The rows still to build, a budget's worth; true once every row is.
    bool buildPending(Deadline deadline) {
        Budget budget{deadline};
        const size_t reached = buildRows(pending_, pendingFrom_, budget);
        pending_.erase(pending_.begin(), pending_.begin() + long(reached - pendingFrom_));
        pendingFrom_ = reached;
        place();
        return isBuilt();
    }

    bool isBuilt() const { return pending_.empty(); }

    // Letting go: no row is built any more, and the last rows are deleted,
    // each with its strip, while the budget allows; true once none is left.
    bool dropRows(Teardown& budget) {
        pending_.clear();
        while (!body_.empty()) {
            if (!budget.allows(body_.back().size())) return false;
            budget.spend(body_.back().size());
            delete strips_.back();  // with its cells
            strips_.pop_back();
            body_.pop_back();
        }
        return true;
    }

    void startMeasuring(std::shared_ptr<const MarkupContent> content, const MarkdownEnvironment& environment) {
        measuring_ = std::move(content);
        environment_ = environment;
        ++generation_;
        measuredRows_ = 0;
        isHeadMeasured_ = false;
    }

    bool measureRows(size_t cells, Deadline deadline) {
        const auto& table = *measuring_->as<MarkupContent::Table>();
        Budget budget{deadline, cells};
        if (!isHeadMeasured_) {
            setHead(table, budget);
            isHeadMeasured_ = true;
            layout_.setRowCount(table.body.size());
        }
        while (measuredRows_ < table.body.size()) {
            const auto& row = table.body[measuredRows_];
            if (!budget.allows(row.size())) break;
            // One row of cells serves every row in turn: a row holds only
            // its sizes once measured.
            fitCount(measuringCells_, row.size(), kMeasuring);
            for (size_t c = 0; c < row.size(); ++c) show(*measuringCells_[c], row[c], *environment_);
            layout_.setRow(measuredRows_, measure(measuringCells_, true));
            budget.spend(row.size());
            ++measuredRows_;
        }
        if (measuredRows_ < table.body.size()) return false;
        fitCount(measuringCells_, 0, kMeasuring);
        place();
        return true;
    }

    const TableLayoutPlan& plan() const { return layout_.plan(); }
    const Work& work() const { return work_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const TableLayoutPlan& plan = layout_.plan();
        QColor line = toQColor(Color::secondary(), platform::ui::isDarkAppearance());
        for (double y : plan.dividerYs) painter.fillRect(QRectF(0, y, plan.width, TableLayoutPlan::kDividerHeight), line);
        painter.setPen(QPen(line, TableLayoutPlan::kBorderWidth));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    bool event(QEvent* event) override {
        // A cell that changed its size by itself (an image came in) moves
        // the columns.
        if (event->type() == QEvent::LayoutRequest && !resizedRows_.empty()) {
            for (int row : std::exchange(resizedRows_, {})) {
                if (row == kHead) {
                    layout_.setHead(measure(head_, false));
                } else if (size_t(row) < body_.size()) {
                    layout_.setRow(row, measure(body_[row], true));
                }
            }
            place();
        }
        return QWidget::event(event);
    }

private:
    static constexpr int kHead = -1;
    static constexpr int kMeasuring = -2;  // a cell measured for any row, measuring only

    // Cells given content in one call: the first row goes in whatever it
    // holds; after it, none that would take the count past `cells` or come
    // after the deadline.
    struct Budget {
        Deadline deadline;
        size_t cells = kCellsPerSlice;
        size_t spent = 0;
        bool allows(size_t more) const {
            return spent == 0 || (spent + more <= cells && std::chrono::steady_clock::now() < deadline);
        }
        void spend(size_t count) { spent += std::max<size_t>(count, 1); }
    };

    void setHead(const MarkupContent::Table& table, Budget& budget) {
        MarkdownEnvironment head = *environment_;
        head.font = Font::body().bold();
        // One head cell per head item: each item is a column.
        bool headChanged = fitCount(head_, table.head.size(), kHead);
        for (size_t i = 0; i < table.head.size(); ++i) {
            if (show(*head_[i], std::span(&table.head[i], 1), head)) {
                headChanged = true;
                budget.spend(1);
            }
        }
        if (headChanged) layout_.setHead(measure(head_, false));
    }

    // Brings the rows from `from` on to `rows` until the budget is spent;
    // the first row not reached. A row that shows its content already
    // costs nothing.
    size_t buildRows(std::span<const Row> rows, size_t from, Budget& budget) {
        size_t r = from;
        for (const Row& row : rows) {
            if (r < body_.size() && shows(body_[r], row)) {
                ++r;
                continue;
            }
            if (!budget.allows(row.size())) break;
            if (r == body_.size()) {
                body_.emplace_back();
                strips_.push_back(new QWidget(this));
                layout_.setRowCount(body_.size());
            }
            bool changed = fitCount(body_[r], row.size(), int(r));
            for (size_t c = 0; c < row.size(); ++c) changed |= show(*body_[r][c], row[c], *environment_);
            if (changed) layout_.setRow(r, measure(body_[r], true));
            if (strips_[r]->isHidden()) strips_[r]->show();
            budget.spend(row.size());
            ++r;
        }
        return r;
    }

    class Cell : public InlineMarkupContentView {
    public:
        Cell(QWidget* strip, Grid* grid, int row) : InlineMarkupContentView(strip), row(row), grid_(grid) {}

        std::vector<InlineMarkupContent> shown;
        bool isSet = false;
        int generation = 0;  // of the environment it was set in
        bool isMeasured = false;
        int naturalWidth = 0;
        CellSize size;  // at the width it is given at most
        const int row;

    protected:
        // A size that changed by itself (an image came in) shows at the
        // cell's next layout request, or once it is shown when it changed
        // hidden, before the cell's layout was ever active.
        bool event(QEvent* event) override {
            const bool handled = InlineMarkupContentView::event(event);
            const bool mayHaveResized = event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show;
            if (mayHaveResized && isMeasured &&
                (sizeHint().width() != naturalWidth || heightForWidth(int(size.width)) != int(size.height))) {
                isMeasured = false;
                grid_->resized(row);
            }
            return handled;
        }

    private:
        Grid* grid_;
    };

    void resized(int row) {
        if (std::find(resizedRows_.begin(), resizedRows_.end(), row) == resizedRows_.end()) resizedRows_.push_back(row);
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }

    bool shows(const Cell& cell, std::span<const InlineMarkupContent> contents) const {
        return cell.isSet && cell.generation == generation_ &&
               std::equal(cell.shown.begin(), cell.shown.end(), contents.begin(), contents.end());
    }
    bool shows(const std::vector<Cell*>& cells, const Row& row) const {
        if (cells.size() != row.size()) return false;
        for (size_t c = 0; c < row.size(); ++c) {
            if (!shows(*cells[c], row[c])) return false;
        }
        return true;
    }

    bool show(Cell& cell, std::span<const InlineMarkupContent> contents, const MarkdownEnvironment& environment) {
        if (shows(cell, contents)) return false;
        cell.shown.assign(contents.begin(), contents.end());
        cell.setInlineContents(cell.shown, environment);
        // Measured now: rows the cell's layout would show on a later turn
        // would not count yet.
        showAddedWidgets(cell);
        // With its strip, or at once in a strip shown already.
        if (cell.isHidden()) cell.show();
        cell.isSet = true;
        cell.generation = generation_;
        cell.isMeasured = false;
        ++work_.cellsSet;
        return true;
    }

    std::vector<CellSize> measure(const std::vector<Cell*>& row, bool capped) {
        std::vector<CellSize> sizes;
        sizes.reserve(row.size());
        for (Cell* cell : row) {
            if (!cell->isMeasured) {
                cell->naturalWidth = cell->sizeHint().width();
                const int width = capped ? std::min(cell->naturalWidth, kMaxCellWidth) : cell->naturalWidth;
                cell->size = {double(width), double(cell->heightForWidth(width))};
                cell->isMeasured = true;
                ++work_.cellsMeasured;
            }
            sizes.push_back(cell->size);
        }
        return sizes;
    }

    void place() {
        const TableLayoutPlan& plan = layout_.replan();
        auto placeRow = [&plan](const std::vector<Cell*>& cells, const TableLayoutPlan::Row& row, QWidget* strip) {
            // The strip spans the row's band; its cells stand where the plan
            // puts them in the grid.
            const int top = static_cast<int>(std::floor(row.y));
            const QRect band(0, top, static_cast<int>(std::ceil(plan.width)),
                             static_cast<int>(std::ceil(row.y + row.height)) - top);
            if (strip->geometry() != band) strip->setGeometry(band);
            for (size_t i = 0; i < cells.size(); ++i) {
                Cell& cell = *cells[i];
                const auto& planned = row.cells[i];
                const double contentWidth = planned.width - planned.leadingPadding - planned.trailingPadding;
                const int width = std::min(cell.naturalWidth, static_cast<int>(contentWidth));
                const int height = width == int(cell.size.width) ? int(cell.size.height) : cell.heightForWidth(width);
                const QRect place(static_cast<int>(std::round(planned.contentX)),
                                  static_cast<int>(std::round(row.y + (row.height - height) / 2)) - top, width, height);
                if (cell.geometry() != place) cell.setGeometry(place);
            }
        };
        if (layout_.replannedAll()) placeRow(head_, plan.head, headStrip_);
        for (size_t r = layout_.replannedAll() ? 0 : layout_.replannedFrom(); r < body_.size(); ++r)
            placeRow(body_[r], plan.body[r], strips_[r]);
        setFixedSize(static_cast<int>(std::ceil(plan.width)), static_cast<int>(std::ceil(plan.height + roomKept())));
        update();
    }

    // The room of the rows the table came with that are not built yet, each
    // as tall as the rows built so far are on average (the head while none
    // is), with its divider and spacing.
    double roomKept() const {
        const size_t kept = std::min(reserved_, rows_);
        if (kept <= body_.size()) return 0;
        const TableLayoutPlan& plan = layout_.plan();
        constexpr double kAround = TableLayoutPlan::kDividerHeight + 2 * TableLayoutPlan::kVerticalSpacing;
        const double pitch = plan.body.empty()
                                 ? plan.head.height + kAround
                                 : (plan.height - plan.body.front().y + kAround - TableLayoutPlan::kVerticalSpacing) /
                                       double(plan.body.size());
        return double(kept - body_.size()) * pitch;
    }

    // Whether cells came or went.
    bool fitCount(std::vector<Cell*>& cells, size_t count, int row) {
        const bool changed = cells.size() != count;
        while (cells.size() > count) {
            delete cells.back();
            cells.pop_back();
        }
        QWidget* strip = row == kHead ? headStrip_ : row == kMeasuring ? this : strips_[size_t(row)];
        while (cells.size() < count) cells.push_back(new Cell(strip, this, row));
        return changed;
    }

    QWidget* headStrip_;
    std::vector<Cell*> head_;
    std::vector<std::vector<Cell*>> body_;
    std::vector<QWidget*> strips_;  // each body row's
    std::optional<MarkdownEnvironment> environment_;
    TableLayout layout_;
    std::vector<int> resizedRows_;
    Work work_;
    // The environment's generation: a cell set in an earlier one is set again.
    int generation_ = 0;
    // The content's row count, how many of its rows keep their room while
    // built, and the rows not built yet, from row pendingFrom_ on.
    size_t rows_ = 0;
    size_t reserved_ = 0;
    std::vector<Row> pending_;
    size_t pendingFrom_ = 0;
    // Measuring only: the table, the rows measured so far and the cells
    // they are measured in.
    std::shared_ptr<const MarkupContent> measuring_;
    size_t measuredRows_ = 0;
    bool isHeadMeasured_ = false;
    std::vector<Cell*> measuringCells_;
};

TableView::TableView(QWidget* parent) : BlockView(parent), grid_(new Grid(nullptr)), scroll_(new QScrollArea(this)) {
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet("QScrollArea { background: transparent; }");
    scroll_->setWidget(grid_);
    // Thousands of cells come and go a slice at a time: a screen reader
    // reads them where it walks, rather than being told of each.
    platform::ui::readOnDemand(*grid_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TableView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const bool built = grid_->setTable(*content.as<MarkupContent::Table>(), environment,
                                       std::chrono::steady_clock::now() + BlockStack::kChunkSlice);
    updateGeometry();
    builtSlice(built);
}

bool TableView::isBuilt() const { return grid_->isBuilt(); }

bool TableView::dropWidgets(Teardown& budget) {
    const bool dropped = grid_->dropRows(budget);
    slices_.stop();
    return dropped;
}

void TableView::builtSlice(bool built) {
    slices_.sliceDone(built, [this] {
        if (grid_->isBuilt()) return;
        const bool done = grid_->buildPending(std::chrono::steady_clock::now() + BlockStack::kChunkSlice);
        updateGeometry();
        builtSlice(done);
    });
}

void TableView::startMeasuring(std::shared_ptr<const MarkupContent> content, const MarkdownEnvironment& environment) {
    grid_->startMeasuring(std::move(content), environment);
}

bool TableView::measureRows(size_t cells, std::chrono::steady_clock::time_point deadline) {
    if (!grid_->measureRows(cells, deadline)) return false;
    updateGeometry();
    return true;
}

const TableLayoutPlan& TableView::plan() const { return grid_->plan(); }
const TableView::Work& TableView::work() const { return grid_->work(); }
QWidget* TableView::grid() const { return grid_; }
bool TableView::scrollsSideways() const { return grid_->width() > scroll_->viewport()->width(); }

int TableView::heightForWidth(int width) const {
    int height = grid_->height();
    if (grid_->width() > width) height += scroll_->horizontalScrollBar()->sizeHint().height();
    return height;
}

void TableView::resizeEvent(QResizeEvent*) { scroll_->setGeometry(rect()); }

QSize TableView::sizeHint() const { return {grid_->width(), heightForWidth(grid_->width())}; }
QSize TableView::minimumSizeHint() const { return {0, heightForWidth(0)}; }

}  // namespace quillo
