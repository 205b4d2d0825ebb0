// The constant texts the media code shares (content types and session words
// of the device streams, stream header names, the recording URI scheme, the
// device command envelope kinds, the log tags of the codec classes), the
// pixel-format widening table of the camera's packed raw formats, and the
// display-adapter flag. Each is defined once, built before first use and
// read-only afterwards, so any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vmedia {

// Stream content types and session words.
inline const std::string kContentTypeVideoMp2t = "video/mp2t";
inline const std::string kContentTypeAudioMp2t = "audio/mp2t";
inline const std::string kContentTypeAudioAlaw = "audio/alaw";
inline const std::string kContentTypeImageJpeg = "image/jpeg";
inline const std::string kContentTypeImageAvc = "image/avc";
inline const std::string kContentTypeImageHevc = "image/hevc";
inline const std::string kContentTypeHttpHeader = "text/http-header";
inline const std::string kContentTypeVideoRtp = "video/rtp";
inline const std::string kContentTypeImagePng = "image/png";
inline const std::string kContentTypeMultipartMixed = "multipart/mixed";
inline const std::string kBoundaryParameter = "boundary=";
inline const std::string kClientStreamBoundary = "--client-stream-boundary--";
inline const std::string kContentTypeJson = "application/json";
inline const std::string kServerTypeDevice = "device";
inline const std::string kServerTypeMediaServer = "mediaServer";

// Stream header names.
inline const std::string kHeaderContentType = "Content-Type";
inline const std::string kHeaderContentLength = "Content-Length";
inline const std::string kHeaderSessionId = "X-Session-Id";
inline const std::string kHeaderIfEncrypt = "X-If-Encrypt";
inline const std::string kHeaderDataWindowSize = "X-Data-Window-Size";
inline const std::string kHeaderDataReceived = "X-Data-Received";
inline const std::string kHeaderDataSequence = "X-Data-Sequence";
inline const std::string kHeaderHandshake = "X-Handshake";
inline const std::string kHeaderClientModel = "X-Client-Model";
inline const std::string kHeaderClientUuid = "X-Client-UUID";
inline const std::string kHeaderWwwAuthenticate = "WWW-Authenticate";
inline const std::string kHeaderKeyExchange = "Key-Exchange";

// A recording target must contain it; the file path follows it.
inline const std::string kFileUriScheme = "file://";

// Device command envelope kinds ("type" values).
inline const std::string kCommandTypeRequest = "request";
inline const std::string kCommandTypeNotification = "notification";

// Log tags of the codec classes.
inline const std::string kTagDecoderMFT = "DecoderMFT";
inline const std::string kTagDecodeFFmpeg = "DecodeFFmpeg";
inline const std::string kTagEncoderFFmpeg = "EncoderFFmpeg";

// The content-type kind of a stream: 1 "video/mp2t" ... 9 "image/png" in
// the order above; 0 for any other text. The comparison is exact (letter
// case and parameters included).
int contentTypeKind(const std::string& contentType);

// Widening of a packed raw camera format into its 16-bit little-endian form.
// conversion 0: each 16-bit sample << 6; 1: << 4; 2 and 3: every 3 bytes
// b0 b1 b2 become two 16-bit samples (10-bit and 12-bit packing).
struct PixelWidening {
  int32_t conversion;
  int32_t target;  // own format code of the result
};

// Source own format -> widening; formats not in it are not widened.
const std::map<int32_t, PixelWidening>& pixelWideningTable();
// The entry for a source format, null when it is not widened.
const PixelWidening* findPixelWidening(int32_t source);

// True when the machine has an AMD display adapter (the DXVA display then
// asks for YUY2 surfaces only). Computed once; platform override in tests.
bool amdDisplayAdapter();

}  // namespace vmedia
