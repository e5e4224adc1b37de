# The protocol work of one poll and one command: gathering and checking what
# a read brought, and building a frame with its transliteration.
if(TARGET zarvo_terminal)
  add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/terminal_bench.cpp)
  target_link_libraries(terminal_bench PRIVATE zarvo_terminal benchmark::benchmark
    benchmark::benchmark_main)
endif()
