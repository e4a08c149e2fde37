# The permission resolver: capability files and permission catalogues in, the
# permission table as a C++ header out. The library part is shared with the
# tests. Included (not added as a folder) by tools/CMakeLists.txt and by the
# build of the host's build-time programs, so that the program lands in the
# including folder's build folder.
add_library(qv_acl_resolve STATIC ${CMAKE_CURRENT_LIST_DIR}/resolve.cpp)
target_include_directories(qv_acl_resolve PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qv_acl_resolve PUBLIC nlohmann_json::nlohmann_json)
quorvel_warnings(qv_acl_resolve)
add_executable(acl-resolve ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(acl-resolve PRIVATE qv_acl_resolve)
quorvel_warnings(acl-resolve)
