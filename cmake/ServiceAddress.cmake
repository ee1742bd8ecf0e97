# The addresses fixed into both programs at build time.
#
# melo_address_ok(<address> <result-var>): true for an "http://" or "https://" address with a
# host that ends in "/", so that the programs can append script and file names to it.
function(melo_address_ok address result)
  if(address MATCHES "^https?://[^/]+/(.*/)?$")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
