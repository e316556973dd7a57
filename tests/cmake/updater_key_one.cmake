# Runs the configure-time check of the updater key on KEY (cmake -DKEY=... -P this file).
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/UpdaterKey.cmake)
varnok_check_updater_key("${KEY}")
