# The configure-time check of VARNOK_UPDATER_PUBKEY: a fresh key pair from the real minisign
# tool passes in the form `base64 -w0` prints it (and without its padding); every other form
# stops the configuration with a message.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P updater_key_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND minisign -G -W -f -p ${WORK_DIR}/k.pub -s ${WORK_DIR}/k.key
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minisign -G failed")
endif()

function(b64_of_text text out_var)
  file(WRITE ${WORK_DIR}/text "${text}")
  execute_process(COMMAND base64 -w0 ${WORK_DIR}/text OUTPUT_VARIABLE b64)
  set(${out_var} "${b64}" PARENT_SCOPE)
endfunction()

file(READ ${WORK_DIR}/k.pub pub)
string(REGEX MATCH "^[^\n]*" comment "${pub}")
string(REGEX MATCH "\n([^\n]*)" _ "${pub}")
set(key_line "${CMAKE_MATCH_1}")
b64_of_text("${pub}" whole)
string(REGEX REPLACE "=+$" "" unpadded "${whole}")
b64_of_text("${comment}\r\n${key_line}" crlf)
b64_of_text("${comment}\n${key_line}\nmore\n" three_lines)
b64_of_text("comment\n${key_line}\n" no_prefix)
string(SUBSTRING "${key_line}" 4 -1 short_line)
b64_of_text("${comment}\n${short_line}\n" short_key)
b64_of_text("${comment}\nRUQ${short_line}\n" not_ed)

set(good "${whole}" "${unpadded}" "${crlf}")
set(bad "${key_line}" "" "not base64!" "${whole}=" "${three_lines}" "${no_prefix}" "${short_key}"
        "${not_ed}")
foreach(kind good bad)
  foreach(key IN LISTS ${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DKEY=${key}
                            -P ${CMAKE_CURRENT_LIST_DIR}/updater_key_one.cmake
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(kind STREQUAL "good" AND NOT rc EQUAL 0)
      message(FATAL_ERROR "refused a good key ${key}: ${err}")
    endif()
    if(kind STREQUAL "bad" AND (rc EQUAL 0 OR NOT err MATCHES "VARNOK_UPDATER_PUBKEY"))
      message(FATAL_ERROR "accepted or gave no message for ${key}: ${err}")
    endif()
  endforeach()
endforeach()
message(STATUS "updater key check: ok")
