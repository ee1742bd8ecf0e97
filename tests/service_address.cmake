# The build's check of the addresses fixed into the programs: which addresses it takes, and a
# real configure refusing a wrong one for each of the two settings.
# Run as: cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch folder> -P service_address.cmake
include(${SOURCE_DIR}/cmake/ServiceAddress.cmake)

set(failures "")

set(taken
  "http://127.0.0.1:47380/"
  "https://127.0.0.1:8443/"
  "https://service.example/melo/api/"
  "http://service.example/")
set(refused
  "ftp://service.example/"
  "file:///srv/melo/"
  "http://service.example"
  "https://service.example/melo"
  "http:///"
  "https:/service.example/"
  "//service.example/"
  "service.example/"
  "")
foreach(address IN LISTS taken)
  melo_address_ok("${address}" ok)
  if(NOT ok)
    string(APPEND failures "refused \"${address}\"\n")
  endif()
endforeach()
foreach(address IN LISTS refused)
  melo_address_ok("${address}" ok)
  if(ok)
    string(APPEND failures "took \"${address}\"\n")
  endif()
endforeach()

foreach(setting MELO_SERVICE_URL MELO_WEB_URL)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -D${setting}=ftp://service.example/
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(result EQUAL 0 OR NOT errors MATCHES "${setting} must be an http:// or https:// address ending in /")
    string(APPEND failures "configure took ${setting}=ftp://service.example/ (${result}): ${errors}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
