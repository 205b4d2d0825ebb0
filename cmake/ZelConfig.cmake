# The one configuration record: what the library fixes at build time or
# leaves to the deployment lands, from cache variables, in one generated
# header, ${PROJECT_BINARY_DIR}/generated/zel_build_config.h, which
# foundation/build_config.cc reads. Include it once after the options:
#
#   include(ZelConfig)
#
# ZEL_TLS_TRUST: the TLS trust table, a list of PATTERN=PEMFILE items in the
#   order the contexts are built. A pattern is "*." + domain (any host under
#   the domain), "*" + domain (the domain and any host under it) or a plain
#   host name (that host only). A PEM file may hold several root
#   certificates; each becomes one root of the pattern, in file order, and a
#   pattern named twice collects the roots of both items.
#   The default trusts only the simulated platform's CA, made here once per
#   build folder.
# ZEL_ENDPOINT_<NAME>_HOST / _PORT: the four cloud endpoints, NAME one of
#   CLOUD_API (the cloud API back-end), PRODUCT_CLOUD (the product cloud and
#   its device passthrough), DEVICE_CLOUD (the device cloud) and
#   PRODUCT_BASIC_CLOUD (the product basic cloud). A host is a bare host name
#   (the services put "https://" in front). The defaults reach the simulated
#   platform on loopback ("localhost", which the trust table covers) at one
#   fixed port, so that a program run under `./dev.sh sim` needs no changes.
# ZEL_SCHEME1_ACCESS_KEY / ZEL_SCHEME1_SECRET_KEY: the access-key pair the
#   basic cloud service signs with, two GUID texts (8-4-4-4-12 lower-case hex
#   digits), or both empty. No value is built in: the default is empty.
# ZEL_ENDPOINT_STATISTICS_HOST / _PORT: the statistics log server (HTTPS).
#   The default is the simulated platform's statistics service on loopback,
#   at a port of its own next to the cloud's.
# ZEL_STATISTICS_APP_KEY: the data statistics' application key, 32 lower-case
#   hex digits, or empty. No value is built in: the default is empty.
# ZEL_DIGEST_SCRAMBLE_KEY / _FILLER / _TABLE: the texts LAN devices scramble
#   their password with before Digest (a 15-byte key, one filler byte, a
#   255-byte table), each written as lower-case hex digits (30, 2 and 510),
#   all three or none. They must equal the devices' own values; none is
#   built in, so the default is empty and Digest answers are refused.
# ZEL_LOG_MIN_LEVEL: the logger's minimum level, 0 (verbose) to 4 (error).
#   A line below it is dropped before anything is formatted. The default, 1,
#   drops the verbose lines only; a deployment raises it to 2 to drop the
#   debug lines too.

find_program(ZEL_OPENSSL_EXECUTABLE openssl)

set(ZEL_SIM_CA_DIR "${PROJECT_BINARY_DIR}/sim-ca")
# The simulated platform's CA: made once per build folder, never committed.
# Its key stays in the build folder, where the simulated platform issues its
# server certificates from it; only the certificate is embedded.
if(NOT EXISTS "${ZEL_SIM_CA_DIR}/ca.pem" OR NOT EXISTS "${ZEL_SIM_CA_DIR}/ca.key")
  if(NOT ZEL_OPENSSL_EXECUTABLE)
    message(FATAL_ERROR "The openssl command is needed to make the simulated platform's CA")
  endif()
  file(MAKE_DIRECTORY "${ZEL_SIM_CA_DIR}")
  execute_process(
    COMMAND "${ZEL_OPENSSL_EXECUTABLE}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
            -keyout "${ZEL_SIM_CA_DIR}/ca.key" -out "${ZEL_SIM_CA_DIR}/ca.pem" -days 3650 -sha256
            -subj "/O=ZEL Simulated Platform/CN=ZEL Simulated Platform Root CA"
            -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign"
    RESULT_VARIABLE _zel_ca_result
    OUTPUT_QUIET ERROR_VARIABLE _zel_ca_error)
  if(NOT _zel_ca_result EQUAL 0)
    file(REMOVE "${ZEL_SIM_CA_DIR}/ca.key" "${ZEL_SIM_CA_DIR}/ca.pem")
    message(FATAL_ERROR "Making the simulated platform's CA failed: ${_zel_ca_error}")
  endif()
  file(CHMOD "${ZEL_SIM_CA_DIR}/ca.key" PERMISSIONS OWNER_READ OWNER_WRITE)
endif()

