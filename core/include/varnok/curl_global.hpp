#pragma once
// libcurl's process-wide set-up, shared by every HTTP client of the program (the update
// server's, the shard site's and the self-updater's).

namespace varnok {

// Runs curl_global_init once for the whole process, on first use and thread-safely; true
// when it succeeded. Later calls only report the first outcome.
bool curl_global_ready();

}  // namespace varnok
