#include "quillo/markdown/table_view.hpp"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

// The cells placed by the plan, with the border and the dividers drawn
// behind them.
class TableView::Grid : public QWidget {
public:
    explicit Grid(QWidget* parent) : QWidget(parent) {}

    void setTable(const MarkupContent::Table& table, const MarkdownEnvironment& environment) {
        MarkdownEnvironment head = environment;
        head.font = Font::body().bold();
        // One head cell per head item: each item is a column.
        fitCount(head_, table.head.size());
        for (size_t i = 0; i < table.head.size(); ++i) head_[i]->setInlineContents({table.head[i]}, head);
        while (body_.size() > table.body.size()) {
            fitCount(body_.back(), 0);
            body_.pop_back();
        }
        body_.resize(table.body.size());
        for (size_t r = 0; r < table.body.size(); ++r) {
            fitCount(body_[r], table.body[r].size());
            for (size_t c = 0; c < table.body[r].size(); ++c) body_[r][c]->setInlineContents(table.body[r][c], environment);
        }
        relayout();
    }

    void relayout() {
        auto measure = [](const std::vector<InlineMarkupContentView*>& row, bool capped) {
            std::vector<CellSize> sizes;
            for (auto* cell : row) {
                int width = cell->sizeHint().width();
                if (capped) width = std::min(width, kMaxCellWidth);
                sizes.push_back({static_cast<double>(width), static_cast<double>(cell->heightForWidth(width))});
            }
            return sizes;
        };
        std::vector<std::vector<CellSize>> body;
        for (const auto& row : body_) body.push_back(measure(row, true));
        plan_ = planTableLayout(measure(head_, false), body);
        auto place = [](const std::vector<InlineMarkupContentView*>& cells, const TableLayoutPlan::Row& row) {
            for (size_t i = 0; i < cells.size(); ++i) {
                const auto& cell = row.cells[i];
                double contentWidth = cell.width - cell.leadingPadding - cell.trailingPadding;
                int width = static_cast<int>(std::min<double>(cells[i]->sizeHint().width(), contentWidth));
                width = std::min(width, static_cast<int>(contentWidth));
                int height = cells[i]->heightForWidth(width);
                cells[i]->setGeometry(static_cast<int>(std::round(cell.contentX)),
                                      static_cast<int>(std::round(row.y + (row.height - height) / 2)), width, height);
            }
        };
        place(head_, plan_.head);
        for (size_t r = 0; r < body_.size(); ++r) place(body_[r], plan_.body[r]);
        setFixedSize(static_cast<int>(std::ceil(plan_.width)), static_cast<int>(std::ceil(plan_.height)));
        update();
    }

    const TableLayoutPlan& plan() const { return plan_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = toQColor(Color::secondary(), platform::ui::isDarkAppearance());
        for (double y : plan_.dividerYs) {
            painter.fillRect(QRectF(0, y, plan_.width, TableLayoutPlan::kDividerHeight), line);
        }
        painter.setPen(QPen(line, TableLayoutPlan::kBorderWidth));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    bool event(QEvent* event) override {
        // A cell that changed its size (an image came in) moves the columns.
        if (event->type() == QEvent::LayoutRequest) relayout();
        return QWidget::event(event);
    }

private:
    void fitCount(std::vector<InlineMarkupContentView*>& cells, size_t count) {
        while (cells.size() > count) {
            delete cells.back();
            cells.pop_back();
        }
        while (cells.size() < count) {
            cells.push_back(new InlineMarkupContentView(this));
            cells.back()->show();
        }
    }

    std::vector<InlineMarkupContentView*> head_;
    std::vector<std::vector<InlineMarkupContentView*>> body_;
    TableLayoutPlan plan_;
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

const TableLayoutPlan& TableView::plan() const { return grid_->plan(); }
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
