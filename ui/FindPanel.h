// The window's find panel: a field and, as the user types (a name fragment,
// or a glob such as "*.db"), the matching nodes of the whole tree with their
// sizes and category paths, largest first, a few hundred at most with the
// count of the rest. Return or a click chooses a match; Escape closes.
#pragma once

#include <QFrame>
#include <QPointer>
#include <vector>

#include "browse/NodeFinder.h"

class QLabel;
class QLineEdit;
class QTreeWidget;

class FindPanel : public QFrame {
    Q_OBJECT
public:
    // Lies over the top of the parent's area; hidden until opened.
    explicit FindPanel(QWidget* parent);
    ~FindPanel() override;

    // The tree to search (a finished scan's); searches below its root.
    void setRoot(Ref<ZVDNode> root);
    // Shows the panel with the field focused and its text selected.
    void open();
    void dismiss();
    // Stops a running search and waits for it: before the tree changes.
    void cancelSearch();
    // Where the panel lies in its parent: the top of this rectangle.
    void setArea(const QRect& area);

    QLineEdit* field() const { return field_; }
    QTreeWidget* results() const { return results_; }
    // "N matches", "N of M matches", "No matches" (tests).
    QString statusText() const;
    const std::vector<browse::FindMatch>& matches() const { return matches_; }
    // Whether the field's text has been searched and shown.
    bool isCurrent() const { return shownSearch_ == latestSearch_; }

signals:
    // A match was chosen: the path from the root to it.
    void matchChosen(const NodePath& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search(const QString& text);
    void showResult(uint64_t search, browse::FindResult result);
    void choose(int row);
    void place();

    browse::NodeFinder finder_;
    Ref<ZVDNode> root_;
    QLineEdit* field_;
    QTreeWidget* results_;
    QLabel* status_;
    QRect area_;
    std::vector<browse::FindMatch> matches_;
    uint64_t latestSearch_ = 0, shownSearch_ = 0;
};
