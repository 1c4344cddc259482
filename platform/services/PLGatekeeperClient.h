// The photo library's client: deletes an asset, named by its asset URL, from
// the device file system and the library's database.
#pragma once

#include <functional>
#include <optional>
#include <string>

class PLGatekeeperClient {
public:
    static constexpr const char* className = "PLGatekeeperClient";
    // The answer: success, and an error text when there was one.
    using Handler = std::function<void(bool success, const std::optional<std::string>& error)>;

    static PLGatekeeperClient* sharedInstance();
    // Finds the asset of the URL's id (assets-library://asset/?id=UUID) in
    // the library's database (ZASSET or ZGENERICASSET), removes its row and
    // the rows that name it in one transaction, and once that is committed
    // its file and its thumbnail folder; calls the handler once, on another
    // thread. Nothing of the tree's schema (triggers, views) runs.
    void deleteAssetWithURL(const std::string& assetURL, Handler handler);
};
