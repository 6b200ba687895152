add_executable(startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE PkgConfig::GTK PkgConfig::WEBKIT benchmark::benchmark)
target_compile_definitions(startup_bench PRIVATE VQ_BENCH_DEFAULT_DIST="${PROJECT_SOURCE_DIR}/app/dist")
