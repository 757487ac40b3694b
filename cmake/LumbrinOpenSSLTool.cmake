# lumbrin_find_openssl_tool(<variable> <prefix>): the openssl program of OpenSSL itself into the
# cache variable <variable>, looked for first in <prefix>/bin (the installation whose libcrypto
# the build links: Homebrew's keg on a Mac) and then on the usual paths. A Mac's /usr/bin/openssl
# is LibreSSL, whose tool takes other options in places; one found anyway is refused here, with
# what to do, rather than failing later in a command it reads differently.
function(lumbrin_find_openssl_tool variable prefix)
  if(prefix)
    find_program(${variable} openssl PATHS ${prefix}/bin NO_DEFAULT_PATH)
  endif()
  find_program(${variable} openssl REQUIRED)
  execute_process(COMMAND ${${variable}} version
    OUTPUT_VARIABLE version ERROR_VARIABLE version RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^OpenSSL ")
    message(FATAL_ERROR "${${variable}} is not OpenSSL's tool (it says \"${version}\"): install "
      "OpenSSL (Homebrew's openssl@3 on a Mac) or name its tool with -D${variable}=…")
  endif()
endfunction()
