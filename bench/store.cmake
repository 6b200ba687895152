# Push-batch queue throughput on a real encrypted database.
add_executable(store_bench ${CMAKE_CURRENT_SOURCE_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE vq::sqlite vq::sqlcipher benchmark::benchmark)
