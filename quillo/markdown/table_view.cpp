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

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

// The cells placed by the plan, with the border and the dividers drawn
// behind them. A cell keeps what it shows and its measured size: an update
// sets and measures only the cells whose content changed, and places only
// the rows the plan placed again.
class TableView::Grid : public QWidget {
public:
    explicit Grid(QWidget* parent) : QWidget(parent) {}

    void setTable(const MarkupContent::Table& table, const MarkdownEnvironment& environment) {
        const bool sameEnvironment = environment_ && *environment_ == environment;
        environment_ = environment;
        setHead(table, sameEnvironment);
        while (body_.size() > table.body.size()) {
            fitCount(body_.back(), 0, body_.size() - 1);
            body_.pop_back();
        }
        layout_.setRowCount(table.body.size());
        body_.resize(table.body.size());
        for (size_t r = 0; r < table.body.size(); ++r) {
            bool changed = fitCount(body_[r], table.body[r].size(), int(r));
            for (size_t c = 0; c < table.body[r].size(); ++c)
                changed |= show(*body_[r][c], table.body[r][c], environment, sameEnvironment);
            if (changed) layout_.setRow(r, measure(body_[r], true));
        }
        place();
    }

    void startMeasuring(std::shared_ptr<const MarkupContent> content, const MarkdownEnvironment& environment) {
        measuring_ = std::move(content);
        environment_ = environment;
        measuredRows_ = 0;
        isHeadMeasured_ = false;
    }

    bool measureRows(size_t cells, std::chrono::steady_clock::time_point deadline) {
        const auto& table = *measuring_->as<MarkupContent::Table>();
        size_t measured = 0;
        if (!isHeadMeasured_) {
            setHead(table, false);
            isHeadMeasured_ = true;
            measured = head_.size();
            layout_.setRowCount(table.body.size());
        }
        while (measuredRows_ < table.body.size()) {
            const auto& row = table.body[measuredRows_];
            if (measured > 0 && (measured + row.size() > cells || std::chrono::steady_clock::now() >= deadline)) break;
            // One row of cells serves every row in turn: a row holds only
            // its sizes once measured.
            fitCount(measuringCells_, row.size(), kMeasuring);
            for (size_t c = 0; c < row.size(); ++c) show(*measuringCells_[c], row[c], *environment_, false);
            layout_.setRow(measuredRows_, measure(measuringCells_, true));
            measured += row.size();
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

    void setHead(const MarkupContent::Table& table, bool sameEnvironment) {
        MarkdownEnvironment head = *environment_;
        head.font = Font::body().bold();
        // One head cell per head item: each item is a column.
        bool headChanged = fitCount(head_, table.head.size(), kHead);
        for (size_t i = 0; i < table.head.size(); ++i)
            headChanged |= show(*head_[i], std::span(&table.head[i], 1), head, sameEnvironment);
        if (headChanged) layout_.setHead(measure(head_, false));
    }

    class Cell : public InlineMarkupContentView {
    public:
        Cell(Grid* grid, int row) : InlineMarkupContentView(grid), row(row), grid_(grid) {}

        std::vector<InlineMarkupContent> shown;
        bool isSet = false;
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

    bool show(Cell& cell, std::span<const InlineMarkupContent> contents, const MarkdownEnvironment& environment,
              bool sameEnvironment) {
        if (cell.isSet && sameEnvironment && std::equal(cell.shown.begin(), cell.shown.end(), contents.begin(), contents.end()))
            return false;
        cell.shown.assign(contents.begin(), contents.end());
        cell.setInlineContents(cell.shown, environment);
        // Measured now: rows the cell's layout would show on a later turn
        // would not count yet.
        showAddedWidgets(cell);
        cell.isSet = true;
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
        auto placeRow = [](const std::vector<Cell*>& cells, const TableLayoutPlan::Row& row) {
            for (size_t i = 0; i < cells.size(); ++i) {
                Cell& cell = *cells[i];
                const auto& planned = row.cells[i];
                const double contentWidth = planned.width - planned.leadingPadding - planned.trailingPadding;
                const int width = std::min(cell.naturalWidth, static_cast<int>(contentWidth));
                const int height = width == int(cell.size.width) ? int(cell.size.height) : cell.heightForWidth(width);
                const QRect place(static_cast<int>(std::round(planned.contentX)),
                                  static_cast<int>(std::round(row.y + (row.height - height) / 2)), width, height);
                if (cell.geometry() != place) cell.setGeometry(place);
            }
        };
        if (layout_.replannedAll()) placeRow(head_, plan.head);
        for (size_t r = layout_.replannedAll() ? 0 : layout_.replannedFrom(); r < body_.size(); ++r)
            placeRow(body_[r], plan.body[r]);
        setFixedSize(static_cast<int>(std::ceil(plan.width)), static_cast<int>(std::ceil(plan.height)));
        update();
    }

    // Whether cells came or went.
    bool fitCount(std::vector<Cell*>& cells, size_t count, int row) {
        const bool changed = cells.size() != count;
        while (cells.size() > count) {
            delete cells.back();
            cells.pop_back();
        }
        while (cells.size() < count) {
            cells.push_back(new Cell(this, row));
            cells.back()->show();
        }
        return changed;
    }

    std::vector<Cell*> head_;
    std::vector<std::vector<Cell*>> body_;
    std::optional<MarkdownEnvironment> environment_;
    TableLayout layout_;
    std::vector<int> resizedRows_;
    Work work_;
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
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TableView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    grid_->setTable(*content.as<MarkupContent::Table>(), environment);
    updateGeometry();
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
