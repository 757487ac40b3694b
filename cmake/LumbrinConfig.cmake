# Build-time configuration: the only settings of the launcher. They end up as constants in
# one generated header (lumbrin/config.hpp) behind the interface target lumbrin_config.
set(LUMBRIN_PRODUCT_NAME "Lumbrin Launcher" CACHE STRING "Product name")
set(LUMBRIN_VERSION "0.3.1" CACHE STRING "The launcher's own version")
set(LUMBRIN_BUNDLE_ID "com.tallowgaming.lumbrin-launcher" CACHE STRING "Bundle identifier; names the application data directory")
set(LUMBRIN_DESCRIPTION "Lumbrin alpha launcher" CACHE STRING "Package description")
set(LUMBRIN_DEFAULT_GATE_URL "https://gate.tallowgaming.com" CACHE STRING "Gate origin used when LUMBRIN_GATE_URL is not set")
set(LUMBRIN_UPDATER_ENDPOINT "https://launcher.tallowgaming.com/launcher/updater.json" CACHE STRING "Launcher update document")
# The release key's public half: `base64 -w0 <key>.pub`. Neither half lives in the repository:
# the release scripts pass it in. A build without one has self-update switched off.
set(LUMBRIN_UPDATER_PUBKEY "" CACHE STRING "Minisign public key of launcher updates, both lines base64-encoded (about 150 characters); empty: no self-update")
# Set by the release scripts (tools/release/), never by CMake's build type: an optimised developer
# build keeps working without keys or signing identities.
option(LUMBRIN_RELEASE "A build for players: refuses to configure without an update key" OFF)

# Build folders configured before carry a throw-away key in their cache whose secret half is
# gone: forget it, so they too stop offering updates they could only refuse.
string(SHA256 key_digest "${LUMBRIN_UPDATER_PUBKEY}")
if(key_digest STREQUAL "7f1db57c2617bdc94ccf57477026953805aa1831722a0d386cb065a892a1d0fc")
  set_property(CACHE LUMBRIN_UPDATER_PUBKEY PROPERTY VALUE "")
endif()
if(NOT LUMBRIN_UPDATER_PUBKEY STREQUAL "")
  # minisign writes the key id in the comment without leading zeros, so the length varies a
  # little (152 characters for most keys, 148 for about one in a hundred); the key line alone is
  # 56 characters, which makes 76 the least. The launcher decodes and checks the key itself.
  string(LENGTH "${LUMBRIN_UPDATER_PUBKEY}" key_length)
  math(EXPR key_remainder "${key_length} % 4")
  if(key_length LESS 76 OR NOT key_remainder EQUAL 0 OR NOT LUMBRIN_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "LUMBRIN_UPDATER_PUBKEY is not a minisign public key: give `base64 -w0 <key>.pub`")
  endif()
elseif(LUMBRIN_RELEASE)
  message(FATAL_ERROR "a release build needs the update key: configure with -DLUMBRIN_UPDATER_PUBKEY=$(base64 -w0 <key>.pub)")
else()
  message(STATUS "No LUMBRIN_UPDATER_PUBKEY: this build has self-update switched off")
endif()

set(LUMBRIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/config.hpp.in ${LUMBRIN_GENERATED_DIR}/lumbrin/config.hpp @ONLY)
add_library(lumbrin_config INTERFACE)
target_include_directories(lumbrin_config INTERFACE ${LUMBRIN_GENERATED_DIR})
