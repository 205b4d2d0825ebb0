// Small protocol helpers the transport shares with the players: the version
// comparisons that choose the stream framing and request forms, the content
// type and media type mappings, and the two tables that turn server and
// device status codes into this library's result codes.
//
// Version texts are compared by their first three characters only, as text
// ("2.0x" equals "2.0"; "2" is below "2.0"), which is how devices write them.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace vmedia::transport {

// The stream framing a device speaks: 4 MULTITRANS (at least "2.0"), 1 plain
// HTTP (below "1.0"), else 3 multipart with JSON commands. Not the P2P
// parameters' version code, which the pipe manager derives on its own rule.
int32_t streamVersionCode(std::string_view version);
bool versionAtLeastOne(std::string_view version);
// At least "1.1" and below "2.0": the playback start takes its second form.
bool isPlayback2Version(std::string_view version);

// 1 to 9 for the stream content types devices announce, 0 for any other text.
int32_t contentTypeCode(std::string_view contentType);

// The media type of a pipe request for a session type: 0 to 3.
int32_t playTypeClass(int32_t sessionType);

// A failed pipe build's code with its sub-code, or a MULTITRANS status.
int32_t statusToError(uint32_t status, uint32_t subCode);
// An error code in a device's command response.
int32_t deviceErrorToCode(int32_t deviceError);

}  // namespace vmedia::transport
