#pragma once

namespace velmora::data {

// The `message` texts of a JsonResponse that clients recognise by their words.
namespace ResponseMessage {
inline constexpr const char* kMissingOrInvalidParameters = "Missing or invalid parameters";
inline constexpr const char* kEmailNotFound = "Email not found";
inline constexpr const char* kTrackLimitReached = "Track limit reached";
inline constexpr const char* kTrackParsingError = "Track parsing error";
inline constexpr const char* kReceivedTracks = "Received tracks";
} // namespace ResponseMessage

// The values of JsonResponse `status`.
namespace ResponseStatus {
inline constexpr const char* kSuccess = "success";
inline constexpr const char* kError = "error";
} // namespace ResponseStatus

} // namespace velmora::data
