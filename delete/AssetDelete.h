// Photo removal through the photo library.
#pragma once

#include <string>

// Deletes the photo at a path relative to the media folder
// "/private/var/mobile/Media/": through the photo library when its database
// knows the asset, else by removing the file. True when it was deleted.
bool removePhotoAsset(const std::string& mediaRelativePath);
