// The "Changes" view: what grew since the earlier scan (--compare), the
// nodes that grew most across the whole tree, largest growth first.
#pragma once

#include <vector>

#include "export/ScanComparison.h"

class QDialog;
class QWidget;

// Opens the view in a window of its own over parent (it goes when closed).
QDialog* showChangesView(QWidget* parent, const std::vector<ScanComparison::Growth>& grown);
