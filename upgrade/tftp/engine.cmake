# lf_tftp: UDP transport, protocol engine, local files, get and put.
add_library(lf_tftp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer.cpp)
target_link_libraries(lf_tftp PUBLIC lf_core)
