// Whole device trees as devices of each system version lay them out: the
// system version file, an app in that version's app layout, a photo library
// of that version with two photos, a message attachment in that version's
// messages database, and two dpkg packages of the device's architecture in
// the classic or the rootless database.
#pragma once

#include <plist/plist.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "support/DevicePackages.h"
#include "support/PhotoLibraries.h"
#include "support/SqliteFile.h"
#include "support/TempTree.h"

enum class AppLayout {
    Legacy,          // bundle and data in /private/var/mobile/Applications/<id>/ (up to 7)
    Containers,      // /private/var/mobile/Containers/{Bundle,Data}/Application/<id>/ (8)
    SystemContainers // bundles in /private/var/containers/Bundle/Application/<id>/ (9 on)
};

// The columns of sms.db's attachment table that each era added to the first.
enum class MessagesSchema {
    Early,    // up to 9: ROWID ... total_bytes
    Stickers, // 10 to 13: stickers, attribution, hidden attachments, cloud sync
    Current,  // 14 on: the original guid, the second sync record, sensitive content
};

struct DeviceLayout {
    const char* name;
    const char* systemVersion;
    AppLayout apps;
    const char* photoLibrary; // a photoLibraryVersions() name
    MessagesSchema messages;
    const char* architecture;
    bool rootless;
};

inline const std::vector<DeviceLayout>& deviceLayouts() {
    static const std::vector<DeviceLayout> layouts{
        {"iOS7Legacy", "7.1.2", AppLayout::Legacy, "iOS7", MessagesSchema::Early, "iphoneos-arm", false},
        {"iOS8Containers", "8.4.1", AppLayout::Containers, "iOS8", MessagesSchema::Early, "iphoneos-arm",
         false},
        {"iOS11", "11.4.1", AppLayout::SystemContainers, "iOS11", MessagesSchema::Stickers, "iphoneos-arm",
         false},
        {"iOS16Rootless", "16.1.1", AppLayout::SystemContainers, "iOS16", MessagesSchema::Current,
         "iphoneos-arm64", true},
    };
    return layouts;
}

// What a layout's tree must give: files' category paths, and the deletes
// with what each removes and what it leaves.
struct LayoutExpectations {
    std::vector<std::pair<std::string, std::string>> categories; // device path -> category path
    struct Delete {
        std::string categoryPath;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    std::vector<Delete> deletes;
};

inline void writeBinaryPlist(const TempTree& tree, const std::string& devicePath,
                             const std::vector<std::pair<const char*, std::string>>& strings) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : strings)
        plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
    tree.write(devicePath, foundation::PropertyList(dict).binary());
}

