// The extension item of the platform (system version 8 and later). Its
// matching dictionary is asked for through the class run time, so an exchanged
// implementation answers in place of the platform's own.
#pragma once

#include <QObject>
#include <QVariantMap>

class NSExtensionItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static constexpr const char* className = "NSExtensionItem";
    // Sends _matchingDictionaryRepresentation to this item.
    QVariantMap _matchingDictionaryRepresentation();
    // The platform's own implementation.
    static QVariantMap platformMatchingDictionary(NSExtensionItem* item);
};
