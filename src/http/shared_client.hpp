// The process-wide part of the client, internal to the http module: curl's types stay in
// src/http. `initialise` in http.hpp is its public face.
#pragma once

#include <curl/curl.h>

namespace lumbrin::http {

// The share handle every transfer joins to reuse DNS answers and TLS sessions; built on first
// use with curl's global initialisation, and ends the process when curl cannot be set up.
CURLSH* shared_handle();

} // namespace lumbrin::http
