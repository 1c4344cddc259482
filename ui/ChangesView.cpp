#include "ui/ChangesView.h"

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QString>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "export/ReportText.h"
#include "model/SizeText.h"

namespace {
QString text(const std::string& s) {
    return QString::fromStdString(lineText(s));
}
} // namespace

QDialog* showChangesView(QWidget* parent, const std::vector<ScanComparison::Growth>& grown) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("changesView"));
    dialog->setWindowTitle(QStringLiteral("Changes"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(grown.empty() ? QStringLiteral("Nothing grew since the earlier scan.")
                                           : QStringLiteral("What grew most since the earlier scan:"),
                             dialog);
    layout->addWidget(label);
    auto* list = new QTreeWidget(dialog);
    list->setObjectName(QStringLiteral("changesList"));
    list->setRootIsDecorated(false);
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("Size"), QStringLiteral("Category")});
    for (const ScanComparison::Growth& g : grown) {
        auto* row = new QTreeWidgetItem(list);
        row->setText(0, text(changeText(g.before, g.size)));
        row->setText(1, text(sizeText(g.size)));
        row->setText(2, text(g.path));
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(list);
    dialog->resize(640, 420);
    dialog->show();
    return dialog;
}
