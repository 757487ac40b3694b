# Configures and generates the macOS build on a Linux machine, to check the Mac build rules
# where no Mac is at hand (scripts/check-darwin). Nothing is compiled with it: the compilers are
# taken as Xcode 15's AppleClang without being run, and every library is looked up under
# LUMBRIN_DARWIN_ROOT, a stand-in of a Mac's file system (an SDK under the Command Line Tools,
# Homebrew under /opt/homebrew) that holds only what CMake's lookups read.
if(NOT LUMBRIN_DARWIN_ROOT)
  set(LUMBRIN_DARWIN_ROOT $ENV{LUMBRIN_DARWIN_ROOT})
endif()
if(NOT IS_DIRECTORY "${LUMBRIN_DARWIN_ROOT}")
  message(FATAL_ERROR "set LUMBRIN_DARWIN_ROOT to the stand-in Mac file system")
endif()
# Seen again by try_compile projects, which do not get the cache.
set(ENV{LUMBRIN_DARWIN_ROOT} ${LUMBRIN_DARWIN_ROOT})

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 23.0.0) # macOS 14, the CI runner's
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_OSX_SYSROOT ${LUMBRIN_DARWIN_ROOT}/Library/Developer/CommandLineTools/SDKs/MacOSX.sdk)

find_program(clang clang-19 REQUIRED)
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER ${clang})
  set(CMAKE_${lang}_COMPILER_TARGET arm64-apple-macos)
  # What identifying Xcode 15's compiler would find (CMake does not run it here).
  set(CMAKE_${lang}_COMPILER_FORCED TRUE)
  set(CMAKE_${lang}_COMPILER_ID_RUN TRUE)
  set(CMAKE_${lang}_COMPILER_ID AppleClang)
  set(CMAKE_${lang}_COMPILER_VERSION 15.0.0.15000040)
  set(CMAKE_${lang}_EXTENSIONS_COMPUTED_DEFAULT ON)
  set(CMAKE_${lang}_ABI_COMPILED TRUE)
  set(CMAKE_${lang}_SIZEOF_DATA_PTR 8)
endforeach()
set(CMAKE_C_STANDARD_COMPUTED_DEFAULT 17)
set(CMAKE_CXX_STANDARD_COMPUTED_DEFAULT 98)
set(CMAKE_OBJCXX_STANDARD_COMPUTED_DEFAULT 98)
set(CMAKE_AR /usr/bin/ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/ranlib CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL /usr/bin/install_name_tool CACHE FILEPATH "")

# Answers FindThreads would get from compiling probes against the SDK.
set(CMAKE_HAVE_LIBC_PTHREAD 1 CACHE INTERNAL "")
set(CMAKE_USE_PTHREADS_INIT 1 CACHE INTERNAL "")

# Libraries and headers only from the stand-in; programs (npm, pkg-config) from this machine,
# except the Mac's own tools, named where a Mac has them.
set(CMAKE_FIND_ROOT_PATH ${LUMBRIN_DARWIN_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${LUMBRIN_DARWIN_ROOT}/opt/homebrew/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LUMBRIN_DARWIN_ROOT})
set(MAGICK /opt/homebrew/bin/magick CACHE FILEPATH "")
set(ICONUTIL /usr/bin/iconutil CACHE FILEPATH "")