# The simulated world's films (its device's live bars and its recordings):
# made once per build folder by ffmpeg, so that no simulated platform a test
# starts encodes them before its first live view. Made again only when the
# film's recipe or the ffmpeg binary changed.
set(ZEL_SIM_MEDIA_DIR "${PROJECT_BINARY_DIR}/sim-media")
execute_process(
  COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tests/sim/sim_relay.py" --make-films "${ZEL_SIM_MEDIA_DIR}"
  RESULT_VARIABLE _zel_films_result
  OUTPUT_QUIET ERROR_VARIABLE _zel_films_error)
if(NOT _zel_films_result EQUAL 0)
  message(FATAL_ERROR "Making the simulated world's films failed: ${_zel_films_error}")
endif()

set(ZEL_TLS_TRUST "*.zelsim.test=${ZEL_SIM_CA_DIR}/ca.pem;localhost=${ZEL_SIM_CA_DIR}/ca.pem"
    CACHE STRING "TLS trust table: PATTERN=PEMFILE items (see cmake/ZelConfig.cmake)")

set(_zel_rows "")
foreach(_zel_item IN LISTS ZEL_TLS_TRUST)
  string(FIND "${_zel_item}" "=" _zel_eq)
  if(_zel_eq LESS 1)
    message(FATAL_ERROR "ZEL_TLS_TRUST item '${_zel_item}' is not PATTERN=PEMFILE")
  endif()
  string(SUBSTRING "${_zel_item}" 0 ${_zel_eq} _zel_pattern)
  math(EXPR _zel_file_at "${_zel_eq} + 1")
  string(SUBSTRING "${_zel_item}" ${_zel_file_at} -1 _zel_file)
  if(NOT EXISTS "${_zel_file}")
    message(FATAL_ERROR "ZEL_TLS_TRUST: no file ${_zel_file} for pattern ${_zel_pattern}")
  endif()
  if(_zel_pattern MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ZEL_TLS_TRUST: pattern '${_zel_pattern}' holds a quote or backslash")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zel_file}")
  file(READ "${_zel_file}" _zel_pem)
  # Base64 holds no '-', so each match is exactly one certificate.
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" _zel_certs "${_zel_pem}")
  if(NOT _zel_certs)
    message(FATAL_ERROR "ZEL_TLS_TRUST: ${_zel_file} holds no PEM certificate")
  endif()
  foreach(_zel_cert IN LISTS _zel_certs)
    string(APPEND _zel_rows "  {\"${_zel_pattern}\", R\"zelpem(${_zel_cert}\n)zelpem\"},\n")
  endforeach()
endforeach()

set(ZEL_SIM_PORT 18443)
set(_zel_endpoint_names CLOUD_API PRODUCT_CLOUD DEVICE_CLOUD PRODUCT_BASIC_CLOUD)
set(_zel_endpoint_rows "")
foreach(_zel_name IN LISTS _zel_endpoint_names)
  set(ZEL_ENDPOINT_${_zel_name}_HOST "localhost" CACHE STRING "Host name of the ${_zel_name} endpoint")
  set(ZEL_ENDPOINT_${_zel_name}_PORT "${ZEL_SIM_PORT}" CACHE STRING "Port of the ${_zel_name} endpoint")
  set(_zel_host "${ZEL_ENDPOINT_${_zel_name}_HOST}")
  set(_zel_port "${ZEL_ENDPOINT_${_zel_name}_PORT}")
  # A host name of letters, digits, '-' and '.', or a bracketed IPv6 literal:
  # nothing that could break the generated text or a request line.
  if(NOT _zel_host MATCHES "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$")
    message(FATAL_ERROR "ZEL_ENDPOINT_${_zel_name}_HOST '${_zel_host}' is not a host name")
  endif()
  if(NOT _zel_port MATCHES "^[0-9]+$" OR _zel_port LESS 1 OR _zel_port GREATER 65535)
    message(FATAL_ERROR "ZEL_ENDPOINT_${_zel_name}_PORT '${_zel_port}' is not a port (1 to 65535)")
  endif()
  string(APPEND _zel_endpoint_rows "  {\"${_zel_host}\", ${_zel_port}},\n")
endforeach()

set(ZEL_ENDPOINT_STATISTICS_HOST "localhost" CACHE STRING "Host name of the statistics log server")
math(EXPR _zel_stats_port_default "${ZEL_SIM_PORT} + 1")
set(ZEL_ENDPOINT_STATISTICS_PORT "${_zel_stats_port_default}" CACHE STRING "Port of the statistics log server")
if(NOT ZEL_ENDPOINT_STATISTICS_HOST MATCHES "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$")
  message(FATAL_ERROR "ZEL_ENDPOINT_STATISTICS_HOST '${ZEL_ENDPOINT_STATISTICS_HOST}' is not a host name")
