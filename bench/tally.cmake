# Our Tally answer reader against libxml2's xmlTextReader on the same valid export.
if(TARGET PkgConfig::LIBXML2)
  add_executable(tally_reader_bench ${CMAKE_CURRENT_SOURCE_DIR}/tally_reader_bench.cpp)
  target_link_libraries(tally_reader_bench PRIVATE vq::tally PkgConfig::LIBXML2 benchmark::benchmark)
endif()
