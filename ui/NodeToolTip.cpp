#include "ui/NodeToolTip.h"

#include <cstdint>
#include <string>

#include "model/SizeText.h"
#include "platform/foundation/NumberFormatter.h"

namespace {

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString toolTipForNodes(const browse::BrowserModel& model, const std::vector<Ref<ZVDNode>>& nodes,
                        const QString& name) {
    Ref<ZVDNode> parent = model.shownNode();
    if (!parent || nodes.empty()) return QString();
    uint64_t size = 0, files = 0;
    for (const Ref<ZVDNode>& n : nodes) {
        size += n->size();
        files += model.filesBelow(*n);
    }
    double share = model.shareOfShown(size);
    QString shareText =
        QString::number(share, 'f', 1).replace(QLatin1Char('.'), text(foundation::userDecimalMark()));
    QString filesText = files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
    return QStringLiteral("<b>%1</b><br>%2<br>%3% of %4<br>%5")
        .arg(name.toHtmlEscaped(), text(sizeText(size)), shareText, text(parent->name()).toHtmlEscaped(),
             filesText);
}

} // namespace

QString toolTipForRow(const browse::BrowserModel& model, long row) {
    return model.doneScan() ? toolTipForNode(model, model.nodeAtRow(row)) : QString();
}

QString toolTipForSlice(const browse::BrowserModel& model, size_t slice) {
    if (!model.doneScan()) return QString();
    std::vector<Ref<ZVDNode>> nodes = model.nodesOfSlice(slice);
    if (nodes.empty()) return QString();
    return slice < browse::BrowserModel::kRemainder ? toolTipForNode(model, nodes[0])
                                                    : toolTipForRemainder(model, nodes);
}

QString toolTipForNode(const browse::BrowserModel& model, const Ref<ZVDNode>& node) {
    return node ? toolTipForNodes(model, {node}, text(node->name())) : QString();
}

QString toolTipForRemainder(const browse::BrowserModel& model, const std::vector<Ref<ZVDNode>>& nodes) {
    return toolTipForNodes(model, nodes, QStringLiteral("%1 more items").arg(nodes.size()));
}