endif()
if(NOT ZEL_ENDPOINT_STATISTICS_PORT MATCHES "^[0-9]+$" OR ZEL_ENDPOINT_STATISTICS_PORT LESS 1
   OR ZEL_ENDPOINT_STATISTICS_PORT GREATER 65535)
  message(FATAL_ERROR "ZEL_ENDPOINT_STATISTICS_PORT '${ZEL_ENDPOINT_STATISTICS_PORT}' is not a port (1 to 65535)")
endif()
set(ZEL_STATISTICS_APP_KEY "" CACHE STRING "Application key of the data statistics (32 lower-case hex digits, or empty)")
string(REPEAT "[0-9a-f]" 32 _zel_hex32)
if(NOT "${ZEL_STATISTICS_APP_KEY}" STREQUAL "" AND NOT "${ZEL_STATISTICS_APP_KEY}" MATCHES "^${_zel_hex32}$")
  message(FATAL_ERROR "ZEL_STATISTICS_APP_KEY is not 32 lower-case hex digits")
endif()

set(ZEL_LOG_MIN_LEVEL "1" CACHE STRING "Logger's minimum level: 0 verbose, 1 debug, 2 info, 3 warning, 4 error")
if(NOT ZEL_LOG_MIN_LEVEL MATCHES "^[0-4]$")
  message(FATAL_ERROR "ZEL_LOG_MIN_LEVEL '${ZEL_LOG_MIN_LEVEL}' is not a level from 0 to 4")
endif()

set(ZEL_SCHEME1_ACCESS_KEY "" CACHE STRING "Access key of signing scheme 1 (a GUID text, or empty)")
set(ZEL_SCHEME1_SECRET_KEY "" CACHE STRING "Secret key of signing scheme 1 (a GUID text, or empty)")
# CMake's regular expressions have no {n}: the groups are spelled out.
string(REPEAT "[0-9a-f]" 4 _zel_hex4)
string(REPEAT "[0-9a-f]" 8 _zel_hex8)
string(REPEAT "[0-9a-f]" 12 _zel_hex12)
set(_zel_guid "^${_zel_hex8}-${_zel_hex4}-${_zel_hex4}-${_zel_hex4}-${_zel_hex12}$")
foreach(_zel_key ZEL_SCHEME1_ACCESS_KEY ZEL_SCHEME1_SECRET_KEY)
  if(NOT "${${_zel_key}}" STREQUAL "" AND NOT "${${_zel_key}}" MATCHES "${_zel_guid}")
    message(FATAL_ERROR "${_zel_key} is not a GUID text (8-4-4-4-12 lower-case hex digits)")
  endif()
endforeach()
if(("${ZEL_SCHEME1_ACCESS_KEY}" STREQUAL "") AND NOT ("${ZEL_SCHEME1_SECRET_KEY}" STREQUAL ""))
  message(FATAL_ERROR "ZEL_SCHEME1_ACCESS_KEY and ZEL_SCHEME1_SECRET_KEY are set together or not at all")
endif()
if(NOT ("${ZEL_SCHEME1_ACCESS_KEY}" STREQUAL "") AND ("${ZEL_SCHEME1_SECRET_KEY}" STREQUAL ""))
  message(FATAL_ERROR "ZEL_SCHEME1_ACCESS_KEY and ZEL_SCHEME1_SECRET_KEY are set together or not at all")
endif()

set(ZEL_DIGEST_SCRAMBLE_KEY "" CACHE STRING "Digest credential scramble key (30 lower-case hex digits, or empty)")
set(ZEL_DIGEST_SCRAMBLE_FILLER "" CACHE STRING "Digest credential scramble filler byte (2 lower-case hex digits, or empty)")
set(ZEL_DIGEST_SCRAMBLE_TABLE "" CACHE STRING "Digest credential scramble table (510 lower-case hex digits, or empty)")
set(_zel_scramble_set 0)
foreach(_zel_part KEY:15 FILLER:1 TABLE:255)
  string(REPLACE ":" ";" _zel_part "${_zel_part}")
  list(GET _zel_part 0 _zel_name)
  list(GET _zel_part 1 _zel_bytes)
  set(_zel_value "${ZEL_DIGEST_SCRAMBLE_${_zel_name}}")
  if(NOT "${_zel_value}" STREQUAL "")
    math(EXPR _zel_scramble_set "${_zel_scramble_set} + 1")
    math(EXPR _zel_digits "${_zel_bytes} * 2")
    string(LENGTH "${_zel_value}" _zel_length)
    if(NOT _zel_length EQUAL _zel_digits OR NOT "${_zel_value}" MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "ZEL_DIGEST_SCRAMBLE_${_zel_name} is not ${_zel_digits} lower-case hex digits")
    endif()
  endif()
