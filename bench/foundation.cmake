add_executable(foundation_bench ${CMAKE_CURRENT_SOURCE_DIR}/foundation_bench.cpp)
target_link_libraries(foundation_bench PRIVATE vq::app vq::support benchmark::benchmark)
