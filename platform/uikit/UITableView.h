// A table view with one section: cells registered by class, dequeued by reuse
// identifier and made only for the rows in view, so a table of any length
// costs only a screenful of widgets. Selection by tap (through the delegate's
// will-select gate), by the arrow keys and Return, and by typing the start of
// a row's text. The keyboard's current row carries a focus frame; rows offer
// tooltips and context menus through the delegate. In editing mode a
// deletable row shows a round red delete control; pressing it (or the Delete
// key on the selected row) reveals a "Delete" button at the row's right edge,
// and only that button (or Return) commits the delete; Escape or a press
// elsewhere hides it again.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/uikit/UIView.h"

struct NSIndexPath {
    long section = 0;
    long row = 0;
    static NSIndexPath indexPathForRow(long row, long section) { return NSIndexPath{section, row}; }
    friend bool operator==(const NSIndexPath&, const NSIndexPath&) = default;
};

enum UITableViewCellStyle : long {
    UITableViewCellStyleDefault = 0,
    UITableViewCellStyleValue1 = 1,
    UITableViewCellStyleValue2 = 2,
    UITableViewCellStyleSubtitle = 3
};
enum UITableViewScrollPosition : long {
    UITableViewScrollPositionNone = 0,
    UITableViewScrollPositionTop = 1,
    UITableViewScrollPositionMiddle = 2,
    UITableViewScrollPositionBottom = 3
};
enum UITableViewRowAnimation : long {
    UITableViewRowAnimationFade = 0,
    UITableViewRowAnimationAutomatic = 100
};
enum UITableViewCellEditingStyle : long {
    UITableViewCellEditingStyleNone = 0,
    UITableViewCellEditingStyleDelete = 1,
    UITableViewCellEditingStyleInsert = 2
};

class QAbstractButton;
class QPushButton;

class UITableViewCell : public QWidget {
    Q_OBJECT
public:
    UITableViewCell(UITableViewCellStyle style, const QString& reuseIdentifier, QWidget* parent = nullptr);
    UITableViewCellStyle style() const { return style_; }
    QString reuseIdentifier() const { return reuseIdentifier_; }
    UILabel* textLabel() const { return textLabel_; }
    UILabel* detailTextLabel() const { return detailTextLabel_; }
    QWidget* accessoryView() const { return accessoryView_; }
    // The cell owns the accessory view.
    void setAccessoryView(QWidget* view);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool shouldIndentWhileEditing() const { return indentWhileEditing_; }
    void setShouldIndentWhileEditing(bool indent) { indentWhileEditing_ = indent; }
    bool isEditing() const { return editing_; }
    // In editing mode a deletable row shows the round delete control.
    void setEditing(bool editing, bool deletable);
    bool showsDeleteControl() const { return editing_ && deletable_; }
    // The "Delete" button at the right edge, shown after the control was pressed.
    void setShowingDeleteConfirmation(bool showing);
    bool showingDeleteConfirmation() const { return confirming_; }
    // What the control's and the button's presses do (set by the table).
    void setDeleteActions(std::function<void()> reveal, std::function<void()> commit);
    virtual void prepareForReuse() {}
    static constexpr int kMargin = 15;
    static constexpr int kEditingIndent = 38;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void relayout();

private:
    UITableViewCellStyle style_;
    QString reuseIdentifier_;
    UILabel* textLabel_;
    UILabel* detailTextLabel_;
    QPointer<QWidget> accessoryView_;
    QAbstractButton* deleteControl_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    std::function<void()> revealAction_;
    std::function<void()> commitAction_;
    bool selected_ = false;
    bool highlighted_ = false;
    bool indentWhileEditing_ = true;
    bool editing_ = false;
    bool deletable_ = false;
    bool confirming_ = false;
};

class UITableView;

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual long numberOfRowsInSection(UITableView* tableView, long section) = 0;
    virtual UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) = 0;
    virtual bool canEditRowAtIndexPath(UITableView*, const NSIndexPath&) { return false; }
    virtual void commitEditingStyle(UITableView*, UITableViewCellEditingStyle, const NSIndexPath&) {}
    // The text that typing the start of selects the row by; empty: never.
    virtual QString keyboardSearchTextForRowAtIndexPath(UITableView*, const NSIndexPath&) { return {}; }
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    // The row to select for a tap on a row, or none to refuse the tap.
    virtual std::optional<NSIndexPath> willSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}
    // The row's tooltip; empty: none.
    virtual QString toolTipForRowAtIndexPath(UITableView*, const NSIndexPath&) { return {}; }
    // The context menu is asked for on a row (the mouse's right button, the
    // menu key): rowRect is the row in the table's viewport, globalPos where
    // the menu opens.
    virtual void contextMenuRequestedForRowAtIndexPath(UITableView*, const NSIndexPath&, const QRect&,
                                                       const QPoint&) {}
};

class UITableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using CellFactory = std::function<UITableViewCell*(UITableViewCellStyle, const QString&)>;
    explicit UITableView(QWidget* parent = nullptr);
    ~UITableView() override;

    void setDataSource(UITableViewDataSource* dataSource) { dataSource_ = dataSource; }
    void setDelegate(UITableViewDelegate* delegate) { delegate_ = delegate; }
    UITableViewDataSource* dataSource() const { return dataSource_; }
    UITableViewDelegate* delegate() const { return delegate_; }

    // Cells for the identifier are made by the factory (the class registered).
    void registerClass(CellFactory factory, const QString& reuseIdentifier);
    template <class Cell> void registerClass(const QString& reuseIdentifier) {
        registerClass(
            [](UITableViewCellStyle s, const QString& id) -> UITableViewCell* { return new Cell(s, id); },
            reuseIdentifier);
    }
    // A cell from the reuse pool, or a new one of the registered class.
    UITableViewCell* dequeueReusableCellWithIdentifier(const QString& reuseIdentifier,
                                                       const NSIndexPath& indexPath);

    void reloadData();
    long numberOfRowsInSection(long section) const { return section == 0 ? rows_ : 0; }
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);

    std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated,
                              UITableViewScrollPosition position);
    void deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated);
    void scrollToRowAtIndexPath(const NSIndexPath& indexPath, UITableViewScrollPosition position,
                                bool animated);
    // The cell shown for a row in view, or null.
    UITableViewCell* cellForRowAtIndexPath(const NSIndexPath& indexPath) const;
    std::vector<UITableViewCell*> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    QRect rectForRowAtIndexPath(const NSIndexPath& indexPath) const;
    // The row's rectangle as it stands in the viewport (scrolled).
    QRect viewportRectForRow(long row) const;

    bool isEditing() const { return editing_; }
    // Entering editing mode clears the selection; leaving it hides a shown
    // "Delete" button.
    void setEditing(bool editing, bool animated);
    // The row whose "Delete" button shows, if any.
    std::optional<NSIndexPath> deleteConfirmationIndexPath() const;
    // Reveals the "Delete" button of an editable row (as its control's press does).
    void showDeleteConfirmationForRowAtIndexPath(const NSIndexPath& indexPath);
    void hideDeleteConfirmation();
    // Takes the rows out: their cells go, the cells of the rows below move up
    // as they are (the data source is asked only for rows that come into view).
    void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths,
                                UITableViewRowAnimation animation);
    // The animation of the last row deletion: the rows below slide up.
    std::optional<UITableViewRowAnimation> lastRowAnimation() const { return lastRowAnimation_; }
    static constexpr int kRowSlideMs = 200;
    bool isAnimatingRows() const { return rowSlide_ != nullptr; }

    // Runs a tap on a row as a touch would: the will-select gate, the
    // selection, the did-select callback.
    void tapRowAtIndexPath(const NSIndexPath& indexPath);
    // Cells made since the table was created (each from its factory).
    size_t cellsCreated() const { return cellsCreated_; }
    // The keyboard's current row (where the next arrow key starts), or -1;
    // it keeps its place when the selection is cleared.
    long keyboardRow() const { return keyboardRow_; }
    // Moves the keyboard's row (and its frame) without selecting it.
    void setKeyboardRow(long row);
    // The focus frame around the keyboard's row, shown while the table has
    // the focus (tests).
    QWidget* focusFrame() const { return focusFrame_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    bool viewportEvent(QEvent*) override;

private:
    void updateScrollRange();
    void layoutCells();
    void enqueue(UITableViewCell* cell);
    long rowAt(QPoint viewportPos) const;
    void placeFocusFrame();
    bool keyboardSearch(const QString& text);
    bool canEditRow(long row) const;
    void commitDeleteForRow(long row);
    bool editingKeyPress(QKeyEvent* e);

    UITableViewDataSource* dataSource_ = nullptr;
    UITableViewDelegate* delegate_ = nullptr;
    std::map<QString, CellFactory> factories_;
    std::map<QString, std::vector<UITableViewCell*>> reusePool_;
    std::map<long, UITableViewCell*> visible_;
    long rows_ = 0;
    double rowHeight_ = 54;
    std::optional<NSIndexPath> selected_;
    long keyboardRow_ = -1;
    long pressedRow_ = -1;
    bool editing_ = false;
    long confirmRow_ = -1;
    std::optional<UITableViewRowAnimation> lastRowAnimation_;
    QPointer<QVariantAnimation> rowSlide_;
    bool laying_ = false;
    size_t cellsCreated_ = 0;
    QWidget* focusFrame_ = nullptr;
    QString search_;
    QElapsedTimer searchClock_;
};
