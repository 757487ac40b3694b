# Build-time configuration: the only settings of the launcher. They end up as constants in
# one generated header (lumbrin/config.hpp) behind the interface target lumbrin_config.
set(LUMBRIN_PRODUCT_NAME "Lumbrin Launcher" CACHE STRING "Product name")
set(LUMBRIN_VERSION "0.3.1" CACHE STRING "The launcher's own version")
set(LUMBRIN_BUNDLE_ID "com.tallowgaming.lumbrin-launcher" CACHE STRING "Bundle identifier; names the application data directory")
set(LUMBRIN_DESCRIPTION "Lumbrin alpha launcher" CACHE STRING "Package description")
set(LUMBRIN_DEFAULT_GATE_URL "https://gate.tallowgaming.com" CACHE STRING "Gate origin used when LUMBRIN_GATE_URL is not set")
set(LUMBRIN_UPDATER_ENDPOINT "https://launcher.tallowgaming.com/launcher/updater.json" CACHE STRING "Launcher update document")
# The release key's public half: `base64 -w0 <key>.pub`. The secret half never enters the repository.
set(LUMBRIN_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUY5QkE0MUIwNkZGQjBGNgpSV1Qyc1A4R0c2U2JYeDVVcXpQd2ZzSTErOFljdHBnWkoyUWdTbXdMai9acVYrYkV6bGp3TXNWbwo=" CACHE STRING "Minisign public key of launcher updates, both lines base64-encoded (152 characters)")

set(LUMBRIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/config.hpp.in ${LUMBRIN_GENERATED_DIR}/lumbrin/config.hpp @ONLY)
add_library(lumbrin_config INTERFACE)
target_include_directories(lumbrin_config INTERFACE ${LUMBRIN_GENERATED_DIR})
