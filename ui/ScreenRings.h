// The rings view of a browser screen, shown in the pie's place once the scan
// is done when the window's choice is rings: the screen's node in the centre,
// three levels below it around it. The table stays as it is. A tap on a
// first-ring segment does what a tap on that slice does; a tap further out
// opens the screens down to that node (a file: its folder's screen, the file
// selected).
#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

#include "platform/uikit/PieChartView.h"
#include "platform/uikit/RingChartView.h"
#include "ui/RingLayout.h"

class ZVDViewController;

class ScreenRings : public QObject, public RingChartDelegate {
    Q_OBJECT
public:
    explicit ScreenRings(ZVDViewController* screen);
    ~ScreenRings() override;

    // The window's choice, for every screen: rings in place of the pie.
    static void setRingsChosen(bool on);
    static bool ringsChosen();

    // Shows the rings or the pie as chosen, the rings laid out anew.
    void reload();
    RingChartView* view() const { return view_; }
    const std::vector<RingSegment>& layout() const { return layout_; }
    bool isShown() const;

    void didSelectSegmentAtIndex(RingChartView*, size_t index) override;
    QString toolTipForSegmentAtIndex(RingChartView*, size_t index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    ZVDViewController* screen_;
    QPointer<PieChartView> chart_;
    const QObject* chartObject_ = nullptr; // compared only, never followed
    QPointer<RingChartView> view_;
    std::vector<RingSegment> layout_;
};
