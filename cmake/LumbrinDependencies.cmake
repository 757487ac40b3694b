# Every third-party library the launcher, its tests and tools link, found in this one place and
# named by one target each; modules link these names and never look a library up themselves.
# The order follows the library table of the architecture notes.
#
#   need                               Linux (Debian package)        macOS
#   HTTP client                        libcurl                        the system's libcurl
#   JSON records                       nlohmann/json                  Homebrew
#   zip reading                        libzip                         Homebrew
#   inflating and CRC-32 of entries    ISA-L (libisal)                Homebrew (isa-l)
#   SHA-256                            OpenSSL libcrypto              Homebrew (keg-only)
#   minisign signatures                libsodium                      Homebrew
#   .app archives of self-updates      libarchive                     Homebrew (keg-only)
#   credential store                   libsecret                      Security framework
#   window and webview                 GTK 3 + WebKitGTK 4.1          Cocoa + WebKit frameworks
#   system notifications               GLib's GNotification           UserNotifications framework
#   test HTTP server                   cpp-httplib                    Homebrew (CMake package)
#   unit tests                         GoogleTest, Python 3           Homebrew, the system's
#   start-up benchmark's window probe  Xlib                           (Linux only)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

if(APPLE)
  # Homebrew keeps OpenSSL and libarchive out of its shared prefix (macOS has its own copies,
  # without headers), so their kegs are named here. HOMEBREW_PREFIX is set by `brew shellenv`.
  set(LUMBRIN_HOMEBREW_PREFIX "$ENV{HOMEBREW_PREFIX}" CACHE PATH "Homebrew's prefix")
  if(NOT LUMBRIN_HOMEBREW_PREFIX)
    set_property(CACHE LUMBRIN_HOMEBREW_PREFIX PROPERTY VALUE /opt/homebrew)
  endif()
  list(APPEND CMAKE_PREFIX_PATH ${LUMBRIN_HOMEBREW_PREFIX}/opt/libarchive
    ${LUMBRIN_HOMEBREW_PREFIX}/opt/openssl@3 ${LUMBRIN_HOMEBREW_PREFIX})
  if(NOT DEFINED OPENSSL_ROOT_DIR)
    set(OPENSSL_ROOT_DIR ${LUMBRIN_HOMEBREW_PREFIX}/opt/openssl@3)
  endif()
endif()

find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
find_package(OpenSSL REQUIRED)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
find_package(LibArchive 3.4 REQUIRED)

add_library(lumbrin_credential_store INTERFACE)
if(APPLE)
  target_link_libraries(lumbrin_credential_store INTERFACE "-framework Security" "-framework CoreFoundation")
else()
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(lumbrin_credential_store INTERFACE PkgConfig::LIBSECRET)
endif()

# The window is optional on Linux: without GTK and WebKitGTK only the command line is built.
if(APPLE)
  add_library(lumbrin_webview INTERFACE)
  target_link_libraries(lumbrin_webview INTERFACE "-framework Cocoa" "-framework WebKit"
    "-framework UserNotifications")
else()
  pkg_check_modules(WEBVIEW IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  if(WEBVIEW_FOUND)
    add_library(lumbrin_webview INTERFACE)
    target_link_libraries(lumbrin_webview INTERFACE PkgConfig::WEBVIEW)
  endif()
endif()

# Debian ships cpp-httplib with a pkg-config file, Homebrew with a CMake package. The local gate
# serves TLS in the tests, so cpp-httplib's OpenSSL half is asked for here: Debian's pkg-config
# file switches it on, while Homebrew's package carries the switch only when its build happened
# to find OpenSSL.
if(APPLE)
  find_package(httplib REQUIRED)
  add_library(lumbrin_httplib INTERFACE)
  target_link_libraries(lumbrin_httplib INTERFACE httplib::httplib OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(lumbrin_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(lumbrin_httplib ALIAS PkgConfig::HTTPLIB)
endif()

if(LUMBRIN_TESTS)
  find_package(GTest REQUIRED)
  # The build rules' own tests (tests/build) are Python.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(LUMBRIN_BENCH AND TARGET lumbrin_webview AND NOT APPLE)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