inline LayoutExpectations writeDeviceLayout(const TempTree& tree, const DeviceLayout& layout) {
    LayoutExpectations want;
    tree.deviceLayout();
    writeBinaryPlist(tree, "/System/Library/CoreServices/SystemVersion.plist",
                     {{"ProductBuildVersion", "0A000"}, {"ProductVersion", layout.systemVersion}});

    // The app: "Notes Plus", org.example.notes.
    const std::string metadataFile = "/.com.apple.mobile_container_manager.metadata.plist";
    std::string bundleContainer, dataContainer;
    std::vector<std::pair<const char*, std::string>> info{{"CFBundleIdentifier", "org.example.notes"},
                                                          {"CFBundleExecutable", "Notes"}};
    switch (layout.apps) {
    case AppLayout::Legacy:
        bundleContainer = dataContainer =
            "/private/var/mobile/Applications/1A1A2B2B-0000-4000-8000-00000000000A";
        info.emplace_back("CFBundleDisplayName", "Notes Plus");
        break;
    case AppLayout::Containers:
        // Named by its store metadata: the bundle look-up of this layout
        // finds no bundle in the older layout's folder.
        bundleContainer =
            "/private/var/mobile/Containers/Bundle/Application/2B2B3C3C-0000-4000-8000-00000000000B";
        writeBinaryPlist(tree, bundleContainer + "/iTunesMetadata.plist", {{"itemName", "Notes Plus"}});
        break;
    case AppLayout::SystemContainers:
        bundleContainer = "/private/var/containers/Bundle/Application/3C3C4D4D-0000-4000-8000-00000000000C";
        info.emplace_back("CFBundleName", "Notes Plus");
        break;
    }
    if (layout.apps != AppLayout::Legacy) {
        dataContainer =
            "/private/var/mobile/Containers/Data/Application/4D4D5E5E-0000-4000-8000-00000000000D";
        writeBinaryPlist(tree, dataContainer + metadataFile,
                         {{"MCMMetadataIdentifier", "org.example.notes"}});
    }
    writeBinaryPlist(tree, bundleContainer + "/Notes.app/Info.plist", info);
    tree.file(bundleContainer + "/Notes.app/Notes", 300);
    tree.file(dataContainer + "/Documents/notes.db", 40);
    want.categories.emplace_back(bundleContainer + "/Notes.app/Notes",
                                 "Applications/Notes Plus/Notes.app/Notes");
    want.categories.emplace_back(dataContainer + "/Documents/notes.db",
                                 "Application Data/Notes Plus/Documents/notes.db");

    // The photos.
    const PhotoLibraryVersion& photos = photoLibraryVersion(layout.photoLibrary);
    writePhotoLibrary(tree, photos,
                      {{1, "7A4C2B0E1D3F4A5B8C6D9E0F1A2B3C4D", "DCIM/100APPLE", "IMG_0001.JPG"},
                       {2, "0F1E2D3C4B5A69788796A5B4C3D2E1F0", "DCIM/100APPLE", "IMG_0002.JPG"}});
    const std::string camera = "/private/var/mobile/Media/DCIM/100APPLE/";
    want.categories.emplace_back(camera + "IMG_0001.JPG", "Photos/100APPLE/IMG_0001.JPG");

    // A message attachment, named in sms.db as the device names it.
    std::string columns =
        "ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, created_date "
        "INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type "
        "TEXT, transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, "
        "transfer_name TEXT, total_bytes INTEGER DEFAULT 0";
    if (layout.messages != MessagesSchema::Early)
        columns += ", is_sticker INTEGER DEFAULT 0, sticker_user_info BLOB, attribution_info BLOB, "
                   "hide_attachment INTEGER DEFAULT 0, ck_sync_state INTEGER DEFAULT 0, "
                   "ck_server_change_token_blob BLOB DEFAULT NULL, ck_record_id TEXT DEFAULT NULL";
    if (layout.messages == MessagesSchema::Current)
        columns += ", original_guid TEXT UNIQUE NOT NULL, sr_ck_sync_state INTEGER DEFAULT 0, "
                   "sr_ck_server_change_token_blob BLOB DEFAULT NULL, sr_ck_record_id TEXT DEFAULT NULL, "
                   "is_commsafety_sensitive INTEGER DEFAULT 0";
    const std::string attachmentFolder =
        "/private/var/mobile/Library/SMS/Attachments/3c/12/6F1D2E3C-0000-4000-8000-0000000000AA";
    std::string row =
        layout.messages == MessagesSchema::Current
            ? "(guid, original_guid, filename, uti, mime_type, transfer_name, total_bytes) VALUES "
              "('6F1D2E3C-0000-4000-8000-0000000000AA', '6F1D2E3C-0000-4000-8000-0000000000AA', "
            : "(guid, filename, uti, mime_type, transfer_name, total_bytes) VALUES "
              "('6F1D2E3C-0000-4000-8000-0000000000AA', ";
    row += "'~/Library/SMS/Attachments/3c/12/6F1D2E3C-0000-4000-8000-0000000000AA/IMG_0003.JPG', "
           "'public.jpeg', 'image/jpeg', 'Beach.jpeg', 25)";
    tree.dir("/private/var/mobile/Library/SMS");
    execSql(tree.host("/private/var/mobile/Library/SMS/sms.db"),
            "CREATE TABLE attachment (" + columns + "); INSERT INTO attachment " + row + ";");
    tree.file(attachmentFolder + "/IMG_0003.JPG", 25);
    want.categories.emplace_back(attachmentFolder + "/IMG_0003.JPG", "Message Attachments/Beach.jpeg");

    // The packages: curl and zsh, of the device's architecture.
    TempTree debs;
    std::string prefix = layout.rootless ? "/var/jb" : "";
    std::vector<std::string> built;
    for (const char* name : {"curl", "zsh"}) {
        PackageFields package;
        package.name = name;
        package.architecture = layout.architecture;
        package.files = {prefix + "/usr/bin/" + name};
        built.push_back(buildPackage(debs.root(), package));
    }
    std::string onDevice = "";
    if (layout.rootless) {
        rootlessLayout(tree);
        installRootlessDebs(tree, built);
        onDevice = kRootlessPrefix;
    } else {
        installDebs(tree, built);
    }
    want.categories.emplace_back(onDevice + "/usr/bin/curl",
                                 "Cydia Packages/curl" + onDevice + "/usr/bin/curl");
    want.categories.emplace_back(onDevice + "/usr/bin/zsh", "Cydia Packages/zsh" + onDevice + "/usr/bin/zsh");

    std::vector<std::string> appGone{bundleContainer};
    if (layout.apps != AppLayout::Legacy) appGone.push_back(dataContainer);
    want.deletes = {
        {"Photos/100APPLE/IMG_0001.JPG",
         {camera + "IMG_0001.JPG", std::string(kPhotoThumbnails) + "DCIM/100APPLE/IMG_0001.JPG"},
         {camera + "IMG_0002.JPG", std::string(kPhotoThumbnails) + "DCIM/100APPLE/IMG_0002.JPG/5005.JPG"}},
        {"Applications/Notes Plus", appGone, {}},
        {"Message Attachments/Beach.jpeg", {attachmentFolder}, {"/private/var/mobile/Library/SMS/sms.db"}},
        {"Cydia Packages/curl",
         {onDevice + "/usr/bin/curl"},
         layout.rootless ? std::vector<std::string>{onDevice + "/usr/bin/zsh", "/private/var/jb"}
                         : std::vector<std::string>{"/usr/bin/zsh"}},
    };
    return want;
}
