# The push status snapshot over the light listing, beside the same report over the whole listing.
add_executable(push_report_bench ${CMAKE_CURRENT_SOURCE_DIR}/push_report_bench.cpp)
target_link_libraries(push_report_bench PRIVATE vq::app vq::sqlite vq::sqlcipher benchmark::benchmark)
