// The library's own result codes: one list, from which the enum, the name
// lookup and the text lookup are generated, so that a code, its C++ name and
// its explanation cannot drift apart.
//
// Every code is a six-digit negative number in -600000..-699999, except
// kErrMuxOutput, whose seven digits callers already know (it classifies as
// no family); a six-digit code's
// hundreds, read without sign, are its family (classifyErrorCode gives them
// as the category): -6000xx the gateway and its services, -6001xx the network
// layer. A subsystem that needs codes of its own appends a family block here,
// one X(name, code, text) line per code. The texts are short English for logs
// and developers; the platform's own codes and their Chinese texts live in the
// error-text tables (error_text_table.h) instead.
//
// Thread safety: everything here is constant; call it from any thread.
#pragma once

#include <cstdint>

// clang-format off
#define ZEL_RESULT_CODE_LIST(X)                                                                       \
  /* Gateway and its services (-6000xx). */                                                           \
  X(kErrServiceNotFound,       -600000, "no service bears the request's service key")                 \
  X(kErrUnsupportedRequest,    -600001, "the service does not accept this kind of request")           \
  X(kErrNoRequestTarget,       -600002, "the request names no device key or target")                  \
  X(kErrEmptyResponseBody,     -600003, "the response has no body")                                   \
  X(kErrInvalidJson,           -600004, "the body is not valid JSON, or a JSON value was discarded")  \
  X(kErrMalformedResponse,     -600005, "the response lacks an expected member or has a wrong type")  \
  X(kErrServiceGone,           -600007, "the service that should complete the request is gone")       \
  X(kErrNoDeviceContext,       -600008, "no device context could be had for the request's key")       \
  X(kErrRequestCancelled,      -600009, "the request was cancelled or can never be dispatched")       \
  X(kErrBodyNotUtf8,           -600010, "the request body is not valid UTF-8 and was not sent")       \
  /* Network layer: runners, transports, HTTP and CoAP clients (-6001xx). */                          \
  X(kErrNoNetworkRunner,       -600101, "no network runner could be started, or option unsupported")  \
  X(kErrLookupPending,         -600102, "a name lookup is pending")                                   \
  X(kErrTimedOut,              -600103, "the connection or read timed out")                           \
  X(kErrWouldBlock,            -600104, "nothing to read now, or an exchange is already running")     \
  X(kErrTransportSetup,        -600105, "a socket, buffer event or TLS layer could not be set up")    \
  X(kErrNameResolution,        -600106, "the name lookup failed or gave no usable address")           \
  X(kErrConnectFailed,         -600107, "the connection failed and no further address is left")       \
  X(kErrTlsHandshake,          -600108, "the TLS handshake failed")                                   \
  X(kErrSendFailed,            -600109, "the bytes could not be sent or queued")                      \
  X(kErrReceiveFailed,         -600110, "the received bytes could not be read or buffered")           \
  X(kErrConnectionClosed,      -600111, "the peer closed or reset the connection")                    \
  X(kErrConnectSetup,          -600112, "the connection failed while it was being set up")            \
  X(kErrBufferFull,            -600113, "the buffer has no room")                                     \
  X(kErrNotConnected,          -600114, "the client is not connected or already closed")              \
  X(kErrBindFailed,            -600115, "no local socket could be bound")                             \
  X(kErrChunkedBody,           -600116, "the chunked body could not be buffered")                     \
  X(kErrConnectionBroken,      -600117, "the open connection broke")                                  \
  X(kErrResponseRejected,      -600119, "the response was rejected")                                  \
  X(kErrNoSocketHandover,      -600120, "the transport cannot adopt or give up a UDP socket")         \
  X(kErrUdtSocket,             -600121, "the UDT socket could not be created")                        \
  X(kErrUdtOptions,            -600122, "the UDT options could not be set")                           \
  X(kErrUdtBind,               -600123, "the UDT socket could not be bound to the UDP socket")        \
  X(kErrUdtConnect,            -600124, "the UDT connect failed")                                     \
  X(kErrNoTransport,           -600126, "the client has no transport, context or data to work on")    \
  X(kErrInvalidAddress,        -600127, "the host or port is not valid")                              \
  X(kErrConnectionLost,        -600130, "the connection was lost")                                    \
  X(kErrRunnerNotFound,        -600132, "the client's network runner does not exist")                 \
  X(kErrNoSocket,              -600133, "the client has no socket")                                   \
  X(kErrLocalAddress,          -600134, "the local address cannot be read")                           \
  X(kErrConnectStart,          -600135, "the connection attempt could not be started")                \
  X(kErrEventCreate,           -600136, "an event or timer could not be created")                     \
  X(kErrLookupTimedOut,        -600137, "the name lookup timed out")                                  \
  X(kErrAddressFamily,         -600138, "the address family is neither IPv4 nor IPv6")                \
  X(kErrNetworkDown,           -600139, "the network is down or unreachable, or the link aborted")    \
  X(kErrHttpStatus,            -600142, "the HTTP status is not a success")                           \
  X(kErrNoContext,             -600143, "the client has no transport context")                        \
  X(kErrDataUnconsumed,        -600146, "received bytes were left unconsumed too long")               \
  X(kErrPeerSilent,            -600150, "the peer sent nothing for longer than the read time-out")    \
  X(kErrBufferInit,            -600151, "a buffer could not be initialised")                          \
  X(kErrPoolStopped,           -600152, "the runner pool is stopped")                                 \
  X(kErrCoapErrorAnswer,       -600153, "the CoAP peer answered with a client or server error")         \
  X(kErrUnsafeRequestText,     -600154, "a request line or header would hold CR, LF or NUL")           \
  X(kErrHttpBodyTooLarge,      -600155, "the response body exceeds the size limit")                  \
  X(kErrCoapReset,             -600156, "the CoAP peer reset the request: it would not or could not take it") \
  X(kErrHttpChunkSize,         -600157, "a chunk size line has no hexadecimal size or one above 2^31 - 1") \
  /* QUIC draft-18 engine (-6005xx). */                                                                \
  X(kErrQuicTruncated,          -600501, "a QUIC packet, frame or message is cut short or its lengths disagree") \
  X(kErrQuicMalformed,          -600502, "a QUIC packet, frame or message holds a value it may not hold") \
  X(kErrQuicVersion,            -600503, "the QUIC version is not draft-18, or the peer offers no draft-18") \
  X(kErrQuicFrameType,          -600504, "a QUIC frame type is unknown or not allowed in its packet")  \
  X(kErrQuicDecrypt,            -600505, "a QUIC packet could not be unprotected")                    \
  X(kErrQuicTlsMessage,         -600506, "a TLS handshake message is malformed or out of order")      \
  X(kErrQuicHandshake,          -600507, "the QUIC handshake failed: the ends do not agree")          \
  X(kErrQuicFinished,           -600508, "the peer's TLS Finished does not verify")                   \
  X(kErrQuicRandom,             -600509, "the random source failed")                                  \
  X(kErrQuicSuiteMissing,       -600510, "the Initial packets' cipher suite is not in the context's list") \
  X(kErrQuicKeyExchangeSettings,-600511, "the key exchange's settings are empty or not valid numbers")  \
  X(kErrQuicNoRoom,             -600512, "the datagram array or output buffer has no room")            \
  X(kErrQuicHandshakeTimeout,   -600513, "the QUIC handshake did not complete within its time-out")    \
  X(kErrQuicPacketIgnored,      -600514, "the QUIC packet was ignored")                               \
  X(kErrQuicTransportParameters,-600515, "the QUIC transport parameters are malformed")               \
  X(kErrQuicCrypto,             -600516, "a QUIC key derivation or cipher operation failed")          \
  X(kErrQuicStreamState,        -600517, "the QUIC stream is not open, already open, or its side was reset") \
  X(kErrQuicFlowControl,        -600518, "the QUIC peer sent beyond the credit it was given")         \
  X(kErrQuicIdleTimeout,        -600519, "nothing arrived on the QUIC connection for its idle time-out") \
  X(kErrQuicClosed,             -600520, "the QUIC connection was closed by this end")                \
  X(kErrQuicClosedByPeer,       -600521, "the QUIC peer closed the connection")                       \
  X(kErrQuicStatelessReset,     -600522, "the QUIC peer reset the connection statelessly")            \
  /* P2P context, services and protocols (-6002xx). */                                                \
  X(kErrP2PUnknownServiceKind,  -600201, "the P2P service kind is not one of the five kinds, or a punch packet could not be sent or came for an unknown port") \
  X(kErrP2PHttpStatus,          -600202, "the P2P protocol refused the HTTP status of an answer")      \
  X(kErrP2PConnectTimeout,      -600203, "the P2P service did not connect within its time-out")        \
  X(kErrP2PReplyNotJson,        -600205, "a P2P reply is not JSON or lacks a numeric error_code, the share information is not JSON, or a signalling body could not be built") \
  X(kErrP2PServerInfoIncomplete,-600206, "the P2P server information is incomplete, or the change is refused") \
  X(kErrP2PNoResponse,          -600208, "the P2P protocol's answer has no response record")           \
  X(kErrP2PMissingObject,       -600210, "client or server information, the protocol or an object is missing") \
  X(kErrP2PStreamAuthRefused,   -600213, "the device refused the stream request's credentials twice") \
  X(kErrP2PRelayControlNotSent, -600229, "the relay control request was not written whole")             \
  X(kErrP2PRelayStreamOpen,     -600204, "the relay stream client could not be made or opened")         \
  X(kErrP2PRelayGone,           -600225, "the relay said the stream is gone (410) and no new one came in time") \
  X(kErrP2PRelayVersionMismatch,-600233, "the platform placed the stream on a relay of another version") \
  X(kErrDigestNoScramble,       -600234, "the Digest credential scramble settings are empty")          \
  X(kErrStunNoMappedAddress,    -600235, "the STUN answer is not a binding success with a mapped address") \
  /* Hole punching (-6002xx). */                                                                        \
  X(kErrP2PPunchSendFailed,     -600209, "a punch SYN or ACK could not be sent")                      \
  X(kErrP2PNoPeerWanAddress,    -600218, "the peer's WAN address is not known, so there is nothing to punch") \
  X(kErrP2PNoStunVariables,     -600219, "the hole-punching protocol has no variable block")        \
  X(kErrP2PNoOriginSocket,      -600220, "the socket for an origin punch send is missing")          \
  X(kErrP2PNoHighTtlSocket,     -600221, "the socket for a high-TTL punch send is missing")         \
  X(kErrP2PNoLowTtlSocket,      -600222, "the socket for a low-TTL punch send is missing")          \
  X(kErrP2PNoAckSocket,         -600223, "the socket for a punch ACK is missing")                   \
  X(kErrP2PUnknownPunchSocket,  -600224, "a punch packet arrived on a socket the punch does not know") \
  X(kErrP2PPeerAddressTimeout,  -600226, "the peer addresses were not exchanged within the time-out") \
  X(kErrP2PPunchReadyTimeout,   -600227, "the device did not confirm punch readiness within the time-out") \
  X(kErrP2PPunchDetach,         -600230, "the punched descriptor could not be taken from its socket") \
  X(kErrP2PLocalAddress,        -600236, "the punch socket's local address is IPv6, unreadable or has port 0") \
  /* LAN and multicast pipes. */                                                                  \
  X(kErrP2PMulticastFrame,      -600231, "a multicast frame does not begin with \"$\" or exceeds the frame buffer") \
  X(kErrP2PUnexpectedAnswer,    -600212, "the carrier answered an HTTP response in a stage that expects none") \
  /* Network pipe manager (-6003xx). */                                                              \
  X(kErrPipeManagerStart,       -600301, "the pipe manager thread could not be started, or is not idle") \
  X(kErrNoConnectionKind,       -600302, "the pipe request allows no connection kind")                \
  X(kErrPipeEndedUnreported,    -600305, "the pipe ended without reporting a result")                 \
  X(kErrNoPipe,                 -600306, "no pipe could be created or set up for the request")        \
  X(kErrPipeNothingToUse,       -600307, "the protocol version is unknown, or the record to report is missing") \
  X(kErrRelayVersionUnsupported,-600308, "the device's relay version supports no kind the request allows") \
  X(kErrMissingPipeRecord,      -600309, "the pipe request lacks its stream or device record")      \
  X(kErrNatTypeUnknown,         -600310, "the local NAT type is not known yet, so no hole punch is tried") \
  /* UPnP port mapping (-6004xx). */                                                                  \
  X(kErrUPnPThread,             -600400, "the UPnP worker thread could not be started")                \
  X(kErrUPnPMappingFailed,      -600401, "a UPnP port is above 65535, or the gateway refused both mapping forms") \
  X(kErrUPnPStaleDelete,        -600402, "a stale UPnP port mapping could not be deleted")             \
  X(kErrUPnPNotReady,           -600403, "no UPnP gateway is ready for a port mapping")                \
  X(kErrUPnPNotIdle,            -600404, "the UPnP worker can only start from its initial state")      \
  X(kErrUPnPEmptyName,          -600405, "the UPnP mapping name is empty")                             \
  X(kErrUPnPNoObject,           -600406, "the UPnP manager has no UPnP object")                        \
  /* ICMP TTL probe (-6002xx numbers the probe's callers know). */                                    \
  X(kErrIcmpBadTarget,          -600215, "the TTL probe has no callback, or its target is not an IPv4 address") \
  X(kErrIcmpNoTarget,           -600217, "the TTL probe's precise phase has no target")                \
  /* Device media transport (-6007xx). */                                                         \
  X(kErrNoDeviceBusiness,        -600701, "no device business could take the session")                 \
  X(kErrDeviceResponseTimeout,   -600702, "the device did not answer a command in time")               \
  X(kErrStreamAuthFailed,        -600707, "the device refused the stream's credentials")              \
  X(kErrSessionStartFailed,      -600710, "the session's start could not be sent to the device")      \
  X(kErrStreamRefused1,          -600711, "the device or stream server refused the stream (reason 1)") \
  X(kErrStreamRefused2,          -600712, "the device or stream server refused the stream (reason 2)") \
  X(kErrStreamRefused3,          -600713, "the device or stream server refused the stream (reason 3)") \
  X(kErrStreamRefused4,          -600714, "the device or stream server refused the stream (reason 4)") \
  X(kErrStreamRefused5,          -600715, "the device or stream server refused the stream (reason 5)") \
  X(kErrStreamRefused6,          -600716, "the device or stream server refused the stream (reason 6)") \
  X(kErrStreamRefused7,          -600717, "the device or stream server refused the stream (reason 7)") \
  X(kErrStreamStatus432,         -600726, "the stream server answered status 432")                     \
  X(kErrPlaybackRefused,         -600727, "the stream server refused the playback (status 433)")       \
  X(kErrStreamCipher,            -600721, "the stream's key exchange, encryption or decryption failed") \
  X(kErrMultitransUnparsable,    -600729, "the MULTITRANS stream could not be parsed")                 \
  X(kErrStreamUnparsable,        -600734, "the stream or one of its JSON bodies could not be parsed")  \
  X(kErrPipeRequestFailed,       -600738, "the pipe manager refused the pipe request")                 \
  X(kErrRelaySwitchFailed,       -600740, "the session could not be moved to a relay business")        \
  X(kErrStreamStatusOther,       -600742, "the stream server answered an unexpected status")           \
  X(kErrStartAnswerMalformed,    -600741, "the device's start answer lacked the session id or stream descriptions") \
  X(kErrPausedPlaybackBroken,    -600743, "the pipe of a paused playback broke; it is not rebuilt")    \
  /* Why the device ended a stream (its stream_finish reasons). */                                  \
  X(kErrStreamPermissionDenied,  -600718, "the device ended the stream: permission denied")            \
  X(kErrDevicePasswordChanged,   -600723, "the device ended the stream: its password changed")         \
  X(kErrMediaEncryptChanged,     -600724, "the device ended the stream: its media encryption changed") \
  X(kErrRelayLifetimeExpired,    -600728, "the device ended the stream: the relay lifetime expired")  \
  X(kErrChannelBusy,             -600735, "the device ended the stream: the channel is busy")          \
  X(kErrDeviceUnbound,           -600736, "the device ended the stream: it was unbound")               \
  X(kErrTrustCancelled,          -600737, "the device ended the stream: the trust was cancelled")      \
  X(kErrStreamTimeExpired,       -600744, "the device ended the stream: its time expired")             \
  X(kErrResolutionRestartFailed, -600739, "the pipe could not be restarted for a resolution change")   \
  /* Stream server statuses, media containers (-6008xx). */                                        \
  X(kErrMovedToRelay,            -600803, "the P2P pipe broke; the sessions move to a relay pipe")      \
  X(kErrStreamNotFound,          -600804, "the stream server answered status 404")                     \
  X(kErrStreamUnauthorized,      -600806, "the stream server answered status 401")                     \
  X(kErrStreamUnavailable,       -600807, "the stream server answered status 503")                     \
  X(kErrStreamTooManyRequests,   -600808, "the stream server answered status 429, or the device is overloaded") \
  X(kErrStreamServerError,       -600809, "the stream server answered status 500")                     \
  X(kErrDemux,                  -600815, "the demultiplexer failed or has no input or output")       \
  /* Player engine stages. */                                                                        \
  X(kErrProcessingFailed,       -600822, "a processing chain of the player failed")                  \
  X(kErrNoRenderHandle,         -600826, "a played program has no render handle")                    \
  X(kErrDecoderEnded,           -600829, "a decoder ended by itself while the program played")       \
  X(kErrTalkCapture,            -600818, "the talk audio capture failed and could not be restarted") \
  X(kErrRecordingTooShort,      -600864, "the recording holds nothing worth keeping")                \
  X(kErrWindowUnusable,         -600830, "the display has no window of the given id")                \
  X(kErrSeekBeyondEnd,          -600831, "a seek asked for a time after the end of the played range") \
  /* Recording files of the player engine. */                                                      \
  X(kErrRecordFileOpen,         -600820, "the recording file could not be opened")                   \
  X(kErrRawWriterFailed,        -600821, "the raw-frame file writer failed")                         \
  X(kErrRecordAddress,          -600828, "the recording address was refused")                        \
  X(kErrRawWriterDiskFull,      -600866, "the raw-frame file writer found the disk full")            \
  /* Player engine sources, decoding and snapshot image files. */                                  \
  X(kErrMediaOperationFailed,   -600801, "the media operation failed: no frame, path or data, or the source did not start") \
  X(kErrImagePixelFormat,       -600819, "the frame's pixel format is unset or not the one the writer needs") \
  X(kErrImageSampleCopy,        -600823, "a hardware frame could not be copied into a software frame") \
  X(kErrImageConvert,           -600824, "the image conversion or encoding failed")                  \
  X(kErrImageDiskFull,          -600865, "the disk is full")                                         \
  X(kErrImageNoDirectConvert,   -600867, "a hardware frame cannot be converted directly")            \
  X(kErrImageWrite,             -600868, "the image file could not be written")                      \
  /* Business players. */                                                                   \
  X(kErrMediaStillPlaying,      -600813, "the media is still playing and cannot be started again")   \
  /* The muxers' output failure keeps the seven digits that callers test for. */                    \
  X(kErrMuxOutput,             -6000816, "the muxer's output cannot be started or written")          \
  /* LAN discovery (-6017xx). */                                                                     \
  X(kErrAllDiscoveryProbesFailed, -601701, "every LAN discovery probe that was started failed")
// clang-format on

namespace vutil {

enum ResultCode : int32_t {
  kOk = 0,
#define ZEL_RESULT_CODE_ENUMERATOR(name, code, text) name = (code),
  ZEL_RESULT_CODE_LIST(ZEL_RESULT_CODE_ENUMERATOR)
#undef ZEL_RESULT_CODE_ENUMERATOR
};

// The enumerator's name ("kErrServiceNotFound"; "kOk" for 0), or "" for a
// code that is not in the list. Never null.
const char* resultCodeName(int32_t code);

// The code's short English text ("success" for 0), or "" for a code that is
// not in the list. Never null.
const char* resultCodeText(int32_t code);

}  // namespace vutil