endforeach()
if(NOT _zel_scramble_set EQUAL 0 AND NOT _zel_scramble_set EQUAL 3)
  message(FATAL_ERROR "ZEL_DIGEST_SCRAMBLE_KEY, _FILLER and _TABLE are set together or not at all")
endif()

# The QUIC key exchange's four numbers (modulus, generator, the client's and
# the server's private values). They must match the device firmware, which
# no build here knows, so they are empty unless the build gives them; a QUIC
# connect with any of them empty fails.
foreach(_zel_x9 M G P Q)
  set(ZEL_QUIC_X962_${_zel_x9} "" CACHE STRING "QUIC x9_62 key exchange value ${_zel_x9} (decimal, or empty)")
  if(NOT "${ZEL_QUIC_X962_${_zel_x9}}" STREQUAL "" AND NOT "${ZEL_QUIC_X962_${_zel_x9}}" MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "ZEL_QUIC_X962_${_zel_x9} is not a positive decimal number")
  endif()
endforeach()

set(ZEL_STREAM_KEY_SECRET "QZR384019275560" CACHE STRING
    "Stream key-exchange secret of devices in user mode \"none\" (3 capital letters and 12 digits)")
if(NOT "${ZEL_STREAM_KEY_SECRET}" MATCHES "^[A-Z][A-Z][A-Z][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "ZEL_STREAM_KEY_SECRET is not 3 capital letters and 12 digits")
endif()

set(_zel_config_text "// Generated by cmake/ZelConfig.cmake from the build's cache variables. Do not edit.
#pragma once

// One row per trusted root certificate: the name pattern and its PEM text,
// in the order the TLS contexts are built.
struct ZelTrustRow {
  const char* pattern;
  const char* pem;
};

static const ZelTrustRow kZelTrustRows[] = {
${_zel_rows}};

// The four cloud endpoints, in the order of ZelEndpointIndex.
struct ZelEndpointRow {
  const char* host;
  int port;
};

enum ZelEndpointIndex { kZelCloudApi, kZelProductCloud, kZelDeviceCloud, kZelProductBasicCloud, kZelEndpointCount };

static const ZelEndpointRow kZelEndpointRows[kZelEndpointCount] = {
${_zel_endpoint_rows}};

// The access-key pair of signing scheme 1; empty when the build gives none.
static const char kZelScheme1AccessKey[] = \"${ZEL_SCHEME1_ACCESS_KEY}\";
static const char kZelScheme1SecretKey[] = \"${ZEL_SCHEME1_SECRET_KEY}\";

// The statistics log server and the data statistics' application key
// (empty when the build gives none).
static const ZelEndpointRow kZelStatisticsEndpoint = {\"${ZEL_ENDPOINT_STATISTICS_HOST}\", ${ZEL_ENDPOINT_STATISTICS_PORT}};
static const char kZelStatisticsAppKey[] = \"${ZEL_STATISTICS_APP_KEY}\";

// The Digest credential scramble texts as hex digits; empty when the build
// gives none.
static const char kZelDigestScrambleKeyHex[] = \"${ZEL_DIGEST_SCRAMBLE_KEY}\";
static const char kZelDigestScrambleFillerHex[] = \"${ZEL_DIGEST_SCRAMBLE_FILLER}\";
static const char kZelDigestScrambleTableHex[] = \"${ZEL_DIGEST_SCRAMBLE_TABLE}\";

// The stream key-exchange secret of devices whose user mode is none.
static const char kZelStreamKeySecret[] = \"${ZEL_STREAM_KEY_SECRET}\";

// The logger's minimum level (0 verbose .. 4 error).
static constexpr int kZelLogMinLevel = ${ZEL_LOG_MIN_LEVEL};

// The QUIC key exchange's numbers as decimal texts; empty when the build
// gives none.
static const char kZelQuicX962M[] = \"${ZEL_QUIC_X962_M}\";
static const char kZelQuicX962G[] = \"${ZEL_QUIC_X962_G}\";
static const char kZelQuicX962P[] = \"${ZEL_QUIC_X962_P}\";
static const char kZelQuicX962Q[] = \"${ZEL_QUIC_X962_Q}\";
")

file(WRITE "${PROJECT_BINARY_DIR}/generated/zel_build_config.h.tmp" "${_zel_config_text}")
# A copy only when the text changed, so that a re-configure rebuilds nothing.
configure_file("${PROJECT_BINARY_DIR}/generated/zel_build_config.h.tmp"
               "${PROJECT_BINARY_DIR}/generated/zel_build_config.h" COPYONLY)
