// The names of the categories that the classifiers file under and the delete
// kinds decide by: one place for each.
#pragma once

#include <string_view>

namespace category {

inline constexpr std::string_view kROMs = "ROMs";
inline constexpr std::string_view kOthers = "Others";
inline constexpr std::string_view kTemporaryData = "Temporary Data";
inline constexpr std::string_view kLogs = "Logs";
inline constexpr std::string_view kApplicationData = "Application Data";
inline constexpr std::string_view kApplications = "Applications";
inline constexpr std::string_view kCydiaPackages = "Cydia Packages";
inline constexpr std::string_view kMessageAttachments = "Message Attachments";
inline constexpr std::string_view kPhotos = "Photos";
// Below "Message Attachments": the previews, which are not deleted one by one.
inline constexpr std::string_view kPreviews = "Previews";

} // namespace category
