# lf_tftp: get and put over the protocol engine, the UDP transport and the
# local files, all reporting through the diagnostics.
add_library(lf_tftp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp)
target_link_libraries(lf_tftp PUBLIC lf_core)
