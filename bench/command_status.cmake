# The push status read through the bridge and the command table, beside a round trip of app_info.
add_executable(command_status_bench ${CMAKE_CURRENT_SOURCE_DIR}/command_status_bench.cpp)
target_link_libraries(command_status_bench PRIVATE vq::app vq::sqlite vq::sqlcipher vq::platform)
