# Starting a push over the fake Tally gateway on loopback and the real encrypted store.
if(VQ_BUILD_TESTS)
  add_executable(push_bench ${CMAKE_CURRENT_SOURCE_DIR}/push_bench.cpp)
  target_link_libraries(push_bench PRIVATE vq::app vq::tally vq::sqlite vq::sqlcipher vq::vault
                                           vq_fake_tally benchmark::benchmark)
endif()
