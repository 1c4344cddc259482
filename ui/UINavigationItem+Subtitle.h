// The Subtitle category of UINavigationItem: a centred two-line title view,
// the item's title in bold above a smaller subtitle.
#pragma once

#include <QString>

#include "platform/uikit/UIViewController.h"

namespace Subtitle {

// Stores the subtitle and rebuilds the item's title view from the item's
// current title and the subtitle.
void setSubtitle(UINavigationItem* item, const QString& subtitle);
QString subtitle(const UINavigationItem* item);

} // namespace Subtitle
