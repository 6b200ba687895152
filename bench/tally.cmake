# Our Tally answer reader against libxml2's xmlTextReader, expat and pugixml on the same valid export.
pkg_check_modules(BENCH_EXPAT IMPORTED_TARGET expat)
pkg_check_modules(BENCH_PUGIXML IMPORTED_TARGET pugixml)
if(TARGET PkgConfig::LIBXML2 AND TARGET PkgConfig::BENCH_EXPAT AND TARGET PkgConfig::BENCH_PUGIXML)
  add_executable(tally_reader_bench ${CMAKE_CURRENT_SOURCE_DIR}/tally_reader_bench.cpp)
  target_link_libraries(tally_reader_bench PRIVATE vq::tally PkgConfig::LIBXML2 PkgConfig::BENCH_EXPAT
                                                   PkgConfig::BENCH_PUGIXML benchmark::benchmark)
endif()
