// The browser's table cell: name above, size text beneath in grey, and the
// node's colour as a small circle (the badge) at the right edge.
#pragma once

#include <cstdint>

#include "platform/uikit/UITableView.h"

class ZVDTableViewCell : public UITableViewCell {
    Q_OBJECT
public:
    // The style argument is ignored: the cell is always in the subtitle style.
    ZVDTableViewCell(UITableViewCellStyle style, const QString& reuseIdentifier, QWidget* parent = nullptr);
    const UIColor& nodeColor() const { return nodeColor_; }
    // Stores the colour and redraws the badge.
    void setNodeColor(const UIColor& color);
    UIImageView* nodeColorImageView() const { return nodeColorImageView_; }
    void setNodeColorImageView(UIImageView* view);
    uint8_t circleSize() const { return circleSize_; }
    uint8_t circleStroke() const { return circleStroke_; }

private:
    uint8_t circleSize_;
    uint8_t circleStroke_;
    UIColor nodeColor_;
    UIImageView* nodeColorImageView_;
};
