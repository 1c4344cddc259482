#include "platform/uikit/NSExtensionItem.h"

#include "platform/runtime/Runtime.h"

QVariantMap NSExtensionItem::_matchingDictionaryRepresentation() {
    std::any result =
        runtime::sendMessage(runtime::objc_getClass(className), this, "_matchingDictionaryRepresentation");
    if (const QVariantMap* map = std::any_cast<QVariantMap>(&result)) return *map;
    return {};
}

QVariantMap NSExtensionItem::platformMatchingDictionary(NSExtensionItem* item) {
    QVariantMap m;
    m.insert(QStringLiteral("NSExtensionItemAttributedTitleKey"), item ? item->objectName() : QString());
    m.insert(QStringLiteral("NSExtensionItemAttachmentsKey"), QVariantList());
    return m;
}
